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

QString onOff(bool value) { return value ? QStringLiteral("on") : QStringLiteral("off"); }

void printReply(const ApiReply &reply)
{
    out(QString::fromUtf8(reply.body));
}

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

} // namespace

int cmdInsightsCapture(const Arguments &a)
{
    if (a.positional.size() > 1) {
        err(QStringLiteral("Usage: zenk insights:capture [on|off] [--json]"));
        return 1;
    }
    std::optional<ApiReply> reply;
    if (a.positional.isEmpty()) {
        reply = askZenk("GET", QStringLiteral("/cli/dumps/status"));
    } else {
        const QString word = a.positional.first().toLower();
        if (word != QLatin1String("on") && word != QLatin1String("off")) {
            err(QStringLiteral("Usage: zenk insights:capture [on|off] [--json]"));
            return 1;
        }
        reply = askZenk("POST", QStringLiteral("/cli/dumps/intercept"), {{QStringLiteral("enabled"), word == QLatin1String("on")}});
    }
    if (!reply)
        return 1;
    if (a.has(QStringLiteral("json"))) {
        printReply(*reply);
        return 0;
    }
    const bool on = reply->json().toObject().value(QStringLiteral("intercepting")).toBool();
    out(QStringLiteral("Runtime capture is ") + onOff(on) + QLatin1Char('.'));
    return 0;
}

int cmdInsightsList(const Arguments &a)
{
    QStringList query{QStringLiteral("site=") + queryValue(siteArgument(a))};
    for (const char *name : {"type", "limit", "after"}) {
        const QString value = a.option(QString::fromLatin1(name));
        if (!value.isEmpty())
            query << QString::fromLatin1(name) + QLatin1Char('=') + queryValue(value);
    }
    const auto reply = askZenk("GET", QStringLiteral("/cli/dumps?") + query.join(QLatin1Char('&')));
    if (!reply)
        return 1;
    if (a.has(QStringLiteral("json"))) {
        printReply(*reply);
        return 0;
    }
    const QJsonObject answer = reply->json().toObject();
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
    return 0;
}

int cmdSiteError(const Arguments &a)
{
    QString site = a.option(QStringLiteral("site"));
    if (site.isEmpty())
        site = QDir::current().dirName();
    const auto reply = askZenk("GET", QStringLiteral("/cli/site/error?site=") + queryValue(site));
    if (!reply)
        return 1;
    if (a.has(QStringLiteral("json"))) {
        printReply(*reply);
        return 0;
    }
    const QJsonObject answer = reply->json().toObject();
    const QJsonValue exception = answer.value(QStringLiteral("exception"));
    if (!exception.isObject()) {
        out(QStringLiteral("Zenk keeps no exception for ") + site
            + QStringLiteral(": reproduce it (load the page again), then run this right after."));
        return 0;
    }
    out(QStringLiteral("Last exception of ") + site + QStringLiteral(":\n") + indented(exception));
    const QJsonValue context = answer.value(QStringLiteral("context"));
    if (context.isObject())
        out(QStringLiteral("\nContext:\n") + indented(context));
    return 0;
}

} // namespace zenk::cli
