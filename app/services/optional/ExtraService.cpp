/*
 * Runs an optional service as a child process: the checks before a start, a first-time
 * preparation, the launch and the forced stop. startProcess() goes straight to launch() when
 * nothing has to be prepared. Otherwise a pool thread prepares the data folder on a second object
 * made from a copy of the record, and the launch is posted back to the main thread. Refusals and
 * failed preparation end in failStart(), which leaves the service in the error status. runToEnd()
 * is the separate, blocking way to run a program that has to finish.
 */
#include "services/optional/ExtraService.h"

#include "core/Paths.h"
#include "platform/ChildDescriptors.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/SaveFile.h"
#include "platform/ShellQuote.h"
#include "services/UserProcesses.h"
#include "services/optional/PortProbes.h"
#include "sites/KestroSiteLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>

#include <sys/utsname.h>
#include <unistd.h>

namespace zenk {

namespace {

// The TLS proxy site of a secure service. It needs a "proxy" command of the zenk tool,
// which serves a host over TLS in front of a local port: said plainly instead of
// pretending it was set up.
std::expected<void, QString> createSecureProxy(const StoredService& record)
{
    return std::unexpected(QStringLiteral("No secure proxy for %1 (%2): the zenk tool has no proxy command yet; "
                                          "the service is reached at http://127.0.0.1:%3")
                               .arg(record.name, record.secureHost(), record.port));
}

} // namespace

QString ExtraService::Launch::commandLine() const { return shellJoin(arguments); }

ExtraService::ExtraService(const StoredService& record, QObject* parent)
    : Service(record.name, parent), m_storedService(record)
{
    setPid(record.uuidText());
    setInternalId(record.uuidText());
    // Every server of an instance names its instance folder on its command line: a forced
    // kill (a forced restart, the end of everything) finds this user's processes by it.
    if (const auto folder = record.configDirectory())
        setProcessName(QDir::cleanPath(*folder));
    // Connected after the base's handler, so it sees the status the base has just set.
    connect(&process(), &Shell::event, this, [this](const ShellEvent& event) { handleEnd(event); });
}

void ExtraService::handleEnd(const ShellEvent& event)
{
    if (event.kind != ShellEvent::Kind::Stopped)
        return;
    // A server killed from outside (kill -9, the OOM killer) is simply not running any
    // more; it is not a fault of its configuration, and the next start keeps its data.
    const auto task = process().task();
    // An ordinary exit, whatever its code, keeps the status the base has set; only an end by a
    // signal turns error into inactive.
    if (status() == Status::error && task && task->hasExited() && task->endedBySignal())
        setStatus(Status::inactive);
}

std::expected<QString, QString> ExtraService::binaries() const
{
    auto folder = m_storedService.binariesDirectory();
    if (!folder)
        return folder;
    // Without a trailing slash here, joining a relative path with one "/" gives exactly one
    // separator.
    return QDir::cleanPath(*folder);
}

std::expected<QString, QString> ExtraService::instanceFolder() const
{
    auto folder = m_storedService.configDirectory();
    if (!folder)
        return folder;
    return QDir::cleanPath(*folder);
}

QString ExtraService::binaryPath(const QString& relative) const
{
    const auto b = binaries();
    return b ? *b + u'/' + relative : QString();
}

QStringList ExtraService::binariesIn(const QStringList& relatives) const
{
    const auto b = binaries();
    if (!b)
        return {};
    QStringList paths;
    for (const QString& relative : relatives)
        paths << *b + u'/' + relative;
    return paths;
}

std::expected<ExtraService::LaunchBasis, QString> ExtraService::launchBasis(bool withLogin) const
{
    const auto f = instanceFolder();
    if (!f)
        return std::unexpected(f.error());
    const auto b = binaries();
    if (!b)
        return std::unexpected(b.error());
    LaunchBasis basis{*b, *f, {}};
    // The login is asked for last because forService() may create the credentials file; an
    // unusable folder returns before anything is written.
    if (withLogin) {
        auto login = ServiceCredentials::forService(m_storedService);
        if (!login)
            return std::unexpected(login.error());
        basis.login = *login;
    }
    return basis;
}

std::expected<void, QString> ExtraService::prepareSecureProxy() const
{
    if (m_storedService.isSecure())
        return createSecureProxy(m_storedService);
    return {};
}

void ExtraService::writeDefaultFile(const QString& path, const QString& text, const QString& label) const
{
    if (QFileInfo::exists(path))
        return;
    if (auto saved = saveToFile(path, text.toUtf8()); !saved)
        logLine(QStringLiteral("Failed to create default ") + label + QStringLiteral(" file: ") + saved.error());
}

void ExtraService::passLoginToBoundSites() const
{
    QStringList folders;
    for (const KestroSitePtr& site : KestroSiteLoader().loadSites())
        folders << site->path();
    m_storedService.passLoginToBoundSites(folders);
}

void ExtraService::failStart(const QString& message)
{
    // The message and the status are in place before the notification goes out, so whoever reacts
    // to it finds both.
    appendLogs(message + u'\n');
    logLine(message);
    setStatus(Status::error);
    postChangeNotification();
}

void ExtraService::startProcess()
{
    // The effective user id counts, so a program started through sudo is refused as well.
    if (::geteuid() == 0) {
        failStart(QStringLiteral("%1 is not started: optional services run as an ordinary user, never as root.")
                      .arg(name()));
        return;
    }
    // Only a text that parses to a port other than 0 is probed. "3306" is probed, while "0" or
    // "abc" goes on to the launch without a probe. The test comes before the preparation, so a
    // taken port costs no time there.
    const auto port = parsePortNumber(m_storedService.port);
    if (port && *port != 0 && !isPortAvailable(*port)) {
        failStart(QStringLiteral("Port %1 is already in use by another program; %2 is not started.")
                      .arg(m_storedService.port, name()));
        return;
    }
    if (!needsInitialization()) {
        launch();
        return;
    }
    // The first start prepares the data folder, which takes seconds: off the main thread,
    // on an object of its own; the launch follows on the main thread unless a stop came.
    const quint64 token = deferStart();
    appendLogs(QStringLiteral("Preparing the data folder of %1 ...\n").arg(name()));
    // This object may be deleted while the worker runs. The worker therefore uses only the copied
    // record and the token, and the guarded pointer is looked into on the main thread alone.
    QPointer<ExtraService> self(this);
    const StoredService record = m_storedService;
    QThreadPool::globalInstance()->start([self, token, record] {
        // This error remains only when makeService() gives no object; otherwise the result of
        // initialize() replaces it.
        std::expected<void, QString> prepared = std::unexpected(QStringLiteral("unknown service type"));
        // The object lives just for this call. Anything initialize() keeps in its members is gone
        // afterwards, so the launch can build only on what it left on disk.
        if (auto fresh = record.makeService())
            prepared = fresh->initialize();
        runOnMain([self, token, prepared] {
            // When the deferred start is no longer wanted, the result is dropped even if it is a
            // failure; reporting it would put a stopped service into the error status.
            if (!self || !self->resumeDeferredStart(token))
                return;
            if (!prepared) {
                self->failStart(QStringLiteral("Preparing %1 failed: %2").arg(self->name(), prepared.error()));
                return;
            }
            self->launch();
        });
    });
}

void ExtraService::launch()
{
    auto launch = prepareLaunch();
    if (!launch) {
        failStart(launch.error());
        return;
    }
    // The PID file follows run(), when there is a process to record. forceStop() reads it back to
    // find a server that the runner no longer holds.
    process().run(launch->commandLine(), launch->environment, false);
    writePidFile();
}

void ExtraService::forceStop()
{
    // Only this service's own processes: the runner's child and the PID file's process
    // (when they are this user's), with their descendants. A clone runs the same server
    // binary, so matching command lines would end it too.
    QList<pid_t> tracked;
    // In kill() an id of 0 or below addresses a group of processes, and 1 is the init process, so
    // neither may enter the list.
    if (const auto handle = process().task(); handle && !handle->hasExited() && handle->pid() > 1)
        tracked.append(handle->pid());
    QFile pidFile(pidFilePath());
    if (pidFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 pid = pidFile.read(32).trimmed().toLongLong(&ok);
        if (ok && pid > 1 && !tracked.contains(pid_t(pid)))
            tracked.append(pid_t(pid));
    }
    QList<pid_t> pids;
    for (pid_t pid : tracked) {
        // A PID file can outlast its process and the number can pass to another user; such an id
        // is dropped here, before its descendants are collected.
        if (userprocesses::isOwnProcess(pid))
            pids.append(pid);
    }
    // The table is taken before anything is killed: once a parent is dead its children get another
    // parent, and the chain down to them is lost.
    const QList<userprocesses::ProcessInfo> table = userprocesses::snapshot();
    const uid_t me = ::getuid();
    // The list grows while it is walked, which reaches descendants of any depth. With 100 tracked,
    // 200 a child of 100 and 300 a child of 200, the first round appends 200 and the next one 300.
    // The contains() test keeps an id from entering twice, so the walk ends. An index is used
    // because append() may invalidate iterators.
    for (qsizetype i = 0; i < pids.size(); ++i) {
        for (const userprocesses::ProcessInfo& p : table) {
            if (p.ppid == pids.at(i) && p.uid == me && !pids.contains(p.pid))
                pids.append(p.pid);
        }
    }
    const int killed = userprocesses::killOwn(pids);
    logLine(QStringLiteral("forceStop Response: ended %1 process(es) of %2").arg(killed).arg(name()));
}

namespace {

QString linkName(const QString& binary) { return Paths::binPath() + QFileInfo(binary).fileName(); }

} // namespace

bool ExtraService::hasLinkedBinaries() const
{
    for (const QString& binary : linkedBinaries()) {
        // exists() follows a link and is false when its target is gone, so isSymLink() is needed
        // to count a dangling link too.
        if (QFileInfo(linkName(binary)).exists() || QFileInfo(linkName(binary)).isSymLink())
            return true;
    }
    return false;
}

void ExtraService::linkBinaries()
{
    for (const QString& binary : linkedBinaries()) {
        // QFile::link() does not replace an existing item: whatever has the name stays, and the
        // loop goes on with the next binary.
        if (!QFile::link(binary, linkName(binary)))
            logLine(QStringLiteral("Unable to create symbolic link for ") + binary + QStringLiteral("\n")
                    + QStringLiteral("an item exists at ") + linkName(binary) + QStringLiteral(" or it cannot be made"));
    }
}

void ExtraService::unlinkBinaries()
{
    for (const QString& binary : linkedBinaries()) {
        const QString link = linkName(binary);
        if (!QFileInfo(link).isSymLink() && !QFileInfo::exists(link)) {
            logLine(QStringLiteral("Unable to remove symbolic link for ") + binary + QStringLiteral("\nno item at ") + link);
            continue;
        }
        if (!QFile::remove(link))
            logLine(QStringLiteral("Unable to remove symbolic link for ") + binary + QStringLiteral("\ncannot remove ") + link);
    }
}

std::expected<QString, QString> runToEnd(const QStringList& argv, const QString& folder, const Environment& environment,
                                         int timeoutMs, const QByteArray& input)
{
    if (argv.isEmpty())
        return std::unexpected(QStringLiteral("no program"));
    reportBlockingWait("a program of an optional service");
    QProcess p;
    isolateChild(p);
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    // A given environment replaces the inherited one as a whole, so the caller must include
    // everything the program needs, such as PATH. An empty one leaves the child with the
    // application's.
    if (!environment.isEmpty()) {
        QProcessEnvironment env;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
    }
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForStarted(10000))
        return std::unexpected(QStringLiteral("%1 could not be started: %2").arg(argv.first(), p.errorString()));
    if (!input.isEmpty())
        p.write(input);
    // The program sees the end of its input once the written bytes are through. Left open, a
    // client that reads to the end would wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Collects the killed child here, so that QProcess is not destroyed while its process
        // still runs.
        p.waitForFinished(2000);
        return std::unexpected(QStringLiteral("%1 did not finish in time").arg(QFileInfo(argv.first()).fileName()));
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        // The end of the text is kept, where a program tends to say what stopped it: of 5000
        // characters the last 2000 remain.
        if (err.size() > 2000)
            err = err.right(2000);
        return std::unexpected(QStringLiteral("%1 failed (%2)%3")
                                   .arg(QFileInfo(argv.first()).fileName())
                                   .arg(p.exitCode())
                                   .arg(err.isEmpty() ? QString() : QStringLiteral(": ") + err));
    }
    return out;
}

QString machineArchitecture()
{
    utsname name{};
    // A failing uname() still yields a usable name, so callers need no error path.
    if (::uname(&name) != 0)
        return QStringLiteral("x86_64");
    return QString::fromLatin1(name.machine);
}

} // namespace zenk
