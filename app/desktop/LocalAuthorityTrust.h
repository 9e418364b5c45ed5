#pragma once

#include "platform/helperproto/LocalAuthorityCertificate.h"
#include "platform/helperproto/NssDatabases.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class SerialQueue;

// One place the local certificate authority can be trusted in, and whether it is.
struct TrustStoreState {
    enum class Kind { system, chromium, firefox };
    Kind kind = Kind::system;
    QString label;     // "System (curl, git, PHP…)", "Chromium and Chrome", "Firefox (default-esr)"
    QString location;  // the file or database folder; empty where there is none
    bool trusted = false;
    QString reason;    // why it is not trusted there (empty when it is)
    bool operator==(const TrustStoreState&) const = default;
};

struct LocalAuthorityTrustState {
    bool hasAuthority = false;
    QString authorityName;      // the authority's common name, its name in the NSS databases
    QString authorityProblem;   // why the authority itself may be trusted nowhere
    QList<TrustStoreState> stores;
    bool operator==(const LocalAuthorityTrustState&) const = default;

    bool trustedEverywhere() const;
    bool trustedAnywhere() const;
};

// What Zenk remembers of where it put its authority ({kestro}/CA/ZenkCATrust.json): which
// authority, in which NSS databases and whether in the system's store, and whether the
// user took it out (then it is not put back until "Trust again" or a new authority).
struct LocalAuthorityTrustRecord {
    QString fingerprint;   // SHA-256, hex
    QString name;          // common name, the nickname in the NSS databases
    QStringList databases; // NSS database folders it was added to
    QString systemFile;    // the helper's file of it in the system's store; empty: not there
    bool removed = false;

    static LocalAuthorityTrustRecord load(const QString& path);
    std::expected<void, QString> save(const QString& path) const;
    bool operator==(const LocalAuthorityTrustRecord&) const = default;
};

// The reasons a store could not be changed, as Settings shows them.
namespace trusttext {
inline const QString systemLabel = QStringLiteral("System (curl, git, PHP and other programs)");
inline const QString firefoxLabel = QStringLiteral("Firefox");
inline const QString noCertutil =
    QStringLiteral("certutil is missing: install it with \"sudo apt install libnss3-tools\", then Trust again");
inline const QString firefoxRunning = QStringLiteral("Firefox is running: quit it, then Trust again");
inline const QString noFirefoxProfile = QStringLiteral("No Firefox profile yet: start Firefox once, then Trust again");
inline const QString notYet = QStringLiteral("Not trusted yet: Trust again adds it");
inline const QString removed = QStringLiteral("Removed: Trust again adds it");
QString helperRefused(const QString& error);
QString certutilFailed(const QString& output);
QString authorityRefused(const QString& refusal);
} // namespace trusttext

// Whether a Firefox profile is in use: the running Firefox holds a lock on its
// ".parentlock" (asked with F_GETLK, so it works for a Firefox in a Flatpak or snap
// sandbox too).
bool isFirefoxProfileInUse(const QString& profileFolder);

// The work itself, on the calling thread: certutil for the user's NSS databases under
// `home`, the helper for the system's store.
class LocalAuthorityTrustWork {
public:
    struct Tools {
        QString home;
        QString certutil;  // empty: missing
        // The helper's "trust-local-authority" and "remove-local-authority".
        std::function<std::expected<QString, QString>(const QByteArray& pem)> trustInSystem;
        std::function<std::expected<void, QString>()> removeFromSystem;
        };

    LocalAuthorityTrustWork(Tools tools, QString authorityPath, QString recordPath);

    // What each store holds now; nothing changes.
    LocalAuthorityTrustState inspect() const;
    // Puts the authority into every store (the system's through the helper, each NSS
    // database with certutil, Chromium's made when missing), after taking an earlier
    // authority out of the databases it was put in; records where it went.
    LocalAuthorityTrustState trust();
    // Takes it out of every store it was put in, and nothing else.
    LocalAuthorityTrustState remove();
    // At start and when the authority's file changes: trust() for an authority not seen
    // before, otherwise inspect().
    LocalAuthorityTrustState sync();

    const Tools& tools() const { return m_tools; }

private:
    struct CertutilRun {
        int status = -1;
        QString output;
    };
    CertutilRun certutil(const QStringList& arguments) const;
    bool databaseHolds(const QString& folder, const QString& name) const;
    std::expected<void, QString> addTo(const NssDatabase& database, const QString& name);
    void removeNameFrom(const QString& folder, const QString& name);
    LocalAuthorityTrustState describe(const std::optional<LocalAuthorityCertificate>& authority,
                                      const LocalAuthorityTrustRecord& record,
                                      const QMap<QString, QString>& reasons, const QString& systemReason,
                                      std::optional<bool> systemTrusted) const;

    Tools m_tools;
    QString m_authorityPath;
    QString m_recordPath;
};

// The application's trust in its local authority, for Settings: syncs at start and
// whenever the authority's folder changes (the `zenk` tool made or replaced it), and on
// the user's "Trust again" and "Remove trust". Work runs on a queue of its own; the state
// is published on the GUI thread.
class LocalAuthorityTrust : public QObject {
    Q_OBJECT
public:
    struct Setup {
        LocalAuthorityTrustWork::Tools tools;
        QString authorityPath;
        QString recordPath;
        QString authorityFolder;
        // Replaces an earlier install's unconstrained authority (and every site's
        // certificate) before anything is trusted; true when it did.
        std::function<std::expected<bool, QString>()> replaceUnlimitedAuthority;
        // After a replacement: nginx reads the new certificates.
        std::function<void()> reloadNginx;
    };
    // The user's home, certutil from PATH, the helper (XPCClientHelper), the application's
    // authority (LocalCertificateAuthority::current) and Shell::reloadNginx.
    static Setup systemSetup();
    static LocalAuthorityTrust& shared();

    explicit LocalAuthorityTrust(Setup setup, QObject* parent = nullptr);
    ~LocalAuthorityTrust() override;

    // Syncs now and follows the authority's folder from then on.
    void start();
    void sync();
    void trustAgain();
    void removeTrust();

    const LocalAuthorityTrustState& state() const { return m_state; }
    bool busy() const { return m_pending > 0; }

signals:
    void changed();

private:
    enum class Operation { sync, trust, remove };
    void run(Operation operation);
    void publish(const LocalAuthorityTrustState& state);
    void watch();
    // After the folder changed: a sync when the authority's certificate is not the one
    // seen last (the lock and record files beside it change nothing).
    void authorityFolderChanged();

    Setup m_setup;
    QByteArray m_seenAuthority;
    std::unique_ptr<SerialQueue> m_queue;
    LocalAuthorityTrustState m_state;
    int m_pending = 0;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

} // namespace zenk
