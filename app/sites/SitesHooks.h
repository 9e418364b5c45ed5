#pragma once

#include "sites/LinkedRemoteSite.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class KestroSite;
using KestroSitePtr = std::shared_ptr<KestroSite>;

// One installed Node version line as the sites window shows it.
struct NodeVersionInfo
{
    QString id;       // the major number (a 0.x line keeps its minor)
    QString version;
    bool updateAvailable = false;
    bool operator==(const NodeVersionInfo &) const = default;
};

// The outcome notice of a new site built while the application is in the background.
struct NewSiteNotice
{
    QString identifier; // "site.created." + host
    QString title;
    QString body;
    QString createdSite; // user info "createdSite"
};

// What the sites model needs from subsystems built elsewhere (settings object,
// editors, workspaces, Node versions, previews, notifications, analytics,
// deployment services). Each member has a working default for a headless run;
// the application replaces them at start-up and tests replace them with fakes.
struct SitesHooks
{
    std::function<QString()> defaultNodeVersion;              // the settings' default Node version
    std::function<QString(const QString &file)> editorUrl;    // editor URL of a file, without line
    std::function<void(const QUrl &)> openUrl;                // the system URL opener
    std::function<QSet<QString>()> workspaceSites;            // names of registered workspaces
    std::function<bool()> userHasNvm;
    std::function<QList<NodeVersionInfo>()> cachedNodeVersions;
    std::function<void(std::function<void(QList<NodeVersionInfo>)>)> installedNodeVersions; // answer on the main thread
    std::function<void(const QList<KestroSitePtr> &)> pruneSnapshots;
    std::function<bool()> applicationIsActive;
    std::function<void(const NewSiteNotice &)> postNotification;
    std::function<void(const QString &)> trackEvent;
    std::function<bool(const QString &path)> moveToTrash;
    std::function<std::optional<QString>()> lastSite;         // the product configuration's lastSite
    std::function<void(const QString &path)> rememberLastSite; // writes it
    QList<std::shared_ptr<RetrievesLinkedRemoteSitesProtocol>> remoteSiteProviders;

    static SitesHooks &shared();
    // Back to the defaults (tests).
    static void reset();
};

} // namespace zenk
