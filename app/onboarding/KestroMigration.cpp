/*
 * Carries a Kestro installation over into Zenk's own folders. migrateKestroInstallation runs the
 * steps in turn: parked folders, linked sites, certificates, then nginx configs. The steps share
 * nothing but the KestroMigrationPaths passed to them, and one that stops early reports nothing
 * and leaves its finished entries in place while the next still runs. Folder names are appended
 * directly to configFolder, so it must end in a slash, while oldFolder must not.
 */
#include "KestroMigration.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"
#include "sites/KestroConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace zenk {

namespace {

// Keeps a lone "/" as it is; "/a//" becomes "/a".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool ensureFolder(const QString& path)
{
    return QFileInfo(path).isDir() || QDir().mkpath(path);
}

// The raw destination of a symbolic link, as stored (relative ones stay relative).
bool readLink(const QString& path, QByteArray& destination)
{
    QByteArray buffer(4096, '\0');
    // readlink adds no terminator and cuts long destinations silently, so a completely filled
    // buffer counts as failure. It also fails on anything that is not a link, which is how the
    // caller recognises a plain folder.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (n < 0 || n >= buffer.size())
        return false;
    destination = buffer.left(n);
    return true;
}

void mergeParkedFolders(const KestroMigrationPaths& paths)
{
    const KestroConfig oldConfig = KestroConfig::load(paths.oldFolder);
    KestroConfig config = KestroConfig::load(paths.configFolder);
    for (const QString& entry : oldConfig.paths) {
        // Folders inside the old tool's own configuration folder belong to it.
        if (entry.contains(paths.oldFolder) || config.paths.contains(entry))
            continue;
        // Appending to the list being searched also drops duplicates within the old list.
        config.paths.append(entry);
    }
    // Writes only over an existing config.json, as the application's own saves do.
    config.saveTo(paths.configFolder);
}

void migrateLinkedSites(const KestroMigrationPaths& paths)
{
    const QString sites = paths.configFolder + QStringLiteral("Sites");
    if (!ensureFolder(sites))
        return;
    const QDir old(paths.oldFolder + QStringLiteral("/Sites"));
    if (!old.exists())
        return;
    // Entries come in name order, so when the step stops, the links for earlier names already
    // exist. QDir::Dirs follows links, so a link whose target is gone is not listed.
    const QStringList entries = old.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : entries) {
        QByteArray destination;
        if (!readLink(old.filePath(name), destination))
            return;  // a plain folder ends the step
        const QByteArray link = QFile::encodeName(sites + QLatin1Char('/') + name);
        if (::symlink(destination.constData(), link.constData()) != 0)
            return;  // an existing link ends the step
    }
}

void copyCertificates(const KestroMigrationPaths& paths)
{
    const QString target = paths.configFolder + QStringLiteral("Certificates");
    if (!ensureFolder(target))
        return;
    const QDir old(paths.oldFolder + QStringLiteral("/Certificates"));
    if (!old.exists())
        return;
    for (const QString& name : old.entryList(QDir::Files, QDir::Name)) {
        if (!QFile::copy(old.filePath(name), target + QLatin1Char('/') + name))
            return;  // a file of that name already there ends the step
    }
}

void rewriteNginxConfigs(const KestroMigrationPaths& paths)
{
    const QString target = paths.configFolder + QStringLiteral("Nginx");
    if (!ensureFolder(target))
        return;
    const QDir old(paths.oldFolder + QStringLiteral("/Nginx"));
    if (!old.exists())
        return;
    for (const QString& name : old.entryList(QDir::Files, QDir::Name)) {
        QFile file(old.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QString text = rewriteKestroNginxConfig(QString::fromUtf8(file.readAll()), paths);
        if (!saveToFile(target + QLatin1Char('/') + name, text.toUtf8()))
            return;
    }
}

} // namespace

KestroMigrationPaths KestroMigrationPaths::standard()
{
    // Filled by position, so the order must match the declaration of the fields.
    return {QDir::homePath() + QStringLiteral("/.config/kestro"), Paths::kestroConfigPath(), Paths::baseDir(),
            Paths::kestroServerScriptPath()};
}

QString rewriteKestroNginxConfig(const QString& input, const KestroMigrationPaths& paths)
{
    QString text = input;
    // The slash is dropped because the text after the old folder brings its own: with configFolder
    // "/z/", "<oldFolder>/Certificates/a.crt" becomes "/z/Certificates/a.crt".
    text.replace(paths.oldFolder, withoutTrailingSlash(paths.configFolder));

    // Replacement templates read backslashes: the folders go in literally.
    const auto literal = [](QString value) { return value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")); };
    static const QRegularExpression serverScript(QStringLiteral("\".*server\\.php\""));
    text.replace(serverScript, QLatin1Char('"') + literal(paths.serverScript) + QLatin1Char('"'));
    // The captured digits, possibly none, carry over: "kestro82.sock" becomes "zenk82.sock" and
    // "kestro.sock" becomes "zenk.sock".
    static const QRegularExpression socket(QStringLiteral("unix:.*kestro([0-9]*?)\\.sock"));
    text.replace(socket, QStringLiteral("unix:") + literal(paths.baseFolder) + QStringLiteral("/zenk\\1.sock"));

    // Plain text replacement, so the folder needs no escaping here. The original line stays in
    // front of the added one, so running this over its own output would add ZENK_HOME again.
    const QString pathInfo = QStringLiteral("fastcgi_param PATH_INFO $fastcgi_path_info;");
    text.replace(pathInfo, pathInfo + QStringLiteral("\nfastcgi_param ZENK_HOME \"") + paths.baseFolder
                               + QStringLiteral("\";"));

    // Only files naming this directive change: "listen 443 ssl http2;" becomes "listen 443 ssl;",
    // with HTTP/2 switched on by "http2 on;" instead.
    if (text.contains(QLatin1String("http2_push_preload"))) {
        text.replace(QStringLiteral("http2_push_preload on;"), QStringLiteral("http2 on;"));
        text.replace(QStringLiteral("ssl http2;"), QStringLiteral("ssl;"));
    }
    return text;
}

void migrateKestroInstallation(bool kestroDetected)
{
    if (!kestroDetected)
        return;
    migrateKestroInstallation(kestroDetected, KestroMigrationPaths::standard());
}

void migrateKestroInstallation(bool kestroDetected, const KestroMigrationPaths& paths)
{
    if (!kestroDetected)
        return;
    // Creating Log also creates a missing configFolder, before the parked folders are saved there.
    ensureFolder(paths.configFolder + QStringLiteral("Log"));
    mergeParkedFolders(paths);
    migrateLinkedSites(paths);
    copyCertificates(paths);
    rewriteNginxConfigs(paths);
}

} // namespace zenk
