#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace zenk {

// Where a key stands in php.ini and what it holds.
struct ConfigValue {
    qsizetype lineIndex = -1; // index into PhpConfigurationFile::lines(), from 0
    QString value;            // comment stripped, trimmed, quotes kept

    bool operator==(const ConfigValue&) const = default;
};

enum class ReplacementErrors { missingKey, missingFile };

// The failure of a replace: either a refused change (`missingKey`) or the write error
// of the file layer, passed on unchanged.
struct PhpConfigError {
    std::optional<ReplacementErrors> replacement;
    QString message;

    static PhpConfigError missingKey(const QString& key);
    static PhpConfigError writeFailed(const QString& message);
    QString toString() const { return message; }
};

// One php.ini in memory, edited line by line: a changed key has its own line rewritten,
// a removed key loses its line, a new key is appended at the end, and every other line
// (comments, blank lines, carriage returns) is written back exactly as it was.
//
// Short-lived: open it for one path, read or change it, drop it. Not thread-safe.
class PhpConfigurationFile {
public:
    // A line with exactly this text is dropped whenever the object writes the file.
    static constexpr const char* removalMarker = "--ZENK--REMOVE--";
    // The section of keys that stand before the first header.
    static constexpr const char* mainSection = "main";

    // Reads the file (an existing regular file in valid UTF-8). When it can't be read,
    // prints "Could not read the PHP configuration file at: `<path>`" and gives none.
    static std::optional<PhpConfigurationFile> open(const QString& filePath);

    const QString& filePath() const { return m_filePath; }
    // section → key → value
    const QMap<QString, QMap<QString, ConfigValue>>& content() const { return m_content; }
    // The file split at "\n"; a carriage return before a line feed stays on its line.
    const QStringList& lines() const { return m_lines; }

    // True when any section holds the key (sections don't scope lookups).
    bool containsKey(const QString& key) const;
    // The key's value from the first section (in name order) that holds it.
    std::optional<ConfigValue> value(const QString& key) const;

    // Several changes, one write. An empty value removes the key (a missing key is then
    // ignored); a missing key with a value is appended as "key=value" in the given order.
    std::expected<void, PhpConfigError> replace(const QList<QPair<QString, QString>>& values);
    // One change, one write. Removing a key the file doesn't hold gives `missingKey`
    // and writes nothing.
    std::expected<void, PhpConfigError> replace(const QString& key, const QString& value);

    // Reads the file again; false (state unchanged) when it can't be read.
    bool reload();

    // The rewrite rule for one line: the piece after the first "=" becomes `value`,
    // what follows a second "=" survives, no space is added. A line without "=" gets
    // "=" and the value appended.
    static QString rewriteLine(const QString& line, const QString& value);

private:
    explicit PhpConfigurationFile(QString filePath) : m_filePath(std::move(filePath)) {}

    static std::optional<QString> readText(const QString& path);
    void parse(const QString& text);
    std::expected<void, PhpConfigError> write(const QStringList& lines);

    QString m_filePath;
    QMap<QString, QMap<QString, ConfigValue>> m_content;
    QStringList m_lines;
};

} // namespace zenk
