#pragma once

#include "sites/KestroSite.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zenk {

// The name of one site's preview: its kind, its cache key and the page to load.
struct SitePreviewRequest
{
    QString kind = QStringLiteral("local");
    QString key;
    QString url;
    bool operator==(const SitePreviewRequest &) const = default;
};

// The JSON record kept beside a preview picture (<key>.json).
struct SitePreviewMetadata
{
    QString kind;
    int rendererVersion = 0;
    std::optional<double> capturedAt; // seconds since 2001-01-01 00:00:00 UTC
    std::optional<double> failedAt;
    int failureCount = 0;
    std::optional<QString> finalURL;
    int pixelWidth = 0;
    int pixelHeight = 0;

    QJsonObject toJson() const;
    // None for content that is not a JSON object or lacks a required key.
    static std::optional<SitePreviewMetadata> fromJson(const QByteArray &bytes);
    bool operator==(const SitePreviewMetadata &) const = default;
};

// Seconds since the reference date 2001-01-01 00:00:00 UTC, the epoch of preview records.
double referenceSeconds(const QDateTime &time);
QDateTime fromReferenceSeconds(double seconds);

// What renders a page for a capture. The web implementation drives a headless web
// engine page; tests drive a fake. One page at a time: the service never overlaps calls.
class SitePreviewRenderer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SitePreviewRenderer() override = default;
    // Starts a navigation; navigationFinished reports its end (true) or failure (false).
    virtual void loadUrl(const QUrl &url) = 0;
    virtual void loadHtml(const QString &html, const QUrl &baseUrl) = 0;
    // The picture of what the page shows now, or none when it cannot be taken.
    virtual void snapshot(std::function<void(std::optional<QImage>)> done) = 0;
    virtual QUrl currentUrl() const = 0;
signals:
    void navigationFinished(bool ok);
};

// Captures local sites' home pages into pictures, one at a time in request order, and
// keeps them in {base}/SitePreviews as <key>.jpg with a <key>.json record. Main thread.
class SitePreviewSnapshotService : public QObject
{
    Q_OBJECT
public:
    static constexpr int rendererVersion = 4;
    static constexpr double successfulPreviewTTL = 86400;
    static constexpr double failedPreviewRetryInterval = 1800;
    static constexpr double maximumCacheAge = 2592000;
    static constexpr int captureWidth = 1280;
    static constexpr int captureHeight = 720;

    // Waits of a capture, in milliseconds.
    struct Timing
    {
        int navigationTimeout = 12000;
        int settle = 450;
        int blankRetryWindow = 6000;
        int blankRetryDelay = 750;
        int resetTimeout = 2000;
    };

    static SitePreviewSnapshotService &shared();
    explicit SitePreviewSnapshotService(QObject *parent = nullptr);
    ~SitePreviewSnapshotService() override;

    // The renderer captures go to; without one a capture records a failure naming it.
    void setRenderer(SitePreviewRenderer *renderer);
    SitePreviewRenderer *renderer() const { return m_renderer; }
    void setTiming(const Timing &timing) { m_timing = timing; }
    // The clock the records read (tests move it).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // The folder of the cache (default {base}/SitePreviews); created on every request.
    void setCacheDirectory(const QString &folder) { m_cacheFolder = folder; }
    QString cacheDirectory() const;

    // --- store ---
    SitePreviewRequest localRequest(const KestroSite &site) const;
    static QString previewURL(const QString &url);
    std::optional<QImage> cachedImage(const QString &key);
    bool needsRefresh(const QString &key) const;
    std::optional<SitePreviewMetadata> readMetadata(const QString &key) const;
    void writeMetadata(const SitePreviewMetadata &metadata, const QString &key) const;
    void recordFailure(const SitePreviewRequest &request) const;
    // The view loading rule: a cached image (refreshed in the background when stale),
    // nothing while a recent failure holds, else a capture.
    void loadPreview(const KestroSite &site, std::function<void(std::optional<QImage>)> done);
    // Removes entries older than 30 days and every local entry no given site owns. Works
    // on the thread pool; `finished` (optional) runs there when it is done.
    void prune(const QList<KestroSitePtr> &keeping, std::function<void()> finished = {}) const;
    // What the sites model calls after each load: an empty list prunes only when the
    // local-site configuration could be read, so a failed load never empties the cache.
    void pruneAfterLoad(const QList<KestroSitePtr> &sites, std::function<void()> finished = {}) const;

    // --- captures ---
    void preview(const SitePreviewRequest &request, bool forceRefresh,
                 std::function<void(std::optional<QImage>)> done);
    void refreshInBackground(const SitePreviewRequest &request);
    void invalidate(const KestroSite &site);
    void invalidateSiteNamed(const QString &name);
    KestroSitePtr placeholderSite(const QString &name) const;
    bool isInFlight(const QString &key) const { return m_inFlight.contains(key); }
    // Why the latest capture for `key` gave no picture ("the page did not load", ...), or
    // why none is tried now; empty when nothing failed.
    QString failureReason(const QString &key) const;

    // Whether the picture is one flat colour (every pixel of a 320 x 180 reduction on
    // white within 4 of the first in red, green and blue).
    static bool isBlank(const QImage &image);

signals:
    // A capture ended (the image or none); tests and the views listen.
    void captureFinished(const QString &key, bool success);

private:
    struct Capture;
    void startNext();
    void beginCapture(const std::shared_ptr<Capture> &capture);
    void loadPreviewPage(const std::shared_ptr<Capture> &capture);
    void afterNavigation(const std::shared_ptr<Capture> &capture, bool ok, const QString &failure);
    // Records the failure (with its reason unless the capture was cancelled) and ends it.
    void fail(const std::shared_ptr<Capture> &capture, const QString &reason);
    void takeSnapshot(const std::shared_ptr<Capture> &capture);
    void finishCapture(const std::shared_ptr<Capture> &capture, std::optional<QImage> image);
    void storeSnapshot(const SitePreviewRequest &request, const QImage &image, const QUrl &finalUrl);
    void resetRenderer(std::function<void()> done);
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }

    QPointer<SitePreviewRenderer> m_renderer;
    Timing m_timing;
    std::function<QDateTime()> m_clock;
    QString m_cacheFolder;
    QHash<QString, QImage> m_cache;
    QHash<QString, QString> m_failureReasons;
    QHash<QString, std::shared_ptr<Capture>> m_inFlight;
    std::deque<std::shared_ptr<Capture>> m_queue;
    std::shared_ptr<Capture> m_running;
    QNetworkAccessManager *m_network = nullptr;
};

// The stateless reader the views use for a picture they can show at once.
class SitePreviewStore
{
public:
    static SitePreviewStore &shared();
    std::optional<QImage> cachedPreview(const KestroSite &site) const;
};

} // namespace zenk
