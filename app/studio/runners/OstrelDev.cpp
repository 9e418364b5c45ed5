#include "studio/runners/OstrelDev.h"

#include <QJsonDocument>

namespace zenk::runners {

namespace {
std::optional<QString> string(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<qint64> number(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? std::optional<qint64>(qint64(v.toDouble())) : std::nullopt;
}
} // namespace

std::optional<DevEvent> decodeDevEvent(const QJsonObject& o)
{
    const QJsonValue version = o.value(QLatin1String("v"));
    if (!version.isDouble() || version.toDouble() != 1) return std::nullopt;
    const auto type = string(o, "type");
    if (!type) return std::nullopt;
    const auto label = string(o, "label");
    if (*type == QLatin1String("done")) return dev::Done{number(o, "code")};
    if (!label) return std::nullopt;
    if (*type == QLatin1String("start")) return dev::Start{*label, string(o, "command"), number(o, "pid")};
    if (*type == QLatin1String("output")) {
        const auto text = string(o, "text");
        if (!text) return std::nullopt;
        return dev::Output{*label, string(o, "stream").value_or(QStringLiteral("stdout")), *text};
    }
    if (*type == QLatin1String("exit")) return dev::Exit{*label, number(o, "code"), string(o, "signal")};
    if (*type == QLatin1String("restarting")) return dev::Restarting{*label, number(o, "attempt"), number(o, "max")};
    if (*type == QLatin1String("error")) return dev::Error{*label, string(o, "message").value_or(QStringLiteral("Failed to spawn."))};
    if (*type == QLatin1String("failed")) return dev::Failed{*label, number(o, "code"), string(o, "reason")};
    return std::nullopt;
}

QJsonObject DevProcess::toJson() const
{
    QJsonObject o{{"label", label}, {"state", state}};
    if (command) o.insert("command", *command);
    if (pid) o.insert("pid", *pid);
    if (exitCode) o.insert("exitCode", *exitCode);
    if (attempt) o.insert("attempt", *attempt);
    if (maxAttempts) o.insert("max", *maxAttempts);
    return o;
}

void OstrelDevSession::reset()
{
    m_labelOrder.clear();
    m_processes.clear();
    m_buffers.clear();
    m_remainder.clear();
    lastExitCode.reset();
}

QList<DevEvent> OstrelDevSession::parseOutput(const QString& chunk)
{
    m_remainder += chunk;
    QStringList lines = m_remainder.split(QLatin1Char('\n'));
    m_remainder = lines.takeLast();
    QList<DevEvent> events;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype brace = line.indexOf(QLatin1Char('{'));
        if (brace < 0) continue;
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(brace).toUtf8());
        if (!document.isObject()) continue;
        if (auto event = decodeDevEvent(document.object())) events.append(*event);
    }
    return events;
}

DevProcess& OstrelDevSession::record(const QString& label)
{
    auto it = m_processes.find(label);
    if (it == m_processes.end()) {
        m_labelOrder.append(label);
        it = m_processes.insert(label, DevProcess{label, QStringLiteral("running"), {}, {}, {}, {}, {}});
    }
    return *it;
}

void OstrelDevSession::appendOutput(const QString& label, const QString& stream, const QString& text)
{
    auto& entries = m_buffers[label];
    entries.append(QJsonObject{{"stream", stream}, {"text", text}});
    while (entries.size() > maxBufferedEntries) entries.removeFirst();
}

bool OstrelDevSession::apply(const DevEvent& event)
{
    if (const auto* e = std::get_if<dev::Output>(&event)) {
        appendOutput(e->label, e->stream, e->text);
        return false;
    }
    if (const auto* e = std::get_if<dev::Start>(&event)) {
        DevProcess& p = record(e->label);
        p.state = QStringLiteral("running");
        if (e->command) p.command = e->command;
        p.pid = e->pid;
        p.exitCode.reset();
        p.attempt.reset();
        p.maxAttempts.reset();
    } else if (const auto* e = std::get_if<dev::Exit>(&event)) {
        DevProcess& p = record(e->label);
        p.state = QStringLiteral("exited");
        p.exitCode = e->code;
        p.pid.reset();
    } else if (const auto* e = std::get_if<dev::Restarting>(&event)) {
        DevProcess& p = record(e->label);
        p.state = QStringLiteral("restarting");
        p.attempt = e->attempt;
        p.maxAttempts = e->max;
    } else if (const auto* e = std::get_if<dev::Error>(&event)) {
        record(e->label).state = QStringLiteral("errored");
        appendOutput(e->label, QStringLiteral("stderr"), e->message);
    } else if (const auto* e = std::get_if<dev::Failed>(&event)) {
        DevProcess& p = record(e->label);
        p.state = QStringLiteral("failed");
        p.exitCode = e->code;
        if (e->reason && !e->reason->isEmpty()) appendOutput(e->label, QStringLiteral("stderr"), *e->reason);
    } else if (const auto* e = std::get_if<dev::Done>(&event)) {
        lastExitCode = e->code;
    }
    return true;
}

QJsonArray OstrelDevSession::orderedProcesses() const
{
    QJsonArray list;
    for (const QString& label : m_labelOrder)
        if (m_processes.contains(label)) list.append(m_processes.value(label).toJson());
    return list;
}

void OstrelDevSession::markAllExited()
{
    for (const QString& label : m_labelOrder) {
        DevProcess& p = m_processes[label];
        if (p.state == QLatin1String("running") || p.state == QLatin1String("restarting")) {
            p.state = QStringLiteral("exited");
            p.pid.reset();
        }
    }
}

} // namespace zenk::runners
