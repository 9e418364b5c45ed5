/*
 * Decodes a JSON prompt payload into a typed request. fromPayload() first requires an id and a
 * known kind and gives up without them; the remaining fields are optional, and a missing or
 * mistyped one is left out without failing the request. Display texts lose their escape codes,
 * while option values and the default stay as raw JSON, so an answer can carry the same value
 * back.
 */
#include "integrations/cloud/CloudPrompt.h"

#include "api/PromptBridge.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace zenk::cloud {

namespace {
// The position in this table is the numeric value of CloudPromptKind, and both conversions depend
// on it. A new kind must be added at the same place in both.
constexpr std::array<const char*, 9> kKindNames{"text", "textarea", "password", "number", "confirm",
                                                "select", "multiselect", "suggest", "pause"};

// A value that is not a string counts as absent, but an empty string is kept as a present, empty
// text.
std::optional<QString> cleanText(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return removeAnsiEscapes(v.toString());
}

// The plain textual form of a JSON value, for an option that has no label of its own.
QString describe(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are written without a fraction, so 3.0 becomes "3". Others get 17 digits,
        // enough to restore the same double: 0.1 becomes "0.10000000000000001".
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return {};
    }
}
} // namespace

std::optional<CloudPromptKind> cloudPromptKind(const QString& wireName)
{
    for (size_t i = 0; i < kKindNames.size(); ++i) {
        if (wireName == QLatin1String(kKindNames[i])) return CloudPromptKind(i);
    }
    return std::nullopt;
}

QString cloudPromptKindName(CloudPromptKind kind)
{
    // The index is not checked, so kind must be one of the declared enumerators.
    return QLatin1String(kKindNames[size_t(kind)]);
}

std::optional<CloudPromptRequest> CloudPromptRequest::fromPayload(const QJsonObject& payload)
{
    const QJsonValue id = payload.value(QLatin1String("requestId"));
    if (!id.isString() || id.toString().isEmpty()) return std::nullopt;
    const QJsonValue type = payload.value(QLatin1String("promptType"));
    if (!type.isString()) return std::nullopt;
    const auto kind = cloudPromptKind(type.toString());
    if (!kind) return std::nullopt;

    CloudPromptRequest r;
    r.requestId = id.toString();
    r.kind = *kind;
    r.label = cleanText(payload, "label");
    r.hint = cleanText(payload, "hint");
    r.placeholder = cleanText(payload, "placeholder");
    r.error = cleanText(payload, "error");
    r.yes = cleanText(payload, "yes");
    r.no = cleanText(payload, "no");
    const QJsonValue def = payload.value(QLatin1String("default"));
    // A null default is the same as none. Values such as false or an empty string are real
    // defaults and are kept.
    if (!def.isNull() && !def.isUndefined()) r.defaultValue = def;

    const QJsonValue options = payload.value(QLatin1String("options"));
    if (options.isArray()) {
        const QJsonArray list = options.toArray();
        // The list is taken whole or not at all: a single entry that is not an object leaves the
        // request without options.
        const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); });
        if (allObjects) {
            for (const QJsonValue& v : list) {
                const QJsonObject o = v.toObject();
                const QJsonValue value = o.value(QLatin1String("value"));
                // Skipping entries without a value keeps the rule that an option's value is never
                // null.
                if (value.isNull() || value.isUndefined()) continue;
                const QJsonValue label = o.value(QLatin1String("label"));
                r.options.append({value, removeAnsiEscapes(label.isString() ? label.toString() : describe(value))});
            }
        }
    }
    return r;
}

} // namespace zenk::cloud
