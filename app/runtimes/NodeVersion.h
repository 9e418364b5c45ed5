#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class Shell;
struct ShellEvent;

// One Node.js major line ("22") as nvm knows it: whether a release of it is installed,
// which one, whether a newer remote release exists, and the state of an install or
// update run by "nvm install <major>". Shared by every view that shows the line; its
// properties are read and written on the main thread.
class NodeVersion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool checkingForUpdates READ checkingForUpdates NOTIFY changed)
    Q_PROPERTY(QString output READ output NOTIFY changed)
    Q_PROPERTY(bool wasStopped READ wasStopped WRITE setWasStopped NOTIFY changed)
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY changed)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY changed)
    Q_PROPERTY(bool hasCheckedForUpdates READ hasCheckedForUpdates NOTIFY changed)
    Q_PROPERTY(double installTimeInSeconds READ installTimeInSeconds NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString id READ id NOTIFY changed)
public:
    explicit NodeVersion(const QString& version, const std::optional<QString>& completeVersion = std::nullopt);
    ~NodeVersion() override;

    Shell& process() { return *m_process; }
    bool isBusy() const { return m_isBusy; }
    bool checkingForUpdates() const { return m_checkingForUpdates; }
    QString output() const { return m_output; }
    bool wasStopped() const { return m_wasStopped; }
    void setWasStopped(bool value);
    bool isInstalled() const { return m_isInstalled; }
    void setInstalled(bool value);
    bool updateAvailable() const { return m_updateAvailable; }
    bool hasCheckedForUpdates() const { return m_hasCheckedForUpdates; }
    double installTimeInSeconds() const { return m_installTimeInSeconds; }
    QString version() const { return m_version; }
    std::optional<QString> completeVersion() const { return m_completeVersion; }

    // The major line: "24.x" and "24.11.0" → "24", "0.12.18" → "0.12", "7" → "", "0" → "0".
    QString id() const { return idOf(m_version); }
    static QString idOf(const QString& version);

    // Refreshes `updateAvailable` of an installed line ("nvm version <id>" against
    // "nvm version-remote <id>", run off the main thread) and hands it to `done` on the
    // main thread. Without `force` a completed check is not repeated.
    void checkForUpdates(bool force, std::function<void(bool)> done = {});
    // Copies the detected state of a fresh record into this one (see the manager).
    void apply(const NodeVersion& fresh);
    // "nvm install <id>": install or update this line, streamed into `output`.
    void install();

    // The install event handler (public so tests can feed it events).
    void handleInstallEvent(const ShellEvent& event);

    // Test seam for the two nvm queries of checkForUpdates ("nvm version <id>",
    // "nvm version-remote <id>"): given the command, returns its trimmed output. The
    // default runs them in the user's login shell.
    using QueryRunner = std::function<QString(const QString& command)>;
    static void setQueryRunner(QueryRunner runner);
    static QString runQuery(const QString& command);

signals:
    void changed();

private:
    void tick();

    Shell* m_process = nullptr;
    bool m_isBusy = false;
    bool m_checkingForUpdates = false;
    QString m_output;
    bool m_wasStopped = false;
    bool m_isInstalled = false;
    bool m_updateAvailable = false;
    bool m_hasCheckedForUpdates = false;
    double m_installTimeInSeconds = 0;
    QString m_version;
    std::optional<QString> m_completeVersion;
    QPointer<QTimer> m_installTimer;
};

using NodeVersionPtr = std::shared_ptr<NodeVersion>;

} // namespace zenk
