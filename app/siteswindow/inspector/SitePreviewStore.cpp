// The persistent side of site previews: request keys, the record beside each picture,
// the freshness rules and pruning of the cache folder.
#include "siteswindow/inspector/SitePreviewSnapshotService.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"
#include "sites/KestroConfig.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QThreadPool>
#include <QTimeZone>
#include <QUrlQuery>

namespace zenk {

namespace {

// Decides how previews are named, which are fresh and which files go. localRequest() turns a site
// into a key that names both <key>.jpg and <key>.json, and the cache, freshness and pruning code
// works by that key. loadPreview() tries the picture, then the failure record, then a capture.
// Record times are seconds from 2001 and the present comes from now(), so a replaced clock moves
// the freshness and retry rules with it. prune() does its file work on the thread pool with values
// copied beforehand.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

} // namespace

double referenceSeconds(const QDateTime &time)
{
    // Midnight of 2 January 2001 UTC gives 86400.0; times before the reference are negative, and
    // milliseconds survive as the fraction.
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    return referenceDate().addMSecs(qint64(seconds * 1000.0));
}

QJsonObject SitePreviewMetadata::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("rendererVersion"), rendererVersion);
    // Unset times and addresses are left out rather than written as null or 0, so fromJson() reads
    // them back as unset.
    if (capturedAt)
        o.insert(QStringLiteral("capturedAt"), *capturedAt);
    if (failedAt)
        o.insert(QStringLiteral("failedAt"), *failedAt);
    o.insert(QStringLiteral("failureCount"), failureCount);
    if (finalURL)
        o.insert(QStringLiteral("finalURL"), *finalURL);
    o.insert(QStringLiteral("pixelWidth"), pixelWidth);
    o.insert(QStringLiteral("pixelHeight"), pixelHeight);
    return o;
}

std::optional<SitePreviewMetadata> SitePreviewMetadata::fromJson(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto isInteger = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // JSON numbers are doubles in Qt: 4 and 4.0 pass, 4.5 does not. A missing key yields an
        // undefined value, which is not a double and so fails too.
        return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
    };
    if (!o.value(QStringLiteral("kind")).isString() || !isInteger("rendererVersion") || !isInteger("failureCount")
        || !isInteger("pixelWidth") || !isInteger("pixelHeight"))
        return std::nullopt;
    SitePreviewMetadata m;
    m.kind = o.value(QStringLiteral("kind")).toString();
    m.rendererVersion = o.value(QStringLiteral("rendererVersion")).toInt();
    m.failureCount = o.value(QStringLiteral("failureCount")).toInt();
    m.pixelWidth = o.value(QStringLiteral("pixelWidth")).toInt();
    m.pixelHeight = o.value(QStringLiteral("pixelHeight")).toInt();
    if (o.value(QStringLiteral("capturedAt")).isDouble())
        m.capturedAt = o.value(QStringLiteral("capturedAt")).toDouble();
    if (o.value(QStringLiteral("failedAt")).isDouble())
        m.failedAt = o.value(QStringLiteral("failedAt")).toDouble();
    if (o.value(QStringLiteral("finalURL")).isString())
        m.finalURL = o.value(QStringLiteral("finalURL")).toString();
    return m;
}

QString SitePreviewSnapshotService::cacheDirectory() const
{
    const QString folder = m_cacheFolder.isEmpty() ? Paths::baseDir() + QStringLiteral("/SitePreviews") : m_cacheFolder;
    QDir().mkpath(folder);
    return folder;
}

SitePreviewRequest SitePreviewSnapshotService::localRequest(const KestroSite &site) const
{
    // A change of version, address or path gives a new key, so an older picture is simply not
    // found again and prune() removes it as unowned. The SHA-256 in hex is 64 characters that suit
    // a file name.
    const QString text = QStringLiteral("desktop-preview-v") + QString::number(rendererVersion) + QLatin1Char('|')
                         + site.url() + QLatin1Char('|') + site.path();
    SitePreviewRequest r;
    r.kind = QStringLiteral("local");
    r.key = QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    r.url = previewURL(site.url());
    return r;
}

