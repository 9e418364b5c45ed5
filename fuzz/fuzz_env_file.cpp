// Feeds arbitrary text as a site's .env to the reader and the line editor, then through
// the real writer: a category's settings applied and cleared again. Editing one key
// never changes what another key reads, and clearing gives every managed key back the
// value it had before.
#include "sites/SiteEnvFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace zenk;

namespace {

const QString newValue = QStringLiteral(" changed=value #1 ");

// The keys the text holds that the editor can address (a few parsed keys whose line the
// reader finds) and the database category's managed keys, which the writer below edits.
// Few, so that every key is checked against every other quickly.
QStringList keysOf(const QString& text)
{
    QStringList keys;
    for (const QString& key : SiteEnvFile::parseEnvLines(text).keys()) {
        if (keys.size() < 6 && SiteEnvFile::value(key, text)) keys << key;
    }
    keys << SiteEnvFile::managedKeys(SiteServiceCategory::Database);
    keys.removeDuplicates();
    return keys;
}

QMap<QString, std::optional<QString>> valuesOf(const QStringList& keys, const QString& text)
{
    QMap<QString, std::optional<QString>> values;
    for (const QString& key : keys) values.insert(key, SiteEnvFile::value(key, text));
    return values;
}

void othersUnchanged(const QString& changedKey, const QMap<QString, std::optional<QString>>& before, const QString& text)
{
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() != changedKey && SiteEnvFile::value(it.key(), text) != it.value()) std::abort();
    }
}

void editInMemory(const QString& text, const QStringList& keys)
{
    const auto before = valuesOf(keys, text);
    for (const QString& key : keys) {
        const bool present = before.value(key).has_value();
        const QString set = present ? SiteEnvFile::replaceLines(key, newValue, text) : SiteEnvFile::appendLine(key, newValue, text);
        if (SiteEnvFile::value(key, set) != newValue) std::abort();
        othersUnchanged(key, before, set);
        const QString removed = SiteEnvFile::removeLines(key, text);
        if (SiteEnvFile::value(key, removed)) std::abort();
        othersUnchanged(key, before, removed);
        if (!present && removed != text) std::abort();
    }
}

void applyAndClear(const QString& text)
{
    static QTemporaryDir folder;
    if (!folder.isValid()) std::abort();
    const QString site = folder.path();
    QFile::remove(SiteEnvFile::backupPath(site));
    QFile env(SiteEnvFile::envPath(site));
    if (!env.open(QIODevice::WriteOnly | QIODevice::Truncate) || env.write(text.toUtf8()) < 0) std::abort();
    env.close();

    const QStringList keys = keysOf(text);
    const auto before = valuesOf(keys, text);
    const SiteServiceCategory category = SiteServiceCategory::Database;
    QMap<QString, QString> settings;
    const QStringList managed = SiteEnvFile::managedKeys(category);
    for (qsizetype i = 0; i < managed.size(); i += 2) settings.insert(managed.at(i), newValue);
    if (!SiteEnvFile::apply(settings, category, site)) std::abort();
    if (!SiteEnvFile::clear(category, site)) std::abort();

    QFile again(SiteEnvFile::envPath(site));
    if (!again.open(QIODevice::ReadOnly)) std::abort();
    const QString after = QString::fromUtf8(again.readAll());
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (SiteEnvFile::value(it.key(), after) != it.value()) std::abort();
    }
    if (QFile::exists(SiteEnvFile::backupPath(site)) && !SiteEnvFile::readBackup(site).isEmpty()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // A text the decoder had to mend would not survive the file unchanged.
    if (text.toUtf8() != QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))) return 0;
    (void)SiteEnvFile::parseEnvLines(text);
    editInMemory(text, keysOf(text));
    // Each write through the real writer costs a file replace (a link of a temporary
    // file), slow enough to starve the search: one input in eight, chosen by its bytes
    // so that a crash reproduces.
    if (qChecksum(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size))) % 8 == 0) applyAndClear(text);
    return 0;
}
