/*
 * Keeps the state behind the sites window: the site list, the selection, tabs, the inspector,
 * linked remote sites and the build of a new site. A setter stores its value and emits its signal,
 * and some then run a DidChange method that updates dependent state. Slow work runs on the global
 * thread pool and posts its result to the main thread, where the model's state is changed.
 * Follow-up changes are often queued with onMain, so they run after the current call and its
 * signals. Generation counters and object ids decide whether a late answer still applies.
 */
#include "sites/SitePaths.h"
#include "sites/SitesViewModel.h"

#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/ParkedFoldersWatch.h"
#include "sites/SiteConfiguration.h"
#include "sites/SiteWizard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <numeric>

namespace zenk {

namespace {

void logLine(const QString &text)
{
    sitepaths::logLine(text);
}

QThread *mainThread()
{
    return QCoreApplication::instance() ? QCoreApplication::instance()->thread() : QThread::currentThread();
}

// Hands sites built on a worker thread to the main thread, links and records too.
void adoptOnMainThread(const QList<KestroSitePtr> &sites)
{
    QThread *target = mainThread();
    for (const auto &s : sites) {
        // Qt lets an object be moved away only by the thread it lives in, so this has to run on
        // the worker, and objects that live elsewhere are skipped.
        if (s->thread() == QThread::currentThread())
            s->moveToThread(target);
        if (auto c = s->configuration(); c && c->thread() == QThread::currentThread())
            c->moveToThread(target);
        adoptOnMainThread(s->links());
    }
}

} // namespace

QString SitesViewTab::title() const
{
    switch (kind) {
    case Kind::General: return QStringLiteral("General");
    case Kind::Information: return QStringLiteral("Information");
    case Kind::Environment: return QStringLiteral("Environment");
    case Kind::Databases: return QStringLiteral("Databases");
    case Kind::Deployments: return QStringLiteral("Deployments");
    case Kind::BrennockSite:
    case Kind::PlumetSite: return id.toString();
    }
    return {};
}

SitesViewModel &SitesViewModel::shared()
{
    // The first caller may be on another thread. The model has no parent, which moveToThread
    // requires, and its child objects move along with it.
    static SitesViewModel *instance = [] {
        auto *m = new SitesViewModel;
        if (m->thread() != mainThread())
            m->moveToThread(mainThread());
        return m;
    }();
    return *instance;
}

SitesViewModel::SitesViewModel(QObject *parent)
    : QObject(parent)
{
    m_composerWizard = new SiteWizard(this);
    m_parkedWatch = new ParkedFoldersWatch(this);
    // A change on disk reloads quietly: the shown list stays until the new one is ready, and the
    // selection is left alone.
    connect(m_parkedWatch, &ParkedFoldersWatch::changed, this, [this] { loadSites(true, false); });
    QPointer<SitesViewModel> self(this);
    // Copied here so that the worker does not read the shared hooks while they may be replaced.
    auto userHasNvm = SitesHooks::shared().userHasNvm;
    QThreadPool::globalInstance()->start([self, userHasNvm] {
        const bool has = userHasNvm ? userHasNvm() : false;
        // Posted to the application object because the model may be deleted by then; self is
        // checked once the call runs on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, has] {
                if (!self)
                    return;
                self->setIsNvmInstalled(has);
                auto &hooks = SitesHooks::shared();
                const auto cached = hooks.cachedNodeVersions();
                // Three cases: nvm with nothing cached asks for the list and shows loading, nvm
                // with a cache uses it at once, and no nvm ends loading.
                if (has && cached.isEmpty()) {
                    self->setLoadingNodeVersions(true);
                    hooks.installedNodeVersions([self](QList<NodeVersionInfo> v) {
                        if (self)
                            self->storeNodeVersions(v);
                    });
                } else if (has) {
                    self->setNodeVersions(cached);
                    self->setLoadingNodeVersions(false);
                } else {
                    self->setLoadingNodeVersions(false);
                }
            },
            Qt::QueuedConnection);
    });
}

SitesViewModel::~SitesViewModel()
{
    QObject::disconnect(m_pendingBuildObserver);
}

