#pragma once

#include "siteswindow/inspector/AdaptiveSiteGridLayout.h"
#include "SitesBrowserTexts.h"
#include "SitesKeyboard.h"
#include "SitesSections.h"
#include "ui/rules/CentredScroll.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QVariantList>

#include <functional>
#include <optional>

namespace zenk {

class AppState;
class HeroSitePreview;
class SiteFaviconStore;
class SiteFaviconViewModel;
class SitesViewModel;

// What the sites browser needs outside itself: the desktop's URL handler, the usage
// log, the site tool's link command, a sites reload, the agents' activity and the
// clock of the type-ahead. The application's defaults use the shell's desktop, the
// analytics log and the sites model; tests record the calls.
struct SitesBrowserServices {
    std::function<void(const QUrl&)> openUrl;
    std::function<void(const QString& event, const QVariantMap& properties)> track;
    // Blocking: runs off the main thread.
    std::function<void(const KestroSitePtr& site, const QString& alias)> link;
    std::function<void()> reload;
    std::function<bool(const QString& siteName)> isAgentRunning;
    std::function<qint64()> clock;
    std::function<QString()> homePath;
    // Where rows and cards look up favicons; none: the tiles keep the site's initial.
    SiteFaviconStore* favicons = nullptr;
    static SitesBrowserServices application(SitesViewModel& sites);
};

// The sites browser: sections of families in a grid or a list, selection and keys,
// type-ahead, the view options and per-site menus, groups, favourites and aliases.
// Everything a card, row or header shows is computed here; the views only lay it out.
class SitesBrowserModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool isList READ isList NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool hasSections READ hasSections NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(bool emptyOffersAdd READ emptyOffersAdd NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    Q_PROPERTY(double gridContentWidth READ gridContentWidth WRITE setGridContentWidth NOTIFY gridChanged)
    Q_PROPERTY(int columnCount READ columnCount NOTIFY gridChanged)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY gridChanged)
    Q_PROPERTY(QString scrollTargetSiteId READ scrollTargetSiteId NOTIFY scrollTargetChanged)
    // Rises with every change of the scroll target, its clearing too: the view scrolls
    // once its items have followed the change, and answers with scrollDone.
    Q_PROPERTY(int scrollRequest READ scrollRequest NOTIFY scrollRequestChanged)
    // Rises each time the list is to take the keyboard (Tab in the search field).
    Q_PROPERTY(int focusRequest READ focusRequest NOTIFY focusRequestChanged)
    Q_PROPERTY(QString typeAheadBuffer READ typeAheadBuffer NOTIFY selectionChanged)
    Q_PROPERTY(bool showAddAliasSheet READ showAddAliasSheet NOTIFY sheetsChanged)
    Q_PROPERTY(QString aliasName READ aliasName WRITE setAliasName NOTIFY sheetsChanged)
    Q_PROPERTY(QString aliasErrorMessage READ aliasErrorMessage NOTIFY sheetsChanged)
    Q_PROPERTY(bool showAliasErrorMessage READ showAliasErrorMessage NOTIFY sheetsChanged)
    Q_PROPERTY(bool showAddGroupSheet READ showAddGroupSheet NOTIFY sheetsChanged)
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY sheetsChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
    Q_PROPERTY(QString agentRunningText READ agentRunningText CONSTANT)
    Q_PROPERTY(QString securedBadge READ securedBadge CONSTANT)

public:
    SitesBrowserModel(SitesViewModel& sites, AppState& state, SitesBrowserServices services, QObject* parent = nullptr);

    // --- the rules, as values ---
    SitesBrowserState state() const;
    QList<SiteSection> sectionList() const;
    QList<KestroSitePtr> navigationOrder() const;
    SiteFamily family(const KestroSitePtr& site) const;
    KestroSitePtr siteById(const QString& id) const;
    // The site a menu files into groups: the parent of a linked site, else the site.
    KestroSitePtr familyParent(const KestroSitePtr& site) const;
    QSet<QString> expandedSiteIds() const { return m_expandedSiteIds; }
    AdaptiveSiteGridLayout gridLayout() const;

    bool loading() const;
    bool isList() const;
    QVariantList sections() const;
    bool hasSections() const;
    QString emptyTitle() const;
    bool emptyOffersAdd() const;
    QString selectedId() const;
    double gridContentWidth() const { return m_gridContentWidth; }
    void setGridContentWidth(double width);
    int columnCount() const;
    double cardWidth() const;
    QString scrollTargetSiteId() const { return m_scrollTarget; }
    int scrollRequest() const { return m_scrollRequest; }
    int focusRequest() const { return m_focusRequest; }
    QString typeAheadBuffer() const { return m_typeAhead.buffer(); }
    bool showAddAliasSheet() const { return m_showAddAliasSheet; }
    QString aliasName() const { return m_aliasName; }
    void setAliasName(const QString& name);
    QString aliasErrorMessage() const { return m_aliasErrorMessage; }
    bool showAliasErrorMessage() const { return m_showAliasErrorMessage; }
    bool showAddGroupSheet() const { return m_showAddGroupSheet; }
    QString groupName() const { return m_groupName; }
    void setGroupName(const QString& name);
    QString accessibilityLabel() const { return QStringLiteral("Applications list"); }
    QString agentRunningText() const;
    QString securedBadge() const { return sitestexts::securedBadge(); }