QString SitePreviewSnapshotService::previewURL(const QString &s)
{
    // Plain appending, for text that does not parse strictly or has no scheme: blog.test gives
    // blog.test?zenk=preview.
    const QString fallback = s + QStringLiteral("?zenk=preview");
    QUrl url(s, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return fallback;
    QUrlQuery query(url);
    // Replaces the item rather than repeating it: a query of zenk=old&a=1 becomes
    // a=1&zenk=preview.
    query.removeAllQueryItems(QStringLiteral("zenk"));
    query.addQueryItem(QStringLiteral("zenk"), QStringLiteral("preview"));
    url.setQuery(query);
    if (!url.isValid())
        return fallback;
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QImage> SitePreviewSnapshotService::cachedImage(const QString &key)
{
    // Age plays no part here; needsRefresh() judges that. A miss is not remembered, so a picture
    // saved later is found by the next call.
    if (const auto it = m_cache.constFind(key); it != m_cache.constEnd())
        return *it;
    QImage image;
    if (!image.load(cacheDirectory() + QLatin1Char('/') + key + QStringLiteral(".jpg"), "JPG"))
        return std::nullopt;
    m_cache.insert(key, image);
    return image;
}

std::optional<SitePreviewMetadata> SitePreviewSnapshotService::readMetadata(const QString &key) const
{
    QFile file(cacheDirectory() + QLatin1Char('/') + key + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return SitePreviewMetadata::fromJson(file.readAll());
}

bool SitePreviewSnapshotService::needsRefresh(const QString &key) const
{
    const auto m = readMetadata(key);
    if (!m || m->rendererVersion != rendererVersion || !m->capturedAt)
        return true;
    // Exactly 86400 s old is still fresh; 86401 s is not.
    return referenceSeconds(now()) - *m->capturedAt > successfulPreviewTTL;
}

void SitePreviewSnapshotService::writeMetadata(const SitePreviewMetadata &metadata, const QString &key) const
{
    // A record that cannot be written leaves the previous one: the cache fails silently.
    (void)saveToFile(cacheDirectory() + QLatin1Char('/') + key + QStringLiteral(".json"),
                     QJsonDocument(metadata.toJson()).toJson(QJsonDocument::Compact));
}

void SitePreviewSnapshotService::recordFailure(const SitePreviewRequest &request) const
{
    // The time, size and final address of the last good capture are carried over, because its
    // picture may still be in place and needsRefresh() judges it by capturedAt. Two earlier
    // failures make this the third.
    const auto existing = readMetadata(request.key);
    SitePreviewMetadata m;
    m.kind = existing ? existing->kind : request.kind;
    m.rendererVersion = rendererVersion;
    m.capturedAt = existing ? existing->capturedAt : std::nullopt;
    m.failedAt = referenceSeconds(now());
    m.failureCount = existing ? existing->failureCount + 1 : 1;
    m.finalURL = existing ? existing->finalURL : std::nullopt;
    m.pixelWidth = existing ? existing->pixelWidth : 0;
    m.pixelHeight = existing ? existing->pixelHeight : 0;
    writeMetadata(m, request.key);
}

void SitePreviewSnapshotService::loadPreview(const KestroSite &site, std::function<void(std::optional<QImage>)> done)
{
    const SitePreviewRequest request = localRequest(site);
    if (const auto image = cachedImage(request.key)) {
        // A stale picture is handed out now and replaced by the refresh for later calls; done does
        // not hear of the new one.
        if (needsRefresh(request.key))
            refreshInBackground(request);
        done(image);
        return;
    }
    // Holds off for 1800 s: 1799 s after the failure nothing is tried, at 1800 s a capture is
    // asked for. Without this, a page that cannot load would be tried again at each call.
    if (const auto m = readMetadata(request.key); m && m->failedAt
        && referenceSeconds(now()) - *m->failedAt < failedPreviewRetryInterval) {
        done(std::nullopt);
        return;
    }
    preview(request, false, std::move(done));
}

QString SitePreviewSnapshotService::failureReason(const QString &key) const
{
    if (const QString reason = m_failureReasons.value(key); !reason.isEmpty())
        return reason;
    // Failed in an earlier run: the record says when, not why.
    if (const auto m = readMetadata(key); m && m->failedAt
        && referenceSeconds(now()) - *m->failedAt < failedPreviewRetryInterval)
        return QStringLiteral("the last capture failed; another is tried %1 minutes after it")
            .arg(int(failedPreviewRetryInterval / 60));
    return {};
}

void SitePreviewSnapshotService::prune(const QList<KestroSitePtr> &keeping, std::function<void()> finished) const
{
    // Keys are computed before the work leaves this thread: the task below captures only copies,
    // so it does not touch the service or the sites.
    QSet<QString> keep;
    for (const auto &site : keeping)
        if (site)
            keep.insert(localRequest(*site).key);
    const QDateTime cutoff = now().addSecs(-qint64(maximumCacheAge));
    const QString folder = cacheDirectory();
    QThreadPool::globalInstance()->start([keep, cutoff, folder, finished] {
        QDir dir(folder);
        if (!dir.exists()) {
            if (finished)
                finished();
            return;
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            // A dot at position 0 does not count: abc.jpg and abc.json share the stem abc, while
            // .jpg keeps its whole name and matches no key.
            const QString stem = dot > 0 ? name.left(dot) : name;
            const QDateTime modified = entry.lastModified().toUTC();
            const bool old = !modified.isValid() || modified < cutoff;
            std::optional<SitePreviewMetadata> metadata;
            QFile json(dir.filePath(stem + QStringLiteral(".json")));
            if (json.open(QIODevice::ReadOnly))
                metadata = SitePreviewMetadata::fromJson(json.readAll());
            bool remove = false;
            // For the url kind age alone decides, whether or not a site owns it. Other entries go
            // at once when no kept site has their key, however new they are, and so does a file
            // without a readable record.
            if (metadata && metadata->kind == QLatin1String("url"))
                remove = old;
            else if (keep.contains(stem))
                remove = old;
            else
                remove = true;
            if (!remove)
                continue;
            // isDir() follows links, so a link to a folder is told apart and only the link is
            // removed, not what it points to.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
        if (finished)
            finished();
    });
}

void SitePreviewSnapshotService::pruneAfterLoad(const QList<KestroSitePtr> &sites, std::function<void()> finished) const
{
    if (sites.isEmpty()) {
        // An empty list is also what a load that could not read the configuration
        // publishes; only a readable configuration makes "no sites" believable.
        QFile config(Paths::kestroConfigPath() + QStringLiteral("config.json"));
        const bool readable = config.open(QIODevice::ReadOnly) && KestroConfig::fromJson(config.readAll()).has_value();
        if (!readable) {
            // A caller waiting on finished is answered on this path too, here before the call
            // returns.
            if (finished)
                finished();
            return;
        }
    }
    prune(sites, std::move(finished));
}

SitePreviewStore &SitePreviewStore::shared()
{
    static SitePreviewStore store;
    return store;
}

std::optional<QImage> SitePreviewStore::cachedPreview(const KestroSite &site) const
{
    // Looks in the cache only: no capture starts and no age is checked, so the picture may be
    // stale.
    auto &service = SitePreviewSnapshotService::shared();
    return service.cachedImage(service.localRequest(site).key);
}

} // namespace zenk
