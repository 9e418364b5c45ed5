#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace zenk {

// The shape of one SQL statement: its normalised text, its verb (first word, lower
// case, without leading "(") and the table it reads or writes (lower case; empty when
// the verb has none or no name follows the marker).
struct QueryShapeInfo {
    QString fingerprint;
    QString verb;
    QString table;
    bool operator==(const QueryShapeInfo&) const = default;
};

// String literals → "?", numbers → "?", lists of two or more placeholders → "(?, …)",
// white space runs → one space, trimmed. Letter case is kept.
QString normalizeSQL(const QString& sql);
QueryShapeInfo makeQueryShapeInfo(const QString& shape);
QString statementTable(const QString& lowerCasedStatement, const QString& verb);
// 16 lower-case hexadecimal digits of the text's FNV-1a hash.
QString fingerprintHex(const QString& text);

// "n", "s<text>", "t", "f" or "i<integer>" for one bound value; none for fractions,
// huge numbers, lists and objects.
std::optional<QString> bindingTag(const QJsonValue& value);
// Folds the statement and the tags of its bound values into the state. Bindings that
// are absent (Undefined) or null fold the statement alone; bindings that are not a list,
// or hold a value without a tag, leave the state untouched and give false.
bool foldStatementValues(const QString& sql, const QJsonValue& bindings, quint64& state);
// The two halves of it after the statement: whether every bound value has a tag, and the
// tags folded (a separator and each tag; nothing for absent or null bindings).
bool bindingsHaveTags(const QJsonValue& bindings);
void foldBindingTags(const QJsonValue& bindings, quint64& state);
// Both halves in one pass over the bound values: `state` with the tags folded in when
// every bound value has a tag (as foldBindingTags folds them), else nothing.
std::optional<quint64> foldedBindingTags(const QJsonValue& bindings, quint64 state);

// "... offset ?" or a keyset page ("where id > ? order by id limit ?").
bool isPaginationQuery(const QString& shape);

// A log message with its connection/SQL tail cut off, e-mail words and long tokens
// masked as "?".
QString logMessageFingerprint(const QString& message);
QByteArray maskLongTokens(const QByteArray& word);

// Digits, UUIDs, long hexadecimal words and long tokens with a digit.
bool isOpaqueIdSegment(QStringView segment);
// Identifier-like path pieces become "{id}".
QString routeShapeOfPath(const QString& path);
// The same, keeping all-digit pieces.
QString pathShapeKeepingNumbers(const QString& path);

} // namespace zenk
