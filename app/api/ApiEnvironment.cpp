#include "api/ApiEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace zenk {

QString ApiEnvironment::mailLogPath() const
{
    const QString path = baseDir() + QStringLiteral("/Log/mail/");
    QDir().mkpath(path);
    return path;
}

QJsonObject ApiEnvironment::insightsReport(const QList<QPair<QString, QString>>&, const QString&, bool, const QString&,
                                           CaptureFlags, qint64)
{
    // Without the insights pipeline nothing has been analysed: an empty report with
    // the pipeline's default thresholds.
    return QJsonObject{
        {QStringLiteral("analyzed"), 0},
        {QStringLiteral("with_issues"), 0},
        {QStringLiteral("open"), 0},
        {QStringLiteral("requests"), QJsonArray()},
        {QStringLiteral("issues"), QJsonArray()},
        {QStringLiteral("notice"), QJsonValue()},
        {QStringLiteral("text"), QString()},
        {QStringLiteral("thresholds"), QJsonObject{{QStringLiteral("n_plus_one_min_repeats"), 3},
                                                   {QStringLiteral("duplicate_min_repeats"), 3},
                                                   {QStringLiteral("slow_query_ms"), 100.0},
                                                   {QStringLiteral("slow_request_ms"), 1000.0}}},
    };
}

QString ApiEnvironment::renderDumps(const QList<QJsonObject>& entries, const QString& siteLabel, bool, bool)
{
    // A plain listing, one line per entry, until the studio's renderer joins.
    QStringList lines{QStringLiteral("Dumps for %1:").arg(siteLabel)};
    for (const QJsonObject& e : entries) {
        const QString type = e.value(QLatin1String("payload_type")).toString();
        const QJsonValue data = e.value(QLatin1String("data"));
        const QString content = data.isString() ? data.toString()
                                                : QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
        lines.append(QStringLiteral("[%1] %2 %3").arg(e.value(QLatin1String("id")).toString(), type, content));
    }
    return lines.join(u'\n');
}

QString ApiEnvironment::nothingCapturedNotice(const QString& siteLabel, const std::optional<QString>& type, bool cli)
{
    const QString what = type ? *type : QStringLiteral("dumps");
    return QStringLiteral("Nothing of type %1 has been captured for %2 yet. Zenk captures dumps, queries, jobs, logs and "
                          "HTTP calls of web requests%3.")
        .arg(what, siteLabel, cli ? QStringLiteral(" and command-line runs") : QString());
}

} // namespace zenk
