#include "platform/helperproto/EmbeddedPropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zenk {

QString embeddedSectionName(EmbeddedList list)
{
    return list == EmbeddedList::info ? QStringLiteral(".info_plist") : QStringLiteral(".launchd_plist");
}

std::expected<QByteArray, QString> readEmbeddedPropertyList(int fd, EmbeddedList list)
{
    if (elf_version(EV_CURRENT) == EV_NONE)
        return std::unexpected(QStringLiteral("libelf is not usable"));
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf)
        return std::unexpected(QStringLiteral("not an executable: %1").arg(QString::fromLatin1(elf_errmsg(-1))));
    struct Closer {
        Elf* e;
        ~Closer() { elf_end(e); }
    } closer{elf};
    if (elf_kind(elf) != ELF_K_ELF)
        return std::unexpected(QStringLiteral("not an ELF executable"));
    size_t stringIndex = 0;
    if (elf_getshdrstrndx(elf, &stringIndex) != 0)
        return std::unexpected(QStringLiteral("no section names: %1").arg(QString::fromLatin1(elf_errmsg(-1))));
    const QByteArray wanted = embeddedSectionName(list).toLatin1();
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header))
            continue;
        const char* name = elf_strptr(elf, stringIndex, header.sh_name);
        if (!name || wanted != name)
            continue;
        if (header.sh_type == SHT_NOBITS)
            return std::unexpected(QStringLiteral("section %1 holds no data").arg(QString::fromLatin1(wanted)));
        QByteArray bytes;
        Elf_Data* data = nullptr;
        while ((data = elf_getdata(section, data)) != nullptr) {
            if (data->d_buf && data->d_size)
                bytes.append(static_cast<const char*>(data->d_buf), qsizetype(data->d_size));
        }
        if (bytes.isEmpty())
            return std::unexpected(QStringLiteral("section %1 is empty").arg(QString::fromLatin1(wanted)));
        return bytes;
    }
    return std::unexpected(QStringLiteral("no section %1").arg(QString::fromLatin1(wanted)));
}

std::expected<QByteArray, QString> readEmbeddedPropertyList(const QString& executablePath, EmbeddedList list)
{
    const int fd = ::open(executablePath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(QStringLiteral("cannot open %1: %2").arg(executablePath, QString::fromLocal8Bit(strerror(errno))));
    auto result = readEmbeddedPropertyList(fd, list);
    ::close(fd);
    if (!result)
        return std::unexpected(executablePath + QStringLiteral(": ") + result.error());
    return result;
}

std::expected<QByteArray, QString> readOwnEmbeddedPropertyList(EmbeddedList list)
{
    return readEmbeddedPropertyList(QStringLiteral("/proc/self/exe"), list);
}

// Calls `visit(key, value)` for each entry of a dictionary node, in file order.
template <class Visit>
static void forEachDictItem(plist_t dict, Visit&& visit)
{
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (!key)
            break;
        visit(QString::fromUtf8(key), value);
        free(key);
    }
    free(it);
}

static QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        forEachDictItem(node, [&map](const QString& key, plist_t value) { map.insert(key, toVariant(value)); });
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            list.append(toVariant(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_STRING: {
        // By pointer and length: a string holding a NUL makes plist_get_string_val abort
        // the process on its own assertion, and cutting the text at the NUL would let
        // "id\0anything" pass for "id".
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return s ? QString::fromUtf8(s, qsizetype(length)) : QString();
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return qint64(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        QByteArray bytes(d, qsizetype(n));
        free(d);
        return bytes;
    }
    default:
        return {};
    }
}

// The parsed tree of a property list (the caller frees it), or null when it can't be read.
static plist_t parseTree(const QByteArray& bytes)
{
    // Sections may carry trailing NULs from alignment.
    QByteArray trimmed = bytes;
    while (!trimmed.isEmpty() && trimmed.back() == '\0')
        trimmed.chop(1);
    plist_t root = nullptr;
    plist_from_memory(trimmed.constData(), uint32_t(trimmed.size()), &root);
    return root;
}

static QString unreadableText()
{
    return QStringLiteral("The data couldn't be read because it isn't in the correct format.");
}

std::expected<QVariant, QString> parsePropertyList(const QByteArray& bytes)
{
    plist_t root = parseTree(bytes);
    if (!root)
        return std::unexpected(unreadableText());
    QVariant value = toVariant(root);
    plist_free(root);
    return value;
}

} // namespace zenk

namespace zenk {

std::expected<QStringList, QString> propertyListDictKeys(const QByteArray& bytes, const QString& dictKey)
{
    plist_t root = parseTree(bytes);
    if (!root)
        return std::unexpected(unreadableText());
    QStringList keys;
    plist_t dict = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, dictKey.toUtf8().constData()) : nullptr;
    if (dict && plist_get_node_type(dict) == PLIST_DICT)
        forEachDictItem(dict, [&keys](const QString& key, plist_t) { keys.append(key); });
    plist_free(root);
    return keys;
}

Decoded<QVariantMap> parsePropertyListDictionary(const QByteArray& bytes)
{
    auto parsed = parsePropertyList(bytes);
    if (!parsed)
        return std::unexpected(coding::dataCorrupted(parsed.error()));
    if (parsed->typeId() != QMetaType::QVariantMap)
        return std::unexpected(coding::typeMismatch(QStringLiteral("Expected a dictionary.")));
    return parsed->toMap();
}

Decoded<QString> propertyListString(const QVariantMap& map, const QString& key)
{
    const auto value = map.constFind(key);
    if (value == map.constEnd())
        return std::unexpected(coding::keyNotFound(key));
    if (value->typeId() != QMetaType::QString)
        return std::unexpected(coding::typeMismatch(QStringLiteral("Expected a string for key \"%1\".").arg(key)));
    return value->toString();
}

} // namespace zenk
