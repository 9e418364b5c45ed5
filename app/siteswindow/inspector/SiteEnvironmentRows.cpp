/*
 * Feeds the environment rows from a site and a view model and applies the user's choices. The
 * getters read live state from both, so one changed() signal, fired by either source, makes a view
 * read everything again. The three change methods wrap one site call in a lambda and hand it to
 * run(), which marks the object busy, executes the lambda on the thread pool and finishes on the
 * application object's thread. A view can follow busy for progress and operationFinished() for the
 * end.
 */
#include "siteswindow/inspector/SiteEnvironmentRows.h"

#include "runtimes/PhpVersion.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/InspectorServices.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

namespace zenk {

SiteEnvironmentRows::SiteEnvironmentRows(KestroSitePtr site, SitesViewModel *viewModel, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_viewModel(viewModel)
    , m_installedPhp([] {
        QStringList versions;
        for (const auto *v : installedPhpVersions())
            versions << v->version();
        return versions;
    })
{
    for (auto signal : {&KestroSite::phpVersionChanged, &KestroSite::securedChanged, &KestroSite::urlChanged})
        connect(m_site.get(), signal, this, &SiteEnvironmentRows::changed);
    // The view model may be null, in which case the Node rows stay hidden and empty. The pointer
    // is raw, so a non-null one must outlive this object.
    if (m_viewModel) {
        connect(m_viewModel, &SitesViewModel::nodeVersionsChanged, this, &SiteEnvironmentRows::changed);
        connect(m_viewModel, &SitesViewModel::loadingNodeVersionsChanged, this, &SiteEnvironmentRows::changed);
        connect(m_viewModel, &SitesViewModel::isNvmInstalledChanged, this, &SiteEnvironmentRows::changed);
    }
}

QStringList SiteEnvironmentRows::phpOptions() const
{
    // The source runs at each read and nothing is cached here, so every changed() that makes a
    // view read the options lists the versions again.
    return m_installedPhp();
}

bool SiteEnvironmentRows::showNode() const
{
    return m_viewModel && m_viewModel->isNvmInstalled();
}

bool SiteEnvironmentRows::loadingNodeVersions() const
{
    return m_viewModel && m_viewModel->loadingNodeVersions();
}

namespace {

// Numbers compare as numbers part by part ("22.x" above "9.x"); other parts as text.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (int i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // value(i) gives an empty string past the end. That is not a number, so "22" against
        // "22.1" falls to the text compare, where "" is below "1" and the longer version ranks
        // higher.
        const QString x = pa.value(i);
        const QString y = pb.value(i);
        bool xNumber = false;
        bool yNumber = false;
        const qlonglong xv = x.toLongLong(&xNumber);
        const qlonglong yv = y.toLongLong(&yNumber);
        if (xNumber && yNumber) {
            if (xv != yv)
                return xv < yv ? -1 : 1;
            continue;
        }
        if (const int c = x.compare(y); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace

QList<NodeVersionInfo> SiteEnvironmentRows::sortedNodeVersions(const QList<NodeVersionInfo> &versions)
{
    QList<NodeVersionInfo> sorted = versions;
    std::stable_sort(sorted.begin(), sorted.end(), [](const NodeVersionInfo &a, const NodeVersionInfo &b) {
        // "Greater than zero" puts the highest first: "9.x", "22.x" becomes "22.x", "9.x". Equal
        // versions keep their incoming order because the sort is stable.
        return compareVersions(a.version, b.version) > 0;
    });
    return sorted;
}

QStringList SiteEnvironmentRows::nodeOptions() const
{
    QStringList ids;
    if (m_viewModel)
        for (const auto &v : sortedNodeVersions(m_viewModel->nodeVersions()))
            ids << v.id;
    return ids;
}

void SiteEnvironmentRows::run(std::function<void(const KestroSite &)> operation, std::function<void()> after)
{
    m_busy = true;
    emit changed();
    // The lambdas own a copy of the site pointer, while self is a guarded pointer that is tested
    // only in the queued call.
    const KestroSitePtr site = m_site;
    QPointer<SiteEnvironmentRows> self(this);
    QThreadPool::globalInstance()->start([self, site, operation, after] {
        operation(*site);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, site, after] {
                // The site object is re-read even when the view went away meanwhile.
                site->refresh();
                if (!self)
                    return;
                // The selection may have moved during the operation, so the ids are compared and
                // another selected site is left alone.
                if (self->m_viewModel && self->m_viewModel->selectedSite()
                    && self->m_viewModel->selectedSite()->id() == site->id())
                    self->m_viewModel->refreshSelectedSite();
                // Busy is cleared before changed() so that a view reading it in response already
                // sees false.
                self->m_busy = false;
                emit self->changed();
                if (after)
                    after();
                emit self->operationFinished();
            },
            Qt::QueuedConnection);
    });
}

void SiteEnvironmentRows::choosePhpVersion(const QString &version)
{
    run([version](const KestroSite &site) { site.isolate(version); }, {});
}

void SiteEnvironmentRows::chooseNodeVersion(const QString &major)
{
    run([major](const KestroSite &site) { site.isolateNode(major); }, {});
}

void SiteEnvironmentRows::setHttpsEnabled(bool enabled)
{
    run([enabled](const KestroSite &site) { enabled ? site.secure() : site.unsecure(); },
        [enabled] {
            // This runs after the operation and the re-read, not at the click. run() passes no
            // result on, so the event is tracked whatever the outcome.
            InspectorServices::shared().track(QStringLiteral("site_toolbar_click"),
                                              {{QStringLiteral("button"),
                                                enabled ? QStringLiteral("Secure") : QStringLiteral("Unsecure")}});
        });
}

} // namespace zenk
