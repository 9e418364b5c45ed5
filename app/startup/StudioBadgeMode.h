#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

// Which sites get the studio badge injected into their pages: on by default or not, with
// per-site overrides from the configuration's enabled and disabled site lists.
class StudioBadgeMode {
public:
    StudioBadgeMode() = delete;

    // A site's badge mode: the global default, or switched on or off for that site.
    enum Mode { followDefault, on, off };

    struct SiteLists {
        QStringList enabledSites;
        QStringList disabledSites;
        bool operator==(const SiteLists&) const = default;
    };

    struct SiteOverride {
        QString name;  // normalised site name
        bool isOff = false;
        bool operator==(const SiteOverride&) const = default;
    };

    // Lower case, trimmed of white space, line ends and dots; none when the result is
    // empty or holds a character other than a-z, 0-9, "-", "_" and ".".
    static std::optional<QString> normalizedSiteName(const QString& name);

    // Every disabled site off, every enabled site that is not also disabled on; longer
    // names first, names of one length by name; each name once.
    static QList<SiteOverride> siteOverrides(const QStringList& enabledSites, const QStringList& disabledSites);

    // The site's mode from the two lists: off when its normalised name is disabled, on
    // when enabled, else followDefault (also for a name that does not normalise).
    static Mode mode(const QString& site, const QStringList& enabledSites, const QStringList& disabledSites);

    // The lists after giving `site` and `relatedSites` (already normalised) the mode:
    // they leave both lists and join the list of the mode (neither for followDefault).
    static SiteLists updatedSiteLists(Mode mode, const QString& site, const QStringList& relatedSites,
                                      const QStringList& enabledSites, const QStringList& disabledSites);

    // The site a page's host names: the host lower-cased, without its port, when it ends
    // with "." and the top-level domain, normalised without that ending; none otherwise
    // (also for an empty top-level domain).
    static std::optional<QString> siteName(const QString& host, const QString& tld);

    // True when the badge is on by default, or some site has it switched on.
    static bool isInjectionNeeded(bool enabledByDefault, const QStringList& enabledSites,
                                  const QStringList& disabledSites);
};

} // namespace zenk
