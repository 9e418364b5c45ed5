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
    // Use it on one thread and drop it when done.
    static std::unique_ptr<QSettings> settings();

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
