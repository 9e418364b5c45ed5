#include "services/ZenkDevtools.h"

#include "services/DevtoolsClient.h"
#include "services/DevtoolsSwitch.h"
#include "services/ProcessIdentity.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/ShellQuote.h"

#include <cctype>

#include <QDateTime>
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
#include <poll.h>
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

QString ZenkDevtools::engineRecordsFolder()
{
    return dataFolder() + QStringLiteral("engines");
}

int ZenkDevtools::killStrayOpencode(const QString& recordsFolder)
{
    std::vector<child::UniqueFd> signalled;
    const QDir folder(recordsFolder);
    for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral("*.identity")}, QDir::Files | QDir::System)) {
        // Only a record of this user's that no one else could have written is believed.
        QFile file(entry.filePath());
        const bool trusted = !entry.isSymLink() && entry.ownerId() == ::geteuid()
            && !(entry.permissions() & (QFile::WriteGroup | QFile::WriteOther));
        const auto recorded = trusted && file.open(QIODevice::ReadOnly) ? ProcessIdentity::fromJson(file.read(4096))
                                                                       : std::nullopt;
        file.close();
        if (recorded && recorded->uid == ::geteuid()) {
            for (child::UniqueFd& pin : killRecordedGroup(*recorded))
                signalled.push_back(std::move(pin));
        }
        QFile::remove(entry.filePath());
    }
    // Killed means gone: the engine database is free once this returns.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 2000;
    for (const child::UniqueFd& pin : signalled) {
        pollfd ended{pin.get(), POLLIN, 0};
        const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
        if (left > 0)
            ::poll(&ended, 1, int(left));
    }
    const int killed = int(signalled.size());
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
        killStrayOpencode();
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
    const std::shared_ptr<ProcessHandle> sidecar = process().task();
    Service::stop();
    // The sidecar ends its engines itself when it can; what a sidecar that had to be
    // killed left running is ended once it has gone.
    auto* wait = new QTimer(this);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    wait->setInterval(50);
    const qint64 limitMs = qint64(stopGracePeriod * 1000) + 2000;
    connect(wait, &QTimer::timeout, this, [this, wait, waited, sidecar, limitMs] {
        if (sidecar && !sidecar->hasExited() && waited->elapsed() < limitMs)
            return;
        wait->stop();
        wait->deleteLater();
        // A start asked for meanwhile does the clean-up itself, before its launch.
        if (!shouldRun() && !isStartPending())
            QThreadPool::globalInstance()->start([] { killStrayOpencode(); });
    });
    wait->start();
}

void ZenkDevtools::forceKill(std::function<void()> completion)
{
    Service::forceKill([completion = std::move(completion)] {
        killStrayOpencode();
        if (completion)
            completion();
    });
}

} // namespace zenk
