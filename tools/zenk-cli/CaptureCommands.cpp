// The runtime capture switch, the captured entries of a site and the last exception Zenk
// kept for it, through the running Zenk's API.
#include "ApiClient.h"
#include "ApiCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace zenk::cli {

namespace {

QString indented(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)).trimmed();
    return value.toVariant().toString();
}

// --site=<folder or name>, else the current folder: the API matches a folder inside a
// site to that site.
QString siteArgument(const Arguments &a)
{
    const QString site = a.option(QStringLiteral("site"));
    if (site.isEmpty())
        return QDir::currentPath();
    const QFileInfo folder(site);
    return folder.isDir() ? folder.absoluteFilePath() : site;
}

void printCapture(const QJsonValue &status)
{
    const bool on = status.toObject().value(QStringLiteral("intercepting")).toBool();
    out(on ? QStringLiteral("Runtime capture is on.") : QStringLiteral("Runtime capture is off."));
}

} // namespace

int cmdInsightsCapture(const Arguments &a)
{
    const QString word = a.positional.value(0).toLower();
    if (a.positional.size() > 1 || (!word.isEmpty() && word != QLatin1String("on") && word != QLatin1String("off"))) {
        err(QStringLiteral("Usage: zenk insights:capture [on|off] [--json]"));
        return 1;
    }
    if (word.isEmpty())
        return answerCommand(a, "GET", QStringLiteral("/cli/dumps/status"), {}, printCapture);
    return answerCommand(a, "POST", QStringLiteral("/cli/dumps/intercept"),
                         {{QStringLiteral("enabled"), word == QLatin1String("on")}}, printCapture);
}

int cmdInsightsList(const Arguments &a)
{
    const QString query = optionQuery(a, {"type", "limit", "after"}, {QStringLiteral("site=") + queryValue(siteArgument(a))});
    return answerCommand(a, "GET", QStringLiteral("/cli/dumps?") + query, {}, [](const QJsonValue &value) {
        const QJsonObject answer = value.toObject();
        const QString text = answer.value(QStringLiteral("text")).toString();
        const QString notice = answer.value(QStringLiteral("notice")).toString();
        if (!text.isEmpty())
            out(text);
        if (!notice.isEmpty())
            out(notice);
        if (text.isEmpty() && notice.isEmpty()) {
            const bool capturing = answer.value(QStringLiteral("capture")).toObject().value(QStringLiteral("intercepting")).toBool();
            out(capturing ? QStringLiteral("Nothing captured yet.")
                          : QStringLiteral("Runtime capture is off, so nothing is captured. Turn it on with \"zenk "
                                           "insights:capture on\", then load the page or run the code again."));
        }
    });
}

int cmdSiteError(const Arguments &a)
{
    QString site = a.option(QStringLiteral("site"));
    if (site.isEmpty())
        site = QDir::current().dirName();
    return answerCommand(a, "GET", QStringLiteral("/cli/site/error?site=") + queryValue(site), {}, [&site](const QJsonValue &value) {
        const QJsonObject answer = value.toObject();
        const QJsonValue exception = answer.value(QStringLiteral("exception"));
        if (!exception.isObject()) {
            out(QStringLiteral("Zenk keeps no exception for ") + site
                + QStringLiteral(": reproduce it (load the page again), then run this right after."));
            return;
        }
        out(QStringLiteral("Last exception of ") + site + QStringLiteral(":\n") + indented(exception));
        const QJsonValue context = answer.value(QStringLiteral("context"));
        if (context.isObject())
            out(QStringLiteral("\nContext:\n") + indented(context));
    });
}

} // namespace zenk::cli
