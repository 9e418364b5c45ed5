#include "platform/helperproto/HelperToolInfoPropertyList.h"

#include "platform/helperproto/EmbeddedPropertyList.h"

#include <QVariantMap>

namespace zenk {

using namespace coding;

Decoded<HelperToolInfoPropertyList> HelperToolInfoPropertyList::decode(const QByteArray& plistBytes)
{
    const auto parsed = parsePropertyListDictionary(plistBytes);
    if (!parsed)
        return std::unexpected(parsed.error());
    const QVariantMap& map = *parsed;

    HelperToolInfoPropertyList list;
    const auto clients = map.constFind(QStringLiteral("SMAuthorizedClients"));
    if (clients == map.constEnd())
        return std::unexpected(keyNotFound(QStringLiteral("SMAuthorizedClients")));
    if (clients->typeId() != QMetaType::QVariantList)
        return std::unexpected(typeMismatch(QStringLiteral("Expected an array for key \"SMAuthorizedClients\".")));
    for (const QVariant& item : clients->toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::unexpected(typeMismatch(QStringLiteral("Expected strings in \"SMAuthorizedClients\".")));
        list.authorizedClients.append(item.toString());
    }

    const auto version = propertyListString(map, QStringLiteral("CFBundleVersion"));
    if (!version)
        return std::unexpected(version.error());
    auto parsedVersion = HelperVersion::parse(*version);
    if (!parsedVersion)
        return std::unexpected(dataCorrupted(parsedVersion.error()));
    list.version = *parsedVersion;

    const auto identifier = propertyListString(map, QStringLiteral("CFBundleIdentifier"));
    if (!identifier)
        return std::unexpected(identifier.error());
    list.bundleIdentifier = *identifier;
    return list;
}

std::expected<HelperToolInfoPropertyList, QString> HelperToolInfoPropertyList::fromExecutable(const QString& path)
{
    return decodeEmbeddedList<HelperToolInfoPropertyList>(readEmbeddedPropertyList(path, EmbeddedList::info));
}

std::expected<HelperToolInfoPropertyList, QString> HelperToolInfoPropertyList::fromExecutable(int fd)
{
    return decodeEmbeddedList<HelperToolInfoPropertyList>(readEmbeddedPropertyList(fd, EmbeddedList::info));
}

std::expected<HelperToolInfoPropertyList, QString> HelperToolInfoPropertyList::fromRunningExecutable()
{
    return decodeEmbeddedList<HelperToolInfoPropertyList>(readOwnEmbeddedPropertyList(EmbeddedList::info));
}

} // namespace zenk
