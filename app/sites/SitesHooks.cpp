/*
 * Holds one process-wide table of functions through which site code reaches its surroundings,
 * filled with defaults that work without a window. The table is built on first use and handed out
 * by reference, so code that assigns a member changes it for later callers. A caller that copies
 * the table keeps the functions it copied.
 */
#include "sites/SitesHooks.h"

#include "sites/Kestro.h"
#include "sites/SitePaths.h"
#include "core/ChildProcess.h"
#include "core/Shell.h"
#include "core/ZenkConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <cstdio>

namespace zenk {

namespace {

SitesHooks makeDefaults()
{
    SitesHooks h;
    h.defaultNodeVersion = [] { return Kestro::defaultNodeVersion().value_or(QString()); };
    h.editorUrl = [](const QString &file) { return QStringLiteral("phpstorm://open?file=") + file; };
    h.openUrl = [](const QUrl &url) {
        // No GUI library here: hand the URL to the desktop's opener as one argument.
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        // Just the scheme is printed, which keeps the full address out of the output.
        if (opener.isEmpty() || !child::spawnDetached(opener, {url.toString()})) {
            std::printf("Could not open a %s URL: xdg-open is missing or could not start\n", qPrintable(url.scheme()));
            std::fflush(stdout);
        }
    };
    h.workspaceSites = [] { return QSet<QString>(); };
    h.userHasNvm = [] {
        // NVM_DIR as the user's login shell defines it.
        Shell shell;
        // An unset variable prints nothing, and a folder that is gone fails isDir; both count as
        // no nvm.
        const QString dir = shell.sourcedOutput(QStringLiteral("printf %s \"$NVM_DIR\"")).trimmed();
        return !dir.isEmpty() && QFileInfo(dir).isDir();
    };
    h.cachedNodeVersions = [] { return QList<NodeVersionInfo>(); };
    // Answers inside the call itself with an empty list, so a caller must be ready for done to run
    // before installedNodeVersions returns.
    h.installedNodeVersions = [](std::function<void(QList<NodeVersionInfo>)> done) { done({}); };
    h.pruneSnapshots = [](const QList<KestroSitePtr> &) {};
    h.applicationIsActive = [] { return false; };
    h.postNotification = [](const NewSiteNotice &n) {
        std::printf("%s: %s\n", qPrintable(n.title), qPrintable(n.body));
        std::fflush(stdout);
    };
    h.trackEvent = [](const QString &) {};
    h.moveToTrash = [](const QString &path) {
        QString where;
        return QFile::moveToTrash(path, &where);
    };
    h.lastSite = []() -> std::optional<QString> { return ZenkConfig::load().lastSite; };
    h.rememberLastSite = [](const QString &path) {
        ZenkConfig::update([&path](ZenkConfig &config) { config.lastSite = path; });
    };
    return h;
}

} // namespace

SitesHooks &SitesHooks::shared()
{
    static SitesHooks hooks = makeDefaults();
    return hooks;
}

void SitesHooks::reset()
{
    // Assigned in place, so references from shared() stay valid. The list of remote providers
    // becomes empty as well.
    shared() = makeDefaults();
}

} // namespace zenk
