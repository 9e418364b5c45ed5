#include "api/WorkspaceHostNames.h"

#include <QJsonDocument>
#include <QVariantMap>

namespace zenk {

QString siteNameFromHost(const QString& host, const QString& tld)
{
    QString name = host.toLower();
    const qsizetype colon = name.indexOf(u':');
    if (colon >= 0) name = name.left(colon);
    const QString suffix = u'.' + tld.toLower();
    if (!tld.isEmpty() && name.endsWith(suffix)) name.chop(suffix.size());
    return name;
}

bool isSubdomainOfListedHost(const QString& name, const QStringList& siteNames)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot < 0) return false;
    const QString rest = name.mid(dot + 1);
    for (const QString& site : siteNames) {
        if (!site.isEmpty() && rest.compare(site, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

WorkspaceServeResult WorkspaceServeResult::fromCliOutput(const QString& output)
{
    WorkspaceServeResult r;
    for (const QString& rawLine : output.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(u'{')) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            const QJsonObject ws = o.value(QLatin1String("workspace")).toObject();
            if (ws.value(QLatin1String("served")).isBool()) r.served = ws.value(QLatin1String("served")).toBool();
            if (ws.value(QLatin1String("url")).isString()) r.url = ws.value(QLatin1String("url")).toString();
            if (ws.value(QLatin1String("branch")).isString()) r.branch = ws.value(QLatin1String("branch")).toString();
            if (o.value(QLatin1String("error")).isString()) r.error = o.value(QLatin1String("error")).toString();
        } else if (line.startsWith(QLatin1String("ERROR"))) {
            QString text = line.mid(5).trimmed();
            if (text.startsWith(u':')) text = text.mid(1).trimmed();
            r.error = text.isEmpty() ? line : text;
        }
    }
    return r;
}

std::optional<WorkspaceCLIEvent> WorkspaceCLIEvent::fromJson(const QJsonObject& json)
{
    const QString event = json.value(QLatin1String("event")).toString();
    if (event != QLatin1String("create") && event != QLatin1String("delete")) return std::nullopt;
    WorkspaceCLIEvent e;
    e.event = event;
    e.source = json.value(QLatin1String("source")).toString() == QLatin1String("mcp") ? QStringLiteral("mcp")
                                                                                       : QStringLiteral("cli");
    if (event == QLatin1String("create")) {
        const QString db = json.value(QLatin1String("database")).toString();
        e.database = (db == QLatin1String("empty") || db == QLatin1String("clone")) ? db : QStringLiteral("shared");
    }
    return e;
}

QVariantMap WorkspaceCLIEvent::analyticsProperties(bool studio) const
{
    QVariantMap p{{QStringLiteral("source"), source}, {QStringLiteral("studio"), studio ? QStringLiteral("1") : QStringLiteral("0")}};
    if (database) p.insert(QStringLiteral("database"), *database);
    return p;
}

} // namespace zenk
