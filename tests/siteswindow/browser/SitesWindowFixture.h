#pragma once

// A sites window over a fixture: the settings object with quiet effects, a sites model of
// hand-made sites (a parked folder, a linked folder with its alias, a favourite), and
// services that record what the browser opens, links, reloads and logs.

#include "SitesBrowserModel.h"
#include "SitesWindowModel.h"
#include "desktop/AppState.h"
#include "desktop/StudioOrchestrator.h"
#include "sites/KestroSite.h"
#include "sites/SitesHooks.h"
#include "sites/SitesViewModel.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <memory>
#include <unistd.h>

namespace sitewindowtest {

class QuietEffects : public zenk::AppStateEffects {
public:
    int reloads = 0;
    void reloadSites() override { ++reloads; }
    bool devtoolsEnabled() override { return false; }
    void setDevtoolsEnabled(bool) override {}
    void writeStudioNginxConfig() override {}
    void reloadNginx() override {}
    QStringList installedPhpVersions() override { return {"8.2"}; }
    bool restartService(const QString&, bool) override { return false; }
    // What the detection of the default Node version answers (none unless a test sets it).
    QString nodeVersion;
    QString detectDefaultNodeVersion() override { return nodeVersion; }
};

inline zenk::KestroSitePtr site(const QString& name, const QString& path, const QString& url = {},
                                const QString& php = QStringLiteral("8.2"), const QString& secured = {})
{
    return std::make_shared<zenk::KestroSite>(zenk::KestroSite::Fields{
        nullptr, name, secured, url.isEmpty() ? "http://" + name + ".test" : url, path, php});
}

inline QString makeFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

inline bool makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// The sites model asks no shell: no default Node version, no version manager.
inline void quietSitesHooks()
{
    zenk::SitesHooks::reset();
    zenk::SitesHooks::shared().defaultNodeVersion = [] { return QString(); };
    zenk::SitesHooks::shared().userHasNvm = [] { return false; };
}

struct Recorder {
    QList<QUrl> opened;
    QList<std::pair<QString, QVariantMap>> events;
    QStringList links; // "<site id> -> alias"
    int reloads = 0;
    qint64 now = 1'000'000;
    QSet<QString> busy;
};

inline zenk::SitesBrowserServices recordingServices(Recorder& r, const QString& home)
{
    zenk::SitesBrowserServices s;
    s.openUrl = [&r](const QUrl& url) { r.opened << url; };
    s.track = [&r](const QString& event, const QVariantMap& properties) { r.events.append({event, properties}); };
    s.link = [&r](const zenk::KestroSitePtr& site, const QString& alias) { r.links << site->id() + " -> " + alias; };
    s.reload = [&r] { ++r.reloads; };
    s.isAgentRunning = [&r](const QString& name) { return r.busy.contains(name); };
    s.clock = [&r] { return r.now; };
    s.homePath = [home] { return home; };
    return s;
}

// The sites of the window's fixture, under `root`: a parked "blog" (a favourite), a
// parked "shop" with the linked "shop-alias" pointing at its folder, a secured "api"
// served over https, and "docs" on PHP 7.4 with Node 20.
struct SitesFixture {
    QString root;
    zenk::KestroSitePtr blog, shop, alias, api, docs;

    explicit SitesFixture(const QString& root_) : root(root_)
    {
        blog = site("blog", makeFolder(root + "/Sites/blog"), {}, "8.3");
        shop = site("shop", makeFolder(root + "/Sites/shop"), {}, "8.4");
        makeLink(root + "/Sites/shop", root + "/Links/shop-alias");
        alias = site("shop-alias", root + "/Links/shop-alias");
        shop->setLinks({alias});
        api = site("api", makeFolder(root + "/Sites/api"), "https://api.test", "8.10", "X");
        docs = site("docs", makeFolder(root + "/Sites/docs"), {}, "7.4");
        QFile nvmrc(root + "/Sites/docs/.nvmrc");
        if (nvmrc.open(QIODevice::WriteOnly))
            nvmrc.write("v20.11.0\n");
    }
    QList<zenk::KestroSitePtr> parked() const { return {blog, shop, api, docs}; }
};

} // namespace sitewindowtest
