// The capture side of site previews: one queued capture at a time through the renderer,
// the blank-picture test and invalidation.
#include "siteswindow/inspector/SitePreviewSnapshotService.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "platform/SaveFile.h"
#include "sites/KestroConfig.h"
#include "sites/KestroFolder.h"
#include "sites/KestroSiteLoader.h"
#include "sites/SiteConfiguration.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <cstdio>

namespace zenk {

// Captures pages as pictures, one after another through a single renderer. preview() answers from
// the cache or queues a Capture, and startNext() runs the front one: load, settle, snapshot, retry
// while blank, store, then a reset to about:blank before the waiters are answered. A capture that
// begins ends in finishCapture(), whose last step starts the next. m_running marks the one that
// holds the renderer, and m_inFlight lets later requests for the same key join it. Invalidation
// only marks a capture as cancelled; the settle, blank-retry and finishing steps test that mark.
struct SitePreviewSnapshotService::Capture
{
    SitePreviewRequest request;
    std::vector<std::function<void(std::optional<QImage>)>> waiters;
    bool cancelled = false;
    // True once the load has ended, failed or timed out, so that whichever of these reports first
    // decides and later reports are dropped.
    bool navigationDone = false;
    QElapsedTimer sinceSettle;
    QMetaObject::Connection navigation;
    QPointer<QTimer> navigationTimer;
};

namespace {

void logLine(const QString &line)
{
    std::fprintf(stdout, "[Previews] %s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

} // namespace

SitePreviewSnapshotService &SitePreviewSnapshotService::shared()
{
    static SitePreviewSnapshotService *service = new SitePreviewSnapshotService();
    return *service;
}

SitePreviewSnapshotService::SitePreviewSnapshotService(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

SitePreviewSnapshotService::~SitePreviewSnapshotService() = default;

void SitePreviewSnapshotService::setRenderer(SitePreviewRenderer *renderer)
{
    // Not owned: the QPointer turns null when the renderer is destroyed, so steps that resume
    // after a wait test it again.
    m_renderer = renderer;
}

void SitePreviewSnapshotService::preview(const SitePreviewRequest &request, bool forceRefresh,
                                         std::function<void(std::optional<QImage>)> done)
{
    if (!forceRefresh)
        if (const auto image = cachedImage(request.key)) {
            done(image);
            return;
        }
    // A request for a key already queued or running joins that capture, even with forceRefresh, so
    // one page load answers them all.
    if (const auto it = m_inFlight.constFind(request.key); it != m_inFlight.constEnd()) {
        (*it)->waiters.push_back(std::move(done));
        return;
    }
    auto capture = std::make_shared<Capture>();
    capture->request = request;
    capture->waiters.push_back(std::move(done));
    m_inFlight.insert(request.key, capture);
    m_queue.push_back(capture);
    startNext();
}

void SitePreviewSnapshotService::refreshInBackground(const SitePreviewRequest &request)
{
    if (m_inFlight.contains(request.key))
        return;
    // Forced, because a cached picture would otherwise be returned at once and nothing would be
    // captured.
    preview(request, true, [](std::optional<QImage>) {});
}

void SitePreviewSnapshotService::startNext()
{
    if (m_running || m_queue.empty())
        return;
    auto capture = m_queue.front();
    m_queue.pop_front();
    // Taken before the deferred work below, so a preview() call in between only queues and cannot
    // start a second capture.
    m_running = capture;
    if (capture->cancelled) {
        // Invalidated before its turn: nothing was tried, so nothing is recorded.
        QTimer::singleShot(0, this, [this, capture] {
            m_running.reset();
            for (auto &waiter : capture->waiters)
                waiter(std::nullopt);
            startNext();
        });
        return;
    }
    QTimer::singleShot(0, this, [this, capture] { beginCapture(capture); });
}

void SitePreviewSnapshotService::beginCapture(const std::shared_ptr<Capture> &capture)
{
    if (!m_renderer) {
        logLine(QStringLiteral("No web renderer is set up: the preview of ") + capture->request.url
                + QStringLiteral(" is not captured"));
        // Kept in memory only, without recordFailure(): loadPreview() can then try again as soon
        // as a renderer is set, instead of holding off for 30 minutes.
        m_failureReasons.insert(capture->request.key, QStringLiteral("no page renderer is available"));
        finishCapture(capture, std::nullopt);
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    capture->navigationTimer = timer;
    connect(timer, &QTimer::timeout, this, [this, capture] {
        // Rounds up to whole seconds: 12000 ms gives 12999 / 1000 = 12, and 500 ms gives 1 rather
        // than 0.
        afterNavigation(capture, false, QStringLiteral("the page did not load within %1 s").arg((m_timing.navigationTimeout + 999) / 1000));
    });
    capture->navigation = connect(m_renderer, &SitePreviewRenderer::navigationFinished, this,
                                  [this, capture](bool ok) { afterNavigation(capture, ok, QStringLiteral("the page did not load")); });
    // Signal and timer are ready before the load, so a renderer that reports at once is heard and
    // a load that never reports still ends.
    timer->start(m_timing.navigationTimeout);
    loadPreviewPage(capture);
}

void SitePreviewSnapshotService::loadPreviewPage(const std::shared_ptr<Capture> &capture)
{
    const QUrl url(capture->request.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return; // the navigation wait runs out
    // Plain http pages are fetched here so that their HTML can be altered before rendering; other
    // schemes go straight to the renderer.
    if (url.scheme() != QLatin1String("http")) {
        m_renderer->loadUrl(url);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setRawHeader("User-Agent", "ZenkApplications");
    request.setRawHeader("X-Zenk-Internal", "1");
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, capture, reply, url] {
        reply->deleteLater();
        // The reply may come after the navigation wait ran out, when the renderer may already be
        // serving another capture.
        if (capture->navigationDone || m_running != capture || !m_renderer)
            return;
        const QByteArray data = reply->readAll();
        std::optional<QString> text;
        if (!data.isEmpty()) {
            QString charset;
            const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            for (const QString &part : contentType.split(QLatin1Char(';'))) {
                const QString p = part.trimmed();
                if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
                    charset = p.mid(8).remove(QLatin1Char('"')).trimmed();
            }
            const auto decode = [&](QStringDecoder decoder) -> std::optional<QString> {
                if (!decoder.isValid())
                    return std::nullopt;
                // The conversion to QString is what runs the decoder, so hasError() has a meaning
                // only after it.
                QString result = decoder(data);
                if (decoder.hasError())
                    return std::nullopt;
                return result;
            };
            if (!charset.isEmpty())
                text = decode(QStringDecoder(charset.toLatin1().constData()));
            if (!text)
                text = decode(QStringDecoder(QStringDecoder::Utf8));
        }
        if (text) {
            // In a page's meta tag this Content-Security-Policy directive makes the engine fetch
            // http subresources over https, which would leave a site served only over http without
            // its styles and images.
            text->remove(QStringLiteral("upgrade-insecure-requests"));
            m_renderer->loadHtml(*text, url);
        } else {
            m_renderer->loadUrl(url);
        }
    });
}

void SitePreviewSnapshotService::fail(const std::shared_ptr<Capture> &capture, const QString &reason)
{
    recordFailure(capture->request);
    if (!capture->cancelled)
        m_failureReasons.insert(capture->request.key, reason);
    finishCapture(capture, std::nullopt);
}

void SitePreviewSnapshotService::afterNavigation(const std::shared_ptr<Capture> &capture, bool ok, const QString &failure)
{
    if (capture->navigationDone)
        return;
    capture->navigationDone = true;
    // The reset to about:blank emits the same signal, so this capture must stop listening before
    // it.
    disconnect(capture->navigation);
    if (capture->navigationTimer)
        capture->navigationTimer->deleteLater();
    if (!ok) {
        fail(capture, failure);
        return;
    }
    QTimer::singleShot(m_timing.settle, this, [this, capture] {
        if (capture->cancelled) {
            fail(capture, {});
            return;
        }
        capture->sinceSettle.start();
        takeSnapshot(capture);
    });
}

void SitePreviewSnapshotService::takeSnapshot(const std::shared_ptr<Capture> &capture)
{
    if (!m_renderer) {
        fail(capture, QStringLiteral("the page renderer stopped"));
        return;
    }
    m_renderer->snapshot([this, capture](std::optional<QImage> image) {
        if (!image || image->isNull()) {
            fail(capture, QStringLiteral("no picture of the page could be taken"));
            return;
        }
        if (isBlank(*image)) {
            // A page that draws itself by script can be blank at first. With the defaults, a blank
            // picture at 5900 ms still leads to another attempt at about 6650 ms, and a blank one
            // then is final.
            if (capture->sinceSettle.elapsed() < m_timing.blankRetryWindow) {
                QTimer::singleShot(m_timing.blankRetryDelay, this, [this, capture] {
                    if (capture->cancelled) {
                        fail(capture, {});
                        return;
                    }
                    takeSnapshot(capture);
                });
                return;
            }
            fail(capture, QStringLiteral("the page stayed blank"));
            return;
        }
        storeSnapshot(capture->request, *image, m_renderer ? m_renderer->currentUrl() : QUrl());
        finishCapture(capture, *image);
    });
}

void SitePreviewSnapshotService::storeSnapshot(const SitePreviewRequest &request, const QImage &image,
                                               const QUrl &finalUrl)
{
    m_failureReasons.remove(request.key);
    m_cache.insert(request.key, image);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 82))
        return;
    (void)saveToFile(cacheDirectory() + QLatin1Char('/') + request.key + QStringLiteral(".jpg"), jpeg);
    // A fresh record without failedAt and with no failures, which ends the holding-off that an
    // earlier failure caused in loadPreview().
    SitePreviewMetadata m;
    m.kind = request.kind;
    m.rendererVersion = rendererVersion;
    m.capturedAt = referenceSeconds(now());
    m.failureCount = 0;
    if (finalUrl.isValid() && !finalUrl.isEmpty())
        m.finalURL = finalUrl.toString(QUrl::FullyEncoded);
    m.pixelWidth = image.width();
    m.pixelHeight = image.height();
    writeMetadata(m, request.key);
}

void SitePreviewSnapshotService::finishCapture(const std::shared_ptr<Capture> &capture, std::optional<QImage> image)
{
    const QString key = capture->request.key;
    // The renderer is emptied while the capture still has its in-flight entry, so requests that
    // arrive meanwhile join its waiters.
    resetRenderer([this, capture, image, key] {
        // After an invalidation the key may belong to a newer capture, whose entry must stay.
        if (m_inFlight.value(key) == capture)
            m_inFlight.remove(key);
        // Released before the signal and the waiters, because either may call preview(), which can
        // then start the next capture at once.
        m_running.reset();
        emit captureFinished(key, image.has_value());
        const auto waiters = std::move(capture->waiters);
        for (const auto &waiter : waiters)
            waiter(capture->cancelled ? std::nullopt : image);
        startNext();
    });
}

void SitePreviewSnapshotService::resetRenderer(std::function<void()> done)
{
    if (!m_renderer) {
        QTimer::singleShot(0, this, std::move(done));
        return;
    }
    // The signal and the timeout both call complete; the shared flag lets the first one through,
    // so done runs once.
    auto finished = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto complete = [finished, connection, done] {
        if (*finished)
            return;
        *finished = true;
        QObject::disconnect(*connection);
        done();
    };
    *connection = connect(m_renderer, &SitePreviewRenderer::navigationFinished, this, [complete](bool) { complete(); });
    QTimer::singleShot(m_timing.resetTimeout, this, complete);
    m_renderer->loadUrl(QUrl(QStringLiteral("about:blank")));
}

void SitePreviewSnapshotService::invalidate(const KestroSite &site)
{
    const QString key = localRequest(site).key;
    if (const auto capture = m_inFlight.value(key))
        capture->cancelled = true;
    // With the entry gone, a new request for the key queues a capture of its own instead of
    // joining the cancelled one.
    m_inFlight.remove(key);
    m_cache.remove(key);
    m_failureReasons.remove(key);
    const QString folder = cacheDirectory() + QLatin1Char('/');
    QFile::remove(folder + key + QStringLiteral(".jpg"));
    QFile::remove(folder + key + QStringLiteral(".json"));
}

void SitePreviewSnapshotService::invalidateSiteNamed(const QString &name)
{
    KestroSiteLoader loader;
    QList<KestroSitePtr> listed;
    for (const auto &site : loader.loadSites()) {
        listed << site;
        listed << site->links();
    }
    bool matched = false;
    for (const auto &site : listed)
        if (site && site->site() == name) {
            invalidate(*site);
            matched = true;
        }
    // A site the loader does not list can still have files on disk; a placeholder with the usual
    // address and path yields their key.
    if (!matched)
        invalidate(*placeholderSite(name));
    AppEvents::shared().notify(QStringLiteral("SitePreviewInvalidated"), {{QStringLiteral("site"), name}});
}

// Builds the site from its name alone: with the tld test, blog becomes blog.test over http, or
// over https when the name is among the secured ones, and its path is blog in the sites folder. A
// site with another path has another preview key.
KestroSitePtr SitePreviewSnapshotService::placeholderSite(const QString &name) const
{
    const QString path = Paths::ensureSitesDirectory() + QLatin1Char('/') + name;
    const KestroConfig config = KestroConfig::load();
    const bool secured = securedSiteNames(config.tld).contains(name);
    KestroSite::Fields f;
    f.configuration = std::make_shared<SiteConfiguration>(path, false);
    f.site = name;
    f.secured = secured ? QStringLiteral("X") : QString();
    f.url = (secured ? QStringLiteral("https://") : QStringLiteral("http://")) + name + QLatin1Char('.') + config.tld;
    f.path = path;
    return std::make_shared<KestroSite>(f);
}

bool SitePreviewSnapshotService::isBlank(const QImage &image)
{
    if (image.isNull())
        return false;
    const QImage small = image.scaled(320, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Drawn over white: a transparent pixel shows the white behind it.
    const auto onWhite = [](QRgb p) {
        // Premultiplied channels only need the white share added: a clear pixel gives 0 + 255 =
        // 255, and black at alpha 128 gives 0 + 127 = 127.
        const int inverse = 255 - qAlpha(p);
        return std::array<int, 3>{qRed(p) + inverse, qGreen(p) + inverse, qBlue(p) + inverse};
    };
    const auto reference = onWhite(small.pixel(0, 0));
    for (int y = 0; y < small.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        for (int x = 0; x < small.width(); ++x) {
            const auto c = onWhite(line[x]);
            // Against a first pixel of 250, a value of 246 still counts as the same and 245 does
            // not.
            for (int i = 0; i < 3; ++i)
                if (std::abs(c[i] - reference[i]) > 4)
                    return false;
        }
    }
    return true;
}

} // namespace zenk
