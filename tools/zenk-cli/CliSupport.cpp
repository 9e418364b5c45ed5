#include "CliSupport.h"

#include "sites/KestroSiteLoader.h"
#include "sites/SiteEnvFile.h"
#include "sites/SitePaths.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/syscall.h>
#include <unistd.h>

#ifdef ZENK_CLI_HAVE_HELPER
#include "platform/helperproto/Messages.h"
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"
#endif

namespace zenk::cli {

Arguments parseArguments(const QStringList &argv)
{
    Arguments a;
    bool rest = false;
    for (const QString &word : argv) {
        if (a.command.isEmpty() && !rest) {
            a.command = word;
            continue;
        }
        if (rest) {
            a.positional << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            rest = true;
            continue;
        }
        if (word.startsWith(QLatin1String("--")) && word.size() > 2) {
            if (word.startsWith(QLatin1String("--env="))) {
                a.envOptions << word.mid(6);
                continue;
            }
            const qsizetype eq = word.indexOf(QLatin1Char('='));
            if (eq < 0)
                a.options.insert(word.mid(2), QString());
            else
                a.options.insert(word.mid(2, eq - 2), word.mid(eq + 1));
            continue;
        }
        a.positional << word;
    }
    return a;
}

void out(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void err(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void warnWhenReadableByOthers(const QString &envPath)
{
    if (const auto exposed = SiteEnvFile::readableByOthers(envPath))
        err(QStringLiteral("Warning: ") + *exposed);
}

void printJson(const QJsonObject &object)
{
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

bool isValidSiteName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return name.size() <= 200 && re.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

std::expected<QString, QString> siteOrFolder(const QString &site)
{
    if (QFileInfo(site).isDir())
        return QFileInfo(site).absoluteFilePath();
    if (KestroSitePtr named = KestroSiteLoader().siteNamed(site))
        return named->path();
    return std::unexpected(QStringLiteral("No site is named \"%1\" and no such folder exists.").arg(site));
}

std::optional<QString> normalizePhpVersion(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(?:php@?)?([0-9])\\.?([0-9])$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1) + QLatin1Char('.') + m.captured(2);
}

QString kestroPath() { return sitepaths::kestroConfigPath(); }
QString sitesLinkFolder() { return kestroPath() + QLatin1String("/Sites"); }
QString certificatesFolder() { return kestroPath() + QLatin1String("/Certificates"); }
QString nginxFolder() { return kestroPath() + QLatin1String("/Nginx"); }

namespace {

// A pidfd holds the process, so the process checked is the process signalled even if the
// pid is reused meanwhile. Raw system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage.
class PinnedProcess {
public:
    explicit PinnedProcess(qint64 pid) : m_pid(pid), m_fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0))) {}
    ~PinnedProcess()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PinnedProcess(const PinnedProcess &) = delete;
    PinnedProcess &operator=(const PinnedProcess &) = delete;

    bool exists() const { return m_fd >= 0; }
    // From /proc/<pid>/status and comm, which stay readable when the process is not
    // dumpable (as one started by root and dropped to the user is); exe would not be.
    bool ownedByMe() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Uid:")) {
                const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
                return !ids.isEmpty() && ids.first().toULongLong() == ::getuid();
            }
        }
        return false;
    }
    bool isNginx() const
    {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(m_pid));
        return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "nginx";
    }
    bool signal(int signalNumber) const { return ::syscall(SYS_pidfd_send_signal, m_fd, signalNumber, nullptr, 0) == 0; }

private:
    qint64 m_pid;
    int m_fd;
};

} // namespace

void reloadNginx()
{
    // nginx writes its pid where the shipped configuration tells it to.
    const QString base = sitepaths::baseDir();
    QString pidText;
    for (const QString &candidate : {base + QLatin1String("/Log/nginx.pid"), base + QLatin1String("/.pid/nginx.pid")}) {
        if (auto bytes = readFile(candidate)) {
            pidText = QString::fromUtf8(*bytes).trimmed();
            if (!pidText.isEmpty())
                break;
        }
    }
    bool ok = false;
    const qint64 pid = pidText.toLongLong(&ok);
    const PinnedProcess process(ok && pid > 1 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0);
    if (!ok || pid <= 1 || !process.exists()) {
        out(QStringLiteral("nginx is not running; the change applies when it starts."));
        return;
    }
    // The helper starts nginx as the user it serves, so the user reloads it directly. Only
    // an nginx of another user (a root one left by an earlier version) needs the helper.
    if (process.ownedByMe()) {
        if (!process.isNginx()) {
            out(QStringLiteral("nginx is not running; the change applies when it starts."));
            return;
        }
        if (process.signal(SIGHUP))
            out(QStringLiteral("nginx reloaded."));
        else
            out(QStringLiteral("nginx reload failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
#ifdef ZENK_CLI_HAVE_HELPER
    AllowedCommand command;
    command.customCommand = QStringLiteral("exec /bin/kill -HUP ") + QString::number(pid);
    auto reply = XPCClientHelper::shared().client.sendSync(processRoute, AllowedCommandMessage::standardCommand(command), 15000);
    if (!reply) {
        out(QStringLiteral("Zenk's helper is not reachable (") + reply.error().description
            + QStringLiteral("); nginx was not reloaded."));
        return;
    }
    if (reply->terminationStatus != 0) {
        out(QStringLiteral("nginx reload failed: ") + reply->standardError.value_or(QString()).trimmed());
        return;
    }
    out(QStringLiteral("nginx reloaded."));
#else
    out(QStringLiteral("Zenk's helper is not reachable from this build; nginx was not reloaded."));
#endif
}

} // namespace zenk::cli
