#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zenk {

class KestroSite;

// The texts and small rules of the sites browser's cards, rows, buttons and alerts.
namespace sitestexts {

// The link target of a linked site, else its path; one trailing "/" dropped.
QString folderPath(KestroSite& site);
// The folder with the home folder as "~"; the full folder instead when only it matches
// the search (the search helpers' textMatchesQuery).
QString shownPath(const QString& folder, const QString& home, const QString& searchText);

// Site alias: letters, marks, digits, "-", "_" and "." only.
bool aliasBreaksRule(const QString& alias);
QString aliasRuleMessage();

// The address a site opens at: its Studio page while Studio is on, else its URL.
QString openAddress(const QString& url, bool studioEnabled);
// The URL to hand to the desktop; none when the text is no valid URL.
std::optional<QString> validUrl(const QString& text);

// The unlink / delete confirmation for the selected site.
struct Confirmation {
    enum class Kind { noSelection, unlink, remove };
    Kind kind = Kind::noSelection;
    QString title;
    QString message;
    QString destructiveButton; // "" when there is only a dismiss button
};
Confirmation confirmation(bool hasSelection, bool isLinked, const QString& name, const std::optional<QString>& linkedPath,
                          const QString& path);

QString sectionHeaderHelp(const QString& title, bool expanded);
QString linkedSitesButtonHelp(bool expanded);
// The badges of a row or card: a site served over TLS, a linked site.
QString securedBadge();
QString linkedBadge();
// The card's button that opens its linked sites: "1 linked", "3 linked".
QString linkedCountTitle(qsizetype count);
QString flyoutOpenHelp(bool studioEnabled);
QString flyoutOpenAccessibility(const QString& displayUrl, bool studioEnabled);
QString rowAccessibilityValue(bool selected, bool agentRunning);
QString phpBadge(const QString& phpVersion);
// None when the site has no Node version.
std::optional<QString> nodeBadge(const QString& nodeMajorVersion);
QString rowButtonAccessibility(const QString& siteTitle, bool studio);
QString emptyStateTitle(const QString& searchText);
bool emptyStateOffersAdd(const QString& searchText);

} // namespace sitestexts
} // namespace zenk
