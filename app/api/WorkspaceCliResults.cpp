/*
 * Turns the JSON printed by a command-line tool into typed values, and holds agent start requests
 * until a page collects them. WorkspaceInfo finds the JSON object within the output and decodes
 * its list through WorktreeCandidate, which accepts an element whole or not at all. An agent
 * request is checked by validated, put into the queue with enter and handed out once by take. The
 * queue has no lock and no clock of its own: callers pass the time and must not use it from two
 * threads at once.
 */
#include "api/WorkspaceCliResults.h"

#include "api/WorkspaceHostNames.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zenk {

std::optional<WorktreeCandidate> WorktreeCandidate::fromJson(const QJsonObject& o)
{
    auto requiredText = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    auto optionalText = [&](const char* key, bool& ok) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        // Missing and null both mean "none", but another type, such as a number for "branch",
        // clears ok and so rejects the whole candidate.
        if (!v.isString()) ok = false;
        return v.toString();
    };
    const auto path = requiredText("path"), name = requiredText("name"), host = requiredText("host"),
               url = requiredText("url"), serveUrl = requiredText("serve_url");
    const QJsonValue detached = o.value(QLatin1String("detached"));
    if (!path || !name || !host || !url || !serveUrl || !detached.isBool()) return std::nullopt;
    bool ok = true;
    WorktreeCandidate c{*path, optionalText("branch", ok), *name, optionalText("head", ok), detached.toBool(), *host,
                        *url, *serveUrl};
    if (!ok) return std::nullopt;
    return c;
}

QJsonObject WorktreeCandidate::toJson() const
{
    QJsonObject o{{QStringLiteral("path"), path},         {QStringLiteral("name"), name},
                  {QStringLiteral("detached"), detached}, {QStringLiteral("host"), host},
                  {QStringLiteral("url"), url},           {QStringLiteral("serve_url"), serveUrl}};
    // An absent branch or head is left out rather than written as null; fromJson reads both forms
    // alike.
    if (branch) o.insert(QStringLiteral("branch"), *branch);
    if (head) o.insert(QStringLiteral("head"), *head);
    return o;
}

QString WorktreeCandidate::displayName() const
{
    // An empty branch counts as none: with head "abc1234" the result is "abc1234 (detached)".
    if (branch && !branch->isEmpty()) return *branch;
    return head.value_or(name) + QStringLiteral(" (detached)");
}

WorkspaceInfo WorkspaceInfo::fromCliOutput(const QString& output)
{
    const QStringList lines = output.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!trimSpacesAndTabs(lines[i]).startsWith(u'{')) continue;
        QJsonParseError error{};
        // The parser refuses text after the end of the object, so all the remaining lines must
        // belong to it. A log line such as "{retry} waiting" fails here and the search goes on
        // with the next line.
        const QJsonDocument document = QJsonDocument::fromJson(lines.mid(i).join(u'\n').toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
        const QJsonObject o = document.object();
        WorkspaceInfo info;
        const QJsonValue defaults = o.value(QLatin1String("defaults"));
        // A default of another type is treated as missing and leaves the rest of the result
        // usable.
        if (defaults.isObject() && defaults.toObject().value(QLatin1String("database")).isString())
            info.databaseDefault = defaults.toObject().value(QLatin1String("database")).toString();
        const QJsonValue unserved = o.value(QLatin1String("unserved"));
        if (unserved.isArray()) {
            for (const QJsonValue& element : unserved.toArray()) {
                const auto candidate = element.isObject() ? WorktreeCandidate::fromJson(element.toObject()) : std::nullopt;
                if (!candidate) {
                    // One element that does not decode spoils the whole list.
                    info.unserved.clear();
                    break;
                }
                info.unserved.append(*candidate);
            }
        }
        // The first object that parses ends the search, even if it has neither of the two keys.
        return info;
    }
    return {};
}

QJsonObject WorkspaceInfo::databasePayload() const
{
    return {{QStringLiteral("database"), databaseDefault ? QJsonValue(*databaseDefault) : QJsonValue(QJsonValue::Null)}};
}

std::optional<WorkspaceEnterAgent> WorkspaceEnterAgent::validated(const std::optional<QString>& tool,
                                                                  const std::optional<QString>& prompt)
{
    // The test for an empty tool must come before the next line reads its first character.
    if (!tool || tool->isEmpty() || tool->size() > 32) return std::nullopt;
    if (!((*tool)[0] >= u'a' && (*tool)[0] <= u'z')) return std::nullopt;
    for (const QChar c : *tool) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
        if (!allowed) return std::nullopt;
    }
    WorkspaceEnterAgent request{*tool, std::nullopt};
    // An overlong prompt is dropped whole, not shortened. QString::size counts UTF-16 units, so a
    // character outside the basic plane counts as two.
    if (prompt && !prompt->trimmed().isEmpty() && prompt->size() <= 65536) request.prompt = *prompt;
    return request;
}

QJsonObject workspaceEnterAgentMessage(const QString& tool, const std::optional<QString>& prompt)
{
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("workspace.enter_agent")}, {QStringLiteral("tool"), tool}};
    if (prompt) o.insert(QStringLiteral("prompt"), *prompt);
    return o;
}

void WorkspaceEnterAgentQueue::dropExpired(qint64 nowMs)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second <= nowMs) it = m_pending.erase(it);
        else ++it;
    }
}

void WorkspaceEnterAgentQueue::enter(const QString& site, const WorkspaceEnterAgent& request, qint64 nowMs)
{
    dropExpired(nowMs);
    // A second request for the same site replaces the first and starts a new lifetime. Entered at
    // 1,000 ms, a request can be taken up to 300,999 ms and is gone at 301,000.
    m_pending.insert(site.toLower(), {request, nowMs + lifetimeMs});
}

std::optional<WorkspaceEnterAgent> WorkspaceEnterAgentQueue::take(const QString& site, qint64 nowMs)
{
    dropExpired(nowMs);
    const auto it = m_pending.find(site.toLower());
    if (it == m_pending.end()) return std::nullopt;
    // Copied before the erase, which invalidates the iterator.
    const WorkspaceEnterAgent request = it->first;
    m_pending.erase(it);
    return request;
}

} // namespace zenk
