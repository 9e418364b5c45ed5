#include "shell/Updater.h"

#include "core/UserDefaults.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QUuid>

namespace zenk {

Updater::Updater(QString version, QString build, QObject* parent)
    : QObject(parent), m_version(std::move(version)), m_build(std::move(build))
{
}

QString Updater::deviceId()
{
    const QString key = QStringLiteral("device_id");
    if (const auto stored = UserDefaults::stringValue(key); stored && !stored->isEmpty())
        return *stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    UserDefaults::setValue(key, created);
    return created;
}

QList<FeedParameter> Updater::feedParameters() const
{
    const QString device = deviceId();
    return {{QStringLiteral("device_id"), device, QStringLiteral("UUID"), device},
            {QStringLiteral("version"), m_version, QStringLiteral("Version"), m_version},
            {QStringLiteral("build"), m_build, QStringLiteral("Build"), m_build}};
}

std::optional<QUrl> Updater::feedUrl()
{
    QString text = qEnvironmentVariable("ZENK_UPDATE_FEED_URL");
    if (text.isEmpty())
        text = UserDefaults::stringValue(QStringLiteral("update_feed_url")).value_or(QString());
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (url.scheme() == QLatin1String("https"))
        return url;
    if (url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback())
        return url;
    return std::nullopt;
}

int Updater::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong l = i < left.size() ? left.at(i).toLongLong() : 0;
        const qlonglong r = i < right.size() ? right.at(i).toLongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

Updater::Result Updater::evaluateFeed(const QByteArray& body, const QString& currentVersion)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue version = document.object().value(QStringLiteral("version"));
    if (!document.isObject() || !version.isString() || version.toString().isEmpty())
        return {Result::Kind::failed, {}, {}, QStringLiteral("the update feed has no version")};
    Result result;
    result.version = version.toString();
    result.url = document.object().value(QStringLiteral("url")).toString();
    result.kind = compareVersions(result.version, currentVersion) > 0 ? Result::Kind::updateAvailable
                                                                       : Result::Kind::upToDate;
    return result;
}

void Updater::checkForUpdates(std::function<void(const Result&)> done)
{
    const auto finish = [this, done](const Result& result) {
        if (done)
            done(result);
        emit checkFinished(result);
    };
    const auto url = feedUrl();
    if (!url) {
        finish({Result::Kind::notConfigured, {}, {},
                QStringLiteral("no update feed is configured (update_feed_url, HTTPS)")});
        return;
    }
    QUrl request = *url;
    QUrlQuery query(request);
    for (const FeedParameter& parameter : feedParameters())
        query.addQueryItem(parameter.key, parameter.value);
    request.setQuery(query);
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest networkRequest(request);
    networkRequest.setTransferTimeout(15000);
    QNetworkReply* reply = m_network->get(networkRequest);
    connect(reply, &QNetworkReply::finished, this, [this, reply, finish] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finish({Result::Kind::failed, {}, {}, reply->errorString()});
            return;
        }
        finish(evaluateFeed(reply->readAll(), m_version));
    });
}

bool Updater::automaticallyChecksForUpdates()
{
    return UserDefaults::boolValue(QStringLiteral("automatically_checks_for_updates"), true);
}

void Updater::setAutomaticallyChecksForUpdates(bool enabled)
{
    UserDefaults::setValue(QStringLiteral("automatically_checks_for_updates"), enabled);
}

} // namespace zenk
