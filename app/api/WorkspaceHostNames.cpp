/*
 * Turns text exchanged with the command-line tool, and host names, into plain values. Host names
 * are reduced to a site name, which can then be matched against the listed sites. Command output
 * and JSON events become small structs, with absent or mistyped fields falling back to defaults
 * instead of failing. The functions keep no state between calls.
 */
#include "api/WorkspaceHostNames.h"

#include "core/CliOutput.h"

#include <QJsonDocument>
#include <QVariantMap>

namespace zenk {

QString trimSpacesAndTabs(const QString& text)
{
    // The text kept is [from, to); for all-blank input the two meet and the result is empty.
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    return text.mid(from, to - from);
}

QString siteNameFromHost(const QString& host, const QString& tld)
{
    QString name = host.toLower();
    // The port goes first, since the suffix test looks at the end: "Feat.Shop.test:8080" with tld
    // "test" becomes "feat.shop.test", then "feat.shop".
    const qsizetype colon = name.indexOf(u':');
    if (colon >= 0) name = name.left(colon);
    const QString suffix = u'.' + tld.toLower();
    if (!tld.isEmpty() && name.endsWith(suffix)) name.chop(suffix.size());
    return name;
}

bool isSubdomainOfListedHost(const QString& name, const QStringList& siteNames)
{
    // Just one label is dropped: "feat.shop" matches the site "shop", but "a.feat.shop" leaves
    // "feat.shop" and does not.
    const qsizetype dot = name.indexOf(u'.');
    if (dot < 0) return false;
    const QString rest = name.mid(dot + 1);
    for (const QString& site : siteNames) {
        // A name ending in its only dot leaves an empty rest, which an empty list entry would
        // otherwise match.
        if (!site.isEmpty() && rest.compare(site, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

WorkspaceServeResult WorkspaceServeResult::fromCliOutput(const QString& output)
{
    // The last answer wins: a JSON line, or an ERROR line after it.
    WorkspaceServeResult r;
    // With neither an object nor an error text, the result keeps its defaults: not served, no
    // error.
    const auto answer = cliLastAnswer(output);
    if (const auto* o = std::get_if<QJsonObject>(&answer)) {
        r.served = o->value(QLatin1String("served")).toBool(false);
        const QJsonValue ws = o->value(QLatin1String("workspace"));
        if (ws.isObject()) {
            const QJsonObject w = ws.toObject();
            // Earlier tools put "served" inside "workspace"; read it there when the top level has none.
            if (!o->contains(QLatin1String("served"))) r.served = w.value(QLatin1String("served")).toBool(false);
            if (w.value(QLatin1String("url")).isString()) r.url = w.value(QLatin1String("url")).toString();
            if (w.value(QLatin1String("branch")).isString()) r.branch = w.value(QLatin1String("branch")).toString();
        }
        if (o->value(QLatin1String("error")).isString()) r.error = o->value(QLatin1String("error")).toString();
    } else if (const auto* error = std::get_if<QString>(&answer)) {
        // "ERROR: message" and "ERROR  message" both give the message.
        QString text = *error;
        if (text.startsWith(u':')) text = trimSpacesAndTabs(text.mid(1));
        r.error = text;
    }
    return r;
}

std::optional<WorkspaceCLIEvent> WorkspaceCLIEvent::fromJson(const QJsonObject& json)
{
    // A missing or non-string event reads as an empty string and is rejected below.
    const QString event = json.value(QLatin1String("event")).toString();
    if (event != QLatin1String("create") && event != QLatin1String("delete")) return std::nullopt;
    WorkspaceCLIEvent e;
    e.event = event;
    e.source = json.value(QLatin1String("source")).toString() == QLatin1String("mcp") ? QStringLiteral("mcp")
                                                                                       : QStringLiteral("cli");
    if (event == QLatin1String("create")) {
        // An unknown or missing value counts as "shared"; a delete leaves the field unset, so
        // analyticsProperties omits it.
        const QString db = json.value(QLatin1String("database")).toString();
        e.database = (db == QLatin1String("shared") || db == QLatin1String("empty") || db == QLatin1String("clone"))
                         ? db
                         : QStringLiteral("shared");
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
