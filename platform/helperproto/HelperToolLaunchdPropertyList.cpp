#include "platform/helperproto/HelperToolLaunchdPropertyList.h"

#include "platform/helperproto/EmbeddedPropertyList.h"

#include <QVariantMap>

namespace zenk {

using namespace coding;

Decoded<HelperToolLaunchdPropertyList> HelperToolLaunchdPropertyList::decode(const QByteArray& plistBytes)
{
    auto parsed = parsePropertyList(plistBytes);
    if (!parsed)
        return std::unexpected(dataCorrupted(parsed.error()));
    if (parsed->typeId() != QMetaType::QVariantMap)
        return std::unexpected(typeMismatch(QStringLiteral("Expected a dictionary.")));
    const QVariantMap map = parsed->toMap();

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

    const auto label = map.constFind(QStringLiteral("Label"));
    if (label == map.constEnd())
        return std::unexpected(keyNotFound(QStringLiteral("Label")));
    if (label->typeId() != QMetaType::QString)
        return std::unexpected(typeMismatch(QStringLiteral("Expected a string for key \"Label\".")));
    list.label = label->toString();
    return list;
}

static std::expected<HelperToolLaunchdPropertyList, QString> decodeBytes(std::expected<QByteArray, QString> bytes)
{
    if (!bytes)
        return std::unexpected(bytes.error());
    auto decoded = HelperToolLaunchdPropertyList::decode(*bytes);
    if (!decoded)
        return std::unexpected(decoded.error().description);
    return *decoded;
}

std::expected<HelperToolLaunchdPropertyList, QString> HelperToolLaunchdPropertyList::fromExecutable(const QString& path)
{
    return decodeBytes(readEmbeddedPropertyList(path, EmbeddedList::launchd));
}

std::expected<HelperToolLaunchdPropertyList, QString> HelperToolLaunchdPropertyList::fromRunningExecutable()
{
    return decodeBytes(readOwnEmbeddedPropertyList(EmbeddedList::launchd));
}

} // namespace zenk
