/*
 * Converts the assistant settings between JSON and the struct. Reading starts from the struct's
 * defaults, fills the six plain settings through json::read and gives up on the first failure,
 * then reads the two site lists, which cannot fail. Writing emits all eight keys, including those
 * that still hold defaults.
 */
#include "core/AiAssistantConfig.h"

#include "core/JsonFields.h"

#include <QJsonArray>

namespace zenk {

namespace {

// A list of texts, or [] when the value is anything else (a text, a number, a list
// holding a non-text).
QStringList lenientTextList(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        // One bad item discards the whole list, including texts already collected: ["a.test", 5]
        // gives [], not ["a.test"].
        if (!item.isString())
            return {};
        list << item.toString();
    }
    return list;
}

} // namespace

std::expected<AiAssistantConfig, QString> AiAssistantConfig::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(QStringLiteral("\"aiAssistant\" is not an object"));
    const QJsonObject object = value.toObject();
    AiAssistantConfig config;
    // All six reads run, in the order written, before the loop looks at the first result. With
    // several bad keys the error therefore names the earliest in this order, and the partly filled
    // config is dropped.
    for (auto result : {
             json::read(object, QStringLiteral("enabled"), config.enabled),
             json::read(object, QStringLiteral("dev"), config.dev),
             json::read(object, QStringLiteral("defaultModel"), config.defaultModel),
             json::read(object, QStringLiteral("workspaceBaseFromOrigin"), config.workspaceBaseFromOrigin),
             json::read(object, QStringLiteral("assetPath"), config.assetPath),
             json::read(object, QStringLiteral("previousAssetPath"), config.previousAssetPath),
         }) {
        if (!result)
            return std::unexpected(QStringLiteral("aiAssistant: ") + result.error());
    }
    // An absent key yields an undefined value, which is not an array, so it also ends as an empty
    // list.
    config.enabledSites = lenientTextList(object.value(QStringLiteral("enabledSites")));
    config.disabledSites = lenientTextList(object.value(QStringLiteral("disabledSites")));
    return config;
}

QJsonObject AiAssistantConfig::toJson() const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("dev"), dev},
        {QStringLiteral("defaultModel"), defaultModel},
        {QStringLiteral("workspaceBaseFromOrigin"), workspaceBaseFromOrigin},
        {QStringLiteral("assetPath"), assetPath},
        {QStringLiteral("previousAssetPath"), previousAssetPath},
        {QStringLiteral("enabledSites"), QJsonArray::fromStringList(enabledSites)},
        {QStringLiteral("disabledSites"), QJsonArray::fromStringList(disabledSites)},
    };
}

} // namespace zenk
