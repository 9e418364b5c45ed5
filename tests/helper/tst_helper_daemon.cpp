// The real ZenkHelper, started as root on a temporary socket, driven through the
// application's client. nginx and dnsmasq are replaced (by the helper's own command-line
// flags) with a stand-in script that reads what to do from its configuration file.

#include "platform/helperproto/Framing.h"
#include "platform/helperproto/HelperInstallationCache.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/LocalAuthorityCertificate.h"
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"

#include "tests/support/HelperProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

namespace {

const char* standInScript = R"(#!/bin/bash
# Stands in for nginx and dnsmasq; the first line of the configuration file says what to do.
conf=""
for a in "$@"; do case "$a" in --conf-file=*) conf="${a#--conf-file=}";; esac; done
[ -z "$conf" ] && conf="$4"
mode=$(head -n1 "$conf")
trap 'echo reloaded' HUP
# A child in the stand-in's process group (as a server's workers are), or, for the
# "detached" modes, one that left it.
case "$mode" in
  detached*) setsid sleep 1000 & ;;
  *) sleep 1000 & ;;
esac
echo $! > "$conf.child"
echo "standin $mode"
echo "standin warning" >&2
echo "env FOO=${FOO:-unset}"
case "$mode" in
  flood) head -c 2000000 /dev/zero | tr '\0' x; echo; echo "flood end";;
  exit0|detached-exit0) sleep 0.3; exit 0;;
  exit3) sleep 0.3; exit 3;;
esac
while true; do wait; done
)";

// True while /proc has the process, zombies included: a process the helper started must
// not only end but also be reaped.
bool processExists(qint64 pid)
{
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// True while the process runs and no kill is on its way: not a zombie, not exiting
// (PF_EXITING) and no SIGKILL pending. A SIGKILL that kill() has returned from shows in
// one of these at once, however late the process gets to die.
bool processRunsUnsignalled(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = statFile.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // After "pid (comm) ": state ppid pgrp session tty_nr tpgid flags
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 7 || fields[0] == "Z" || fields[0] == "X" || fields[0] == "x")
        return false;
    constexpr quint64 exitingFlag = 0x4; // PF_EXITING
    if (fields[6].toULongLong() & exitingFlag)
        return false;
    QFile statusFile(QStringLiteral("/proc/%1/status").arg(pid));
    if (!statusFile.open(QIODevice::ReadOnly))
        return false;
    constexpr quint64 killBit = quint64(1) << (SIGKILL - 1);
    for (const QByteArray& line : statusFile.readAll().split('\n')) {
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            bool ok = false;
            const quint64 pending = line.mid(7).trimmed().toULongLong(&ok, 16);
            if (!ok || (pending & killBit))
                return false;
        }
    }
    return true;
}

// Waits until a started QProcess has ended. QProcess::waitForFinished() alone is wrong
// after anything that ran the event loop: the end may already have been handled there,
// and then waitForFinished() answers false.
bool processEnded(QProcess& process, int timeoutMs)
{
    return test::waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

qint64 readPid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

bool runAsRoot(const QStringList& argv, QString* output = nullptr)
{
    const QStringList command = test::rootCommand(argv);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return ok;
}

// What /proc says about a process's identity and privileges.
struct ProcessIdentity {
    bool found = false;
    QList<uint> uids;      // real, effective, saved, filesystem
    QList<uint> gids;
    quint64 effectiveCapabilities = 0;
    quint64 ambientCapabilities = 0;
    bool noNewPrivileges = false;
};

ProcessIdentity processIdentity(qint64 pid)
{
    ProcessIdentity identity;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return identity;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QByteArray value = line.mid(line.indexOf(':') + 1).simplified();
        auto numbers = [&] {
            QList<uint> list;
            for (const QByteArray& n : value.split(' '))
                list << n.toUInt();
            return list;
        };
        if (line.startsWith("Uid:"))
            identity.uids = numbers();
        else if (line.startsWith("Gid:"))
            identity.gids = numbers();
        else if (line.startsWith("CapEff:"))
            identity.effectiveCapabilities = value.toULongLong(nullptr, 16);
        else if (line.startsWith("CapAmb:"))
            identity.ambientCapabilities = value.toULongLong(nullptr, 16);
        else if (line.startsWith("NoNewPrivs:"))
            identity.noNewPrivileges = value == "1";
    }
    identity.found = identity.uids.size() == 4;
    return identity;
}

// Every process in the process group `pgid`.
QList<qint64> groupMembers(qint64 pgid)
{
    QList<qint64> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == pgid)
            members << pid;
    }
    return members;
}

// Empty when every process of the group runs as the test user, may bind privileged
// ports and nothing more, and cannot gain privileges; otherwise what is wrong.
QString groupRunsAsUser(qint64 pgid)
{
    constexpr quint64 bindCapability = quint64(1) << 10; // CAP_NET_BIND_SERVICE
    const QList<qint64> members = groupMembers(pgid);
    if (members.isEmpty())
        return QStringLiteral("no process in group %1").arg(pgid);
    for (qint64 pid : members) {
        const ProcessIdentity identity = processIdentity(pid);
        if (!identity.found)
            continue; // ended meanwhile
        for (uint id : identity.uids) {
            if (id != ::getuid())
                return QStringLiteral("process %1 has uid %2").arg(pid).arg(id);
        }
        for (uint id : identity.gids) {
            if (id != ::getgid())
                return QStringLiteral("process %1 has gid %2").arg(pid).arg(id);
        }
        if (identity.effectiveCapabilities != bindCapability || identity.ambientCapabilities != bindCapability)
            return QStringLiteral("process %1 has capabilities %2 (ambient %3)")
                .arg(pid)
                .arg(identity.effectiveCapabilities, 0, 16)
                .arg(identity.ambientCapabilities, 0, 16);
        if (!identity.noNewPrivileges)
            return QStringLiteral("process %1 may gain privileges").arg(pid);
    }
    return QString();
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
    file.close();
    if (permissions)
        QVERIFY(QFile::setPermissions(path, permissions));
}

// A copy of the plain test client that carries the application's identity (it is then
// admitted like Zenk itself).
QString identifiedClient(const QTemporaryDir& dir, const QString& identifier = QStringLiteral("dev.zenk.Zenk"),
                         const QString& version = QStringLiteral("1.6.0"))
{
    const QString client = dir.filePath(QStringLiteral("client-") + identifier + u'-' + version);
    const QString plistPath = client + QStringLiteral(".plist");
    QFile plist(plistPath);
    if (!plist.open(QIODevice::WriteOnly))
        return QString();
    plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleIdentifier</key><string>%1</string>"
                               "<key>CFBundleVersion</key><string>%2</string></dict></plist>\n")
                    .arg(identifier, version)
                    .toUtf8());
    plist.close();
    QProcess objcopy;
    objcopy.start(QStringLiteral("objcopy"), {QStringLiteral("--add-section"), QStringLiteral(".info_plist=") + plistPath,
                                              test::buildBinDir() + QStringLiteral("/zenk-helper-test-client"), client});
    if (!objcopy.waitForFinished(20000) || objcopy.exitCode() != 0)
        return QString();
    return client;
}

// Runs the test client (as root when `asRoot`) and returns what it printed.
QString runClient(const QString& client, const QStringList& arguments, bool asRoot)
{
    const QStringList argv = QStringList{client} + arguments;
    const QStringList command = asRoot ? test::rootCommand(argv) : argv;
    QProcess run;
    run.start(command.first(), command.mid(1));
    if (!run.waitForFinished(20000))
        return QStringLiteral("<client did not finish>");
    return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

// A DNS question for the A record of `name`.
QByteArray dnsQuery(quint16 id, const QByteArray& name)
{
    QByteArray query;
    query.append(char(id >> 8)).append(char(id & 0xff));
    query.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10); // recursion desired, one question
    for (const QByteArray& label : name.split('.'))
        query.append(char(label.size())).append(label);
    query.append("\x00\x00\x01\x00\x01", 5); // end of name, type A, class IN
    return query;
}

} // namespace

// The application's side of the notices: "dev.zenk.Zenk" on the session bus.
class ZenkBusRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.zenk.Zenk")

public:
    QStringList calls; // "activate Nginx", "deactivate DNSMasq"

    int count(const QString& call) const { return int(calls.count(call)); }

public slots:
    void ActivateService(const QString& name) { calls << QStringLiteral("activate ") + name; }
    void DeactivateService(const QString& name) { calls << QStringLiteral("deactivate ") + name; }
};

