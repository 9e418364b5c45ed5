/*
 * Builds the wording of the sites browser and settles the small rules behind it: which form of a
 * path to show, which aliases and URLs pass, and which dialog a removal gets. The functions keep
 * no state and need no order of calls; callers pass in the selection, the search text and the
 * flags. Where there may be nothing to show or accept, the result is an empty optional or an empty
 * string, which the caller has to handle.
 */
#include "SitesBrowserTexts.h"

#include "SitesSections.h"
#include "sites/KestroSite.h"
#include "siteswindow/inspector/SearchHighlight.h"

#include <QChar>
#include <QUrl>

namespace zenk::sitestexts {

QString folderPath(KestroSite& site)
{
    return site.targetPath();
}

QString shownPath(const QString& folder, const QString& home, const QString& searchText)
{
    QString shown = folder;
    // An empty home must skip the replacement: QString::replace with an empty search string would
    // put a tilde around every character.
    if (!home.isEmpty())
        shown.replace(home, QStringLiteral("~"));
    // Falls back to the full folder when the query matches only the part that the tilde hides.
    // With home /home/dev and folder /home/dev/shop, a match on "dev" would otherwise have nothing
    // visible to point at in ~/shop.
    if (searchActive(searchText) && !textMatchesQuery(shown, searchText) && textMatchesQuery(folder, searchText))
        return folder;
    return shown;
}

// True at the first character outside the rule: "my shop" fails at the space, "blog.v2" passes. An
// empty alias breaks nothing here, so emptiness needs its own check.
bool aliasBreaksRule(const QString& alias)
{
    // Goes by whole code points, since a letter beyond 16 bits would otherwise be tested as two
    // surrogate halves and refused.
    for (const uint c : alias.toUcs4()) {
        if (c == '-' || c == '_' || c == '.')
            continue;
        // Marks count too, so that an accent stored as a separate combining character is accepted
        // with its letter.
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
            continue;
        return true;
    }
    return false;
}

QString aliasRuleMessage()
{
    return QStringLiteral("Site alias can only contain letters, numbers, hyphens, underscores, and periods.");
}

QString openAddress(const QString& url, bool studioEnabled)
{
    if (!studioEnabled)
        return url;
    QString base = url;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/zenk-studio?from=sites");
}

std::optional<QString> validUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // The scheme is tested separately because QUrl also accepts relative references, so
    // "shop.test" alone would count as valid.
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return text;
}

Confirmation confirmation(bool hasSelection, bool isLinked, const QString& name, const std::optional<QString>& linkedPath,
                          const QString& path)
{
    if (!hasSelection)
        return {Confirmation::Kind::noSelection, QStringLiteral("No Site Selected"), QString(), QString()};
    // A link is decided before deletion and uses only linkedPath; path appears only in the delete
    // text.
    if (isLinked) {
        return {Confirmation::Kind::unlink, QStringLiteral("Unlink Site"),
                QStringLiteral("Do you want to unlink the site *") + name
                    + QStringLiteral("*?\n\nThis ONLY removes the symbolic link, but keeps the directory \"")
                    + linkedPath.value_or(QString()) + QStringLiteral("\" including all files on your file system."),
                QStringLiteral("Unlink")};
    }
    return {Confirmation::Kind::remove, QStringLiteral("Delete Site"),
            QStringLiteral("Do you want to delete the site *") + name + QStringLiteral("*?\n\nThis removes the directory \"")
                + path
                + QStringLiteral("\" including all files from your file system, as well as the custom Zenk configuration "
                                 "for this site.\n\nThis action cannot be undone."),
            QStringLiteral("Delete")};
}

QString sectionHeaderHelp(const QString& title, bool expanded)
{
    return (expanded ? QStringLiteral("Collapse ") : QStringLiteral("Expand ")) + title;
}

QString securedBadge()
{
    return QStringLiteral("TLS");
}

QString linkedBadge()
{
    return QStringLiteral("link");
}

QString linkedCountTitle(qsizetype count)
{
    return QStringLiteral("%1 linked").arg(count);
}

QString linkedSitesButtonHelp(bool expanded)
{
    return expanded ? QStringLiteral("Hide Linked Applications") : QStringLiteral("Show Linked Applications");
}

QString flyoutOpenHelp(bool studioEnabled)
{
    return studioEnabled ? QStringLiteral("Open in Zenk Studio") : QStringLiteral("Open in Browser");
}

QString flyoutOpenAccessibility(const QString& displayUrl, bool studioEnabled)
{
    return QStringLiteral("Open ") + displayUrl + QStringLiteral(" in ")
           + (studioEnabled ? QStringLiteral("Zenk Studio") : QStringLiteral("Browser"));
}

QString rowAccessibilityValue(bool selected, bool agentRunning)
{
    QStringList parts;
    if (selected)
        parts << QStringLiteral("Selected");
    if (agentRunning)
        parts << QStringLiteral("Agent running");
    return parts.join(QStringLiteral(", "));
}

QString phpBadge(const QString& phpVersion)
{
    return QStringLiteral("PHP ") + phpVersion;
}

std::optional<QString> nodeBadge(const QString& nodeMajorVersion)
{
    // No version means no badge, rather than a bare "Node ".
    if (nodeMajorVersion.isEmpty())
        return std::nullopt;
    return QStringLiteral("Node ") + nodeMajorVersion;
}

QString rowButtonAccessibility(const QString& siteTitle, bool studio)
{
    return QStringLiteral("Open ") + siteTitle + (studio ? QStringLiteral(" in Zenk Studio") : QStringLiteral(" in Browser"));
}

QString emptyStateTitle(const QString& searchText)
{
    return searchText.isEmpty() ? QStringLiteral("No Applications Found.") : QStringLiteral("No matching applications.");
}

bool emptyStateOffersAdd(const QString& searchText)
{
    // Same test as emptyStateTitle, so adding is offered only beside "No Applications Found.";
    // even a single space counts as a search.
    return searchText.isEmpty();
}

} // namespace zenk::sitestexts
