#include "platform/helperproto/HelperToolInfoPropertyList.h"

#include "platform/helperproto/EmbeddedPropertyList.h"

#include <QVariantMap>

namespace zenk {

using namespace coding;

Decoded<HelperToolInfoPropertyList> HelperToolInfoPropertyList::decode(const QByteArray& plistBytes)
{
    auto parsed = parsePropertyList(plistBytes);
    if (!parsed)
        return std::unexpected(dataCorrupted(parsed.error()));
    if (parsed->typeId() != QMetaType::QVariantMap)
        return std::unexpected(typeMismatch(QStringLiteral("Expected a dictionary.")));
    const QVariantMap map = parsed->toMap();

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

    const auto version = map.constFind(QStringLiteral("CFBundleVersion"));
    if (version == map.constEnd())
        return std::unexpected(keyNotFound(QStringLiteral("CFBundleVersion")));
    if (version->typeId() != QMetaType::QString)
        return std::unexpected(typeMismatch(QStringLiteral("Expected a string for key \"CFBundleVersion\".")));
    auto parsedVersion = HelperVersion::parse(version->toString());
    if (!parsedVersion)
        return std::unexpected(dataCorrupted(parsedVersion.error()));
    list.version = *parsedVersion;

    const auto identifier = map.constFind(QStringLiteral("CFBundleIdentifier"));
    if (identifier == map.constEnd())
        return std::unexpected(keyNotFound(QStringLiteral("CFBundleIdentifier")));
    if (identifier->typeId() != QMetaType::QString)
        return std::unexpected(typeMismatch(QStringLiteral("Expected a string for key \"CFBundleIdentifier\".")));
    list.bundleIdentifier = identifier->toString();
    return list;
}

static std::expected<HelperToolInfoPropertyList, QString> decodeBytes(std::expected<QByteArray, QString> bytes)
{
    if (!bytes)
        return std::unexpected(bytes.error());
    auto decoded = HelperToolInfoPropertyList::decode(*bytes);
    if (!decoded)
        return std::unexpected(decoded.error().description);
    return *decoded;
}

std::expected<HelperToolInfoPropertyList, QString> HelperToolInfoPropertyList::fromExecutable(const QString& path)
{
    return decodeBytes(readEmbeddedPropertyList(path, EmbeddedList::info));
}

std::expected<HelperToolInfoPropertyList, QString> HelperToolInfoPropertyList::fromRunningExecutable()
{
    return decodeBytes(readOwnEmbeddedPropertyList(EmbeddedList::info));
}

} // namespace zenk