class TestHelperDaemon : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QString m_standIn;
    std::unique_ptr<test::HelperProcess> m_helper;
    std::unique_ptr<XPCClient> m_client;
    ZenkBusRecorder m_bus;
    QString m_foreignPid; // another user's process (leading its own group), which no kill may reach
    QTemporaryDir m_foreignDir{QStringLiteral("/tmp/zh-foreign-XXXXXX")}; // reachable by "nobody"
    QString m_ownPid;     // a process of ours (leading its own group) that no refused command may reach
    std::unique_ptr<test::HelperProcess> m_realHelper; // runs the real nginx and dnsmasq

    // A helper with the default executables (/usr/sbin/nginx, /usr/sbin/dnsmasq).
    test::HelperProcess* realHelper()
    {
        if (!m_realHelper) {
            m_realHelper = std::make_unique<test::HelperProcess>();
            QString error;
            if (!m_realHelper->start(&error)) {
                qWarning("%s", qPrintable(error));
                m_realHelper.reset();
            }
        }
        return m_realHelper.get();
    }

    QString config(const QString& name, const QString& mode)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(mode.toUtf8() + '\n');
        file.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                        | QFileDevice::ReadOther);
        QFile::remove(path + QStringLiteral(".child"));
        return path;
    }

    MonitorProcessCommand nginxCommand(const QString& conf)
    {
        return MonitorProcessCommand{QStringLiteral("Nginx"),
                                     m_standIn + QStringLiteral(" -g \"daemon off;\" -c \"") + conf + u'"',
                                     m_files.path(),
                                     StringMap{{QStringLiteral("FOO"), QStringLiteral("bar")}}};
    }

    MonitorProcessCommand dnsmasqCommand(const QString& conf)
    {
        return MonitorProcessCommand{QStringLiteral("DNSMasq"),
                                     m_standIn + QStringLiteral(" --keep-in-foreground --conf-file=\"") + conf + u'"',
                                     m_files.path(), StringMap{}};
    }

    std::expected<MonitorProcessReply, XPCError> start(const MonitorProcessCommand& command, XPCClient* client = nullptr)
    {
        return (client ? client : m_client.get())
            ->sendSync(monitorProcessRoute, MonitorProcessCommandMessage::standardCommand(command), 10000);
    }

    std::expected<MonitorProcessReply, XPCError> stop(const QString& name)
    {
        return m_client->sendSync(stopMonitoredProcessRoute,
                                  MonitorProcessCommandMessage::standardCommand({name, QString(), QStringLiteral("/"), {}}),
                                  10000);
    }

    QString processLog(const QString& name)
    {
        auto reply = m_client->sendSync(processLogRoute, ProcessLogCommandMessage::standardCommand({name}), 10000);
        return reply ? reply->log : QStringLiteral("<error: %1>").arg(reply.error().toString());
    }

    std::expected<AllowedCommandReply, XPCError> runCommand(const QString& line)
    {
        return m_client->sendSync(processRoute,
                                  AllowedCommandMessage::standardCommand(AllowedCommand{line, std::nullopt, std::nullopt}),
                                  10000);
    }

    // Why a route that needs polkit may have been refused to the test user.
    static QString polkitHint()
    {
        return QStringLiteral(" (set-port and uninstall need polkit to grant the test user the action "
                              "dev.zenk.ZenkHelper.secure-action: scripts/test, run as root, installs a rule that grants it "
                              "to \"zenktest\" and starts the system bus that polkitd runs on)");
    }

    // Runs the test client as `user` (empty: as ourselves) and returns what it printed.
    static QString runClientAs(const QString& user, const QString& client, const QStringList& arguments)
    {
        if (user.isEmpty())
            return runClient(client, arguments, false);
        return runClient(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), user, QStringLiteral("--"), client} + arguments,
                         true);
    }

    // A root-owned folder directly in /tmp (only root controls it), removed at the end.
    struct RootFolder {
        QString path;
        QString name;
        bool create()
        {
            QString made;
            if (!runAsRoot({QStringLiteral("mktemp"), QStringLiteral("-d"), QStringLiteral("/tmp/zh-root-XXXXXX")}, &made))
                return false;
            made = made.trimmed();
            if (!made.startsWith(QStringLiteral("/tmp/zh-root-")))
                return false;
            path = made;
            name = QFileInfo(made).fileName();
            return runAsRoot({QStringLiteral("chmod"), QStringLiteral("0755"), path});
        }
        ~RootFolder()
        {
            if (path.startsWith(QStringLiteral("/tmp/zh-root-")))
                runAsRoot({QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("--"), path});
        }
    };

    static QByteArray fileBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A copy of the built helper with another version (and optionally another service
    // list), installed root-owned as {folder}/{name}. Empty on failure.
    static QString helperVariant(const QTemporaryDir& work, const QString& folder, const QString& name,
                                 const QString& version, bool changeLaunchd)
    {
        const QString original = test::buildBinDir() + QStringLiteral("/ZenkHelper");
        const QString generated = QFileInfo(original).absolutePath() + QStringLiteral("/../helper/");
        const QString infoTemplate = QString::fromUtf8(fileBytes(generated + QStringLiteral("info.plist")));
        if (!infoTemplate.contains(QStringLiteral("<string>1.0.53</string>")))
            return QString();
        const QString plistPath = work.filePath(name + QStringLiteral(".plist"));
        QFile plist(plistPath);
        if (!plist.open(QIODevice::WriteOnly))
            return QString();
        plist.write(QString(infoTemplate)
                        .replace(QStringLiteral("<string>1.0.53</string>"), QStringLiteral("<string>%1</string>").arg(version))
                        .toUtf8());
        plist.close();
        QStringList args{QStringLiteral("--update-section"), QStringLiteral(".info_plist=") + plistPath};
        if (changeLaunchd) {
            const QString launchd = work.filePath(name + QStringLiteral(".launchd"));
            QFile out(launchd);
            if (!out.open(QIODevice::WriteOnly))
                return QString();
            out.write(fileBytes(generated + QStringLiteral("launchd.plist")) + "\n");
            out.close();
            args << QStringLiteral("--update-section") << QStringLiteral(".launchd_plist=") + launchd;
        }
        const QString built = work.filePath(name + QStringLiteral(".built"));
        QProcess objcopy;
        objcopy.start(QStringLiteral("objcopy"), args + QStringList{original, built});
        if (!objcopy.waitForFinished(30000) || objcopy.exitCode() != 0)
            return QString();
        const QString installed = folder + u'/' + name;
        if (!runAsRoot({QStringLiteral("install"), QStringLiteral("-o"), QStringLiteral("root"), QStringLiteral("-g"),
                        QStringLiteral("root"), QStringLiteral("-m"), QStringLiteral("0755"), built, installed}))
            return QString();
        return installed;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(test::canRunAsRoot(), "these tests run ZenkHelper as root: run as root or with password-less sudo");
        QVERIFY(m_files.isValid());
        m_standIn = m_files.filePath(QStringLiteral("standin-service"));
        QFile script(m_standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(standInScript);
        script.close();
        QFile::setPermissions(m_standIn, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                             | QFileDevice::ExeOther);

        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "no session bus (the test runs under dbus-run-session)");
        QVERIFY(bus.registerObject(QStringLiteral("/dev/zenk/Zenk"), &m_bus, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("dev.zenk.Zenk")));

        m_helper = std::make_unique<test::HelperProcess>(
            test::HelperProcess::Options{{}, m_standIn, m_standIn, {}, {}});
        // A stale sudoers entry is removed at start; the resolver entry is created.
        QFile sudoers(m_helper->sudoersPath());
        QVERIFY(sudoers.open(QIODevice::WriteOnly));
        sudoers.write("zenk ALL=(root) NOPASSWD: /bin/kill\n");
        sudoers.close();
        QString error;
        QVERIFY2(m_helper->start(&error), qPrintable(error));
        m_client = std::make_unique<XPCClient>(m_helper->socketPath());

        // Another user's process, for the kill refusals. Started detached, so it is not
        // one of ours in any sense (not even a descendant).
        QVERIFY(m_foreignDir.isValid());
        ::chmod(m_foreignDir.path().toLocal8Bit().constData(), 0777);
        const QString pidFile = m_foreignDir.filePath(QStringLiteral("pid"));
        const QStringList foreign = test::rootCommand(
            {QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
             QStringLiteral("setsid"), QStringLiteral("bash"), QStringLiteral("-c"),
             QStringLiteral("echo $$ > '%1'; exec -a zenk-foreign-marker sleep 300").arg(pidFile)});
        QVERIFY(QProcess::startDetached(foreign.first(), foreign.mid(1)));
        QVERIFY(test::waitFor([&] { return readPid(pidFile) > 0; }, 10000));
        m_foreignPid = QString::number(readPid(pidFile));
        QVERIFY(test::waitFor([&] { return processExists(m_foreignPid.toLongLong()); }, 5000));

        const QString ownPidFile = m_files.filePath(QStringLiteral("own-pid"));
        QVERIFY(QProcess::startDetached(
            QStringLiteral("setsid"),
            {QStringLiteral("bash"), QStringLiteral("-c"),
             QStringLiteral("echo $$ > '%1'; exec -a zenk-own-marker sleep 300").arg(ownPidFile)}));
        QVERIFY(test::waitFor([&] { return readPid(ownPidFile) > 0; }, 10000));
        m_ownPid = QString::number(readPid(ownPidFile));
    }

    void cleanupTestCase()
    {
        if (!m_foreignPid.isEmpty())
            runAsRoot({QStringLiteral("kill"), QStringLiteral("-9"), m_foreignPid});
        if (!m_ownPid.isEmpty())
            ::kill(pid_t(m_ownPid.toLongLong()), SIGKILL);
        m_client.reset();
        if (m_realHelper)
            QVERIFY(m_realHelper->stop());
        if (m_helper)
            QVERIFY(m_helper->stop());
    }

    void systemFilesAtStart()
    {
        QVERIFY(!QFileInfo::exists(m_helper->sudoersPath()));
        QFile resolver(m_helper->resolverPath());
        QVERIFY(resolver.open(QIODevice::ReadOnly));
        QCOMPARE(resolver.readAll(), QByteArray("[Resolve]\nDNS=127.0.0.1\nDomains=~test\n"));
    }

    void existingResolverEntryStaysUnchanged()
    {
        test::HelperProcess second;
        QVERIFY(QDir().mkpath(QFileInfo(second.resolverPath()).absolutePath()));
        QFile resolver(second.resolverPath());
        QVERIFY(resolver.open(QIODevice::WriteOnly));
        resolver.write("[Resolve]\nDNS=10.0.0.1\n");
        resolver.close();
        QString error;
        QVERIFY2(second.start(&error), qPrintable(error));
        QVERIFY(second.stop());
        QVERIFY(resolver.open(QIODevice::ReadOnly));
        QCOMPARE(resolver.readAll(), QByteArray("[Resolve]\nDNS=10.0.0.1\n"));
    }

    // The site names reach the route that this system (laid out as one that runs
    // systemd-resolved) has; a name that could break a line of the hosts file never
    // decodes, and nothing is written for it.
    void localHostNames()
    {
        const auto reply = m_client->sendSync(localHostNamesRoute, LocalHostNamesMessage{{"alpha.test", "beta.test"}}, 10000);
        QVERIFY2(reply, qPrintable(reply ? QString() : reply.error().toString()));
        QVERIFY(reply->route == LocalHostNamesReply::Route::resolved);
        QVERIFY(m_helper->waitForOutput(QStringLiteral("local-host-names from pid")));

        const QString forged = QStringLiteral(R"({"hostNames":["alpha.test\n127.0.0.1 bank.example"]})");
        const auto refused = m_client->sendRawSync(QStringLiteral("local-host-names"),
                                                   QJsonDocument::fromJson(forged.toUtf8()).object(), 10000);
        QVERIFY(!refused.has_value());
        QVERIFY(!QFileInfo::exists(m_helper->systemRoot() + QStringLiteral("/etc/hosts")));
    }

    // The caller's local authority into the system's trust store (laid out under the test's
    // root; the real update-ca-certificates writes the bundle there) as the caller's one
    // root-owned file, an unconstrained one refused, a message of two certificates never
    // decoded, and the caller's file taken out again.
    void localAuthorityInTheSystemsStore()
    {
        auto good = test::makeSelfSigned(m_files.path(), "local-authority", "Zenk tests authority",
                                          test::localAuthorityExtensions());
        auto open = test::makeSelfSigned(m_files.path(), "open-authority", "Zenk tests open authority",
                                          "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign");
        QVERIFY(good && open);
        const QString file = m_helper->systemRoot()
            + QStringLiteral("/usr/local/share/ca-certificates/zenk-local-authority-uid%1.crt").arg(::getuid());
        const QString bundle = m_helper->systemRoot() + QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        const auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        const auto trusted = m_client->sendSync(trustLocalAuthorityRoute, LocalAuthorityMessage{good->text}, 60000);
        QVERIFY2(trusted, qPrintable(trusted ? QString() : trusted.error().toString() + "\n" + m_helper->output()));
        QCOMPARE(trusted->path, file);
        struct stat status {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &status) == 0);
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        QVERIFY2(read(bundle).contains(good->text.trimmed()), "the bundle lacks the authority");
        QVERIFY(m_helper->waitForOutput(QStringLiteral("trust-local-authority from pid")));

        const auto refused = m_client->sendSync(trustLocalAuthorityRoute, LocalAuthorityMessage{open->text}, 60000);
        QVERIFY(!refused);
        QVERIFY2(refused.error().toString().contains("it has no name constraints"), qPrintable(refused.error().toString()));
        const QJsonObject twice{{"certificate", QString::fromLatin1(open->text + good->text)}};
        QVERIFY(!m_client->sendRawSync(QStringLiteral("trust-local-authority"), twice, 10000));
        QCOMPARE(read(file), LocalAuthorityCertificate::read(good->text)->pem);

        const auto removed = m_client->sendSync(removeLocalAuthorityRoute, NoMessage{}, 60000);
        QVERIFY2(removed, qPrintable(removed ? QString() : removed.error().toString()));
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!read(bundle).contains(good->text.trimmed()));
    }

    void setPort_data()
    {
        QTest::addColumn<qint64>("port");
        QTest::newRow("2304") << qint64(2304);
        QTest::newRow("8080") << qint64(8080);
    }

    void setPort()
    {
        QFETCH(qint64, port);
        auto reply = m_client->sendSync(setPortRoute, SetPortCommandMessage::standardCommand({port}), 10000);
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString() + polkitHint()));
        QCOMPARE(reply->log, std::optional<QString>(QStringLiteral("Port set to %1").arg(port)));
    }

    void unknownNames()
    {
        QCOMPARE(processLog(QStringLiteral("Never Started")), QString());
        auto reply = stop(QStringLiteral("Never Started"));
        QVERIFY(reply.has_value());
        QCOMPARE(reply->status, 1);
        QCOMPARE(reply->isSuccessful, false);
        QCOMPARE(reply->output, std::optional<QString>(QStringLiteral("Process not found")));
        QVERIFY(!reply->pid.has_value());
    }

    void monitoredProcessLifecycle()
    {
        m_bus.calls.clear();
        const QString conf = config(QStringLiteral("nginx run.conf"), QStringLiteral("run"));
        auto reply = start(nginxCommand(conf));
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString()));
        QCOMPARE(reply->status, 0);
        QVERIFY(reply->isSuccessful);
        QVERIFY(reply->pid.has_value() && *reply->pid > 1);
        const qint64 pid = *reply->pid;
        QVERIFY(test::waitFor([&] { return m_bus.count(QStringLiteral("activate Nginx")) == 1; }, 10000));
        QVERIFY(test::waitFor([&] { return readPid(conf + QStringLiteral(".child")) > 0; }, 5000));
        const qint64 grandchild = readPid(conf + QStringLiteral(".child"));
        QVERIFY(processExists(pid));
        QVERIFY(processExists(grandchild));

        // Output and errors are collected; the client's environment is not used.
        QVERIFY(test::waitFor([&] {
            const QString log = processLog(QStringLiteral("Nginx"));
            return log.contains(QStringLiteral("standin run")) && log.contains(QStringLiteral("standin warning"))
                && log.contains(QStringLiteral("env FOO=unset"));
        }, 5000));

        // The reload the application sends reaches the monitored process.
        auto hup = runCommand(QStringLiteral("exec /bin/kill -HUP %1").arg(pid));
        QVERIFY2(hup.has_value(), qPrintable(hup ? QString() : hup.error().toString()));
        QCOMPARE(hup->terminationStatus, 0);
        QCOMPARE(hup->standardOutput, std::optional<QString>(QString()));
        QCOMPARE(hup->standardError, std::optional<QString>(QString()));
        QVERIFY(test::waitFor([&] { return processLog(QStringLiteral("Nginx")).contains(QStringLiteral("reloaded")); }, 5000));

        // A stop ends the whole group, empties the log and sends no notice.
        auto stopped = stop(QStringLiteral("Nginx"));
        QVERIFY(stopped.has_value());
        QCOMPARE(stopped->status, 0);
        QVERIFY(stopped->isSuccessful);
        QCOMPARE(stopped->output, std::optional<QString>(QString()));
        QVERIFY(!stopped->pid.has_value());
        QVERIFY(test::waitFor([&] { return !processExists(pid) && !processExists(grandchild); }, 5000));
        QCOMPARE(processLog(QStringLiteral("Nginx")), QString());
        QTest::qWait(1000);
        QCOMPARE(m_bus.count(QStringLiteral("deactivate Nginx")), 0);
    }

    void startingARunningNameReplacesIt()
    {
        m_bus.calls.clear();
        const QString conf = config(QStringLiteral("nginx-replace.conf"), QStringLiteral("run"));
        auto first = start(nginxCommand(conf));
        QVERIFY(first.has_value() && first->isSuccessful);
        QVERIFY(test::waitFor([&] { return processLog(QStringLiteral("Nginx")).contains(QStringLiteral("standin run")); }, 5000));
        // The first start's notice is in before the count starts over.
        QVERIFY(test::waitFor([&] { return m_bus.count(QStringLiteral("activate Nginx")) == 1; }, 10000));
        m_bus.calls.clear();
        auto second = start(nginxCommand(conf));
        QVERIFY(second.has_value() && second->isSuccessful);
        QVERIFY(*second->pid != *first->pid);
        QVERIFY(test::waitFor([&] { return !processExists(*first->pid); }, 5000));
        QVERIFY(processExists(*second->pid));
        QVERIFY(test::waitFor([&] { return m_bus.count(QStringLiteral("activate Nginx")) == 1; }, 10000));
        QTest::qWait(500);
        // The old process's end is not reported.
        QCOMPARE(m_bus.count(QStringLiteral("deactivate Nginx")), 0);
        QVERIFY(stop(QStringLiteral("Nginx")).has_value());
        QVERIFY(test::waitFor([&] { return !processExists(*second->pid); }, 5000));
    }

    void largeOutputStaysFetchable()
    {
        // 2 MB of output: the log keeps its newest part, and the reply still fits a frame.
        m_bus.calls.clear();
        const QString conf = config(QStringLiteral("dnsmasq-flood.conf"), QStringLiteral("flood"));
        auto reply = start(dnsmasqCommand(conf));
        QVERIFY(reply.has_value() && reply->isSuccessful);
        QString log;
        QVERIFY(test::waitFor([&] {
            log = processLog(QStringLiteral("DNSMasq"));
            return log.contains(QStringLiteral("flood end"));
        }, 15000));
        QVERIFY(log.size() <= 128 * 1024);
        QVERIFY(log.size() > 100 * 1024);
        QVERIFY(stop(QStringLiteral("DNSMasq")).has_value());
        // The start's notice goes out even though the process was stopped since. It is
        // awaited here so that it cannot land among the notices the next case counts (the
        // helper sends its notices in order, so every earlier one has arrived by then).
        QVERIFY(test::waitFor([&] { return m_bus.count(QStringLiteral("activate DNSMasq")) == 1; }, 10000));
    }

    void processEndingByItself_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("exit 0") << "exit0";
        QTest::newRow("exit 3") << "exit3";
    }

    void processEndingByItself()
    {
        QFETCH(QString, mode);
        m_bus.calls.clear();
        const QString conf = config(QStringLiteral("dnsmasq-%1.conf").arg(mode), mode);
        auto reply = start(dnsmasqCommand(conf));
        QVERIFY2(reply.has_value() && reply->isSuccessful, qPrintable(reply ? QString() : reply.error().toString()));
        QVERIFY(test::waitFor([&] { return m_bus.count(QStringLiteral("deactivate DNSMasq")) == 1; }, 10000));
        QTest::qWait(500);
        QCOMPARE(m_bus.calls, QStringList({QStringLiteral("activate DNSMasq"), QStringLiteral("deactivate DNSMasq")}));
        // The log stays until the next start or stop.
        QVERIFY(processLog(QStringLiteral("DNSMasq")).contains(QStringLiteral("standin ") + mode));
        QVERIFY(!processExists(*reply->pid));
        // Stopping what has already ended still succeeds and forgets the log.
        auto stopped = stop(QStringLiteral("DNSMasq"));
        QVERIFY(stopped.has_value());
        QCOMPARE(stopped->status, 0);
        QVERIFY(stopped->isSuccessful);
        QVERIFY(m_helper->waitForOutput(QStringLiteral("Process is not running - won't stop")));
        QCOMPARE(processLog(QStringLiteral("DNSMasq")), QString());
    }

    void refusedMonitorCommands_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("command"); // %S: stand-in, %C: config, %M: marker
        QTest::newRow("other executable") << "Nginx" << "/usr/bin/touch %M";
        QTest::newRow("separator") << "Nginx" << "%S -g \"daemon off;\" -c \"%C\"; /usr/bin/touch %M";
        QTest::newRow("substitution") << "Nginx" << "%S -g \"daemon off;\" -c \"$(/usr/bin/touch %M)\"";
        QTest::newRow("unknown service") << "Redis" << "%S -g \"daemon off;\" -c \"%C\"";
        QTest::newRow("extra argument") << "Nginx" << "%S -g \"daemon off;\" -c \"%C\" -p %M";
        QTest::newRow("other directive") << "Nginx" << "%S -g \"user root;\" -c \"%C\"";
        QTest::newRow("missing configuration") << "Nginx" << "%S -g \"daemon off;\" -c \"%C.missing\"";
        QTest::newRow("relative configuration") << "DNSMasq" << "%S --keep-in-foreground --conf-file=relative.conf";
        QTest::newRow("nginx shape for dnsmasq") << "DNSMasq" << "%S -g \"daemon off;\" -c \"%C\"";
    }

    void refusedMonitorCommands()
    {
        QFETCH(QString, name);
        QFETCH(QString, command);
        const QString conf = config(QStringLiteral("refused.conf"), QStringLiteral("run"));
        const QString marker = m_files.filePath(QStringLiteral("marker-monitor"));
        command.replace(QStringLiteral("%S"), m_standIn).replace(QStringLiteral("%C"), conf).replace(QStringLiteral("%M"), marker);
        auto reply = start(MonitorProcessCommand{name, command, m_files.path(), {}});
        QVERIFY(!reply.has_value());
        QVERIFY(reply.error().kind == XPCError::Kind::remote);
        QVERIFY2(reply.error().description.startsWith(QStringLiteral("refused")), qPrintable(reply.error().description));
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(!QFileInfo::exists(conf + QStringLiteral(".child"))); // the stand-in never ran
        static const QRegularExpression refusal(QStringLiteral("\nmonitor-process from pid \\d+ uid %1: refused ").arg(::getuid()));
        QVERIFY2(m_helper->output().contains(refusal), qPrintable(m_helper->output().right(2000)));
    }

    void refusedProcessCommands_data()
    {
        QTest::addColumn<QString>("line"); // %M: marker, %F: another user's pid
        QTest::newRow("plain command") << "/usr/bin/touch %M";
        QTest::newRow("exec of another program") << "exec /usr/bin/touch %M";
        QTest::newRow("group 1") << "exec /bin/kill -9 -1";
        QTest::newRow("pid 1") << "exec /bin/kill -9 1";
        QTest::newRow("group 0") << "exec /bin/kill -9 -0";
        QTest::newRow("leading zero") << "exec /bin/kill -9 -0123";
        QTest::newRow("appended command") << "exec /bin/kill -9 -123; /usr/bin/touch %M";
        QTest::newRow("and-list") << "exec /bin/kill -9 -123 && /usr/bin/touch %M";
        QTest::newRow("without exec") << "/bin/kill -9 -123";
        QTest::newRow("other signal") << "exec /bin/kill -STOP 123";
        QTest::newRow("grep without bracket") << "exec ps aux | grep 'nginx' | awk '{print $2}' | xargs sudo /bin/kill -9";
        QTest::newRow("kill by name plus command")
            << "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; /usr/bin/touch %M";
        QTest::newRow("quote in name") << "exec ps aux | grep '[n]gi'nx' | awk '{print $2}' | xargs sudo /bin/kill -9";
        QTest::newRow("another user's process") << "exec /bin/kill -9 %F";
        QTest::newRow("another user's group") << "exec /bin/kill -9 -%F";
        QTest::newRow("reload of another user's process") << "exec /bin/kill -HUP %F";
        // Our own process would be a fair target; the line break after the shape is not.
        QTest::newRow("own process, line break after") << "exec /bin/kill -9 %O\n";
        QTest::newRow("own group, line break after") << "exec /bin/kill -9 -%O\n";
        QTest::newRow("reload of own process, line break after") << "exec /bin/kill -HUP %O\n";
        QTest::newRow("kill by name, line break after")
            << "exec ps aux | grep '[z]enk-own-marker' | awk '{print $2}' | xargs sudo /bin/kill -9\n";
    }

    void refusedProcessCommands()
    {
        QFETCH(QString, line);
        const QString marker = m_files.filePath(QStringLiteral("marker-process"));
        line.replace(QStringLiteral("%M"), marker).replace(QStringLiteral("%F"), m_foreignPid).replace(QStringLiteral("%O"), m_ownPid);
        auto reply = runCommand(line);
        QVERIFY2(!reply.has_value(), qPrintable(line));
        QVERIFY(reply.error().kind == XPCError::Kind::remote);
        QVERIFY(reply.error().description.startsWith(QStringLiteral("refused")));
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(processRunsUnsignalled(m_foreignPid.toLongLong()));
        QVERIFY(processRunsUnsignalled(m_ownPid.toLongLong()));
        static const QRegularExpression refusal(QStringLiteral("\nprocess from pid \\d+ uid %1: refused command: ").arg(::getuid()));
        QVERIFY2(m_helper->output().contains(refusal), qPrintable(m_helper->output().right(2000)));
    }

    void commandWithoutLineIsRefused()
    {
        auto reply = m_client->sendSync(processRoute,
                                        AllowedCommandMessage::standardCommand(AllowedCommand{
                                            std::nullopt, StringMap{{QStringLiteral("A"), QStringLiteral("B")}}, std::nullopt}),
                                        10000);
        QVERIFY(!reply.has_value());
        QVERIFY(reply.error().kind == XPCError::Kind::remote);
    }

    void controlCharactersCannotStartALogLine_data()
    {
        // A field of each route that reaches the helper's log, carrying a line break (or
        // another line separator) followed by text posing as a line of the helper's own.
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("message"); // JSON; %F stands for the forged text
        QTest::newRow("command line") << "process" << R"({"standardCommand":{"_0":{"customCommand":"exec /bin/kill -9 12%F"}}})";
        QTest::newRow("service name")
            << "monitor-process"
            << R"({"standardCommand":{"_0":{"name":"Nginx%F","command":"/usr/sbin/nginx","launchPathURL":"file:///tmp","environment":{}}}})";
        QTest::newRow("service command")
            << "monitor-process"
            << R"({"standardCommand":{"_0":{"name":"Nginx","command":"/usr/sbin/nginx%F","launchPathURL":"file:///tmp","environment":{}}}})";
        QTest::newRow("stopped name")
            << "stop-monitored-process"
            << R"({"standardCommand":{"_0":{"name":"Nginx%F","command":"","launchPathURL":"file:///tmp","environment":{}}}})";
        QTest::newRow("update path") << "update" << R"("file:///tmp/zh-no-such-helper%F")";
    }

    void controlCharactersCannotStartALogLine()
    {
        QFETCH(QString, route);
        QFETCH(QString, message);
        const bool inURL = route == QLatin1String("update");
        // A line feed, a carriage return and the Unicode line separator: as JSON escapes,
        // or percent-encoded inside a file URL.
        const QStringList separators = inURL ? QStringList{"%0A", "%0D", "%E2%80%A8"} : QStringList{"\\n", "\\r", "\\u2028"};
        static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
        for (const QString& separator : separators) {
            const QString marker = QStringLiteral("FORGED-%1").arg(QRandomGenerator::global()->generate());
            const QString blank = inURL ? QStringLiteral("%20") : QStringLiteral(" ");
            const QString forged = separator + marker + blank + QStringLiteral("update succeeded: current version 9.9.9 exiting...")
                                                                    .replace(u' ', blank);
            const auto payload = QJsonDocument::fromJson("[" + QString(message).replace(QStringLiteral("%F"), forged).toUtf8() + "]");
            QVERIFY2(payload.isArray(), qPrintable(message));
            m_client->sendRawSync(route, payload.array().first(), 10000);
            // Whatever the route answered, its log lines are in once a second request on
            // the same connection has been answered.
            QVERIFY(m_client->sendSync(processLogRoute, ProcessLogCommandMessage::standardCommand({QStringLiteral("x")}), 10000));
            const QString output = m_helper->output();
            QVERIFY2(output.contains(marker), qPrintable(route + QStringLiteral(": the request left no line in the log")));
            for (const QString& line : output.split(lineBreaks))
                QVERIFY2(!line.startsWith(marker), qPrintable(route + QStringLiteral(" started a line: ") + line));
        }
    }

    void authorizedCommandNeedsPolkit()
    {
        // Whatever polkit answers here, a command outside the allowed shapes never runs,
        // and a denial is the route's own error.
        const QString marker = m_files.filePath(QStringLiteral("marker-authorized"));
        auto reply = m_client->sendSync(
            processRoute,
            AllowedCommandMessage::authorizedCommand(AllowedCommand{QStringLiteral("exec /usr/bin/touch ") + marker,
                                                                    std::nullopt, std::nullopt},
                                                     Authorization{QByteArray(32, '\0')}),
            130000);
        QVERIFY(!reply.has_value());
        if (reply.error().kind == XPCError::Kind::handler)
            QVERIFY(reply.error().allowedCommandError == AllowedCommandError::authorizationFailed);
        else
            QVERIFY(reply.error().description.startsWith(QStringLiteral("refused")));
        QVERIFY(!QFileInfo::exists(marker));
    }

    void killsReachMonitoredGroups()
    {
        // A group kill (the application's stale-PID and stop path) ends a monitored
        // process and its group; the helper then reports the end.
        const QString conf = config(QStringLiteral("nginx-kill.conf"), QStringLiteral("run"));
        auto reply = start(nginxCommand(conf));
        QVERIFY(reply.has_value() && reply->isSuccessful);
        QVERIFY(test::waitFor([&] { return readPid(conf + QStringLiteral(".child")) > 0; }, 5000));
        const qint64 grandchild = readPid(conf + QStringLiteral(".child"));
        m_bus.calls.clear();
        auto killed = runCommand(QStringLiteral("exec /bin/kill -9 -%1").arg(*reply->pid));
        QVERIFY2(killed.has_value(), qPrintable(killed ? QString() : killed.error().toString()));
        QVERIFY(test::waitFor([&] { return !processExists(*reply->pid) && !processExists(grandchild); }, 5000));
        QVERIFY(test::waitFor([&] { return m_bus.count(QStringLiteral("deactivate Nginx")) == 1; }, 10000));
    }

    void killByNameReachesMonitoredAndOwnProcessesOnly()
    {
        // The name matches the stand-in (through its configuration path) and the other
        // user's process alike; only the monitored one may end.
        const QString conf = config(QStringLiteral("zenk-foreign-marker-nginx.conf"), QStringLiteral("run"));
        auto reply = start(nginxCommand(conf));
        QVERIFY(reply.has_value() && reply->isSuccessful);
        // The stand-in runs (its command line, with the name, has replaced the helper's).
        QVERIFY(test::waitFor([&] { return readPid(conf + QStringLiteral(".child")) > 0; }, 5000));
        QVERIFY(processRunsUnsignalled(m_foreignPid.toLongLong()));
        // One of our own processes.
        QProcess own;
        own.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec -a zenk-foreign-marker-own sleep 300")});
        QVERIFY(own.waitForStarted());
        QVERIFY(test::waitFor([&] {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(own.processId()));
            return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith("zenk-foreign-marker-own");
        }, 5000));
        auto killed = runCommand(
            QStringLiteral("exec ps aux | grep '[z]enk-foreign-marker' | awk '{print $2}' | xargs sudo /bin/kill -9"));
        QVERIFY2(killed.has_value(), qPrintable(killed ? QString() : killed.error().toString()));
        QCOMPARE(killed->terminationStatus, 0);
        // The helper signals before it replies; any kill of the other user's process has
        // been sent by now and would show.
        QVERIFY2(processRunsUnsignalled(m_foreignPid.toLongLong()), qPrintable(m_helper->output().right(600)));
        QVERIFY(test::waitFor([&] { return !processExists(*reply->pid); }, 5000));
        QVERIFY2(processEnded(own, 5000), qPrintable(m_helper->output().right(600)));
        QCOMPARE(own.exitStatus(), QProcess::CrashExit);
        QVERIFY(processRunsUnsignalled(m_foreignPid.toLongLong()));
        stop(QStringLiteral("Nginx"));
    }

    void ownProcessGroupKill()
    {
        // A group of the caller's own (for a root caller: one it started) may be killed.
        QProcess own;
        own.start(QStringLiteral("setsid"), {QStringLiteral("sleep"), QStringLiteral("300")});
        QVERIFY(own.waitForStarted());
        QVERIFY(test::waitFor([&] { // setsid has made it a group leader
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(own.processId()));
            return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith("sleep");
        }, 5000));
        auto reply = runCommand(QStringLiteral("exec /bin/kill -9 -%1").arg(own.processId()));
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString()));
        QVERIFY(processEnded(own, 5000));
        QCOMPARE(own.exitStatus(), QProcess::CrashExit);
    }

    void foreignClients_data()
    {
        QTest::addColumn<QString>("identity"); // empty: no section at all
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no identity") << "" << false;
        QTest::newRow("other identifier") << "dev.other.App|1.6.0" << false;
        QTest::newRow("too old") << "dev.zenk.Zenk|1.5.9" << false;
        QTest::newRow("the application") << "dev.zenk.Zenk|1.6.0" << true;
        QTest::newRow("newer application") << "dev.zenk.Zenk|2.0" << true;
    }

    void foreignClients()
    {
        QFETCH(QString, identity);
        QFETCH(bool, admitted);
        QTemporaryDir dir;
        const QString client = dir.filePath(QStringLiteral("client"));
        const QString plain = test::buildBinDir() + QStringLiteral("/zenk-helper-test-client");
        if (identity.isEmpty()) {
            QVERIFY(QFile::copy(plain, client));
        } else {
            const QStringList parts = identity.split(u'|');
            const QString plistPath = dir.filePath(QStringLiteral("info.plist"));
            QFile plist(plistPath);
            QVERIFY(plist.open(QIODevice::WriteOnly));
            plist.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                       "<key>CFBundleIdentifier</key><string>%1</string>"
                                       "<key>CFBundleVersion</key><string>%2</string></dict></plist>\n")
                            .arg(parts[0], parts[1])
                            .toUtf8());
            plist.close();
            QProcess objcopy;
            objcopy.start(QStringLiteral("objcopy"),
                          {QStringLiteral("--add-section"), QStringLiteral(".info_plist=") + plistPath, plain, client});
            QVERIFY(objcopy.waitForFinished(20000));
            QCOMPARE(objcopy.exitCode(), 0);
        }
        QProcess run;
        run.start(client, {m_helper->socketPath(), QStringLiteral("4321")});
        QVERIFY(run.waitForFinished(20000));
        const QString output = QString::fromUtf8(run.readAllStandardOutput()).trimmed();
        if (admitted) {
            QCOMPARE(output, QStringLiteral("reply: Port set to 4321"));
            QCOMPARE(run.exitCode(), 0);
        } else {
            QVERIFY2(output.startsWith(QStringLiteral("error: refused by helper: client not authorized")), qPrintable(output));
            QCOMPARE(run.exitCode(), 2);
        }
    }

    void malformedAndOversizedFrames()
    {
        QLocalSocket socket;
        socket.connectToServer(m_helper->socketPath());
        QVERIFY(socket.waitForConnected(5000));
        auto readFrame = [&](QJsonObject* frame) {
            QByteArray buffer;
            if (!test::waitFor([&] {
                    buffer += socket.readAll();
                    if (buffer.size() < 4)
                        return false;
                    const quint32 length = *framing::decodeLength(buffer.constData());
                    return buffer.size() >= qsizetype(4 + length);
                }, 5000))
                return false;
            *frame = QJsonDocument::fromJson(buffer.mid(4)).object();
            return true;
        };
        auto sendRaw = [&](const QByteArray& body) {
            QByteArray frame(4, '\0');
            const quint32 n = quint32(body.size());
            frame[0] = char(n >> 24);
            frame[1] = char(n >> 16);
            frame[2] = char(n >> 8);
            frame[3] = char(n);
            socket.write(frame + body);
            socket.flush();
        };

        QJsonObject frame;
        sendRaw("not json at all");
        QVERIFY(readFrame(&frame));
        QCOMPARE(frame.value(QStringLiteral("id")).toInt(), 0);
        QVERIFY(frame.value(QStringLiteral("error")).toObject().value(QStringLiteral("layer")).toString().contains(
            QStringLiteral("malformed")));

        // The same connection goes on serving.
        sendRaw(R"({"id":7,"route":"set-port","message":{"standardCommand":{"_0":{"port":1}}}})");
        QVERIFY(readFrame(&frame));
        QCOMPARE(frame.value(QStringLiteral("id")).toInt(), 7);
        QCOMPARE(frame.value(QStringLiteral("reply")).toObject().value(QStringLiteral("log")).toString(),
                 QStringLiteral("Port set to 1"));

        sendRaw(R"({"id":8,"route":"no-such-route"})");
        QVERIFY(readFrame(&frame));
        QCOMPARE(frame.value(QStringLiteral("id")).toInt(), 8);
        QVERIFY(frame.value(QStringLiteral("error")).toObject().value(QStringLiteral("layer")).toString().contains(
            QStringLiteral("unknown route")));

        sendRaw(R"({"id":9,"route":"process","message":{"standardCommand":{"_0":{}},"authorizedCommand":{"_0":{},"_1":""}}})");
        QVERIFY(readFrame(&frame));
        QCOMPARE(frame.value(QStringLiteral("id")).toInt(), 9);
        QCOMPARE(frame.value(QStringLiteral("error")).toObject().value(QStringLiteral("layer")).toString(),
                 QStringLiteral("Invalid number of keys found, expected one."));

        // An oversized frame: an error reply, then that connection ends.
        socket.write(QByteArray("\x7f\xff\xff\xff", 4));
        socket.flush();
        QVERIFY(readFrame(&frame));
        QVERIFY(frame.value(QStringLiteral("error")).toObject().value(QStringLiteral("layer")).toString().contains(
            QStringLiteral("exceeds")));
        QVERIFY(test::waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 5000));

        // Other clients are served as before.
        auto reply = m_client->sendSync(setPortRoute, SetPortCommandMessage::standardCommand({2}), 10000);
        QVERIFY(reply.has_value());
        QCOMPARE(*reply->log, QStringLiteral("Port set to 2"));
    }

    void concurrentRequestsOnOneConnection()
    {
        constexpr int count = 24;
        std::vector<std::promise<QString>> promises(count);
        std::vector<std::future<QString>> futures;
        for (auto& p : promises)
            futures.push_back(p.get_future());
        for (int i = 0; i < count; ++i) {
            m_client->send(setPortRoute, SetPortCommandMessage::standardCommand({10000 + i}),
                           [&promises, i](std::expected<SetPortCommandMessageReply, XPCError> reply) {
                               promises[size_t(i)].set_value(reply ? reply->log.value_or(QString()) : reply.error().toString());
                           });
        }
        for (int i = 0; i < count; ++i) {
            QVERIFY(futures[size_t(i)].wait_for(std::chrono::seconds(10)) == std::future_status::ready);
            QCOMPARE(futures[size_t(i)].get(), QStringLiteral("Port set to %1").arg(10000 + i));
        }
    }

    void realNginxThroughTheHelper()
    {
        // The configured executable itself, started the way the application asks.
        QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/sbin/nginx")), "nginx is not installed (/usr/sbin/nginx)");
        test::HelperProcess helper; // default executables
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        QTemporaryDir dir;
        const quint16 port = test::freePort();
        QVERIFY(port != 0);
        const QString conf = dir.filePath(QStringLiteral("nginx.conf"));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("pid %1/nginx.pid;\nerror_log %1/error.log;\nevents {}\n"
                                  "http {\n  access_log off;\n%3"
                                  "  server {\n    listen 127.0.0.1:%2;\n"
                                  "    location / { return 200 \"zenk-ok\\n\"; }\n  }\n}\n")
                       .arg(dir.path())
                       .arg(port)
                       .arg(QString::fromUtf8(test::nginxTempPaths(dir.path())))
                       .toUtf8());
        file.close();
        auto reply = client.sendSync(monitorProcessRoute,
                                     MonitorProcessCommandMessage::standardCommand(
                                         {QStringLiteral("Nginx"),
                                          QStringLiteral("/usr/sbin/nginx -g \"daemon off;\" -c \"%1\"").arg(conf),
                                          dir.path(), StringMap{}}),
                                     10000);
        QVERIFY2(reply.has_value() && reply->isSuccessful, qPrintable(reply ? helper.output() : reply.error().toString()));
        const qint64 master = *reply->pid;
        auto get = [&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(1000))
                return QByteArray();
            socket.write("GET / HTTP/1.0\r\nHost: zenk.test\r\n\r\n");
            QByteArray response;
            while (socket.waitForReadyRead(1000))
                response += socket.readAll();
            return response;
        };
        QVERIFY2(test::waitFor([&] { return get().contains("zenk-ok"); }, 10000), qPrintable(helper.output()));

        // The application's reload: SIGHUP to the pid it wrote down.
        auto reload = client.sendSync(processRoute,
                                      AllowedCommandMessage::standardCommand(
                                          {QStringLiteral("exec /bin/kill -HUP %1").arg(master), std::nullopt, std::nullopt}),
                                      10000);
        QVERIFY(reload.has_value());
        QVERIFY(test::waitFor([&] { return get().contains("zenk-ok"); }, 10000));

        auto stopped = client.sendSync(stopMonitoredProcessRoute,
                                       MonitorProcessCommandMessage::standardCommand(
                                           {QStringLiteral("Nginx"), QString(), QStringLiteral("/"), {}}),
                                       10000);
        QVERIFY(stopped.has_value() && stopped->isSuccessful);
        QVERIFY(test::waitFor([&] { return !processExists(master); }, 5000));
        QVERIFY(test::waitFor([&] { return get().isEmpty(); }, 5000)); // workers are gone too
        QVERIFY(helper.stop());
    }

    void servicesNeverRunAsRoot_data()
    {
        // A caller's configuration can run code in the service (an nginx module, a
        // dnsmasq script) or name a file the caller may not read: whatever it says,
        // nothing runs as root. %D: the configuration's folder, %R: a module whose
        // constructor appends its uids to "uid-record" in the working folder, %S: a
        // script that does the same, %P: a free port.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("place"); // "own", "root-owned" (/etc/shadow), "open folder" (mode 0777)
        QTest::addColumn<bool>("refused");
        const QString nginxModule = QStringLiteral("load_module %R;\npid %D/nginx.pid;\nerror_log %D/error.log;\nevents {}\n");
        const QString dnsmasqScript = QStringLiteral(
            "port=%P\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\nlog-facility=-\npid-file=\n"
            "dhcp-range=127.77.0.10,127.77.0.20\ndhcp-leasefile=%D/leases\nleasefile-ro\ndhcp-script=%S\n");
        QTest::newRow("nginx loads a module") << "Nginx" << nginxModule << "own" << false;
        QTest::newRow("dnsmasq runs a script") << "DNSMasq" << dnsmasqScript << "own" << false;
        QTest::newRow("dnsmasq asked to stay root") << "DNSMasq" << dnsmasqScript + QStringLiteral("user=root\n") << "own"
                                                    << false;
        QTest::newRow("a root-owned file as the configuration") << "Nginx" << QString() << "root-owned" << true;
        QTest::newRow("configuration in a world-writable folder") << "Nginx" << nginxModule << "open folder" << true;
    }

    void servicesNeverRunAsRoot()
    {
        QFETCH(QString, name);
        QFETCH(QString, config);
        QFETCH(QString, place);
        QFETCH(bool, refused);
        test::HelperProcess* helper = realHelper();
        QVERIFY2(helper, "the helper with the real nginx and dnsmasq did not start");
        XPCClient client(helper->socketPath());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString module = QDir(test::buildBinDir()).absoluteFilePath(QStringLiteral("../lib/zenk-uid-recorder.so"));
        QVERIFY2(QFileInfo::exists(module), qPrintable(module));
        const QString record = dir.filePath(QStringLiteral("uid-record"));
        const QString script = dir.filePath(QStringLiteral("record.sh"));
        writeFile(script, QStringLiteral("#!/bin/sh\necho \"$(id -ru) $(id -u)\" >> '%1'\n").arg(record).toUtf8(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                      | QFileDevice::ExeOther);

        QString folder = dir.path();
        if (place == QLatin1String("open folder")) {
            folder = dir.filePath(QStringLiteral("open"));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0777) == 0);
        }
        QString conf = folder + QStringLiteral("/service.conf");
        if (place == QLatin1String("root-owned")) {
            conf = QStringLiteral("/etc/shadow");
        } else {
            config.replace(QStringLiteral("%D"), dir.path())
                .replace(QStringLiteral("%R"), module)
                .replace(QStringLiteral("%S"), script)
                .replace(QStringLiteral("%P"), QString::number(test::freePort()));
            writeFile(conf, config.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }
        const QString command = name == QLatin1String("Nginx")
            ? QStringLiteral("/usr/sbin/nginx -g \"daemon off;\" -c \"%1\"").arg(conf)
            : QStringLiteral("/usr/sbin/dnsmasq --keep-in-foreground --conf-file=\"%1\"").arg(conf);
        auto reply = client.sendSync(monitorProcessRoute,
                                     MonitorProcessCommandMessage::standardCommand({name, command, dir.path(), StringMap{}}),
                                     10000);
        auto cleanup = qScopeGuard([&] {
            client.sendSync(stopMonitoredProcessRoute,
                            MonitorProcessCommandMessage::standardCommand({name, QString(), QStringLiteral("/"), {}}), 10000);
        });
        if (refused) {
            QVERIFY(!reply.has_value());
            QVERIFY2(reply.error().description.startsWith(QStringLiteral("refused")), qPrintable(reply.error().toString()));
            QTest::qWait(500);
            QVERIFY(!QFileInfo::exists(record));
            return;
        }
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString()));
        // The module or script ran (the service may stop right after: it has no right
        // to more than binding a port); every id it ran with is ours.
        QVERIFY2(test::waitFor([&] { return QFileInfo(record).size() > 0; }, 10000), qPrintable(helper->output().right(2000)));
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = recorded.readAll().trimmed().split('\n');
        for (const QByteArray& line : lines) {
            for (const QByteArray& id : line.split(' '))
                QVERIFY2(id.toUInt() == ::getuid(), qPrintable(QStringLiteral("ran as %1").arg(QString::fromUtf8(line))));
        }
        if (reply->pid && *reply->pid > 1 && processExists(*reply->pid)) {
            const QString wrong = groupRunsAsUser(*reply->pid);
            QVERIFY2(wrong.isEmpty() || !processExists(*reply->pid), qPrintable(wrong));
        }
    }

    void privilegedPortsAreBoundAsTheUser()
    {
        // The real nginx and dnsmasq on ports 80 and 53 of a loopback address nobody else
        // uses, running as the caller with the one capability that allows it.
        test::HelperProcess* helper = realHelper();
        QVERIFY2(helper, "the helper with the real nginx and dnsmasq did not start");
        XPCClient client(helper->socketPath());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto* random = QRandomGenerator::global();
        const QString address = QStringLiteral("127.77.%1.%2").arg(random->bounded(1, 255)).arg(random->bounded(1, 255));
        const QString nginxConf = dir.filePath(QStringLiteral("nginx.conf"));
        writeFile(nginxConf,
                  QStringLiteral("pid %1/nginx.pid;\nerror_log %1/error.log;\nevents {}\n"
                                 "http {\n  access_log off;\n%3"
                                 "  server {\n    listen %2:80;\n    location / { return 200 \"zenk-privileged\\n\"; }\n  }\n}\n")
                      .arg(dir.path(), address, QString::fromUtf8(test::nginxTempPaths(dir.path())))
                      .toUtf8(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QString dnsmasqConf = dir.filePath(QStringLiteral("dnsmasq.conf"));
        writeFile(dnsmasqConf,
                  QStringLiteral("port=53\nlisten-address=%1\nbind-interfaces\nno-resolv\nno-hosts\n"
                                 "address=/test/127.0.0.1\nlog-facility=-\npid-file=\nuser=\n")
                      .arg(address)
                      .toUtf8(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        auto start = [&](const QString& name, const QString& command) {
            return client.sendSync(monitorProcessRoute,
                                   MonitorProcessCommandMessage::standardCommand({name, command, dir.path(), StringMap{}}), 10000);
        };
        auto stopService = [&](const QString& name) {
            return client.sendSync(stopMonitoredProcessRoute,
                                   MonitorProcessCommandMessage::standardCommand({name, QString(), QStringLiteral("/"), {}}),
                                   10000);
        };
        auto cleanup = qScopeGuard([&] {
            stopService(QStringLiteral("Nginx"));
            stopService(QStringLiteral("DNSMasq"));
        });
        auto nginx = start(QStringLiteral("Nginx"), QStringLiteral("/usr/sbin/nginx -g \"daemon off;\" -c \"%1\"").arg(nginxConf));
        auto dnsmasq = start(QStringLiteral("DNSMasq"),
                             QStringLiteral("/usr/sbin/dnsmasq --keep-in-foreground --conf-file=\"%1\"").arg(dnsmasqConf));
        QVERIFY2(nginx.has_value() && nginx->isSuccessful && nginx->pid,
                 qPrintable(nginx ? helper->output().right(2000) : nginx.error().toString()));
        QVERIFY2(dnsmasq.has_value() && dnsmasq->isSuccessful && dnsmasq->pid,
                 qPrintable(dnsmasq ? helper->output().right(2000) : dnsmasq.error().toString()));

        auto get = [&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(address), 80);
            if (!socket.waitForConnected(1000))
                return QByteArray();
            socket.write("GET / HTTP/1.0\r\nHost: zenk.test\r\n\r\n");
            QByteArray response;
            while (socket.waitForReadyRead(1000))
                response += socket.readAll();
            return response;
        };
        QVERIFY2(test::waitFor([&] { return get().contains("zenk-privileged"); }, 10000),
                 qPrintable(processLog(QStringLiteral("Nginx")) + helper->output().right(2000)));

        auto resolve = [&] {
            QUdpSocket socket;
            const QByteArray query = dnsQuery(0x2304, "site.test");
            socket.writeDatagram(query, QHostAddress(address), 53);
            if (!socket.waitForReadyRead(1000))
                return QByteArray();
            QByteArray answer(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(answer.data(), answer.size());
            return answer;
        };
        QByteArray answer;
        QVERIFY2(test::waitFor([&] {
                     answer = resolve();
                     return answer.size() > 12;
                 }, 10000),
                 qPrintable(helper->output().right(2000)));
        QCOMPARE(answer.left(2), QByteArray("\x23\x04", 2));
        QVERIFY(answer.at(7) >= 1); // at least one answer
        QVERIFY(answer.endsWith(QByteArray("\x7f\x00\x00\x01", 4)));

        for (qint64 leader : {qint64(*nginx->pid), qint64(*dnsmasq->pid)}) {
            const QString wrong = groupRunsAsUser(leader);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        QVERIFY(groupMembers(*nginx->pid).size() >= 2); // master and worker alike

        QVERIFY(stopService(QStringLiteral("Nginx")).has_value());
        QVERIFY(stopService(QStringLiteral("DNSMasq")).has_value());
        QVERIFY(test::waitFor([&] { return !processExists(*nginx->pid) && !processExists(*dnsmasq->pid); }, 5000));
        QVERIFY(test::waitFor([&] { return get().isEmpty(); }, 5000));
    }

    void rootCallersGetNoServiceAndUsersStayApart()
    {
        // Root may connect to any socket. It gets no service (it would run as root), and
        // like any other user it neither sees nor stops the services started for us.
        QTemporaryDir dir;
        const QString client = identifiedClient(dir);
        QVERIFY2(!client.isEmpty(), "could not give the test client the application's identity");
        const QString conf = config(QStringLiteral("nginx-apart.conf"), QStringLiteral("run"));
        auto ours = start(nginxCommand(conf));
        QVERIFY(ours.has_value() && ours->isSuccessful);
        QVERIFY(test::waitFor([&] { return processLog(QStringLiteral("Nginx")).contains(QStringLiteral("standin run")); }, 5000));

        // Root's own configuration, in root's own folder: nothing but the caller's uid
        // stands in the way.
        RootFolder rootFolder;
        QVERIFY2(rootFolder.create(), "could not make a root-owned folder in /tmp");
        const QString rootConf = rootFolder.path + QStringLiteral("/dnsmasq.conf");
        QVERIFY(runAsRoot({QStringLiteral("install"), QStringLiteral("-o"), QStringLiteral("root"), QStringLiteral("-m"),
                           QStringLiteral("0644"), conf, rootConf}));
        const QString socket = m_helper->socketPath();
        const QString rootStart = runClient(client,
                                            {socket, QStringLiteral("monitor"), QStringLiteral("DNSMasq"),
                                             m_standIn + QStringLiteral(" --keep-in-foreground --conf-file=") + rootConf,
                                             QStringLiteral("/")},
                                            true);
        QVERIFY2(rootStart.startsWith(QStringLiteral("error: refused by helper: refused: services are not run for root")),
                 qPrintable(rootStart));
        QVERIFY(!QFileInfo::exists(rootConf + QStringLiteral(".child"))); // the stand-in never ran
        QCOMPARE(runClient(client, {socket, QStringLiteral("log"), QStringLiteral("Nginx")}, true), QStringLiteral("reply:"));
        QCOMPARE(runClient(client, {socket, QStringLiteral("stop"), QStringLiteral("Nginx")}, true),
                 QStringLiteral("reply: status=1 successful=0 output=Process not found"));
        // Ours is untouched and still ours.
        QVERIFY(processRunsUnsignalled(*ours->pid));
        QVERIFY(processLog(QStringLiteral("Nginx")).contains(QStringLiteral("standin run")));
        const QString ownLog = runClient(client, {socket, QStringLiteral("log"), QStringLiteral("Nginx")}, false);
        QVERIFY2(ownLog.startsWith(QStringLiteral("reply: ")) && ownLog.contains(QStringLiteral("standin run")), qPrintable(ownLog));
        auto stopped = stop(QStringLiteral("Nginx"));
        QVERIFY(stopped.has_value() && stopped->isSuccessful);
    }

    // What a monitored process leaves in its group (a server's workers) ends with it: it
    // would hold the port the next start needs.
    void aProcessThatEndsTakesItsGroupAlong()
    {
        const QString conf = config(QStringLiteral("dnsmasq-group.conf"), QStringLiteral("exit3"));
        auto reply = start(dnsmasqCommand(conf));
        QVERIFY(reply.has_value() && reply->isSuccessful);
        QVERIFY(test::waitFor([&] { return readPid(conf + QStringLiteral(".child")) > 0; }, 5000));
        const qint64 child = readPid(conf + QStringLiteral(".child"));
        QVERIFY(test::waitFor([&] { return !processExists(*reply->pid); }, 5000));
        QVERIFY2(test::waitFor([&] { return !processExists(child); }, 5000), "the group's rest outlived its leader");
        QVERIFY(stop(QStringLiteral("DNSMasq")).has_value());
    }

    // The application's watch connection: the caller's processes first, then each start
    // and each end by itself with its pid and exit status. A stop sends nothing, and
    // another user (root here) sees none of it.
    void watchReportsTheCallersStartsAndEnds()
    {
        const QString running = config(QStringLiteral("watch-run.conf"), QStringLiteral("run"));
        auto nginx = start(nginxCommand(running));
        QVERIFY(nginx.has_value() && nginx->isSuccessful);

        QTemporaryDir dir;
        const QString client = identifiedClient(dir);
        QVERIFY2(!client.isEmpty(), "could not give the test client the application's identity");
        QProcess rootWatch;
        rootWatch.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList rootArgv = test::rootCommand({client, m_helper->socketPath(), QStringLiteral("watch"), QStringLiteral("4")});
        rootWatch.start(rootArgv.first(), rootArgv.mid(1));
        QVERIFY(rootWatch.waitForStarted(5000));

        struct Seen {
            QMutex mutex;
            std::optional<std::expected<QJsonValue, XPCError>> reply;
            QList<MonitoredProcessEvent> events;
            std::optional<XPCError> closed;
        };
        auto seen = std::make_shared<Seen>();
        XPCWatch::Callbacks callbacks;
        callbacks.reply = [seen](std::expected<QJsonValue, XPCError> reply) {
            QMutexLocker lock(&seen->mutex);
            seen->reply = reply;
        };
        callbacks.event = [seen](const QJsonValue& payload) {
            auto event = MonitoredProcessEvent::fromJson(payload);
            QMutexLocker lock(&seen->mutex);
            if (event)
                seen->events.append(*event);
        };
        callbacks.closed = [seen](const XPCError& reason) {
            QMutexLocker lock(&seen->mutex);
            seen->closed = reason;
        };
        auto watch = XPCWatch::open(m_helper->socketPath(), QStringLiteral("watch-monitored-processes"),
                                    QJsonValue(QJsonValue::Undefined), std::move(callbacks));
        QVERIFY(test::waitFor([&] { QMutexLocker lock(&seen->mutex); return seen->reply.has_value(); }, 5000));
        {
            QMutexLocker lock(&seen->mutex);
            QVERIFY2(seen->reply->has_value(), qPrintable(seen->reply->error().toString()));
            auto listed = WatchMonitoredProcessesReply::fromJson(**seen->reply);
            QVERIFY(listed.has_value());
            QVERIFY(listed->processes.contains(MonitoredProcessState{QStringLiteral("Nginx"), *nginx->pid, true}));
        }

        const QString failing = config(QStringLiteral("watch-exit3.conf"), QStringLiteral("exit3"));
        auto dnsmasq = start(dnsmasqCommand(failing));
        QVERIFY(dnsmasq.has_value() && dnsmasq->isSuccessful);
        const QList<MonitoredProcessEvent> expected{
            {MonitoredProcessEvent::Kind::started, QStringLiteral("DNSMasq"), *dnsmasq->pid, std::nullopt},
            {MonitoredProcessEvent::Kind::ended, QStringLiteral("DNSMasq"), *dnsmasq->pid, 3}};
        QVERIFY(test::waitFor([&] { QMutexLocker lock(&seen->mutex); return seen->events.size() >= 2; }, 5000));
        QVERIFY(stop(QStringLiteral("Nginx")).has_value());
        QVERIFY(stop(QStringLiteral("DNSMasq")).has_value());
        QTest::qWait(700);
        {
            QMutexLocker lock(&seen->mutex);
            QCOMPARE(seen->events, expected);
            QVERIFY(!seen->closed.has_value());
        }

        QVERIFY(rootWatch.waitForFinished(15000));
        const QString rootSaw = QString::fromUtf8(rootWatch.readAll());
        QVERIFY2(rootSaw.startsWith(QStringLiteral("reply: 0 ")) && !rootSaw.contains(QStringLiteral("event:")),
                 qPrintable(rootSaw));

        watch->cancel();
        QVERIFY(test::waitFor([&] { QMutexLocker lock(&seen->mutex); return seen->closed.has_value(); }, 5000));
    }

    // Another program of the same user that starts a name the caller runs, or stops it,
    // takes the process: the caller's watch hears "taken" with the pid of that program (a
    // second Zenk on the same helper would otherwise end the first one's services without
    // a word). The caller's own restart of its process takes nothing.
    void anotherProgramTakingAProcessIsReported_data()
    {
        QTest::addColumn<QString>("action"); // what the other program sends
        QTest::newRow("started again by another program") << "monitor";
        QTest::newRow("stopped by another program") << "stop";
    }

    void anotherProgramTakingAProcessIsReported()
    {
        QFETCH(QString, action);
        const QString conf = config(QStringLiteral("taken.conf"), QStringLiteral("run"));
        QVERIFY(start(nginxCommand(conf)).has_value());
        auto stopAtEnd = qScopeGuard([&] { stop(QStringLiteral("Nginx")); });

        struct Seen {
            QMutex mutex;
            bool opened = false;
            QList<MonitoredProcessEvent> events;
        };
        auto seen = std::make_shared<Seen>();
        XPCWatch::Callbacks callbacks;
        callbacks.reply = [seen](std::expected<QJsonValue, XPCError>) {
            QMutexLocker lock(&seen->mutex);
            seen->opened = true;
        };
        callbacks.event = [seen](const QJsonValue& payload) {
            auto event = MonitoredProcessEvent::fromJson(payload);
            QMutexLocker lock(&seen->mutex);
            if (event)
                seen->events.append(*event);
        };
        callbacks.closed = [](const XPCError&) {};
        auto watch = XPCWatch::open(m_helper->socketPath(), QStringLiteral("watch-monitored-processes"),
                                    QJsonValue(QJsonValue::Undefined), std::move(callbacks));
        auto cancel = qScopeGuard([&] { watch->cancel(); });
        QVERIFY(test::waitFor([&] { QMutexLocker lock(&seen->mutex); return seen->opened; }, 5000));
        const auto taken = [&] {
            QMutexLocker lock(&seen->mutex);
            QList<MonitoredProcessEvent> found;
            for (const MonitoredProcessEvent& event : std::as_const(seen->events))
                if (event.kind == MonitoredProcessEvent::Kind::taken)
                    found << event;
            return found;
        };

        // This program restarts its own process: a start like any other.
        auto mine = start(nginxCommand(conf));
        QVERIFY(mine.has_value() && mine->isSuccessful);
        QVERIFY(test::waitFor([&] {
            QMutexLocker lock(&seen->mutex);
            return seen->events.contains(MonitoredProcessEvent{MonitoredProcessEvent::Kind::started, QStringLiteral("Nginx"), *mine->pid});
        }, 5000));
        QVERIFY(taken().isEmpty());

        QTemporaryDir dir;
        const QString client = identifiedClient(dir);
        QVERIFY2(!client.isEmpty(), "could not give the test client the application's identity");
        const QStringList arguments = action == QLatin1String("monitor")
            ? QStringList{m_helper->socketPath(), action, QStringLiteral("Nginx"), nginxCommand(conf).command, m_files.path()}
            : QStringList{m_helper->socketPath(), action, QStringLiteral("Nginx")};
        const QString said = runClientAs(QString(), client, arguments);
        QVERIFY2(said.startsWith(QStringLiteral("reply:")), qPrintable(said));
        QVERIFY(test::waitFor([&] { return !taken().isEmpty(); }, 5000));
        const QList<MonitoredProcessEvent> events = taken();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().name, QStringLiteral("Nginx"));
        QCOMPARE(events.first().pid, *mine->pid);
        QVERIFY2(events.first().by.value_or(0) > 1 && *events.first().by != QCoreApplication::applicationPid(),
                 qPrintable(QString::number(events.first().by.value_or(0))));
        QVERIFY(test::waitFor([&] { return !processExists(*mine->pid); }, 5000));
    }

    // The helper's end takes its services along, however it ends: the death signal
    // holds across the switch to the user and the exec with CAP_NET_BIND_SERVICE. The
    // watch connection closes, which is how the application learns of it.
    void killingTheHelperEndsItsServices()
    {
        test::HelperProcess helper(test::HelperProcess::Options{{}, m_standIn, m_standIn, {}, {}});
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        const QString conf = config(QStringLiteral("dies-with-helper.conf"), QStringLiteral("run"));
        auto nginx = start(nginxCommand(conf), &client);
        QVERIFY(nginx.has_value() && nginx->isSuccessful);
        QVERIFY(test::waitFor([&] { return readPid(conf + QStringLiteral(".child")) > 0; }, 5000));
        QVERIFY(processRunsUnsignalled(*nginx->pid));

        auto closed = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        XPCWatch::Callbacks callbacks;
        callbacks.reply = [answered](std::expected<QJsonValue, XPCError> reply) { *answered = reply.has_value(); };
        callbacks.closed = [closed](const XPCError&) { *closed = true; };
        auto watch = XPCWatch::open(helper.socketPath(), QStringLiteral("watch-monitored-processes"),
                                    QJsonValue(QJsonValue::Undefined), std::move(callbacks));
        QVERIFY(test::waitFor([&] { return answered->load(); }, 5000));

        QVERIFY(runAsRoot({QStringLiteral("kill"), QStringLiteral("-KILL"), QString::number(helper.pid())}));
        QVERIFY2(test::waitFor([&] { return closed->load(); }, 2000), "the watch did not see the helper end");
        QVERIFY2(test::waitFor([&] { return !processRunsUnsignalled(*nginx->pid); }, 2000),
                 "the service outlived the helper");
        // What it left in its group is the application's to end (by identity); here it
        // is the test's.
        ::kill(pid_t(readPid(conf + QStringLiteral(".child"))), SIGKILL);
        helper.waitForExit(5000);
    }

    void stoppingTheHelperLeavesNoProcessBehind()
    {
        test::HelperProcess helper(test::HelperProcess::Options{{}, m_standIn, m_standIn, {}, {}});
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        const QString running = config(QStringLiteral("leftover-run.conf"), QStringLiteral("run"));
        const QString ended = config(QStringLiteral("leftover-exit.conf"), QStringLiteral("detached-exit0"));
        auto a = start(nginxCommand(running), &client);
        auto b = start(dnsmasqCommand(ended), &client);
        QVERIFY(a.has_value() && a->isSuccessful && b.has_value() && b->isSuccessful);
        QVERIFY(test::waitFor([&] {
            return readPid(running + QStringLiteral(".child")) > 0 && readPid(ended + QStringLiteral(".child")) > 0;
        }, 5000));
        // The second one's grandchild left its process group and outlives its parent: an
        // orphan the helper adopted.
        QVERIFY(test::waitFor([&] { return !processExists(*b->pid); }, 5000));
        const qint64 orphan = readPid(ended + QStringLiteral(".child"));
        const qint64 grandchild = readPid(running + QStringLiteral(".child"));
        QVERIFY(processExists(orphan));
        QVERIFY(helper.stop());
        QCOMPARE(helper.exitCode(), 0);
        for (qint64 pid : {qint64(*a->pid), grandchild, orphan, helper.pid()})
            QVERIFY2(test::waitFor([&] { return !processExists(pid); }, 5000), qPrintable(QString::number(pid)));
    }

    void privilegedRoutesFollowPolkit_data()
    {
        // The real pkcheck decides: a polkit rule grants the action to the test user (see
        // polkitHint); "nobody" has no such rule and no agent to ask.
        QTest::addColumn<QString>("user"); // empty: the test user
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("granted");
        QTest::newRow("set-port, the test user") << "" << "set-port" << true;
        QTest::newRow("set-port, another user") << "nobody" << "set-port" << false;
        QTest::newRow("uninstall, another user") << "nobody" << "uninstall" << false;
        QTest::newRow("uninstall, the test user") << "" << "uninstall" << true;
    }

    void privilegedRoutesFollowPolkit()
    {
        QFETCH(QString, user);
        QFETCH(QString, route);
        QFETCH(bool, granted);
        // The client lies where "nobody" may run it; the helper's socket is the user's.
        const QString client = identifiedClient(m_foreignDir);
        QVERIFY2(!client.isEmpty(), "could not give the test client the application's identity");
        QString uid = QString::number(::getuid());
        if (!user.isEmpty()) {
            QProcess id;
            id.start(QStringLiteral("id"), {QStringLiteral("-u"), user});
            QVERIFY(id.waitForFinished(5000) && id.exitCode() == 0);
            uid = QString::fromLatin1(id.readAllStandardOutput()).trimmed();
        }
        test::HelperProcess helper(test::HelperProcess::Options{{}, {}, {}, {QStringLiteral("--socket-uid"), uid}, {}});
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        const QString said = runClientAs(user, client, {helper.socketPath(), route == QLatin1String("set-port") ? QStringLiteral("4321") : route});
        if (!granted) {
            QVERIFY2(said.startsWith(QStringLiteral("error: handler error: authorizationFailed")), qPrintable(said));
            QVERIFY2(helper.output().contains(QStringLiteral("%1 from pid ").arg(route)) && helper.output().contains(
                         QStringLiteral("uid %1: refused: polkit did not authorize the caller").arg(uid)),
                     qPrintable(helper.output()));
            QVERIFY(helper.isRunning());
            if (route == QLatin1String("uninstall")) // still serving
                QVERIFY2(runClientAs(user, client, {helper.socketPath(), QStringLiteral("log"), QStringLiteral("Nginx")})
                             == QStringLiteral("reply:"),
                         qPrintable(helper.output()));
            return;
        }
        if (route == QLatin1String("set-port")) {
            QVERIFY2(said == QStringLiteral("reply: Port set to 4321"), qPrintable(said + polkitHint()));
            return;
        }
        QVERIFY2(helper.waitForExit(10000), qPrintable(said + polkitHint()));
        QVERIFY(helper.output().contains(QStringLiteral("uninstall requested, PID %1").arg(helper.pid())));
    }

    void userServicesFolder_data()
    {
        // What stands in the shared folder before the user's first request. %U: our uid.
        QTest::addColumn<QStringList>("setup"); // shell commands run as root in the root folder
        QTest::addColumn<QString>("refusal");   // empty: the folder is handed out
        QTest::newRow("nothing yet") << QStringList{} << "";
        QTest::newRow("an earlier installation's 1777 folder")
            << QStringList{"install -d -o root -g root -m 1777 services"} << "";
        QTest::newRow("our own folder from an earlier installation")
            << QStringList{"install -d -o root -g root -m 0755 services", "install -d -o %U -m 0700 services/%U"} << "";
        QTest::newRow("another user's folder in our name")
            << QStringList{"install -d -o root -g root -m 1777 services", "install -d -o nobody -m 0700 services/%U"}
            << "belongs to uid 65534";
        QTest::newRow("a link in our name")
            << QStringList{"install -d -o root -g root -m 0755 services", "install -d -o nobody -m 0755 elsewhere",
                           "ln -s ../elsewhere services/%U"}
            << "is a symbolic link";
        QTest::newRow("a file in our name")
            << QStringList{"install -d -o root -g root -m 0755 services", "install -o nobody -m 0600 /dev/null services/%U"}
            << "is not a folder";
        QTest::newRow("a pipe in our name")
            << QStringList{"install -d -o root -g root -m 0755 services", "mkfifo -m 0600 services/%U"}
            << "is not a folder";
        QTest::newRow("our folder, open to others")
            << QStringList{"install -d -o root -g root -m 0755 services", "install -d -o %U -m 0755 services/%U"}
            << "has mode 0755";
        QTest::newRow("a shared folder that is not root's")
            << QStringList{"install -d -o %U -m 0755 services"} << "belongs to another user";
    }

    void userServicesFolder()
    {
        QFETCH(QStringList, setup);
        QFETCH(QString, refusal);
        RootFolder root;
        QVERIFY2(root.create(), "could not make a root-owned folder in /tmp");
        const QString uid = QString::number(::getuid());
        for (const QString& command : setup)
            QVERIFY2(runAsRoot({QStringLiteral("bash"), QStringLiteral("-c"),
                                QStringLiteral("cd '%1' && %2").arg(root.path, QString(command).replace(QStringLiteral("%U"), uid))}),
                     qPrintable(command));
        const QString shared = root.path + QStringLiteral("/services");
        const QString mine = shared + u'/' + uid;
        auto describe = [](const QString& path) {
            struct stat st {};
            if (::lstat(path.toLocal8Bit().constData(), &st) != 0)
                return QStringLiteral("absent");
            return QStringLiteral("type %1 mode %2 uid %3")
                .arg(st.st_mode & S_IFMT, 0, 8)
                .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                .arg(st.st_uid);
        };
        const QString before = describe(mine);
        const QString elsewhereBefore = describe(root.path + QStringLiteral("/elsewhere"));

        test::HelperProcess helper(test::HelperProcess::Options{{}, {}, {}, {}, shared});
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        const auto reply = client.sendSync(userServicesFolderRoute, NoMessage{}, 10000);
        if (!refusal.isEmpty()) {
            QVERIFY2(!reply.has_value(), qPrintable(QStringLiteral("handed out %1 (%2)").arg(reply ? reply->path : QString(), describe(mine))));
            QVERIFY(reply.error().kind == XPCError::Kind::remote);
            QVERIFY2(reply.error().description.contains(refusal) && reply.error().description.contains(shared),
                     qPrintable(reply.error().description));
            // Nothing was changed, and nothing behind a link was reached.
            QCOMPARE(describe(mine), before);
            QCOMPARE(describe(root.path + QStringLiteral("/elsewhere")), elsewhereBefore);
            return;
        }
        QVERIFY2(reply.has_value(), qPrintable(reply ? QString() : reply.error().toString() + QStringLiteral("\n") + helper.output()));
        QCOMPARE(reply->path, mine);
        QCOMPARE(describe(mine), QStringLiteral("type 40000 mode 0700 uid %1").arg(uid));
        QCOMPARE(describe(shared), QStringLiteral("type 40000 mode 0755 uid 0"));
        // Asked again (every start asks), the same folder.
        const auto again = client.sendSync(userServicesFolderRoute, NoMessage{}, 10000);
        QVERIFY(again.has_value());
        QCOMPARE(again->path, mine);
    }

    void aHelperAnsweringOnItsSocketCountsAsInstalled_data()
    {
        // No systemd unit and no installed executable: only a helper answering on the
        // socket the application uses.
        QTest::addColumn<QString>("version"); // empty: the test's own helper
        QTest::addColumn<bool>("upToDate");
        QTest::newRow("this build's helper") << "" << true;
        QTest::newRow("a newer helper") << "1.0.54" << true;
        QTest::newRow("an older helper") << "0.9.99" << false;
    }

    void aHelperAnsweringOnItsSocketCountsAsInstalled()
    {
        QFETCH(QString, version);
        QFETCH(bool, upToDate);
        QTemporaryDir work;
        RootFolder folder;
        std::unique_ptr<test::HelperProcess> variant;
        QString socket = m_helper->socketPath();
        if (!version.isEmpty()) {
            QVERIFY2(folder.create(), "could not make a root-owned folder in /tmp");
            const QString executable = helperVariant(work, folder.path, QStringLiteral("variant"), version, false);
            QVERIFY(!executable.isEmpty());
            variant = std::make_unique<test::HelperProcess>(test::HelperProcess::Options{executable, {}, {}, {}, {}});
            QString error;
            QVERIFY2(variant->start(&error), qPrintable(error));
            socket = variant->socketPath();
        }
        // Put back afterwards: unset, the client would ask a helper installed on this machine.
        const QByteArray before = qgetenv("ZENK_HELPER_SOCKET");
        qputenv("ZENK_HELPER_SOCKET", socket.toLocal8Bit());
        auto restore = qScopeGuard([before] { qputenv("ZENK_HELPER_SOCKET", before); });
        const auto status = HelperInstallationCache::probeHelperInstallation();
        QVERIFY(status.installed);
        QCOMPARE(status.upToDate, upToDate);
    }

    void uninstallRouteEndsTheHelper()
    {
        test::HelperProcess helper;
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        client.sendSync(uninstallRoute, NoMessage{}, 5000);
        QVERIFY(helper.waitForExit(10000));
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY(helper.output().contains(QStringLiteral("uninstall requested, PID %1").arg(helper.pid())));
        QVERIFY(helper.output().contains(QStringLiteral("about to exit...")));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no argument") << QStringList() << 0
                                     << "Usage: ZenkHelper <command>\n\nCommands:\n\tuninstall\tUnloads and deletes from disk "
                                        "this helper tool and configuration.\n";
        QTest::newRow("capitals") << QStringList{"UNINSTALL"} << 0 << "argument not recognized: UNINSTALL\n";
        QTest::newRow("other word") << QStringList{"install"} << 0 << "argument not recognized: install\n";
        QTest::newRow("unknown daemon flag") << QStringList{"--daemon", "--bogus", "x"} << 0
                                             << "argument not recognized: --bogus\n";
        QTest::newRow("not a process id") << QStringList{"uninstall", "12a"} << 1 << "uninstall failed: notProcessId(\"12a\")\n";
        QTest::newRow("process id 1") << QStringList{"uninstall", "1"} << 1 << "is not a single process\n";
        QTest::newRow("negative process id") << QStringList{"uninstall", "-5"} << 1 << "is not a single process\n";
        QTest::newRow("outside the installed location") << QStringList{"uninstall"} << 1
                                                        << "uninstall failed: notRunningFromBlessedLocation(";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QProcess helper;
        helper.start(test::buildBinDir() + QStringLiteral("/ZenkHelper"), arguments);
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitCode(), exitCode);
        const QString output = QString::fromUtf8(helper.readAllStandardOutput());
        QVERIFY2(output.contains(expected), qPrintable(output));
        QVERIFY(output.startsWith(QStringLiteral("starting helper tool - PID ")));
    }

    void selfUpdate()
    {
        // The helper runs from a root-owned copy, which a successful update replaces.
        QTemporaryDir work;
        RootFolder folder;
        QVERIFY2(folder.create(), "could not make a root-owned folder in /tmp");
        const QString running = helperVariant(work, folder.path, QStringLiteral("running"), QStringLiteral("1.0.53"), false);
        const QString same = helperVariant(work, folder.path, QStringLiteral("same"), QStringLiteral("1.0.53"), false);
        const QString older = helperVariant(work, folder.path, QStringLiteral("older"), QStringLiteral("0.9.99"), false);
        const QString changed = helperVariant(work, folder.path, QStringLiteral("changed"), QStringLiteral("1.0.54"), true);
        const QString newer = helperVariant(work, folder.path, QStringLiteral("newer"), QStringLiteral("1.0.54"), false);
        QVERIFY(!running.isEmpty() && !same.isEmpty() && !older.isEmpty() && !changed.isEmpty() && !newer.isEmpty());
        const QString built = work.filePath(QStringLiteral("newer.built"));
        // The newer helper, but owned by someone else; through a link; in our folder.
        const QString notRoot = folder.path + QStringLiteral("/not-root");
        QVERIFY(runAsRoot({QStringLiteral("install"), QStringLiteral("-o"), QStringLiteral("nobody"), QStringLiteral("-m"),
                           QStringLiteral("0755"), built, notRoot}));
        const QString link = folder.path + QStringLiteral("/link-to-newer");
        QVERIFY(runAsRoot({QStringLiteral("ln"), QStringLiteral("-s"), newer, link}));
        const QString inOurFolder = work.filePath(QStringLiteral("root-owned-in-our-folder"));
        QVERIFY(runAsRoot({QStringLiteral("install"), QStringLiteral("-o"), QStringLiteral("root"), QStringLiteral("-g"),
                           QStringLiteral("root"), QStringLiteral("-m"), QStringLiteral("0755"), built, inOurFolder}));
        QVERIFY(QFileInfo(running).ownerId() == 0);

        test::HelperProcess helper(test::HelperProcess::Options{running, {}, {}, {}, {}});
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        struct Case {
            QString file;
            QString line;
            QString reason; // the "update refused: " line that comes first, if any
        };
        const QString unmet = QStringLiteral("update failed: security requirements not met");
        const std::vector<Case> refusals{
            {notRoot, unmet, QStringLiteral("belongs to uid")},
            {folder.path + QStringLiteral("/absent"), unmet, QStringLiteral("No such file")},
            {link, unmet, QStringLiteral("is a symbolic link")},
            {inOurFolder, unmet, QStringLiteral("belongs to another user")},
            {folder.path + QStringLiteral("/../") + folder.name + QStringLiteral("/newer"), unmet, QStringLiteral("\"..\"")},
            {same,
             QStringLiteral("update failed: not a newer version. current: 1.0.53 (1.0.53), other: 1.0.53 (1.0.53)."), {}},
            {older, QStringLiteral("update failed: not a newer version. current: 1.0.53 (1.0.53), other: 0.9.99 (0.9.99)."), {}},
            {changed, QStringLiteral("update failed: launchd property list has changed"), {}},
        };
        for (const Case& c : refusals) {
            const qsizetype before = helper.output().count(c.line);
            auto reply = client.sendSync(updateRoute, FileURLMessage{c.file}, 10000);
            // A refusal is the route's failure, with the same reason as the log.
            QVERIFY2(!reply.has_value(), qPrintable(c.file + QStringLiteral(": a refused update answered as a success")));
            QVERIFY(reply.error().kind == XPCError::Kind::remote);
            QVERIFY2(reply.error().description.startsWith(c.line), qPrintable(reply.error().description));
            QVERIFY2(reply.error().description.contains(c.reason), qPrintable(reply.error().description));
            QVERIFY2(test::waitFor([&] { return helper.output().count(c.line) > before; }, 5000),
                     qPrintable(c.file + QStringLiteral(": ") + c.line + QStringLiteral("\n") + helper.output()));
            if (!c.reason.isEmpty())
                QVERIFY2(helper.output().contains(QRegularExpression(QStringLiteral("update refused: [^\n]*")
                                                                     + QRegularExpression::escape(c.reason))),
                         qPrintable(c.reason + QStringLiteral("\n") + helper.output()));
            QVERIFY(helper.isRunning());
        }
        QCOMPARE(HelperToolInfoPropertyList::fromExecutable(running)->version.rawValue(), QStringLiteral("1.0.53"));
        const auto accepted = client.sendSync(updateRoute, FileURLMessage{newer}, 10000);
        QVERIFY(helper.waitForExit(10000));
        // The helper ends right after its reply: a success, or the connection's end.
        QVERIFY2(accepted.has_value() || accepted.error().kind == XPCError::Kind::connectionInterrupted,
                 qPrintable(accepted ? QString() : accepted.error().toString()));
        QVERIFY2(helper.output().contains(QStringLiteral("update succeeded: current version 1.0.53 (1.0.53) exiting...")),
                 qPrintable(helper.output()));
        const auto info = HelperToolInfoPropertyList::fromExecutable(running);
        QVERIFY(info.has_value());
        QCOMPARE(info->version.rawValue(), QStringLiteral("1.0.54"));
        QCOMPARE(fileBytes(running), fileBytes(newer));
        const QFileInfo replaced(running);
        QCOMPARE(replaced.ownerId(), 0u);
        QVERIFY(replaced.permissions().testFlag(QFileDevice::ExeOther));
        QVERIFY(!replaced.permissions().testFlag(QFileDevice::WriteOther));
    }

    void updateThroughAFolderFlippedDuringTheRequestIsRefused()
    {
        // A folder of ours on the way to the update, flipped between the genuine newer
        // helper and a file of ours while the requests go in: the helper must never copy
        // our file over itself, and never update through a folder we control.
        QTemporaryDir work;
        RootFolder folder;
        QVERIFY2(folder.create(), "could not make a root-owned folder in /tmp");
        const QString running = helperVariant(work, folder.path, QStringLiteral("running"), QStringLiteral("1.0.53"), false);
        const QString newer = helperVariant(work, folder.path, QStringLiteral("newer"), QStringLiteral("1.0.54"), false);
        QVERIFY(!running.isEmpty() && !newer.isEmpty());
        const QByteArray original = fileBytes(running);

        const QString evil = work.filePath(QStringLiteral("evil"));
        QVERIFY(QDir().mkdir(evil));
        writeFile(evil + QStringLiteral("/newer"), "#!/bin/sh\necho replaced by the caller\n",
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                      | QFileDevice::ExeOther);
        const QString flipping = work.filePath(QStringLiteral("current"));
        QProcess flipper;
        flipper.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"), QStringLiteral("while :; do ln -sfn '%1' '%3'; ln -sfn '%2' '%3'; done")
                                                 .arg(folder.path, evil, flipping)});
        QVERIFY(flipper.waitForStarted());
        auto stopFlipper = qScopeGuard([&] {
            flipper.kill();
            flipper.waitForFinished(5000);
        });

        test::HelperProcess helper(test::HelperProcess::Options{running, {}, {}, {}, {}});
        QString error;
        QVERIFY2(helper.start(&error), qPrintable(error));
        XPCClient client(helper.socketPath());
        const QString unmet = QStringLiteral("update failed: security requirements not met");
        for (int attempt = 1; attempt <= 40; ++attempt) {
            const qsizetype before = helper.output().count(unmet);
            client.sendSync(updateRoute, FileURLMessage{flipping + QStringLiteral("/newer")}, 10000);
            QVERIFY2(test::waitFor([&] { return helper.output().count(unmet) > before || !helper.isRunning(); }, 5000),
                     qPrintable(helper.output().right(2000)));
            QVERIFY2(helper.isRunning(), qPrintable(QStringLiteral("attempt %1 updated the helper:\n").arg(attempt)
                                                    + helper.output().right(2000)));
        }
        QCOMPARE(fileBytes(running), original);
        QVERIFY(helper.stop());
    }
};

QTEST_GUILESS_MAIN(TestHelperDaemon)
#include "tst_helper_daemon.moc"
