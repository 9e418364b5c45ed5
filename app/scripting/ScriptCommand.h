#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace zenk::scripting {

class ScriptHost;

// A failure a script sees: 10 (bad or missing argument, unknown item, operation does
// not apply), 11 (the value cannot be answered as text, or a type without versions),
// 20 (a service's port is held by another program).
struct ScriptError {
    int number = 10;
    QString text;
    bool operator==(const ScriptError&) const = default;
};

// What a command answers: nothing, text (also JSON text), or a record whose values are
// text or lists of records.
struct ScriptResult {
    enum class Kind { none, text, record };
    Kind kind = Kind::none;
    QString text;
    QVariantMap record;

    static ScriptResult none() { return {}; }
    static ScriptResult ofText(const QString& value) { return {Kind::text, value, {}}; }
    static ScriptResult ofRecord(const QVariantMap& value) { return {Kind::record, {}, value}; }
    bool operator==(const ScriptResult&) const = default;
};

using ScriptOutcome = std::expected<ScriptResult, ScriptError>;
// Receives a command's one outcome; may be called from any thread.
using ScriptCompletion = std::function<void(ScriptOutcome)>;

// A command's arguments: the direct parameter (absent when the caller sent empty text)
// and the named arguments. A named argument of another kind than the one read counts
// as absent.
struct ScriptArguments {
    std::optional<QString> direct;
    QVariantMap named;

    std::optional<QString> text(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
};

// How a command runs: at once in the call, scheduled after its (empty) reply, or
// suspended until its work ends.
enum class ScriptRuns { inCommand, mainQueue, suspended };

// What a method looks like on the bus.
struct ScriptSignature {
    bool direct = false;  // a leading "s"
    bool named = false;   // a trailing "a{sv}"
    ScriptResult::Kind returns = ScriptResult::Kind::none;  // text "s", record "a{sv}"
};

// One script command. `run` hands `done` exactly one outcome: at once for the commands
// that answer in the call, later (from any thread) for the suspended ones.
class ScriptCommand {
public:
    virtual ~ScriptCommand() = default;
    // The method name on the bus.
    virtual QString method() const = 0;
    virtual ScriptSignature signature() const = 0;
    virtual void run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done) = 0;
};

// A command that answers inside the call.
class ImmediateScriptCommand : public ScriptCommand {
public:
    virtual ScriptOutcome perform(ScriptHost& host, const ScriptArguments& arguments) = 0;
    void run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done) override
    {
        done(perform(host, arguments));
    }
};

// A command that answers from the optional-service catalogue: the catalogue is fetched
// first when this run of the application has none yet.
class CatalogueScriptCommand : public ImmediateScriptCommand {
public:
    void run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done) override;
};

// Shared rules of the commands.
namespace rules {

// The known PHP versions in their fixed order.
const QStringList& knownPhpVersions();
// The version when it is one of the known ones exactly, else error 10 listing them.
std::expected<QString, ScriptError> validPhpVersion(const QString& argument);
// The FPM service of a PHP version.
QString fpmServiceName(const QString& version);
// Sorts records by their integer "key", largest first; keys that do not read as a
// signed 64-bit decimal integer never go first.
void sortByKey(QList<QVariantMap>& records);
// Compact JSON, "/" not escaped (Qt never escapes it).
QString jsonText(const QJsonObject& object);
QString jsonText(const QJsonArray& array);
QString indentedJsonText(const QJsonArray& array);
// Versions as text with runs of digits compared by value ("8.10" after "8.9"): <0, 0, >0.
int compareVersions(const QString& a, const QString& b);

} // namespace rules

} // namespace zenk::scripting
