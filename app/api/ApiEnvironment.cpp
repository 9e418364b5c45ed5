/*
 * Holds the ApiEnvironment defaults that need more than an inline body. The insights methods look
 * up insightsPipeline() on each call and forward to it or its store; when it is null, they drop
 * the work or answer with an empty list.
 */
#include "api/ApiEnvironment.h"

#include "capture/insights/InsightsPipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace zenk {

QString ApiEnvironment::mailLogPath() const
{
    const QString path = baseDir() + QStringLiteral("/Log/mail/");
    // Made on each call, so a folder deleted while the application runs comes back the next time
    // the path is asked for.
    QDir().mkpath(path);
    return path;
}

void ApiEnvironment::ingestInsights(QList<TimedInsightsBatch> batches)
{
    if (InsightsPipeline* pipeline = insightsPipeline()) pipeline->ingest(std::move(batches));
}

QStringList ApiEnvironment::insightsSitePaths() const
{
    InsightsPipeline* pipeline = insightsPipeline();
    return pipeline ? pipeline->store().sitePaths() : QStringList();
}

void ApiEnvironment::clearInsights(const QString& sitePath)
{
    if (InsightsPipeline* pipeline = insightsPipeline()) pipeline->store().clear(sitePath);
}

void ApiEnvironment::clearAllInsights()
{
    if (InsightsPipeline* pipeline = insightsPipeline()) pipeline->store().clearAll();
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
        // An entry with id "7", type "log" and data "hi" becomes "[7] log hi". The three-argument
        // arg fills all places in one pass, so a "%1" inside the content stays as it is.
        lines.append(QStringLiteral("[%1] %2 %3").arg(e.value(QLatin1String("id")).toString(), type, content));
    }
    return lines.join(u'\n');
}

} // namespace zenk
