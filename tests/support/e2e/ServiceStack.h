#pragma once

#include "RunSetup.h"
#include "services/Service.h"
#include "tests/support/HelperProcess.h"

#include <QString>
#include <QStringList>

#include <expected>

namespace zenk::test {

// The application's service stack run inside the test process, on the real registry
// (ServicesManager::shared()) as the application runs it: the real helper as root (nginx
// and dnsmasq run through it), whose notices reach this process's D-Bus object; free ports
// (useFreePorts); Debian's PHP 8.2 standing in for the installed versions; the start-up's
// files; the studio off; the global PHP socket link. The test starts its own API server
// and services and asserts what it checks; stop() (or the end of the object) ends every
// process of the run.
class ServiceStack {
public:
    struct Options {
        // The installed versions ("8.2", "8.3"), each Debian's 8.2 underneath, and the
        // active one.
        QStringList phpVersions{QStringLiteral("8.2")};
        QString activeVersion = QStringLiteral("8.2");
        // The parked sites folder; none is set when empty.
        QString sitesPath;
    };

    // `helper`: how the helper runs (a namespace of its own with a private trust store…).
    explicit ServiceStack(HelperProcess::Options helper = {}) : m_helper(std::move(helper)) {}
    ~ServiceStack();
    ServiceStack(const ServiceStack&) = delete;
    ServiceStack& operator=(const ServiceStack&) = delete;

    // Registers the application's D-Bus object, checks that `programs` are installed and
    // starts the helper as root (startHelperAsRoot). An error says why not.
    std::expected<void, QString> startHelper(const QStringList& programs);

    // Writes free ports, "installs" the PHP versions, sets the sites folder and runs the
    // start-up (with a helper that counts as installed); then switches the studio off
    // (after the start-up, which writes the studio's files while it is on) and links the
    // active version's socket as the global one, as the PHP switch does.
    std::expected<void, QString> setUp(const Options& options);

    // Waits until each of `names` is an active service of the registry; the error names
    // the first that is not, with its log and the helper's output.
    std::expected<void, QString> waitUntilActive(const QStringList& names, int timeoutMs = 30000);

    const RunPorts& ports() const { return m_ports; }
    HelperProcess& helper() { return m_helper; }

    // Stops the services when any process of the run is left, waits for them, stops the
    // helper and kills whatever still runs.
    void stop();

private:
    HelperProcess m_helper;
    RunPorts m_ports;
    bool m_running = false;  // from startHelper() until stop()
};

// The registry's service of that name, or nullptr.
Service* service(const QString& name);
// Whether the service of that name reaches `status` within `timeoutMs`.
bool waitForStatus(const QString& name, Status status, int timeoutMs = 30000);
// "<name>:\n<its log>", or a line saying there is no such service.
QString serviceLogs(const QString& name);

} // namespace zenk::test
