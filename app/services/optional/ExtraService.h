#pragma once

#include "services/Service.h"
#include "services/optional/ServiceCredentials.h"
#include "services/optional/StoredService.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace zenk {

// An outside program offered to open a service (the database web UI, a desktop client).
struct ExternalAppInfo {
    QString name;
    QString action;
    QString url;
    bool operator==(const ExternalAppInfo&) const = default;
};

// The running-service class of every optional service. Its name is the record's name, its
// pid name and internal id the record's UUID text, so the registry finds it by that text.
//
// Start (Service::start, then startProcess here): refuses to run as root, refuses a port on
// which another program already listens, prepares the data folder the first time (off the
// main thread: mariadb-install-db, initdb ...), then launches the server as the user on
// the service's own runner and writes the PID file. Stop is the base's: SIGTERM to the
// server, a group kill only when it outlives the grace period.
class ExtraService : public Service {
    Q_OBJECT
public:
    explicit ExtraService(const StoredService& record, QObject* parent = nullptr);

    const StoredService& storedService() const { return m_storedService; }
    // Later starts use the new record (an edit of name or port).
    void setStoredService(const StoredService& record) { m_storedService = record; }
    QString dashboard() const { return m_dashboard; }

    virtual bool supportsUpdate() const { return false; }
    // The server executables (what forceStop() ends) and the client executables linked
    // into the product's bin folder. Empty when the binaries folder is not usable.
    virtual QStringList serverBinaries() const { return {}; }
    virtual QStringList linkedBinaries() const { return {}; }
    virtual QList<ExternalAppInfo> externalApps() const { return {}; }
    virtual std::optional<ExternalAppInfo> primaryExternalApp() const { return std::nullopt; }

    // The argv of the server, and its environment (empty: the application's).
    struct Launch {
        QStringList arguments;
        Environment environment;
        QString commandLine() const;
    };
    // Builds the launch; writes a missing default configuration file first. An error
    // names what is missing.
    virtual std::expected<Launch, QString> prepareLaunch() = 0;

    // One-time preparation of the data folder; blocks its caller. Does nothing when the
    // folder is prepared already.
    virtual std::expected<void, QString> initialize() { return {}; }
    virtual bool needsInitialization() const { return false; }
    virtual void update() {}

    // Ends this service's tracked processes (its runner's child, its PID file's process)
    // and their descendants: never another service's, never another user's, never
    // through a root shell.
    void forceStop();

    bool hasLinkedBinaries() const;
    void linkBinaries();
    void unlinkBinaries();

    void startProcess() override;

protected:
    void failStart(const QString& message);
    void setDashboard(const QString& url) { m_dashboard = url; }
    // B and F of the record: the binaries folder and the instance folder (no trailing
    // "/"). Errors say why the folders are not usable.
    std::expected<QString, QString> binaries() const;
    std::expected<QString, QString> instanceFolder() const;
    // "{B}/{relative}" or "" when B is not usable.
    QString binaryPath(const QString& relative) const;
    // "{B}/{relative}" for each, or none when B is not usable: the server and client
    // executables a service names.
    QStringList binariesIn(const QStringList& relatives) const;
    // What a launch is built from: B, F and, when `withLogin`, the service's login (made on
    // first use). The error is the first of them that is not usable, in the order F, B,
    // login.
    struct LaunchBasis {
        QString binaries;
        QString instance;
        ServiceCredentials login;
    };
    std::expected<LaunchBasis, QString> launchBasis(bool withLogin) const;
    // The preparation of a service served over TLS through a proxy site: the proxy of a
    // secure record; nothing to do for the others.
    std::expected<void, QString> prepareSecureProxy() const;
    // Writes `text` to `path` atomically unless a file is there; a failure is printed as
    // "Failed to create default <label> file: <error>" and the start goes on.
    void writeDefaultFile(const QString& path, const QString& text, const QString& label) const;
    // After a service of an earlier release got its password: the local sites bound to it
    // without one get it in their .env (StoredService::passLoginToBoundSites).
    void passLoginToBoundSites() const;

private:
    void launch();
    void handleEnd(const ShellEvent& event);

    StoredService m_storedService;
    QString m_dashboard;
};

// Runs a program (argv, no shell) to its end, at most `timeoutMs`, in `folder` when given,
// with `input` on its standard input (how secrets reach a client: never its argv); the
// error carries its standard error. For preparation steps on worker threads.
std::expected<QString, QString> runToEnd(const QStringList& argv, const QString& folder = {},
                                         const Environment& environment = {}, int timeoutMs = 120000,
                                         const QByteArray& input = {});

// The machine's architecture as release names write it ("x86_64", "aarch64").
QString machineArchitecture();

} // namespace zenk
