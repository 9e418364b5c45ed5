#include "services/ZenkDevtools.h"

#include "services/DevtoolsSwitch.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "platform/Log.h"
#include "platform/ShellQuote.h"

#include <cctype>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>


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
    env.insert(QStringLiteral("TESSARINE_PORT"), QString::number(port));
    env.insert(QStringLiteral("TESSARINE_HOST"), host());
    env.insert(QStringLiteral("TESSARINE_DISABLE_RELAY"), QStringLiteral("1"));
    env.insert(QStringLiteral("TESSARINE_DATA_DIR"), data);
    env.insert(QStringLiteral("TESSARINE_HOST_PROFILE"), QStringLiteral("zenk"));
    env.insert(QStringLiteral("TESSARINE_SESSION_RUNS"), QStringLiteral("1"));
    return env;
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
    const std::optional<QString> loginPath = Shell::loginShellVariable(QStringLiteral("PATH"));
    if (!loginPath || loginPath->isEmpty())
        logLine(QStringLiteral("[ZenkDevtools] Could not read PATH from the login shell; starting zenk-devtools-helper "
                               "with the fallback PATH"));
    process().run(shellQuote(program), environment(Shell::currentEnvironment(), loginPath), false);
    writePidFile();
}

void ZenkDevtools::stop()
{
    notifySidecarStopped();
    Service::stop();
}

} // namespace zenk
