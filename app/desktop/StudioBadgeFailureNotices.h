#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zenk {

class AppState;

// A served page that could not load the studio badge tells the user once per site:
// a notification that offers to turn the badge off there. The sites told so far are
// kept ("studioBadgeFailureNotifiedSites") until the user sets that site's badge again.
class StudioBadgeFailureNotices {
public:
    StudioBadgeFailureNotices() = delete;
    static inline const QString key = QStringLiteral("studioBadgeFailureNotifiedSites");
    static QStringList notifiedSites();
    // Forgets the given sites, so that a new failure of theirs is reported again.
    static void clear(const QStringList& sites);
    // Adds the site to the notified sites; false when it had its notice already.
    static bool markNotified(const QString& site);

    struct Notice {
        QString title;
        QString body;
        QString category;      // empty: no action
        QVariantMap userInfo;  // what the action reads
        bool operator==(const Notice&) const = default;
    };
    // The notice for `site`, showing `host`; a workspace site (made from `parentSite`)
    // cannot change its badge itself, so its notice has no action and points to the
    // parent's inspector instead.
    static Notice notice(const QString& site, const QString& host, const std::optional<QString>& parentSite);
    // The usage event's "reason": "import" and "mount" as they are, anything else "other".
    static QString reasonProperty(const QString& reason);

    // What a report needs of the running application.
    struct Hooks {
        std::function<void(const Notice&)> post;
        std::function<void(const QString& event, const QVariantMap& properties)> track;
        // The workspace's parent site when `site` is a workspace.
        std::function<std::optional<QString>(const QString& site)> parentSite;
    };
    // A page of `host` reported that the badge failed to load, for `reason`. Nothing is
    // told while the Studio is off, for a host outside the local domain `tld`, for a
    // site whose pages do not carry the badge, or for a site told before. Main thread.
    static void report(const AppState& state, const QString& host, const QString& reason, const QString& tld,
                       const Hooks& hooks);
};

} // namespace zenk