void SitesViewModel::onMain(std::function<void()> job)
{
    // The job is queued even when the caller is already on the main thread, so it runs on a later
    // turn of the event loop; it is dropped if the model is gone by then.
    QPointer<SitesViewModel> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, job = std::move(job)] {
            if (self)
                job();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- setters

void SitesViewModel::setNavigationPath(const QList<SitesRoute> &v) { m_navigationPath = v; emit navigationPathChanged(); }
void SitesViewModel::setSelectedTab(const std::optional<SitesViewTab> &v)
{
    m_selectedTab = v;
    emit selectedTabChanged();
    selectedTabDidChange();
}
void SitesViewModel::setIsFocused(bool v) { m_isFocused = v; emit isFocusedChanged(); }
void SitesViewModel::setLoading(bool v) { m_loading = v; emit loadingChanged(); }
void SitesViewModel::setLoadingDriver(bool v) { m_loadingDriver = v; emit loadingDriverChanged(); }
void SitesViewModel::setSelectedSiteDriver(const QString &v) { m_selectedSiteDriver = v; emit selectedSiteDriverChanged(); }
void SitesViewModel::setParkedSites(const QList<KestroSitePtr> &v)
{
    m_parkedSites = v;
    emit parkedSitesChanged();
    m_recentSitesCache.reset();
}
void SitesViewModel::setRemoteErrorText(const QString &v) { m_remoteError = v; emit remoteErrorChanged(); }
void SitesViewModel::setSelectedSite(const KestroSitePtr &v)
{
    // Unlike select, this accepts a site with the id of the current one, which lets a reload put
    // the newly built object in place of the old.
    m_selectedSite = v;
    emit selectedSiteChanged();
    selectedSiteDidChange();
}
void SitesViewModel::setShowLinkSiteSheet(bool v) { m_showLinkSiteSheet = v; emit showLinkSiteSheetChanged(); }
void SitesViewModel::setSelectedLinkedSiteId(const std::optional<QVariant> &v)
{
    m_selectedLinkedSiteId = v;
    emit selectedLinkedSiteIdChanged();
    selectedLinkedSiteIdDidChange();
}
void SitesViewModel::setLinkedRemoteSites(const QList<AnyLinkedRemoteSite> &v) { m_linkedRemoteSites = v; emit linkedRemoteSitesChanged(); }
void SitesViewModel::setSelectedLinkedSite(const std::optional<AnyLinkedRemoteSite> &v)
{
    m_selectedLinkedSite = v;
    emit selectedLinkedSiteChanged();
    selectedLinkedSiteDidChange();
}
void SitesViewModel::setSelectedRemoteSite(const std::shared_ptr<RemoteSite> &v) { m_selectedRemoteSite = v; emit selectedRemoteSiteChanged(); }
void SitesViewModel::setSearchText(const QString &v) { m_searchText = v; emit searchTextChanged(); }
void SitesViewModel::setInspectorVisible(bool v)
{
    m_inspectorVisible = v;
    emit inspectorVisibleChanged();
    // Does nothing while v is true, so openInspector can show the panel without cancelling the
    // opening it has just begun.
    cancelInspectorOpening();
}
void SitesViewModel::setInspectorOpening(bool v) { m_inspectorOpening = v; emit inspectorOpeningChanged(); }
void SitesViewModel::setLoadingNodeVersions(bool v) { m_loadingNodeVersions = v; emit loadingNodeVersionsChanged(); }
void SitesViewModel::setNodeVersions(const QList<NodeVersionInfo> &v) { m_nodeVersions = v; emit nodeVersionsChanged(); }
void SitesViewModel::setIsNvmInstalled(bool v) { m_isNvmInstalled = v; emit isNvmInstalledChanged(); }
void SitesViewModel::setComposerPresented(bool v) { m_composerPresented = v; emit composerPresentedChanged(); }
void SitesViewModel::setPendingBuild(const std::optional<PendingBuild> &v) { m_pendingBuild = v; emit pendingBuildChanged(); }
void SitesViewModel::setHighlightedSiteName(const std::optional<QString> &v) { m_highlightedSiteName = v; emit highlightedSiteNameChanged(); }
void SitesViewModel::bumpComposerFocus() { ++m_composerFocusRequest; emit composerFocusRequestChanged(); }

void SitesViewModel::setComposerWizard(SiteWizard *wizard)
{
    if (!wizard || wizard == m_composerWizard)
        return;
    // The model takes ownership and deletes the former wizard, so no pointer to that one may be
    // used afterwards. Passing the current wizard again must stop above, or it would be deleted
    // while in use.
    wizard->setParent(this);
    delete m_composerWizard;
    m_composerWizard = wizard;
}

void SitesViewModel::storeNodeVersions(const QList<NodeVersionInfo> &versions)
{
    // The list is set before loading ends, so a view that reacts to the flag already finds the
    // versions.
    setNodeVersions(versions);
    setLoadingNodeVersions(false);
}

// ---------------------------------------------------------------- selection and tabs

void SitesViewModel::select(const KestroSitePtr &site)
{
    // Choosing the same site again keeps its tab and remote selection. A null site passes this
    // test and clears the selection.
    if (m_selectedSite && site && m_selectedSite->id() == site->id())
        return;
    setSelectedSite(site);
}

void SitesViewModel::selectedSiteDidChange()
{
    if (!m_selectedSite)
        return;
    // Each part is tested first, so a window already on General with no remote site gets no
    // needless signals.
    onMain([this] {
        if (m_selectedLinkedSite)
            setSelectedLinkedSite(std::nullopt);
        if (!m_selectedTab || m_selectedTab->kind != SitesViewTab::Kind::General)
            setSelectedTab(SitesViewTab::general());
        listLinkedRemoteSites(false);
    });
}

void SitesViewModel::listLinkedRemoteSites(bool keepEmpty)
{
    // The owner is the context object of one request; replacing it leaves at most one in place,
    // even when the site changes before an answer.
    delete m_linkedListOwner;
    m_linkedListOwner = nullptr;
    if (!m_selectedSite)
        return;
    m_linkedListOwner = new QObject(this);
    m_selectedSite->linkedRemoteSites(m_linkedListOwner, [this, keepEmpty](const QList<AnyLinkedRemoteSite> &answer) {
        // With keepEmpty false, an empty answer to an already empty list is not announced; an
        // empty answer still clears a list that has entries.
        if (!keepEmpty && answer.isEmpty() && m_linkedRemoteSites.isEmpty())
            return;
        setLinkedRemoteSites(answer);
    });
}

void SitesViewModel::selectedTabDidChange()
{
    logLine(QStringLiteral("Selected tab: ") + (m_selectedTab ? m_selectedTab->title() : QStringLiteral("nil")));
    if (m_selectedTab
        && (m_selectedTab->kind == SitesViewTab::Kind::BrennockSite || m_selectedTab->kind == SitesViewTab::Kind::PlumetSite)) {
        const QVariant id = m_selectedTab->id;
        onMain([this, id] { selectLinkedSite(id); });
    } else {
        onMain([this] { clearSelectedLinkedSite(); });
    }
}

// ---------------------------------------------------------------- inspector

void SitesViewModel::openInspector(const KestroSitePtr &site)
{
    // The site the user opens is the last used one (the Logs window and scripts ask).
    if (site && SitesHooks::shared().rememberLastSite)
        SitesHooks::shared().rememberLastSite(site->path());
    // With the panel already open there is nothing to wait for, so the site is switched at once
    // and a delayed opening is called off.
    if (m_inspectorVisible) {
        m_pendingInspectorSite.reset();
        setInspectorOpening(false);
        select(site);
        setInspectorVisible(true);
        return;
    }
    // Identifies this opening for its timer. Counting from 0: opening A takes 1, closing the panel
    // makes it 2 and opening B takes 3, so A's timer, still carrying 1, is refused in
    // completeInspectorOpening.
    const qint64 generation = ++m_inspectorOpeningGeneration;
    m_pendingInspectorSite = site;
    // Set before the panel becomes visible, so code that reacts to that signal already sees the
    // opening state.
    setInspectorOpening(true);
    setInspectorVisible(true);
    QPointer<SitesViewModel> self(this);
    QTimer::singleShot(m_inspectorDelayMs, this, [self, site, generation] {
        if (self)
            self->completeInspectorOpening(site, generation);
    });
}

void SitesViewModel::cancelInspectorOpening()
{
    if (m_inspectorVisible)
        return;
    m_pendingInspectorSite.reset();
    ++m_inspectorOpeningGeneration;
    setInspectorOpening(false);
}

void SitesViewModel::completeInspectorOpening(const KestroSitePtr &site, qint64 generation)
{
    if (!m_inspectorOpening || !m_inspectorVisible || generation != m_inspectorOpeningGeneration)
        return;
    // Compared by id, not by pointer, because a reload may have built new objects for the same
    // sites meanwhile.
    const bool pendingMatches = m_pendingInspectorSite && site && m_pendingInspectorSite->id() == site->id();
    const bool selectedMatches = m_selectedSite && site && m_selectedSite->id() == site->id();
    if (!pendingMatches && !selectedMatches)
        return;
    select(site);
    m_pendingInspectorSite.reset();
    setInspectorOpening(false);
}

// ---------------------------------------------------------------- search and recent sites

QString SitesViewModel::prepareSearchText(const QString &text)
{
    // Case- and diacritic-insensitive folding: decompose, drop the combining
    // marks, then lower-case and trim.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            folded += c;
    // "Café " is decomposed into "Cafe" and an accent mark, loses the mark and ends as "cafe", so
    // either spelling finds the other.
    return folded.toCaseFolded().toLower().trimmed();
}

bool SitesViewModel::siteMatchesSearch(const KestroSitePtr &site) const
{
    if (!site)
        return false;
    const QString query = prepareSearchText(m_searchText);
    // An empty query matches nothing here; filteredSites handles that case before it asks and
    // returns the full list.
    if (query.isEmpty())
        return false;
    const QString home = QDir::homePath();
    const QUrl url(site->url());
    // An address without a scheme, such as "shop.test", parses as a path with no host, so its full
    // text is searched.
    const QString host = url.isValid() && !url.host().isEmpty() ? url.host() : site->url();
    QString target = site->targetPath();
    QString homeless = site->path();
    QString targetHomeless = target;
    if (!home.isEmpty()) {
        // Lets a query such as "~/code" find a folder stored as "/home/me/code".
        homeless.replace(home, QStringLiteral("~"));
        targetHomeless.replace(home, QStringLiteral("~"));
    }
    const QStringList candidates{site->site(), host, site->path(), homeless, target, targetHomeless};
    for (const QString &c : candidates)
        if (prepareSearchText(c).contains(query))
            return true;
    return false;
}

QList<KestroSitePtr> SitesViewModel::filteredSites() const
{
    if (prepareSearchText(m_searchText).isEmpty())
        return m_parkedSites;
    QList<KestroSitePtr> out;
    for (const auto &s : m_parkedSites) {
        // A match in one of its links keeps the site, since the list holds the links under their
        // site.
        bool match = siteMatchesSearch(s);
        for (const auto &l : s->links())
            match = match || siteMatchesSearch(l);
        if (match)
            out << s;
    }
    return out;
}

QList<KestroSitePtr> sitesByRecentActivity(const QList<KestroSitePtr> &sites)
{
    const std::optional<QString> last = SitesHooks::shared().lastSite();
    QList<QPair<KestroSitePtr, qint64>> dated;
    for (const auto &s : sites) {
        const QFileInfo fi(s->path());
        const QDateTime m = fi.exists() ? fi.lastModified() : QDateTime();
        // A folder that is missing gets the lowest possible time and so sorts after dated ones.
        dated.append({s, m.isValid() ? m.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
    }
    // The last used site goes first whatever its time; the others follow, newest first. With A at
    // 100, B at 300, C at 200 and A last used, the order is A, B, C. Equal times keep their order
    // from the input.
    std::stable_sort(dated.begin(), dated.end(), [&](const auto &a, const auto &b) {
        const bool aLast = last && a.first->path() == *last;
        const bool bLast = last && b.first->path() == *last;
        if (aLast != bLast)
            return aLast;
        return a.second > b.second;
    });
    QList<KestroSitePtr> out;
    for (const auto &d : dated)
        out << d.first;
    return out;
}

std::optional<QUrl> buildDashboardAddress(const QList<KestroSitePtr> &sites)
{
    for (const auto &site : sitesByRecentActivity(sites)) {
        QString text = site->url();
        if (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        const QUrl url(text + QStringLiteral("/zenk-studio/dashboard.html"), QUrl::StrictMode);
        // A site whose address lacks a host or a web scheme is passed over and the next most
        // recent one is tried.
        if (url.isValid() && !url.host().isEmpty() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
            return url;
    }
    return std::nullopt;
}

QList<KestroSitePtr> SitesViewModel::recentSites(int limit)
{
    // The cache holds the full order, so calls with different limits share one sort and one look
    // at the folders; a negative limit gives an empty list.
    if (!m_recentSitesCache)
        m_recentSitesCache = sitesByRecentActivity(m_parkedSites);
    return m_recentSitesCache->mid(0, std::max(0, limit));
}

// ---------------------------------------------------------------- loading

void SitesViewModel::loadSites(bool keepCurrentList, bool selectSite, const std::optional<QString> &siteName,
                               const std::optional<QString> &sitePath, std::function<void()> completion)
{
    // Posted before the worker starts, so this state is in place before the scan's result, which
    // is queued to the same object later, is handled.
    onMain([this, keepCurrentList] {
        setIsFocused(true);
        if (!keepCurrentList) {
            setLoading(true);
            setParkedSites({});
            m_recentSitesCache.reset();
        }
        const auto cached = SitesHooks::shared().cachedNodeVersions();
        if (m_isNvmInstalled && !cached.isEmpty()) {
            setNodeVersions(cached);
            setLoadingNodeVersions(false);
        } else if (m_isNvmInstalled) {
            setNodeVersions({});
            setLoadingNodeVersions(true);
        } else {
            setNodeVersions({});
            setLoadingNodeVersions(false);
        }
    });

    QPointer<SitesViewModel> self(this);
    if (m_isNvmInstalled)
        SitesHooks::shared().installedNodeVersions([self](QList<NodeVersionInfo> v) {
            if (self)
                self->storeNodeVersions(v);
        });

    // The worker gets its own copy, since the main thread may replace the shared functions while
    // the scan runs.
    const SitesHooks hooks = SitesHooks::shared();
    QThreadPool::globalInstance()->start([self, hooks, selectSite, siteName, sitePath, completion] {
        KestroSiteLoader loader;
        // Every folder the front controller serves is listed, whether or not a framework
        // is recognised in it: a list that leaves out a served site hides an address that
        // answers. Workspace copies are left out: they belong to their site.
        QList<KestroSitePtr> all = loader.loadSites();
        const QStringList parkedFolders = KestroConfig::load().paths;
        const QSet<QString> workspaces = hooks.workspaceSites();
        QList<KestroSitePtr> sites;
        for (const auto &s : all)
            if (!workspaces.contains(s->site()))
                sites << s;
        // Must happen here, on the thread that built the sites, and before they are handed over.
        adoptOnMainThread(sites);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, sites, selectSite, siteName, sitePath, completion, parkedFolders] {
                if (!self)
                    return;
                // Given the folders read for this load, so a folder parked since the last one is
                // watched too.
                self->m_parkedWatch->watch(parkedFolders, sitepaths::kestroConfigPath() + QStringLiteral("/config.json"));
                self->setParkedSites(sites);
                self->m_recentSitesCache.reset();
                if (selectSite) {
                    KestroSitePtr choice;
                    // A name is preferred to a path. When neither finds a site the first one is
                    // chosen, and an empty list leaves the choice null, which clears the
                    // selection.
                    if (siteName) {
                        for (const auto &s : sites)
                            if (s->site() == *siteName) {
                                choice = s;
                                break;
                            }
                    } else if (sitePath) {
                        for (const auto &s : sites)
                            if (s->path() == *sitePath) {
                                choice = s;
                                break;
                            }
                    }
                    if (!choice && !sites.isEmpty())
                        choice = sites.first();
                    self->setSelectedSite(choice);
                }
                // List and selection are in place before loading ends, and completion, which
                // finishPendingBuild uses to reveal a new site, runs after both.
                self->setLoading(false);
                if (completion)
                    completion();
                QList<KestroSitePtr> everything;
                for (const auto &s : sites) {
                    everything << s;
                    everything << s->links();
                }
                QPointer<SitesViewModel> again(self);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [everything] { SitesHooks::shared().pruneSnapshots(everything); },
                    Qt::QueuedConnection);
                emit self->sitesLoaded();
            },
            Qt::QueuedConnection);
    });
}

void SitesViewModel::changeSelectedSiteInBackground(std::function<void(const KestroSitePtr &)> change,
                                                    std::function<void()> done)
{
    if (!m_selectedSite)
        return;
    // The shared pointer keeps the site alive for the worker, even if the selection changes
    // meanwhile.
    const KestroSitePtr site = m_selectedSite;
    QPointer<SitesViewModel> self(this);
    QThreadPool::globalInstance()->start([self, site, change = std::move(change), done = std::move(done)] {
        if (site->secured() == QLatin1String("X"))
            site->unsecure();
        change(site);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done] {
                if (!self)
                    return;
                // No name or path is given, so the first site of the new list is selected. done
                // runs when the reload has been started, not when it has finished.
                self->loadSites(false, true);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void SitesViewModel::unlinkSelectedSite(std::function<void()> done)
{
    changeSelectedSiteInBackground([](const KestroSitePtr &site) { site->unlink(); }, std::move(done));
}

void SitesViewModel::deleteSelectedSite(std::function<void()> done)
{
    auto moveToTrash = SitesHooks::shared().moveToTrash;
    changeSelectedSiteInBackground(
        [moveToTrash](const KestroSitePtr &site) {
            // Isolation and link are removed before the folder is moved. A failed move is just
            // logged: the reload and done follow either way.
            site->unisolate();
            site->unlink();
            QString path = site->path();
            // The size test keeps a lone "/" whole; "/srv/shop/" becomes "/srv/shop".
            if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (!moveToTrash(path))
                logLine(QStringLiteral("Couldn't move %1 to the trash").arg(path));
        },
        std::move(done));
}

void SitesViewModel::refreshSelectedSite()
{
    if (!m_selectedSite)
        return;
    // Refreshes the selected object, then puts it in the list in place of the entry with its id,
    // looking at the sites first and at their links second. An id found in neither leaves the list
    // untouched.
    m_selectedSite->refresh();
    const QString id = m_selectedSite->id();
    QList<KestroSitePtr> sites = m_parkedSites;
    for (int i = 0; i < sites.size(); ++i) {
        if (sites.at(i)->id() == id) {
            sites[i] = m_selectedSite;
            setParkedSites(sites);
            return;
        }
    }
    for (int i = 0; i < sites.size(); ++i) {
        QList<KestroSitePtr> links = sites.at(i)->links();
        for (int j = 0; j < links.size(); ++j) {
            if (links.at(j)->id() == id) {
                links[j] = m_selectedSite;
                sites.at(i)->setLinks(links);
                setParkedSites(sites);
                return;
            }
        }
    }
}

void SitesViewModel::loadDriver(const KestroSitePtr &site)
{
    onMain([this] { setLoadingDriver(true); });
    QPointer<SitesViewModel> self(this);
    QThreadPool::globalInstance()->start([self, site] {
        const QString driver = site->loadDriver();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, driver] {
                if (!self)
                    return;
                self->setSelectedSiteDriver(driver);
                self->setLoadingDriver(false);
            },
            Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------- linked remote sites

void SitesViewModel::selectedLinkedSiteIdDidChange()
{
    // The type is tested first because toString would also turn an id of another type into text.
    // The sentinel opens the sheet and selects nothing; selectedLinkedSiteDidChange then clears
    // the id, so the same entry can be chosen again.
    if (m_selectedLinkedSiteId && m_selectedLinkedSiteId->typeId() == QMetaType::QString
        && m_selectedLinkedSiteId->toString() == linkSiteSentinel()) {
        setShowLinkSiteSheet(true);
        setSelectedLinkedSite(std::nullopt);
        return;
    }
    if (!m_selectedLinkedSiteId) {
        setSelectedLinkedSite(std::nullopt);
        return;
    }
    std::optional<AnyLinkedRemoteSite> found;
    for (const auto &l : m_linkedRemoteSites)
        if (l.getId() == *m_selectedLinkedSiteId) {
            found = l;
            break;
        }
    setSelectedLinkedSite(found);
}

void SitesViewModel::selectLinkedSite(const QVariant &id)
{
    std::optional<AnyLinkedRemoteSite> found;
    for (const auto &l : m_linkedRemoteSites)
        if (l.getId() == id) {
            found = l;
            break;
        }
    setSelectedLinkedSite(found);
}

void SitesViewModel::clearSelectedLinkedSite()
{
    // Without the test, each change to a plain tab would start another round of clearing.
    if (m_selectedLinkedSite)
        setSelectedLinkedSite(std::nullopt);
}

void SitesViewModel::selectedLinkedSiteDidChange()
{
    // Every change starts a new load; an older load that answers late (its site or its
    // error) must not replace what the newer selection shows.
    const quint64 generation = ++m_linkedLoadGeneration;
    delete m_linkedLoadOwner;
    m_linkedLoadOwner = nullptr;
    if (m_selectedLinkedSite) {
        const AnyLinkedRemoteSite linked = *m_selectedLinkedSite;
        m_linkedLoadOwner = new QObject(this);
        setRemoteErrorText(QString());
        linked.loadRemoteSite(m_linkedLoadOwner, [this, generation](const auto &result) {
            if (m_linkedLoadGeneration != generation)
                return;
            if (result) {
                setSelectedRemoteSite(*result);
            } else {
                setSelectedRemoteSite(nullptr);
                setSelectedLinkedSiteId(std::nullopt);
                setRemoteErrorText(result.error().displayText());
            }
        });
        return;
    }
    // Clearing the id leads back here through selectedLinkedSiteIdDidChange. The tests end that
    // circle: on the second pass both values are already empty and nothing is set.
    onMain([this] {
        if (m_selectedRemoteSite)
            setSelectedRemoteSite(nullptr);
        if (m_selectedLinkedSiteId)
            setSelectedLinkedSiteId(std::nullopt);
    });
}

void SitesViewModel::setRemoteError(const RemoteSiteError &error)
{
    setRemoteErrorText(error.displayText());
}

void SitesViewModel::clearLinkedSiteSelection()
{
    listLinkedRemoteSites(true);
    setSelectedLinkedSite(std::nullopt);
    setSelectedTab(SitesViewTab::general());
}

// ---------------------------------------------------------------- composer and pending builds

void SitesViewModel::showSiteWizard(const std::optional<QString> &starterKit, const std::optional<QString> &name)
{
    setNavigationPath({});
    // A busy wizard keeps its form, and the given starter kit is ignored. reset comes before
    // applyStarterKit because it clears the kit and name.
    if (starterKit && !m_composerWizard->isBusy()) {
        m_composerWizard->reset();
        m_composerWizard->applyStarterKit(*starterKit, name.value_or(QString()));
    }
    if (m_composerPresented) {
        bumpComposerFocus();
    } else {
        setComposerPresented(true);
        // A composer that is just appearing gets its focus request on a later turn, when its view
        // has had the chance to exist.
        onMain([this] { bumpComposerFocus(); });
    }
    SitesHooks::shared().trackEvent(QStringLiteral("show_site_wizard"));
}

void SitesViewModel::toggleComposer()
{
    const bool engaged = m_composerWizard->isBusy() || m_composerWizard->isFinished() || m_composerWizard->hasError();
    // Hides the composer just when it is shown, the navigation path is empty and the wizard is
    // idle; otherwise it is brought forward, so a running build or an error is not lost from view.
    if (!m_composerPresented || !m_navigationPath.isEmpty() || engaged) {
        showSiteWizard();
        return;
    }
    setComposerPresented(false);
}

void SitesViewModel::dismissComposer()
{
    // Throws the form away, where hideComposer keeps it for the next time.
    m_composerWizard->reset();
    setComposerPresented(false);
}

void SitesViewModel::hideComposer()
{
    setComposerPresented(false);
}

bool SitesViewModel::isSiteNameTaken(const QString &name) const
{
    if (siteExists(name))
        return true;
    // A site being built is not in the list yet, so its name has to be checked apart.
    return m_pendingBuild && m_pendingBuild->host == name;
}

void SitesViewModel::startCreateProjectBuild(SiteWizard *wizard)
{
    startPendingBuild(wizard, [](SiteWizard *w) { w->createProject(); });
}

void SitesViewModel::startLinkProjectBuild(SiteWizard *wizard)
{
    startPendingBuild(wizard, [](SiteWizard *w) { w->linkExistingProject(); });
}

void SitesViewModel::startPendingBuild(SiteWizard *wizard, const std::function<void(SiteWizard *)> &action)
{
    if (!wizard || wizard->isBusy())
        return;
    // The action must set isBusy before it returns; a wizard that is still idle has refused, and
    // no pending build is recorded.
    action(wizard);
    if (!wizard->isBusy())
        return;
    setPendingBuild(PendingBuild{wizard, wizard->expectedHost()});
    QObject::disconnect(m_pendingBuildObserver);
    // Connected once isBusy is already true, so the first false marks the end of the work. The
    // direct connection runs inside the wizard's own call, and finishing is queued so that flags
    // it sets after isBusy are read too.
    m_pendingBuildObserver = connect(
        wizard, &SiteWizard::isBusyChanged, this,
        [this](bool busy) {
            if (busy || !m_pendingBuildObserver)
                return;
            QObject::disconnect(m_pendingBuildObserver);
            m_pendingBuildObserver = {};
            onMain([this] { finishPendingBuild(); });
        },
        Qt::DirectConnection);
}

void SitesViewModel::finishPendingBuild()
{
    QObject::disconnect(m_pendingBuildObserver);
    m_pendingBuildObserver = {};
    if (!m_pendingBuild)
        return;
    // Copied because setPendingBuild clears the member while the host is still needed.
    const PendingBuild build = *m_pendingBuild;
    const bool success = build.wizard && build.wizard->isFinished() && !build.wizard->hasError();
    if (!success) {
        setPendingBuild(std::nullopt);
        notifyNewSiteResult(build.host, false, false);
        return;
    }
    QPointer<SitesViewModel> self(this);
    const QString host = build.host;
    // The pending build stays set until revealNewSite, which runs after the new list is in place,
    // so the name counts as taken during the reload.
    loadSites(true, false, std::nullopt, std::nullopt, [self, host] {
        if (self)
            self->revealNewSite(host);
    });
    notifyNewSiteResult(host, true, build.wizard->builtWithPrompt());
}

void SitesViewModel::revealNewSite(const QString &host)
{
    setPendingBuild(std::nullopt);
    setHighlightedSiteName(host);
    QPointer<SitesViewModel> self(this);
    QTimer::singleShot(m_highlightMs, this, [self, host] {
        // A newer highlight for another host has its own timer and must outlast this one.
        if (self && self->m_highlightedSiteName == host)
            self->setHighlightedSiteName(std::nullopt);
    });
}

void SitesViewModel::notifyNewSiteResult(const QString &host, bool success, bool builtWithPrompt)
{
    auto &hooks = SitesHooks::shared();
    if (hooks.applicationIsActive())
        return;
    // A host "shop" gives "shop.test is ready"; an empty host gives "Your app is ready".
    const QString subject = host.isEmpty() ? QStringLiteral("Your app") : host + QStringLiteral(".test");
    NewSiteNotice notice;
    notice.identifier = QStringLiteral("site.created.") + host;
    notice.createdSite = host;
    if (success) {
        notice.title = subject + QStringLiteral(" is ready");
        notice.body = builtWithPrompt
                          ? QStringLiteral("Your agent is building it in the background — open the studio to watch.")
                          : QStringLiteral("Your new Torvane app is ready.");
    } else {
        notice.title = QStringLiteral("Couldn't create ") + subject;
        notice.body = QStringLiteral("Something went wrong while running the installer.");
    }
    hooks.postNotification(notice);
}

} // namespace zenk
