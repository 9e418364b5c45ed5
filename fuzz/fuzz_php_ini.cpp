// Feeds arbitrary text as a php.ini to the reader and the line editor. An edit with no
// changes writes the file back byte for byte; setting a key makes it read back with the
// new value at the front (what followed a second "=" stays, by the rewrite rule), also
// when a comment follows the key; no other key reads differently after any one set or
// removal.
#include "runtimes/PhpConfigurationFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zenk;

namespace {

const QString newValue = QStringLiteral("fuzzvalue");

QString iniPath()
{
    static QTemporaryDir folder;
    if (!folder.isValid()) std::abort();
    return folder.filePath(QStringLiteral("php.ini"));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
}

QByteArray readBack(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
}

using Values = QMap<QString, QString>; // key -> value as value() reads it

Values valuesOf(const PhpConfigurationFile& file)
{
    Values values;
    for (const auto& section : file.content()) {
        for (auto it = section.begin(); it != section.end(); ++it) {
            if (!values.contains(it.key())) values.insert(it.key(), file.value(it.key())->value);
        }
    }
    return values;
}

void othersUnchanged(const QString& key, const Values& before, const PhpConfigurationFile& file)
{
    const QString marker = QString::fromLatin1(PhpConfigurationFile::removalMarker);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == key || it.key() == marker) continue;
        const auto now = file.value(it.key());
        if (!now || now->value != it.value()) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 20000) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = iniPath();
    writeFile(path, bytes);
    auto file = PhpConfigurationFile::open(path);
    if (!file) return 0; // not UTF-8: refused, nothing written
    const QString marker = QString::fromLatin1(PhpConfigurationFile::removalMarker);
    if (file->lines().contains(marker)) return 0; // such a line is dropped by any write

    if (!file->replace(QList<QPair<QString, QString>>{})) std::abort();
    if (readBack(path) != bytes) std::abort();

    const Values before = valuesOf(*file);
    QStringList keys = before.keys();
    keys = keys.mid(0, 3); // every edit is a file write: a few keys per input
    keys << QStringLiteral("memory_limit");
    for (const QString& key : keys) {
        if (key.contains(u'=') || key.contains(u'\n')) continue;
        writeFile(path, bytes);
        if (!file->reload()) std::abort();
        const auto found = file->value(key);
        if (!file->replace(key, newValue)) std::abort();
        const auto now = file->value(key);
        if (!now) std::abort();
        if (!now->value.startsWith(newValue)) std::abort();
        othersUnchanged(key, before, *file);

        writeFile(path, bytes);
        if (!file->reload()) std::abort();
        const auto removed = file->replace(key, QString());
        if (!found) {
            if (removed || removed.error().replacement != ReplacementErrors::missingKey) std::abort();
            if (readBack(path) != bytes) std::abort(); // a refused change writes nothing
        } else if (!removed) {
            std::abort();
        }
        othersUnchanged(key, before, *file);
    }
    return 0;
}
