#include "shell/LaunchMigrations.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"
#include "desktop/TypedDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace zenk {

namespace {

const QString kMigratedPhpIni = QStringLiteral("migrated_php_ini");
const QString kMigratedXdebug = QStringLiteral("migrated_xdebug");
const QString kMigratedAdminer = QStringLiteral("migrated_adminer");
const QString kMigratedNginxUpdate = QStringLiteral("migrated_nginx_update");
const QString kMigratedMjs = QStringLiteral("migrated_nginx_mjs_mime_type");
const QString kMigratedFpmSpares = QStringLiteral("migrated_fpm_spare_workers");

bool flagSet(const QString& key) { return storedBool(key).value_or(false); }
void setFlag(const QString& key) { UserDefaults::setValue(key, true); }

// The file as UTF-8 text; none when it can't be read or isn't valid UTF-8.
std::optional<QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool writeText(const QString& path, const QString& text)
{
    const auto written = saveToFile(path, text.toUtf8());
    if (!written)
        logLine(QStringLiteral("Failed to write %1: %2").arg(path, written.error()));
    return bool(written);
}

// The regular files of a folder by name; none when the folder can't be opened.
std::optional<QStringList> regularFiles(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QStringList paths;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        paths.append(info.absoluteFilePath());
    return paths;
}

const QRegularExpression& fastcgiPass()
{
    static const QRegularExpression pattern(QStringLiteral("fastcgi_pass.*;"));
    return pattern;
}

QString versionDigits(const QString& version) { return QString(version).remove(QLatin1Char('.')); }

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

LaunchMigrations::LaunchMigrations(Hooks hooks) : m_hooks(std::move(hooks)) {}

QString LaunchMigrations::activePhpVersion()
{
    return UserDefaults::stringValue(QStringLiteral("activeVersion")).value_or(QStringLiteral("none"));
}

void LaunchMigrations::run()
{
    const auto onboardingCompleted = [this] { return m_hooks.onboardingCompleted && m_hooks.onboardingCompleted(); };
    if (!flagSet(kMigratedPhpIni))
        migratePhpConfiguration();
    if (!flagSet(kMigratedXdebug))
        migrateFpmSockets();
    if (!flagSet(kMigratedAdminer))
        migrateDefaultSitesInclude();
    if (!flagSet(kMigratedNginxUpdate) && onboardingCompleted())
        migrateHttp2Directives();
    if (!flagSet(kMigratedMjs))
        migrateMjsMimeType();
    if (onboardingCompleted())
        ensureErrorPagesInclude();
    if (!flagSet(kMigratedFpmSpares))
        migrateFpmSpareWorkers();
    for (const QString& key : {QStringLiteral("check_php_updates"), QStringLiteral("check_devtools_updates")}) {
        if (!UserDefaults::contains(key))
            UserDefaults::setValue(key, true);
    }
}

void LaunchMigrations::migratePhpConfiguration()
{
    const QStringList installed = m_hooks.installedPhpVersions ? m_hooks.installedPhpVersions() : QStringList{};
    for (const QString& version : installed) {
        if (m_hooks.injectPhpIniScanDirs)
            m_hooks.injectPhpIniScanDirs(version);
        if (m_hooks.copyPhpConfig)
            m_hooks.copyPhpConfig(version);
    }
    QFile::remove(Paths::phpConfigPath() + QStringLiteral("php.ini"));
    setFlag(kMigratedPhpIni);
}

void LaunchMigrations::migrateFpmSockets()
{
    const QString nginxConf = Paths::nginxConfigPath() + QStringLiteral("nginx.conf");
    if (!QFileInfo::exists(nginxConf))
        return;

    if (const auto text = readText(nginxConf); text && !text->contains(QStringLiteral("/addons/nginx/*.conf"))) {
        QString updated = *text;
        updated.replace(QStringLiteral("text/x-component;"),
                        QStringLiteral("text/x-component;\n\n    include \"%1/config/addons/nginx/*.conf\";")
                            .arg(m_hooks.resourcePath));
        writeText(nginxConf, updated);
    }

    const QString zenkConf = Paths::nginxConfigPath() + QStringLiteral("zenk.conf");
    if (const auto text = readText(zenkConf); text && !text->contains(QStringLiteral("$zenk_sock;"))) {
        QString updated = *text;
        updated.replace(fastcgiPass(), QStringLiteral("fastcgi_pass $zenk_sock;"));
        writeText(zenkConf, updated);
    }

    QStringList socketNames;
    const QStringList supported = m_hooks.supportedPhpVersions ? m_hooks.supportedPhpVersions() : QStringList{};
    for (const QString& version : supported)
        socketNames.append(QStringLiteral("zenk") + versionDigits(version) + QStringLiteral(".sock"));

    const auto siteFiles = regularFiles(Paths::kestroNginxPath());
    if (siteFiles) {
        // A file that can't be read as UTF-8 ends the pass.
        for (const QString& path : *siteFiles) {
            auto text = readText(path);
            if (!text)
                break;
            for (const QString& socket : socketNames) {
                if (!text->contains(socket))
                    continue;
                const QString digits = socket.mid(4, socket.size() - 4 - 5);
                text->replace(fastcgiPass(), QStringLiteral("fastcgi_pass $zenk_sock_") + digits + QStringLiteral(";"));
                writeText(path, *text);
            }
        }
        for (const QString& path : *siteFiles) {
            auto text = readText(path);
            if (!text)
                break;
            if (!text->contains(QStringLiteral("zenk.sock")))
                continue;
            text->replace(fastcgiPass(), QStringLiteral("fastcgi_pass $zenk_sock;"));
            writeText(path, *text);
        }
    }

    const QString active = activePhpVersion();
    if (active != QLatin1String("none")) {
        const QString link = Paths::baseDir() + QStringLiteral("/zenk-debug.sock");
        const QString target = Paths::baseDir() + QStringLiteral("/zenk-debug") + versionDigits(active) + QStringLiteral(".sock");
        const QByteArray linkPath = QFile::encodeName(link);
        ::unlink(linkPath.constData());
        if (::symlink(QFile::encodeName(target).constData(), linkPath.constData()) != 0) {
            logLine(QStringLiteral("Unable to create symbolic link"));
            logLine(QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    setFlag(kMigratedXdebug);
}

void LaunchMigrations::migrateDefaultSitesInclude()
{
    const QString nginxConf = Paths::nginxConfigPath() + QStringLiteral("nginx.conf");
    if (!QFileInfo::exists(nginxConf))
        return;
    if (const auto text = readText(nginxConf); text && !text->contains(QStringLiteral("/default-sites/*.conf"))) {
        QString updated = *text;
        updated.replace(QStringLiteral("zenk.conf;"),
                        QStringLiteral("zenk.conf;\n\n    include \"%1/config/default-sites/*.conf\";").arg(m_hooks.resourcePath));
        writeText(nginxConf, updated);
    }
    setFlag(kMigratedAdminer);
}

void LaunchMigrations::migrateHttp2Directives()
{
    if (const auto siteFiles = regularFiles(Paths::kestroNginxPath())) {
        for (const QString& path : *siteFiles) {
            auto text = readText(path);
            if (!text)
                break;
            if (!text->contains(QStringLiteral("http2_push_preload")))
                continue;
            text->replace(QStringLiteral("http2_push_preload on;"), QStringLiteral("http2 on;"));
            text->replace(QStringLiteral("ssl http2;"), QStringLiteral("ssl;"));
            writeText(path, *text);
        }
    }
    setFlag(kMigratedNginxUpdate);
}

void LaunchMigrations::migrateMjsMimeType()
{
    const QString nginxConf = Paths::nginxConfigPath() + QStringLiteral("nginx.conf");
    if (!QFileInfo::exists(nginxConf))
        return;
    const QString old = QStringLiteral("application/javascript") + QString(27, QLatin1Char(' ')) + QStringLiteral("js;");
    if (const auto text = readText(nginxConf); text && text->contains(old)) {
        QString updated = *text;
        updated.replace(old, QStringLiteral("application/javascript") + QString(27, QLatin1Char(' ')) + QStringLiteral("js mjs;"));
        writeText(nginxConf, updated);
    }
    setFlag(kMigratedMjs);
}

void LaunchMigrations::ensureErrorPagesInclude()
{
    const QString include =
        QStringLiteral("include \"%1/error_pages/*.conf\";").arg(withoutTrailingSlash(Paths::configRootPath()));
    QStringList targets = regularFiles(Paths::kestroNginxPath()).value_or(QStringList{});
    const QString zenkConf = Paths::nginxConfigPath() + QStringLiteral("zenk.conf");
    if (QFileInfo::exists(zenkConf))
        targets.append(zenkConf);

    static const QRegularExpression errorPage404(QStringLiteral("(?m)^(    error_page 404 [^\\n]*;)"));
    for (const QString& path : targets) {
        const auto text = readText(path);
        if (!text || text->contains(QStringLiteral("error_pages")))
            continue;
        if (!text->contains(QStringLiteral("fastcgi_pass")) || !text->contains(QStringLiteral("error_page 404")))
            continue;
        QString updated = *text;
        // The include text is literal: a "\" in the folder must not read as an escape.
        QString replacement = QStringLiteral("\\1\n\n    ") + QString(include).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        updated.replace(errorPage404, replacement);
        if (updated != *text)
            saveToFile(path, updated.toUtf8());
    }
}

void LaunchMigrations::migrateFpmSpareWorkers()
{
    // Only the line as the older template wrote it, and only beside the shipped limits: a
    // pool someone tuned by hand keeps its numbers, and two spares never exceed the maximum.
    static const QRegularExpression oneSpare(QStringLiteral("^pm\\.min_spare_servers\\s*=\\s*1\\s*$"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression shippedMaximum(QStringLiteral("^pm\\.max_spare_servers\\s*=\\s*3\\s*$"),
                                                   QRegularExpression::MultilineOption);
    if (const auto files = regularFiles(Paths::fpmConfigPath())) {
        for (const QString& path : *files) {
            if (!path.endsWith(QLatin1String("-fpm.conf")))
                continue;
            const auto text = readText(path);
            if (!text || !text->contains(shippedMaximum) || !text->contains(oneSpare))
                continue;
            QString updated = *text;
            updated.replace(oneSpare, QStringLiteral("pm.min_spare_servers = 2"));
            if (!writeText(path, updated))
                return;   // tried again at the next launch
        }
    }
    setFlag(kMigratedFpmSpares);
}

} // namespace zenk
