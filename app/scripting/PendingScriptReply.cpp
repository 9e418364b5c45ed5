#include "scripting/PendingScriptReply.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace zenk::scripting {

namespace {
// A record for the bus: text values stay text; a list of records becomes "aa{sv}".
QVariantMap busRecord(const QVariantMap& record)
{
    QVariantMap out;
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        if (it->typeId() != QMetaType::QVariantList) {
            out.insert(it.key(), it->toString());
            continue;
        }
        QDBusArgument list;
        list.beginArray(QMetaType::fromType<QVariantMap>());
        for (const QVariant& element : it->toList())
            list << busRecord(element.toMap());
        list.endArray();
        out.insert(it.key(), QVariant::fromValue(list));
    }
    return out;
}
} // namespace

PendingScriptReply::PendingScriptReply(QDBusConnection connection, QDBusMessage call, ScriptResult::Kind returns)
    : m_connection(std::move(connection)), m_call(std::move(call)), m_returns(returns)
{
}

PendingScriptReply::~PendingScriptReply()
{
    if (!m_sent.load())
        send(std::unexpected(ScriptError{10, QStringLiteral("The command ended without an answer.")}));
}

QString PendingScriptReply::errorName(int number) { return QStringLiteral("dev.zenk.Zenk.Error") + QString::number(number); }

QDBusMessage PendingScriptReply::replyTo(const QDBusMessage& call, const ScriptOutcome& outcome, ScriptResult::Kind returns)
{
    if (!outcome)
        return call.createErrorReply(errorName(outcome.error().number), outcome.error().text);
    // The bus signature is fixed: a method that returns text answers empty text when the
    // command had nothing to say, one that returns a record an empty record.
    switch (returns) {
    case ScriptResult::Kind::none:
        return call.createReply();
    case ScriptResult::Kind::text:
        return call.createReply(outcome->text);
    case ScriptResult::Kind::record:
        return call.createReply(QVariant::fromValue(busRecord(outcome->record)));
    }
    return call.createReply();
}

bool PendingScriptReply::send(const ScriptOutcome& outcome)
{
    if (m_sent.exchange(true))
        return false;
    m_connection.send(replyTo(m_call, outcome, m_returns));
    return true;
}

ScriptCompletion PendingScriptReply::completion(std::shared_ptr<PendingScriptReply> reply)
{
    return [reply = std::move(reply)](ScriptOutcome outcome) { reply->send(outcome); };
}

} // namespace zenk::scripting
