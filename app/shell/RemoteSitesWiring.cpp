/*
 * Connects two kinds of remote site to the sites window. For each kind it registers a QML view, a
 * factory that makes the tab's model, and a function that binds that model to a site and returns
 * false when either has the wrong type. The tabs' page previews come through one capture hook,
 * which answers from the snapshot service's cache, reports a recent failure as no image, or asks
 * the service for a preview.
 */
#include "shell/RemoteSitesWiring.h"

#include "integrations/brennock/Brennock.h"
#include "integrations/plumet/Plumet.h"
#include "integrations/qml/PlumetSiteTabsModel.h"
#include "integrations/qml/RemoteSitesGeneralTabModel.h"
#include "integrations/qml/RemoteTabHooks.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/browser/SitesWindowSlots.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"

#include <QCryptographicHash>

namespace zenk {

namespace {

// A remote page's preview: kept with the local sites' previews under a key of its own
// kind, so the pruning of local previews leaves it to the age limit.
void captureRemotePreview(const QUrl &url, std::function<void(std::optional<QImage>)> done)
{
    SitePreviewSnapshotService &service = SitePreviewSnapshotService::shared();
    // The renderer version is part of the hashed text, so a new version gives each page a new key
    // and images from the old renderer are no longer found. With version 3 the text starts
    // "remote-preview-v3|" and goes on with the page's address.
    const QString text = QStringLiteral("remote-preview-v") + QString::number(SitePreviewSnapshotService::rendererVersion)
                         + QLatin1Char('|') + url.toString();
    SitePreviewRequest request;
    request.kind = QStringLiteral("remote");
    request.key = QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    request.url = url.toString();
    if (const auto image = service.cachedImage(request.key)) {
        // A stale image is still given at once. The refresh runs without `done`, so its result can
        // only show on a later request.
        if (service.needsRefresh(request.key))
            service.refreshInBackground(request);
        done(image);
        return;
    }
    // After a failure the page is not captured again until the retry interval has passed; until
    // then the answer is no image.
    if (const auto record = service.readMetadata(request.key); record && record->failedAt
        && referenceSeconds(QDateTime::currentDateTimeUtc()) - *record->failedAt
               < SitePreviewSnapshotService::failedPreviewRetryInterval) {
        done(std::nullopt);
        return;
    }
    service.preview(request, false, std::move(done));
}

} // namespace

void registerRemoteSiteViews()
{
    RemoteTabHooks::shared().capturePreview = &captureRemotePreview;
    SitesWindowSlots::registerRemoteSiteView(
        QStringLiteral("brennock"),
        {QUrl(QStringLiteral("qrc:/Zenk/Integrations/RemoteSitesGeneralTabView.qml")),
         []() -> QObject * { return new RemoteSitesGeneralTabModel; },
         [](QObject *model, const std::shared_ptr<RemoteSite> &site) {
             auto *tab = qobject_cast<RemoteSitesGeneralTabModel *>(model);
             auto brennock = std::dynamic_pointer_cast<BrennockSite>(site);
             // Both casts are checked before setSite, so a mismatched pair leaves the model
             // unchanged.
             if (!tab || !brennock)
                 return false;
             tab->setSite(brennock, &Brennock::shared(), &SitesViewModel::shared());
             return true;
         }});
    SitesWindowSlots::registerRemoteSiteView(
        QStringLiteral("plumet"),
        {QUrl(QStringLiteral("qrc:/Zenk/Integrations/PlumetSitesGeneralTabView.qml")),
         []() -> QObject * { return new PlumetSiteTabsModel; },
         [](QObject *model, const std::shared_ptr<RemoteSite> &site) {
             auto *tab = qobject_cast<PlumetSiteTabsModel *>(model);
             auto plumet = std::dynamic_pointer_cast<PlumetSite>(site);
             if (!tab || !plumet)
                 return false;
             tab->setSite(plumet, &Plumet::shared(), &SitesViewModel::shared());
             return true;
         }});
}

} // namespace zenk