    // --- actions of the views ---
    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void openSite(const QString& id);
    // A double click: the site's own URL in the browser.
    Q_INVOKABLE void openInBrowser(const QString& id);
    Q_INVOKABLE bool handleKey(int key, const QString& text, int modifiers);
    Q_INVOKABLE void toggleCollapsed(const QString& title);
    Q_INVOKABLE void toggleLinkedSites(const QString& parentId);
    // Entries: {kind: "item"|"separator"|"submenu"|"toggle", title, action, argument,
    // checked, checkable, enabled, entries}.
    Q_INVOKABLE QVariantList siteMenu(const QString& id) const;
    Q_INVOKABLE QVariantList viewOptionsMenu() const;
    Q_INVOKABLE void trigger(const QString& action, const QString& argument, const QString& siteId);
    Q_INVOKABLE void createAlias();
    Q_INVOKABLE void closeAliasSheet();
    Q_INVOKABLE void createGroup();
    Q_INVOKABLE void closeGroupSheet();
    // The scroll view reached the target.
    Q_INVOKABLE void scrollDone();
    // Where the scroll view goes to show the target centred (see centredScrollOffset).
    Q_INVOKABLE qreal centredOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight) const;
    // The object name of a site's card or row ("site_" and its id; none without an id):
    // the scroll finds the target's item by it.
    Q_INVOKABLE static QString siteItemName(const QString& siteId);
    Q_INVOKABLE void requestFocus()
    {
        ++m_focusRequest;
        emit focusRequestChanged();
    }
    // The empty state's "Add Site".
    Q_INVOKABLE void addSite();
    Q_INVOKABLE QString linkedButtonHelp(bool expanded) const;
    // The selection is not part of the sections (a new selection keeps every card and
    // row in place); the views ask with the current selection.
    Q_INVOKABLE bool isSelected(const QString& id, const QString& selectedId) const;
    // A card is highlighted while it or one of its family's linked sites is selected.
    Q_INVOKABLE bool isHighlighted(const QString& familyId, const QString& selectedId) const;
    Q_INVOKABLE QString accessibilityValue(const QString& id, const QString& selectedId) const;
    // A row's or card's favicon tile: one per site, made and asked for its icon on first
    // use, so that rebuilt sections keep what was found.
    Q_INVOKABLE QObject* favicon(const QString& id);
    // A card's preview: one per site, made on first use; the card makes it visible while
    // it is on screen.
    Q_INVOKABLE QObject* preview(const QString& id);
    // A title or path with the search's matches in bold in the given colour, as styled
    // text; the rest escaped.
    Q_INVOKABLE QString highlighted(const QString& text, const QColor& accent) const;

    void beginAlias(const KestroSitePtr& site);
    void beginCreateGroup(const KestroSitePtr& site);
    void toggleSiteInGroup(const KestroSitePtr& site, const QString& group);
    void requestDelete(const KestroSitePtr& site);
    void setSortOrder(SitesSortOrder order);
    void setShowLinkedApplications(bool show);
    void moveSelection(int step);
    void typeAhead(const QString& character);
    void applyTypeAhead();
    // The stored view settings changed elsewhere (the window's toolbar).
    void settingsChanged();

signals:
    // The sections changed (sites, search, groups, settings, open families).
    void changed();
    void selectionChanged();
    void gridChanged();
    void scrollTargetChanged();
    void scrollRequestChanged();
    void sheetsChanged();
    void focusRequestChanged();

private:
    void selectSite(const KestroSitePtr& site, bool scroll);
    void searchTextChanged();
    void showLinkedApplicationsChanged(bool show);
    QVariantMap familyItem(const SiteFamily& family, bool last) const;
    QVariantMap linkedItem(const KestroSitePtr& site) const;
    void track(const QString& event, const QString& button) const;

    SitesViewModel& m_sites;
    AppState& m_state;
    SitesBrowserServices m_services;
    SitesDisplayMode m_mode;
    SitesSortOrder m_order;
    bool m_showLinks;
    QSet<QString> m_expandedSiteIds;
    double m_gridContentWidth = 0;
    QString m_scrollTarget;
    int m_scrollRequest = 0;
    int m_focusRequest = 0;
    TypeAhead m_typeAhead;
    bool m_showAddAliasSheet = false;
    QString m_aliasName;
    QString m_aliasErrorMessage;
    bool m_showAliasErrorMessage = false;
    bool m_showAddGroupSheet = false;
    QString m_groupName;
    KestroSitePtr m_contextSite;
    QHash<QString, SiteFaviconViewModel*> m_favicons;
    QHash<QString, HeroSitePreview*> m_previews;
};

// Menu entries as the views read them.
QVariantMap menuItem(const QString& title, const QString& action, const QString& argument = {}, bool checked = false,
                     bool enabled = true);
QVariantMap menuToggle(const QString& title, const QString& action, bool checked, bool enabled = true);
QVariantMap menuSeparator();
QVariantMap menuSubmenu(const QString& title, const QVariantList& entries);

} // namespace zenk
