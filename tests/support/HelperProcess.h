#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace zenk::test {

// Runs the real ZenkHelper as root (through rootCommand) on a socket in a short
// temporary folder, with the sudoers path, the system files of the local domain
// (--system-root) and the shared services folder redirected into that folder (a folder of the test user, which the helper refuses to
// keep users' folders in: pass a root-owned one in Options::sharedDir for that).
// Tests talk to it with XPCClient(socketPath()) or set ZENK_HELPER_SOCKET through
// exportSocketPath(). The destructor stops it.
class HelperProcess {
public:
    struct Options {
        QString executable;        // default: <bin>/ZenkHelper
        QString nginxPath;         // default: the helper's own (/usr/sbin/nginx)
        QString dnsmasqPath;       // default: /usr/sbin/dnsmasq
        QStringList extraArguments;
        QString sharedDir;         // default: <folder>/services
        // Set: the helper runs in a private mount namespace of its own, with the real
        // system root, where this file is bind-mounted over /etc/hosts, and a plain
        // /etc/resolv.conf and an /etc/nsswitch.conf whose hosts line reads "files dns"
        // over theirs: no resolver can take the local domain there, so the helper keeps
        // the sites in that hosts file. Run commands there with inHelperNamespace().
        // Unset: the system root is systemRoot(), laid out as a system that runs
        // systemd-resolved.
        QString hostsFile;
        // Set: the helper runs in a private mount namespace (as with hostsFile, which is a
        // plain copy of the system's when not given) where the system's trust store is the
        // test's own: an empty folder (a root-owned tmpfs) over
        // /usr/local/share/ca-certificates and a copy of /etc/ssl/certs over that folder.
        // The real store never changes; run curl there with inHelperNamespace().
        bool privateTrustStore = false;
    };

    HelperProcess();
    explicit HelperProcess(Options options);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the helper and waits until it listens. False (with the reason and the
    // helper's output in `error`) when it does not come up within `timeoutMs`.
    bool start(QString* error = nullptr, int timeoutMs = 15000);

    // SIGTERM (as root), then waits for the helper to end; KILL after `timeoutMs`.
    bool stop(int timeoutMs = 10000);

    // Waits for the helper to end by itself (after "uninstall" or "update").
    bool waitForExit(int timeoutMs = 10000);

    bool isRunning() const;
    int exitCode() const;
    qint64 pid() const;        // the helper's own pid (not sudo's)
    QString socketPath() const;
    QString folder() const;    // the temporary folder (socket, resolver, sudoers files)
    QString systemRoot() const; // <folder>/system, the helper's --system-root
    QString resolverPath() const; // the resolved drop-in under systemRoot()
    // `argv` run as root in the helper's mount namespace (Options::hostsFile).
    QStringList inHelperNamespace(const QStringList& argv) const;
    QString sudoersPath() const;
    void exportSocketPath() const; // sets ZENK_HELPER_SOCKET for this process

    QString output();                                   // everything printed so far
    bool waitForOutput(const QString& text, int timeoutMs = 5000);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zenk::test
