/*
 * Converts a list of account records to XML property list bytes and back. Encoding builds one
 * libplist tree, in which each record becomes a dictionary appended to a root array, and
 * serialises it in one go. Decoding parses the bytes, checks that the root is an array and passes
 * each element to decodeOne, which reads its string values through stringAt. Errors travel up as
 * text: the inner helpers name the key, and the outermost adds the element's index. Both
 * directions share plistEpoch, so a date is written and read against the same origin.
 */
#include "integrations/oauth/Integration.h"

#include <QHash>

#include <plist/plist.h>

#include <memory>

namespace zenk {

namespace {

// Frees a whole libplist tree through its root. Nodes that were appended to an array or set in a
// dictionary belong to that parent, so only the root is held by a PlistPtr; wrapping a child as
// well would free it twice.
struct PlistFree
{
    void operator()(plist_t p) const
    {
        if (p)
            plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist 2.2 counts dates in seconds and microseconds from 2001-01-01 UTC.
const QDateTime &plistEpoch()
{
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch;
}

// An optional key that is missing gives an empty string, not an error, which looks the same as a
// stored empty string; `present` tells the two apart. A key that exists with another node type is
// an error even when it is optional.
std::expected<QString, QString> stringAt(plist_t dict, const char *key, bool required, bool *present = nullptr)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (present)
        *present = node != nullptr;
    if (!node) {
        if (required)
            return std::unexpected(QStringLiteral("key \"%1\" not found").arg(QLatin1String(key)));
        return QString();
    }
    if (plist_get_node_type(node) != PLIST_STRING)
        return std::unexpected(QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key)));
    // libplist hands out a newly allocated copy of the text, which has to be released here once
    // QString has converted it.
    char *value = nullptr;
    plist_get_string_val(node, &value);
    QString text = QString::fromUtf8(value ? value : "");
    free(value);
    return text;
}

std::expected<Integration, QString> decodeOne(plist_t dict)
{
    if (plist_get_node_type(dict) != PLIST_DICT)
        return std::unexpected(QStringLiteral("an element is not a dictionary"));
    Integration integration;
    const auto idText = stringAt(dict, "id", true);
    if (!idText)
        return std::unexpected(idText.error());
    // fromString gives a null UUID for text it cannot parse, so malformed text and a stored
    // all-zero id are both refused.
    integration.id = QUuid::fromString(*idText);
    if (integration.id.isNull())
        return std::unexpected(QStringLiteral("\"id\" is not a UUID"));
    struct Field
    {
        const char *key;
        QString Integration::*member;
    };
    // These keys must exist, but their text may be empty: the encoder writes them for each record,
    // whatever they hold.
    for (const Field &field : {Field{"type", &Integration::type}, Field{"name", &Integration::name},
                               Field{"email", &Integration::email}, Field{"accessToken", &Integration::accessToken},
                               Field{"refreshToken", &Integration::refreshToken}}) {
        const auto value = stringAt(dict, field.key, true);
        if (!value)
            return std::unexpected(value.error());
        integration.*field.member = *value;
    }
    plist_t userId = plist_dict_get_item(dict, "userId");
    if (!userId)
        return std::unexpected(QStringLiteral("key \"userId\" not found"));
    if (plist_get_node_type(userId) != PLIST_UINT)
        return std::unexpected(QStringLiteral("\"userId\" is not an integer"));
    uint64_t number = 0;
    plist_get_uint_val(userId, &number);
    integration.userId = static_cast<qint64>(number);

    for (auto [key, member] : {std::pair{"organizationSlug", &Integration::organizationSlug},
                               std::pair{"organizationName", &Integration::organizationName}}) {
        // The member is assigned only when the key was there, so a missing slug stays nullopt
        // while a stored "" comes back as an empty string.
        bool present = false;
        const auto value = stringAt(dict, key, false, &present);
        if (!value)
            return std::unexpected(value.error());
        if (present)
            integration.*member = *value;
    }
    if (plist_t date = plist_dict_get_item(dict, "expiresAt")) {
        if (plist_get_node_type(date) != PLIST_DATE)
            return std::unexpected(QStringLiteral("\"expiresAt\" is not a date"));
        // Microseconds are read but dropped, which matches the encoder, as it writes 0 for them. A
        // stored value of 86400 seconds becomes 2001-01-02 00:00 UTC.
        int32_t sec = 0, usec = 0;
        plist_get_date_val(date, &sec, &usec);
        integration.expiresAt = plistEpoch().addSecs(sec);
    }
    return integration;
}

} // namespace

QString Integration::idText() const
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Hashes the same two fields that operator== compares. Adding another field, such as a token,
// would let equal records hash differently and break lookups in QHash and QSet.
size_t qHash(const Integration &integration, size_t seed)
{
    return qHashMulti(seed, integration.id, integration.email);
}

QByteArray encodeIntegrations(const QList<Integration> &integrations)
{
    PlistPtr root(plist_new_array());
    for (const Integration &integration : integrations) {
        // The dictionary has no owner of its own until it is appended to the root at the end of
        // the loop body; from then on the root frees it.
        plist_t dict = plist_new_dict();
        auto put = [dict](const char *key, const QString &value) {
            plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
        };
        put("id", integration.idText());
        put("type", integration.type);
        put("name", integration.name);
        put("email", integration.email);
        plist_dict_set_item(dict, "userId", plist_new_uint(static_cast<uint64_t>(integration.userId)));
        put("accessToken", integration.accessToken);
        put("refreshToken", integration.refreshToken);
        if (integration.expiresAt)
            plist_dict_set_item(dict, "expiresAt",
                                plist_new_date(static_cast<int32_t>(plistEpoch().secsTo(*integration.expiresAt)), 0));
        if (integration.organizationSlug)
            put("organizationSlug", *integration.organizationSlug);
        if (integration.organizationName)
            put("organizationName", *integration.organizationName);
        plist_array_append_item(root.get(), dict);
    }
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    // QByteArray copies the text, so libplist's buffer can be released straight afterwards.
    QByteArray bytes(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    return bytes;
}

std::expected<QList<Integration>, QString> decodeIntegrations(const QByteArray &bytes)
{
    // Stays null for empty input and for bytes libplist cannot parse, so both end in the same "not
    // a property list" error.
    plist_t raw = nullptr;
    if (!bytes.isEmpty())
        plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistPtr root(raw);
    if (!raw)
        return std::unexpected(QStringLiteral("not a property list"));
    if (plist_get_node_type(raw) != PLIST_ARRAY)
        return std::unexpected(QStringLiteral("the property list is not an array"));
    QList<Integration> list;
    const uint32_t count = plist_array_get_size(raw);
    for (uint32_t i = 0; i < count; ++i) {
        // The item is borrowed from the array and stays valid as long as `root` lives. The index
        // in the error text counts from 0.
        auto one = decodeOne(plist_array_get_item(raw, i));
        if (!one)
            return std::unexpected(QStringLiteral("element %1: %2").arg(i).arg(one.error()));
        list.append(*one);
    }
    return list;
}

} // namespace zenk
