/*
 * Decides which picture stands for a site and keeps that choice current as cache hits, captures,
 * driver lookups and time limits come in. Views read picture() and its companions again on
 * changed(). appear(), an invalidation notice and a change of the site's identity all lead to
 * runTask(), whose rising m_task number lets late callbacks see that they have been overtaken.
 * When the driver fallback shows, lookUpDriver() asks for the driver on a pool thread and posts
 * the answer back. HeroSitePreview creates and drops one such model as its card comes and goes.
 */
#include "siteswindow/inspector/SitePreviewViewModel.h"

#include "platform/AppEvents.h"
#include "sites/Kestro.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace zenk {

SitePreviewViewModel::SitePreviewViewModel(KestroSitePtr site, bool capturePreviews, bool detectDriverFallback,
                                           bool allowsManualRefresh, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_capturePreviews(capturePreviews)
    , m_detectDriverFallback(detectDriverFallback)
    , m_allowsManualRefresh(allowsManualRefresh)
{
    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString &name, const QVariantMap &info) {
        if (name != QLatin1String("SitePreviewInvalidated"))
            return;
        const QVariant site = info.value(QStringLiteral("site"));
        if (site.typeId() != QMetaType::QString || site.toString() != m_site->site())
            return;
        m_image.reset();
        m_loading = true;
        emit changed();
        runTask();
    });
    // A new identity (name, URL or path) loads again.
    for (auto signal : {&KestroSite::siteChanged, &KestroSite::urlChanged, &KestroSite::pathChanged})
        connect(m_site.get(), signal, this, &SitePreviewViewModel::runTask);
}

QString SitePreviewViewModel::picture() const
{
    // The order is the rule: an image wins over a running load, so a recapture keeps the held
    // picture in view, and a fallback shows only when neither applies.
    if (m_image)
        return QStringLiteral("image");
    if (m_loading)
        return QStringLiteral("placeholder");
    return m_detectDriverFallback ? QStringLiteral("driver") : QStringLiteral("static");
}

QString SitePreviewViewModel::imageSource() const
{
    if (!m_image)
        return {};
    // The revision gives a new picture a new URL, because a QML Image does not reload while its
    // source string stays equal. With key abc and revision 3 this ends in abc?r=3.
    return QStringLiteral("image://sitepreview/") + m_imageKey + QStringLiteral("?r=") + QString::number(m_revision);
}

void SitePreviewViewModel::setHovering(bool value)
{
    if (m_hovering == value)
        return;
    m_hovering = value;
    emit changed();
}

void SitePreviewViewModel::appear()
{
    auto &service = SitePreviewSnapshotService::shared();
    m_imageKey = service.localRequest(*m_site).key;
    if (!m_site->addressProblem())
        m_image = SitePreviewStore::shared().cachedPreview(*m_site);
    ++m_revision;
    emit changed();
    runTask();
    // runTask() returns before a driver lookup when the site has an address problem, so this check
    // starts it in that case. If a lookup has already begun, m_driverLookupStarted makes the call
    // do nothing.
    if (picture() == QLatin1String("driver"))
        lookUpDriver();
}

void SitePreviewViewModel::runTask()
{
    // Raising the number retires whatever is still pending: if task 1 is waiting and the site's
    // URL changes, m_task becomes 2, and both the callback and the deadline of task 1 fail their
    // comparison and change nothing.
    const quint64 task = ++m_task;
    auto &service = SitePreviewSnapshotService::shared();
    const auto request = service.localRequest(*m_site);
    m_imageKey = request.key;
    m_failure.clear();
    if (const auto image = service.cachedImage(request.key)) {
        m_image = image;
        ++m_revision;
    }
    if (m_site->addressProblem()) {
        // No address, no page: no capture, no picture kept from an address it had before.
        m_image.reset();
        m_loading = false;
        emit changed();
        emit loadFinished();
        return;
    }
    if (!m_capturePreviews) {
        m_loading = false;
        emit changed();
        if (picture() == QLatin1String("driver"))
            lookUpDriver();
        emit loadFinished();
        return;
    }
    // A held or cached image stays visible with no spinner and no deadline; the capture is still
    // requested below, and its result replaces the image.
    m_loading = !m_image;
    emit changed();
    if (m_loading)
        QTimer::singleShot(m_timeLimitMs, this, [this, task] { deadlinePassed(task); });
    QPointer<SitePreviewViewModel> self(this);
    const QString key = request.key;
    service.loadPreview(*m_site, [self, task, key](std::optional<QImage> image) {
        if (!self || self->m_task != task)
            return; // a newer task or a gone view: nothing changes
        if (image) {
            self->m_image = image;
            ++self->m_revision;
            self->finishLoading({});
        } else {
            self->finishLoading(SitePreviewSnapshotService::shared().failureReason(key));
        }
        emit self->loadFinished();
    });
}

