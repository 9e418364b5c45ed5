#include "services/ZenkDevtools.h"

#include "services/DevtoolsClient.h"
#include "services/DevtoolsSwitch.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ShellQuote.h"

#include <cctype>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <sys/syscall.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

QString withSlash(QString path)
{
    if (!path.endsWith(u'/')) path += u'/';
    return path;
}

} // namespace

ZenkDevtools::ZenkDevtools(const QString& name, QObject* parent) : Service(name, parent)
{
    setProcessName(QStringLiteral("zenk-devtools-helper"));
    connect(this, &Service::statusChanged, this, [](Status status) {
        if (status == Status::active)
            DevtoolsClient::reconnectAll();
    });
}

quint16 ZenkDevtools::port()
{
    bool ok = false;
    const int stored = UserDefaults::value(QStringLiteral("devtools_port")).toInt(&ok);
    return ok && stored > 0 && stored <= 65535 ? quint16(stored) : defaultPort;
}

QString ZenkDevtools::programPath()
{
    return withSlash(Paths::binToolsPath()) + QStringLiteral("zenk-devtools-helper");
}

QString ZenkDevtools::dataFolder()
{
    const QString folder = withSlash(Paths::devtoolsDataPath());
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString ZenkDevtools::tokenPath()
{
    return dataFolder() + QStringLiteral("token");
}

std::optional<QString> ZenkDevtools::readToken(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    QByteArray text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & 077) == 0) {
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) text = QByteArray(buffer, int(got)).trimmed();
    }
    ::close(fd);
    if (text.size() < 32) return std::nullopt;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return QString::fromLatin1(text);
}

std::expected<QString, QString> ZenkDevtools::ensureToken(const QString& folder)
{
    if (!QDir().mkpath(folder)) return std::unexpected(QStringLiteral("Could not create the Zenk Devtools folder ") + folder);
    const QString path = withSlash(folder) + QStringLiteral("token");
    if (const auto existing = readToken(path)) return *existing;
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        // Unusable (another owner, readable by others, or not a token): replaced.
        if (!QFile::remove(path))
            return std::unexpected(QStringLiteral("Could not replace the unusable Zenk Devtools token ") + path);
    }
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray token = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(QStringLiteral("Could not write the Zenk Devtools token ") + path);
    const bool written = ::write(fd, token.constData(), size_t(token.size())) == token.size();
    ::fchmod(fd, 0600);
    ::close(fd);
    if (!written) return std::unexpected(QStringLiteral("Could not write the Zenk Devtools token ") + path);
    return QString::fromLatin1(token);
}

QString ZenkDevtools::helperPath(const std::optional<QString>& loginPath, const QString& home)
{
    const QString tools = withSlash(Paths::binToolsPath());
    const QString bin = withSlash(Paths::binPath());
    QDir().mkpath(tools);
    QDir().mkpath(bin);
    QString path = tools + u':' + bin;
    if (loginPath && !loginPath->isEmpty()) return path + u':' + *loginPath;
    for (const QString& folder : {home + QStringLiteral("/.local/bin"), QStringLiteral("/usr/local/bin"),
                                  QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                                  QStringLiteral("/sbin")})
        path += u':' + folder;
    return path;
}

Environment ZenkDevtools::environment(const Environment& base, const std::optional<QString>& loginPath)
{
    Environment env = base;
    const QString data = dataFolder();
    env.insert(QStringLiteral("PATH"), helperPath(loginPath, QDir::homePath()));
    const QString opencode = withSlash(Paths::binToolsPath()) + QStringLiteral("opencode");
    if (QFileInfo::exists(opencode)) env.insert(QStringLiteral("TESSARINE_OPENCODE_PATH"), opencode);
    env.insert(QStringLiteral("OPENCODE_DB"), data + QStringLiteral("opencode.db"));
    env.insert(QStringLiteral("TESSARINE_PORT"), QString::number(port()));
    env.insert(QStringLiteral("TESSARINE_HOST"), host());
    env.insert(QStringLiteral("TESSARINE_DISABLE_RELAY"), QStringLiteral("1"));
    env.insert(QStringLiteral("TESSARINE_DATA_DIR"), data);
    env.insert(QStringLiteral("TESSARINE_HOST_PROFILE"), QStringLiteral("zenk"));
    env.insert(QStringLiteral("TESSARINE_SESSION_RUNS"), QStringLiteral("1"));
    return env;
}

QString ZenkDevtools::resolveEngine(const QString& path)
{
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts)) {
        const QFileInfo candidate(QDir(folder).filePath(QStringLiteral("opencode")));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.canonicalFilePath();
    }
    return {};
}

