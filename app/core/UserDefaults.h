#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace zenk {

// The user's preferences store: one INI file at $XDG_CONFIG_HOME/Zenk/Zenk.conf
// (default ~/.config/Zenk/Zenk.conf). Keys are written exactly as named by the
// features that own them ("onboarding_completed", "activeVersion", "zenk_sites_path").
//
// Every helper goes through this class so all code shares one file. The static
// accessors are safe from any thread (each call uses its own QSettings object; Qt
// shares the parsed file between them inside the process). Values are written to disk
// at once.
//
// INI files keep everything as text: booleans read back as "true"/"false", which
// boolValue() understands.
class UserDefaults {
public:
    // Absolute path of the INI file.
    static QString path();

    // A fresh QSettings on the file, for code that needs groups or many keys at once.
    // Use it on one thread and drop it when done. The file is checked first (checkFile).
    static std::unique_ptr<QSettings> settings();

    // QSettings reads what it can of a damaged file and then rewrites the file from
    // that, so a damaged file is dealt with before anything reads or writes it, once per
    // file and process. A file QSettings cannot read (binary data, lines that are
    // neither sections, keys nor comments, a last line cut off) is moved aside as
    // "Zenk.conf.unreadable-<date>" and replaced by its readable lines only (sections
    // and keys that are plain text; none under a section header that is not); what the
    // other lines held starts from its default. It is reported (platform/UnreadableFile).
    static void checkFile();

    static bool contains(const QString& key);
    static QVariant value(const QString& key, const QVariant& defaultValue = {});
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);

    // The value when the key holds text, else none.
    static std::optional<QString> stringValue(const QString& key);
    // The value read as a truth value ("true"/"1" → true); `defaultValue` when absent.
    static bool boolValue(const QString& key, bool defaultValue = false);
};

// Shorthand for UserDefaults::settings().
inline std::unique_ptr<QSettings> userDefaults() { return UserDefaults::settings(); }

} // namespace zenk
