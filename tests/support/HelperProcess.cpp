#include "HelperProcess.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <unistd.h>

namespace zenk::test {

struct HelperProcess::Private {
    Options options;
    QString folder;
    QProcess process;
    QString output;
    qint64 pid = 0;

    // The helper writes to a file, not a pipe: a test blocked in a request must not
    // stall the helper on a full pipe.
    QString outputFile() const { return folder + QStringLiteral("/helper.log"); }

    void collect()
    {
        QFile file(outputFile());
        if (file.open(QIODevice::ReadOnly))
            output = QString::fromUtf8(file.readAll());
        if (pid == 0) {
            static const QRegularExpression started(QStringLiteral("starting helper tool - PID (\\d+)\\."));
            if (auto m = started.match(output); m.hasMatch())
                pid = m.captured(1).toLongLong();
        }
    }
};

HelperProcess::HelperProcess()
    : HelperProcess(Options{})
{
}

HelperProcess::HelperProcess(Options options)
    : d(std::make_unique<Private>())
{
    d->options = std::move(options);
    if (d->options.executable.isEmpty())
        d->options.executable = buildBinDir() + QStringLiteral("/ZenkHelper");
    // sockaddr_un holds 108 bytes: keep the socket path short, whatever TMPDIR is.
    QByteArray pattern = "/tmp/zh-XXXXXX";
    if (char* made = ::mkdtemp(pattern.data()))
        d->folder = QString::fromLocal8Bit(made);
    QFile::setPermissions(d->folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                         | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                         | QFileDevice::ExeOther);
    d->process.setProcessChannelMode(QProcess::MergedChannels);
    d->process.setStandardOutputFile(d->outputFile());
}

HelperProcess::~HelperProcess()
{
    stop();
    if (!d->folder.isEmpty()) {
        // Files the helper (root) left in our folder can be unlinked by us.
        QDir(d->folder).removeRecursively();
    }
}

QString HelperProcess::folder() const { return d->folder; }
QString HelperProcess::socketPath() const { return d->folder + QStringLiteral("/helper.sock"); }
QString HelperProcess::systemRoot() const { return d->folder + QStringLiteral("/system"); }
QString HelperProcess::resolverPath() const
{
    return systemRoot() + QStringLiteral("/etc/systemd/resolved.conf.d/zenk-test.conf");
}

QStringList HelperProcess::inHelperNamespace(const QStringList& argv) const
{
    return rootCommand(QStringList{QStringLiteral("nsenter"), QStringLiteral("--mount=/proc/%1/ns/mnt").arg(d->pid),
                                   QStringLiteral("--")}
                       + argv);
}
QString HelperProcess::sudoersPath() const { return d->folder + QStringLiteral("/sudoers-zenk"); }
qint64 HelperProcess::pid() const { return d->pid; }
bool HelperProcess::isRunning() const { return d->process.state() != QProcess::NotRunning; }
int HelperProcess::exitCode() const { return d->process.exitCode(); }

void HelperProcess::exportSocketPath() const
{
    qputenv("ZENK_HELPER_SOCKET", socketPath().toLocal8Bit());
}

QString HelperProcess::output()
{
    d->collect();
    return d->output;
}

bool HelperProcess::waitForOutput(const QString& text, int timeoutMs)
{
    return waitFor([&] { return output().contains(text); }, timeoutMs);
}

bool HelperProcess::start(QString* error, int timeoutMs)
{
    if (d->folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (d->options.privateTrustStore && d->options.hostsFile.isEmpty()) {
        d->options.hostsFile = d->folder + QStringLiteral("/hosts");
        QFile hosts(d->options.hostsFile);
        if (hosts.open(QIODevice::WriteOnly))
            hosts.write("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n");
    }
    QStringList argv{d->options.executable,
                     QStringLiteral("--daemon"),
                     QStringLiteral("--socket"),
                     socketPath(),
                     QStringLiteral("--socket-uid"),
                     QString::number(::getuid()),
                     QStringLiteral("--sudoers-file"),
                     sudoersPath(),
                     QStringLiteral("--shared-dir"),
                     d->options.sharedDir.isEmpty() ? d->folder + QStringLiteral("/services") : d->options.sharedDir};
    if (d->options.hostsFile.isEmpty()) {
        // systemd-resolved's run folder, and its stub as the name server.
        QDir().mkpath(systemRoot() + QStringLiteral("/run/systemd/resolve"));
        QDir().mkpath(systemRoot() + QStringLiteral("/etc"));
        QFile resolvConf(systemRoot() + QStringLiteral("/etc/resolv.conf"));
        if (!resolvConf.exists() && resolvConf.open(QIODevice::WriteOnly))
            resolvConf.write("nameserver 127.0.0.53\noptions edns0 trust-ad\n");
        argv << QStringLiteral("--system-root") << systemRoot();
    }
    if (!d->options.nginxPath.isEmpty())
        argv << QStringLiteral("--nginx") << d->options.nginxPath;
    if (!d->options.dnsmasqPath.isEmpty())
        argv << QStringLiteral("--dnsmasq") << d->options.dnsmasqPath;
    argv << d->options.extraArguments;
    if (!d->options.hostsFile.isEmpty()) {
        const QString resolvConf = d->folder + QStringLiteral("/resolv.conf");
        const QString nsswitch = d->folder + QStringLiteral("/nsswitch.conf");
        QFile plain(resolvConf);
        if (plain.open(QIODevice::WriteOnly))
            // A name server that refuses at once: names that are nowhere end quickly.
            plain.write("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n");
        QFile hostsLine(nsswitch);
        if (hostsLine.open(QIODevice::WriteOnly))
            hostsLine.write("passwd: files\ngroup: files\nhosts: files dns\n");
        QString script = QStringLiteral("mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/resolv.conf && "
                                        "mount --bind \"$3\" /etc/nsswitch.conf && ");
        QString trust;
        if (d->options.privateTrustStore) {
            // A tmpfs of root's: the helper checks that only root controls the folder.
            trust = d->folder + QStringLiteral("/trust");
            QDir().mkpath(trust);
            script += QStringLiteral("mount -t tmpfs -o mode=0755 zenk-trust \"$4\" && mkdir -m 0755 \"$4/local\" \"$4/certs\" && "
                                     "cp -a /etc/ssl/certs/. \"$4/certs/\" && "
                                     "mount --bind \"$4/local\" /usr/local/share/ca-certificates && "
                                     "mount --bind \"$4/certs\" /etc/ssl/certs && ");
        } else {
            trust = QStringLiteral("-");
        }
        script += QStringLiteral("shift 4 && exec \"$@\"");
        argv = QStringList{QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                           QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           script, QStringLiteral("sh"), d->options.hostsFile, resolvConf, nsswitch, trust}
            + argv;
    }
    const QStringList command = rootCommand(argv);
    d->output.clear();
    d->pid = 0;
    d->process.start(command.first(), command.mid(1));
    if (!d->process.waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("cannot start %1: %2").arg(command.join(u' '), d->process.errorString());
        return false;
    }
    const bool up = waitFor([&] { return output().contains(QStringLiteral("listening on")) || !isRunning(); }, timeoutMs)
        && isRunning();
    if (!up && error)
        *error = QStringLiteral("the helper did not come up:\n") + output();
    return up;
}

static void runAsRoot(const QStringList& argv)
{
    const QStringList command = rootCommand(argv);
    QProcess p;
    p.start(command.first(), command.mid(1));
    p.waitForFinished(10000);
}

bool HelperProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return true;
    output();
    if (d->pid > 0)
        runAsRoot({QStringLiteral("kill"), QStringLiteral("-TERM"), QString::number(d->pid)});
    else
        d->process.terminate();
    if (waitForExit(timeoutMs))
        return true;
    if (d->pid > 0)
        runAsRoot({QStringLiteral("kill"), QStringLiteral("-KILL"), QString::number(d->pid)});
    d->process.kill();
    d->process.waitForFinished(5000);
    return false;
}

bool HelperProcess::waitForExit(int timeoutMs)
{
    const bool ended = waitFor([&] { return !isRunning(); }, timeoutMs);
    output();
    return ended;
}

} // namespace zenk::test
