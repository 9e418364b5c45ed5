#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

namespace zenk {

// Readers of the `zenk` command-line tool's standard output, shared by every caller that
// runs it: a successful run prints its result as a JSON object on a line of its own; a
// failed one prints a line that begins with "ERROR".

// The last line (spaces and tabs trimmed) that begins with "{" and parses as an object;
// progress text and earlier objects are ignored.
std::optional<QJsonObject> cliJSONResult(const QString& output);

// The first line that begins with "ERROR" once colour codes are gone, without those five
// letters and the spaces and tabs around the rest. Only spaces and tabs are removed: a
// colon right after "ERROR" stays at the front of the message.
std::optional<QString> cliErrorLine(const QString& output);

// For callers whose last answer wins: walking from the last line, the first that is
// either a JSON object line (as `cliJSONResult` reads it) or an "ERROR" line (as
// `cliErrorLine` reads it); nothing when there is neither.
std::variant<std::monostate, QJsonObject, QString> cliLastAnswer(const QString& output);

} // namespace zenk