int ZenkDevtools::killEngineProcesses(const QString& engine)
{
    if (engine.isEmpty())
        return 0;
    const uid_t me = ::getuid();
    auto exeOf = [](const QString& pid) { return QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")); };
    int signalled = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pidText : pids) {
        bool ok = false;
        const int pid = pidText.toInt(&ok);
        if (!ok || pid <= 1 || pid == ::getpid())
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + pidText).constData(), &info) != 0 || info.st_uid != me)
            continue;
        if (exeOf(pidText) != engine)
            continue;
        // Hold the process through a pidfd, then check again: the signal can only reach
        // the process that was checked, even if the id is reused meanwhile.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            continue;
        if (exeOf(pidText) == engine && ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0)
            ++signalled;
        ::close(fd);
    }
    return signalled;
}

int ZenkDevtools::killStrayOpencode()
{
    const std::optional<QString> loginPath = Shell::loginShellVariable(QStringLiteral("PATH"));
    const int killed = killEngineProcesses(resolveEngine(helperPath(loginPath, QDir::homePath())));
    if (killed > 0)
        logLine(QStringLiteral("[ZenkDevtools] Stopped %1 stray opencode process(es)").arg(killed));
    return killed;
}

namespace {

// /health carries no token, so any listener may answer it.
int healthStatus(const QString& url, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

} // namespace

std::optional<ZenkDevtools::HelperStatus> ZenkDevtools::parseStatus(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    HelperStatus s;
    auto integer = [&](const char* key, int& into) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isDouble())
            return false;
        into = v.toInt();
        return true;
    };
    if (!integer("ptys", s.ptys) || !integer("runningAgents", s.runningAgents) || !integer("pendingPrompts", s.pendingPrompts)
        || !integer("clients", s.clients))
        return std::nullopt;
    if (o.value(QStringLiteral("version")).isString())
        s.version = o.value(QStringLiteral("version")).toString();
    if (o.value(QStringLiteral("protocolVersion")).isDouble())
        s.protocolVersion = o.value(QStringLiteral("protocolVersion")).toInt();
    s.sessionRuns = o.value(QStringLiteral("sessionRuns")).toBool(false);
    return s;
}

ZenkDevtools::Probe ZenkDevtools::probe(quint16 onPort)
{
    const auto answer = DevtoolsClient::get(QStringLiteral("/api/status"), onPort ? onPort : port(), readToken(), 3000);
    Probe probe;
    if (!answer) {
        logLine(QStringLiteral("[ZenkDevtools] status not asked: ") + answer.error());
        return probe;
    }
    if (answer->status != 200) {
        probe.result = ProbeResult::unsupported;
        return probe;
    }
    const auto status = parseStatus(answer->body);
    probe.result = status ? ProbeResult::status : ProbeResult::unsupported;
    if (status)
        probe.status = *status;
    return probe;
}

bool ZenkDevtools::waitUntilHealthy(int timeoutMs, quint16 onPort)
{
    QElapsedTimer clock;
    clock.start();
    const QString url = QStringLiteral("http://%1:%2/health").arg(host()).arg(onPort ? onPort : port());
    while (clock.elapsed() < timeoutMs) {
        if (healthStatus(url, 2000) == 200)
            return true;
        QThread::msleep(500);
    }
    return false;
}

QString ZenkDevtools::pidName() const
{
    return pid().isEmpty() ? QStringLiteral("zenk-devtools") : pid();
}

void ZenkDevtools::startProcess()
{
    const QString program = programPath();
    auto fail = [this](const QString& why) {
        appendLogs(why + u'\n');
        logLine(QStringLiteral("[ZenkDevtools] ") + why);
        setStatus(Status::error);
    };
    if (!QFileInfo(program).isExecutable()) {
        fail(QStringLiteral("zenk-devtools-helper is not installed in ") + Paths::binToolsPath()
             + QStringLiteral(": Zenk Devtools cannot start."));
        return;
    }
    const auto token = ensureToken(dataFolder());
    if (!token) {
        fail(token.error());
        return;
    }
    // The user's login shell, asked for its PATH, may take seconds to start: it is asked
    // on a worker, and the sidecar starts on the main thread afterwards unless a stop came.
    const quint64 startToken = deferStart();
    QPointer<ZenkDevtools> self(this);
    QThreadPool::globalInstance()->start([self, startToken, program] {
        const std::optional<QString> loginPath = Shell::loginShellVariable(QStringLiteral("PATH"));
        // Engines left by an earlier sidecar would hold the engine database.
        killEngineProcesses(resolveEngine(helperPath(loginPath, QDir::homePath())));
        runOnMain([self, startToken, program, loginPath] {
            if (!self || !self->resumeDeferredStart(startToken))
                return;
            if (!loginPath || loginPath->isEmpty())
                logLine(QStringLiteral("[ZenkDevtools] Could not read PATH from the login shell; starting "
                                       "zenk-devtools-helper with the fallback PATH"));
            self->process().run(shellQuote(program), environment(Shell::currentEnvironment(), loginPath), false);
            self->writePidFile();
        });
    });
}

void ZenkDevtools::stop()
{
    notifySidecarStopped();
    Service::stop();
}

} // namespace zenk
