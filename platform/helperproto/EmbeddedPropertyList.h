#pragma once

// Reads the property lists that our executables carry in ELF sections: ".info_plist"
// (bundle identifier, version, authorized clients) and ".launchd_plist" (label, service
// names). The sections hold XML property lists; they are linked in at build time by
// zenk_embed_client_identity() / the helper's own CMake rules.

#include "platform/helperproto/Coding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <expected>

namespace zenk {

enum class EmbeddedList { info, launchd };

QString embeddedSectionName(EmbeddedList list); // ".info_plist" / ".launchd_plist"

// The raw section bytes. Fails when the file is missing, is no ELF file, or lacks the
// section.
std::expected<QByteArray, QString> readEmbeddedPropertyList(const QString& executablePath, EmbeddedList list);
std::expected<QByteArray, QString> readEmbeddedPropertyList(int fd, EmbeddedList list); // fd stays open
std::expected<QByteArray, QString> readOwnEmbeddedPropertyList(EmbeddedList list);       // /proc/self/exe

// Property list (XML or binary) to QVariant: dict → QVariantMap, array → QVariantList,
// string → QString, bool → bool, integer → qint64, real → double, data → QByteArray.
std::expected<QVariant, QString> parsePropertyList(const QByteArray& bytes);

// The keys of the dictionary under `dictKey` of the top-level dictionary, in file order
// (QVariantMap sorts them). Empty when there is no such dictionary.
std::expected<QStringList, QString> propertyListDictKeys(const QByteArray& bytes, const QString& dictKey);

// The top-level dictionary of a property list: dataCorrupted when the bytes don't parse,
// typeMismatch when the top level is something else.
Decoded<QVariantMap> parsePropertyListDictionary(const QByteArray& bytes);

// The string under `key` of a dictionary: keyNotFound when it is missing, typeMismatch
// when it holds another type.
Decoded<QString> propertyListString(const QVariantMap& map, const QString& key);

// `T::decode` applied to an embedded list as read above; a failure as its text.
template <class T>
std::expected<T, QString> decodeEmbeddedList(const std::expected<QByteArray, QString>& bytes)
{
    if (!bytes)
        return std::unexpected(bytes.error());
    auto decoded = T::decode(*bytes);
    if (!decoded)
        return std::unexpected(decoded.error().description);
    return *decoded;
}

} // namespace zenk
