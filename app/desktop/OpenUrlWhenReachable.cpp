#include "desktop/OpenUrlWhenReachable.h"

#include "desktop/Desktop.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace zenk {

namespace {

struct ReachabilityWait {
    QString url;
    std::function<void(const QString&)> opener;
    QNetworkAccessManager network;
    QDeadlineTimer deadline{6000};
};

void openNow(const std::shared_ptr<ReachabilityWait>& wait)
{
    if (wait->opener) {
        wait->opener(wait->url);
        return;
    }
    const QUrl parsed(wait->url, QUrl::StrictMode);
    if (parsed.isValid())
        Desktop::shared().openUrl(parsed);
}

void attempt(const std::shared_ptr<ReachabilityWait>& wait)
{
    QNetworkRequest request{QUrl(wait->url)};
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(1000);
    QNetworkReply* reply = wait->network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [wait, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if ((status >= 200 && status < 400) || wait->deadline.hasExpired()) {
            openNow(wait);
            // The wait (and its network manager) goes after this reply is gone.
            QTimer::singleShot(0, [wait] {});
            return;
        }
        QTimer::singleShot(250, [wait] { attempt(wait); });
    });
}

} // namespace

void openURLWhenReachable(const QString& url, std::function<void(const QString&)> opener)
{
    // Text that is no web address opens nothing and is never asked for.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        return;
    auto wait = std::make_shared<ReachabilityWait>();
    wait->url = url;
    wait->opener = std::move(opener);
    attempt(wait);
}

} // namespace zenk
