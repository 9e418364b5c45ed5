/*
 * Looks up a site's icon over HTTP through a chain of callbacks. favicon() answers from the image
 * cache or asks candidateURLs() for an ordered list, which comes from the page's own link tag and
 * the fixed locations, then tryCandidates() fetches them one by one until one decodes as an image.
 * Both caches are keyed by the site's URL string, so a changed URL starts a new lookup. A cached
 * answer calls back before the method returns, a network answer later, so callers must cope with
 * both.
 */
#include "siteswindow/inspector/SiteFaviconStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

namespace zenk {

namespace {

std::optional<QString> attribute(const QString &tag, const QString &name)
{
    // The value may be in double quotes, single quotes or bare, each with its own capture group:
    // rel='icon' fills group 2.
    const QRegularExpression re(QStringLiteral("\\b") + name
                                    + QStringLiteral("\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(tag);
    if (!m.hasMatch())
        return std::nullopt;
    for (int i = 1; i <= 3; ++i)
        if (m.capturedStart(i) >= 0)
            return m.captured(i);
    return std::nullopt;
}

} // namespace

std::optional<QString> faviconURL(const QString &html, const QUrl &pageUrl)
{
    const QString head = html.left(65536);
    static const QRegularExpression linkTag(QStringLiteral("<link\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    QStringList icons;
    QStringList touchIcons;
    for (auto it = linkTag.globalMatch(head); it.hasNext();) {
        const QString tag = it.next().captured(0);
        const QString rel = attribute(tag, QStringLiteral("rel")).value_or(QString()).toLower();
        const QString href = attribute(tag, QStringLiteral("href")).value_or(QString()).trimmed();
        if (!rel.contains(QLatin1String("icon")) || href.isEmpty())
            continue;
        (rel.contains(QLatin1String("apple-touch-icon")) ? touchIcons : icons) << href;
    }
    // value(0) yields an empty string when there are no touch icons either, which the next test
    // turns into "none".
    const QString chosen = !icons.isEmpty() ? icons.first() : touchIcons.value(0);
    if (chosen.isEmpty())
        return std::nullopt;
    // A relative link follows the page's folder: "icon.png" on a page at "/blog/" becomes
    // "/blog/icon.png" on the same host.
    const QUrl resolved = pageUrl.resolved(QUrl(chosen));
    if (!resolved.isValid() || resolved.scheme().isEmpty())
        return chosen;
    return resolved.toString(QUrl::FullyEncoded);
}

QStringList faviconCandidates(const QUrl &url)
{
    QStringList list;
    for (const char *path : {"/favicon.ico", "/favicon.svg"}) {
        // The leading slash replaces the whole path of the page, so "/blog/post" still gives
        // "/favicon.ico".
        const QUrl resolved = url.resolved(QUrl(QString::fromLatin1(path)));
        if (resolved.isValid() && !resolved.scheme().isEmpty())
            list << resolved.toString(QUrl::FullyEncoded);
    }
    return list;
}

SiteFaviconStore &SiteFaviconStore::shared()
{
    // Held by pointer and not deleted, so its network manager is not torn down during static
    // destruction, after the application object has gone.
    static SiteFaviconStore *store = new SiteFaviconStore();
    return *store;
}

SiteFaviconStore::SiteFaviconStore(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

void SiteFaviconStore::get(const QUrl &url, std::function<void(bool, QByteArray, QUrl)> done)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    request.setRawHeader("User-Agent", "ZenkApplications");
    request.setRawHeader("X-Zenk-Internal", "1");
    // Redirects are followed except from https to http, so the reply's URL can differ from the
    // requested one. It is passed on as finalUrl.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        // An HTTP error status still has a body worth reading; only transport errors end here.
        const auto error = reply->error();
        // Qt numbers network and proxy errors below ContentAccessDenied and HTTP status errors
        // from there up. A 404 therefore counts as answered, while a timeout does not.
        const bool transport = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
        // Errors above that limit can also occur without an HTTP exchange, such as an unknown
        // protocol. Requiring a status code rules those out.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (transport || !answered) {
            done(false, {}, {});
            return;
        }
        done(true, reply->readAll(), reply->url());
    });
}

void SiteFaviconStore::pageIconURL(const QUrl &url, std::function<void(std::optional<QString>)> done)
{
    get(url, [url, done](bool ok, QByteArray body, QUrl finalUrl) {
        if (!ok) {
            done(std::nullopt);
            return;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoding happens in this conversion to QString, so hasError() means something only
        // after it. A page that is not valid UTF-8 yields no icon link.
        const QString text = decoder(body);
        if (decoder.hasError()) {
            done(std::nullopt);
            return;
        }
        // Links are relative to the page that was finally served, so after a redirect the final
        // URL is the base.
        const QUrl base = finalUrl.isValid() && !finalUrl.isEmpty() ? finalUrl : url;
        const auto href = faviconURL(text, base);
        if (!href) {
            done(std::nullopt);
            return;
        }
        // faviconURL() can return the raw href when it could not make it absolute. This second
        // step leaves an absolute URL as it is and turns an unusable one into "none".
        const QUrl resolved = base.resolved(QUrl(*href));
        if (!resolved.isValid() || resolved.scheme().isEmpty())
            done(std::nullopt);
        else
            done(resolved.toString(QUrl::FullyEncoded));
    });
}

void SiteFaviconStore::fetchImage(const QUrl &url, ImageDone done)
{
    get(url, [done](bool ok, QByteArray body, QUrl) {
        if (!ok) {
            done(std::nullopt);
            return;
        }
        QImage image;
        // get() also delivers the bodies of HTTP error pages, and an HTML page sent in place of an
        // icon is rejected here because it does not decode.
        if (!image.loadFromData(body) || image.isNull())
            done(std::nullopt);
        else
            done(image);
    });
}

void SiteFaviconStore::candidateURLs(const KestroSite &site, std::function<void(QStringList)> done)
{
    const QString key = site.url();
    if (const auto it = m_candidateCache.constFind(key); it != m_candidateCache.constEnd()) {
        done(*it);
        return;
    }
    const QUrl url(key, QUrl::StrictMode);
    // A site without a full URL has no candidates. This result is not cached.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        done({});
        return;
    }
    pageIconURL(url, [this, key, url, done](std::optional<QString> icon) {
        QStringList list;
        if (icon)
            list << *icon;
        for (const QString &candidate : faviconCandidates(url))
            if (!list.contains(candidate))
                list << candidate;
        m_candidateCache.insert(key, list);
        done(list);
    });
}

void SiteFaviconStore::favicon(const KestroSite &site, ImageDone done)
{
    const QString key = site.url();
    if (const auto it = m_imageCache.constFind(key); it != m_imageCache.constEnd()) {
        done(*it);
        return;
    }
    candidateURLs(site, [this, key, done](QStringList candidates) { tryCandidates(key, candidates, done); });
}

void SiteFaviconStore::tryCandidates(const QString &key, QStringList candidates, ImageDone done)
{
    if (candidates.isEmpty()) {
        done(std::nullopt);
        return;
    }
    const QString next = candidates.takeFirst();
    fetchImage(QUrl(next), [this, key, candidates, done](std::optional<QImage> image) {
        if (image) {
            // Only a found image is cached. After a failure the next favicon() call tries the
            // cached candidates again.
            m_imageCache.insert(key, *image);
            done(image);
            return;
        }
        tryCandidates(key, candidates, done);
    });
}

} // namespace zenk
