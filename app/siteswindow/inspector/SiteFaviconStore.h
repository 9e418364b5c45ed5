#pragma once

#include "sites/KestroSite.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace zenk {

// The icon link a page declares: among its first 65,536 characters the link tags whose
// rel contains "icon" and whose href is not empty, the first that is not an
// "apple-touch-icon" (else the first), resolved against the page URL.
std::optional<QString> faviconURL(const QString &html, const QUrl &pageUrl);
// "/favicon.ico" and "/favicon.svg" on the host of the URL.
QStringList faviconCandidates(const QUrl &url);

// Finds and keeps a local site's favicon for the life of the process: the page's own
// icon link first, then the usual locations. Every request carries the product's user
// agent and internal header and gives up after 2 s. Main thread.
class SiteFaviconStore : public QObject
{
    Q_OBJECT
public:
    static SiteFaviconStore &shared();
    explicit SiteFaviconStore(QObject *parent = nullptr);

    using ImageDone = std::function<void(std::optional<QImage>)>;
    void favicon(const KestroSite &site, ImageDone done);
    void candidateURLs(const KestroSite &site, std::function<void(QStringList)> done);
    void pageIconURL(const QUrl &url, std::function<void(std::optional<QString>)> done);
    void fetchImage(const QUrl &url, ImageDone done);
    void setTimeout(int ms) { m_timeoutMs = ms; }

private:
    void tryCandidates(const QString &key, QStringList candidates, ImageDone done);
    void get(const QUrl &url, std::function<void(bool ok, QByteArray body, QUrl finalUrl)> done);

    QNetworkAccessManager *m_network;
    QHash<QString, QImage> m_imageCache;
    QHash<QString, QStringList> m_candidateCache;
    int m_timeoutMs = 2000;
};

} // namespace zenk