void SitePreviewViewModel::deadlinePassed(quint64 task)
{
    // The capture may still come (it waits its turn behind other sites'): it then
    // replaces the fallback, but the spinner stops here.
    if (task != m_task || !m_loading)
        return;
    // Adding 999 rounds up to whole seconds: 30000 gives 30, 1500 gives 2, and 200 gives 1 rather
    // than 0. m_task is left alone, so a late capture still passes its check.
    finishLoading(QStringLiteral("the capture did not finish within %1 s").arg((m_timeLimitMs + 999) / 1000));
}

void SitePreviewViewModel::finishLoading(const QString &failure)
{
    // Loading must be off before picture() is asked, since without an image it answers
    // "placeholder" while a load runs.
    m_loading = false;
    m_failure = failure;
    emit changed();
    if (picture() == QLatin1String("driver"))
        lookUpDriver();
}

QString SitePreviewViewModel::reason() const
{
    if (m_image || m_loading)
        return {};
    if (const std::optional<QString> problem = m_site->addressProblem())
        return *problem;
    if (m_failure.isEmpty())
        return {};
    return QStringLiteral("No preview: ") + m_failure;
}

void SitePreviewViewModel::regenerate()
{
    // No task is started here: this only shows the spinner, and the handler connected in the
    // constructor calls runTask() when the notice for this name arrives.
    m_image.reset();
    m_loading = true;
    emit changed();
    // The site's own key first: a site outside the loaded list (a workspace, say) is
    // refreshed as well; the named invalidation then tells every view of the name.
    SitePreviewSnapshotService::shared().invalidate(*m_site);
    SitePreviewSnapshotService::shared().invalidateSiteNamed(m_site->site());
}

QString SitePreviewViewModel::captionForDriver(const QString &driver)
{
    QString caption = driver;
    caption.remove(QStringLiteral("KestroDriver"));
    return caption;
}

QString SitePreviewViewModel::driverIcon() const
{
    const DriverIcon icon = Kestro::driverIcon(m_driver);
    return icon.asset.isEmpty() ? icon.systemSymbol : icon.asset;
}

QString SitePreviewViewModel::driverCaption() const
{
    return m_driver.isEmpty() ? QString() : captionForDriver(m_driver);
}

QString SitePreviewViewModel::caption() const
{
    const QString p = picture();
    if (p == QLatin1String("static") && m_site->addressProblem())
        return {};
    if (p == QLatin1String("static"))
        return QStringLiteral("Torvane");
    if (p == QLatin1String("driver"))
        return driverCaption();
    return {};
}

void SitePreviewViewModel::lookUpDriver()
{
    if (m_driverLookupStarted || !m_driverLoading)
        return;
    m_driverLookupStarted = true;
    // The lookup runs the site tool; a tool that does not answer leaves the thumbnail
    // without a driver rather than a spinner that never stops.
    QTimer::singleShot(m_timeLimitMs, this, [this] {
        if (!m_driverLoading)
            return;
        m_driverLoading = false;
        emit changed();
    });
    // The worker holds its own pointer to the site, so loadDriver() does not depend on this model
    // staying alive. self is tested only inside the call queued to the application object, on the
    // main thread, because a QPointer cannot be checked reliably from another thread.
    const KestroSitePtr site = m_site;
    QPointer<SitePreviewViewModel> self(this);
    QThreadPool::globalInstance()->start([self, site] {
        const QString driver = site->loadDriver();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, driver] {
                if (!self)
                    return;
                // An answer after the time limit still names the driver.
                self->m_driver = driver;
                self->m_driverLoading = false;
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

HeroSitePreview::HeroSitePreview(KestroSitePtr site, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
{
}

void HeroSitePreview::setVisible(bool visible)
{
    if (visible == isVisible())
        return;
    if (visible) {
        m_preview = new SitePreviewViewModel(m_site, true, false, false, this);
        m_preview->appear();
    } else {
        // Deletion waits for the event loop, so views can let go of the model on changed() first.
        // Callbacks that arrive after the deletion find a null QPointer.
        m_preview->deleteLater();
        m_preview = nullptr;
    }
    emit changed();
}

} // namespace zenk
