#pragma once

#include <QString>

#include <optional>

namespace zenk {

// What one URL of the "zenk" scheme asks for.
struct UrlSchemeAction {
    enum class Kind { ignore, oauth, createSite, settingsPane, applications, shortcut };
    Kind kind = Kind::ignore;
    QString url;                     // the whole URL (for the OAuth callback)
    QString starterKit;              // createSite: exactly as cut from the query
    std::optional<QString> name;     // createSite
    QString pane;                    // settingsPane: "ai"
    QString shortcut = {};           // shortcut: one of KeyboardShortcuts::names()
    bool operator==(const UrlSchemeAction&) const = default;
};

// Parses one URL as the application handles it: the scheme must be "zenk" exactly; the
// host picks the action (oauth, create-site, settings, applications, shortcut: the path
// names one of the keyboard shortcuts, which a desktop binds as "Zenk zenk://shortcut/…"); anything else,
// malformed or unknown, is ignored. The create-site values are taken from the raw
// (still percent-encoded) query; the settings pane comes from the "pane" item or the
// path, and only the AI pane is honoured.
UrlSchemeAction parseUrlSchemeAction(const QString& url);

} // namespace zenk
