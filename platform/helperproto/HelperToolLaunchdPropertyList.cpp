#include "platform/helperproto/HelperToolLaunchdPropertyList.h"

#include "platform/helperproto/EmbeddedPropertyList.h"

#include <QVariantMap>

namespace zenk {

using namespace coding;

Decoded<HelperToolLaunchdPropertyList> HelperToolLaunchdPropertyList::decode(const QByteArray& plistBytes)
{
    const auto parsed = parsePropertyListDictionary(plistBytes);
    if (!parsed)
        return std::unexpected(parsed.error());
    const QVariantMap& map = *parsed;

    const auto services = map.constFind(QStringLiteral("MachServices"));
    if (services == map.constEnd())
        return std::unexpected(keyNotFound(QStringLiteral("MachServices")));
    if (services->typeId() != QMetaType::QVariantMap)
        return std::unexpected(typeMismatch(QStringLiteral("Expected a dictionary for key \"MachServices\".")));
    const QVariantMap serviceMap = services->toMap();
    auto order = propertyListDictKeys(plistBytes, QStringLiteral("MachServices"));
    if (!order)
        return std::unexpected(dataCorrupted(order.error()));

    HelperToolLaunchdPropertyList list;
    for (const QString& key : *order) {
        const QVariant value = serviceMap.value(key);
        if (value.typeId() != QMetaType::Bool)
            return std::unexpected(typeMismatch(QStringLiteral("Expected a boolean for \"MachServices.%1\".").arg(key)));
        list.machServices.emplace_back(key, value.toBool());
    }

    const auto label = propertyListString(map, QStringLiteral("Label"));
    if (!label)
        return std::unexpected(label.error());
    list.label = *label;
    return list;
}

std::expected<HelperToolLaunchdPropertyList, QString> HelperToolLaunchdPropertyList::fromExecutable(const QString& path)
{
    return decodeEmbeddedList<HelperToolLaunchdPropertyList>(readEmbeddedPropertyList(path, EmbeddedList::launchd));
}

std::expected<HelperToolLaunchdPropertyList, QString> HelperToolLaunchdPropertyList::fromRunningExecutable()
{
    return decodeEmbeddedList<HelperToolLaunchdPropertyList>(readOwnEmbeddedPropertyList(EmbeddedList::launchd));
}

} // namespace zenk
