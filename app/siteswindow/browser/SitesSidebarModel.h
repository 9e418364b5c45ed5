#pragma once

#include "SitesBrowserTexts.h"
#include "SitesSections.h"

#include <QHash>
#include <QObject>
#include <QVariantList>

namespace zenk {

class AppState;
class SiteConfiguration;
class SitesBrowserModel;
class SitesViewModel;

// The sites sidebar: favourites, the user's groups and the ungrouped sites as rows (a
// site with links as a disclosure group), their context menus and the "Add Site" bar.
// Its alias and group sheets are the browser's, so both lists file sites the same way.
class SitesSidebarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(QString addSiteTitle READ addSiteTitle CONSTANT)
    Q_PROPERTY(QString addSiteButtonTitle READ addSiteButtonTitle CONSTANT)
    Q_PROPERTY(QString linkedHelp READ linkedHelp CONSTANT)
    Q_PROPERTY(QString linkedBadge READ linkedBadge CONSTANT)
    Q_PROPERTY(QString securedBadge READ securedBadge CONSTANT)
    Q_PROPERTY(QString scrollTargetSiteId READ scrollTargetSiteId NOTIFY scrollTargetChanged)
    // Rises with every change of the scroll target, its clearing too: the view scrolls
    // once its items have followed the change, and answers with scrollDone.
    Q_PROPERTY(int scrollRequest READ scrollRequest NOTIFY scrollRequestChanged)

public:
    SitesSidebarModel(SitesViewModel& sites, AppState& state, SitesBrowserModel& browser, QObject* parent = nullptr);

    QList<SidebarSection> sectionList() const;
    QVariantList sections() const;
    QString addSiteTitle() const { return QStringLiteral("Add Site"); }
    // The bar under the list: a plus sign before the title.
    QString addSiteButtonTitle() const { return QStringLiteral("+ ") + addSiteTitle(); }
    QString linkedHelp() const { return QStringLiteral("This site is linked"); }
    QString linkedBadge() const { return sitestexts::linkedBadge(); }
    QString securedBadge() const { return sitestexts::securedBadge(); }

    // kind: "row" (a site without links), "group" (the label of a site with links),
    // "child" (a row inside a disclosure group).
    Q_INVOKABLE QVariantList rowMenu(const QString& id, const QString& kind) const;
    Q_INVOKABLE void trigger(const QString& action, const QString& argument, const QString& siteId);
    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void addSite();

    // The row the list scrolls to, centred: a site whose favourite flag changed, 0.3 s
    // after the change. "" once the list got there.
    QString scrollTargetSiteId() const { return m_scrollTarget; }
    int scrollRequest() const { return m_scrollRequest; }
    Q_INVOKABLE void scrollDone();
    // The object name of a row: "sidebar_" and the site's id for a row of the list (a
    // site or a disclosure group's label), "sidebarLink_" and the id for a row inside a
    // disclosure group (kind "child").
    Q_INVOKABLE static QString rowName(const QString& id, const QString& kind);
    // The row the list centres for a site: the list's own row where the site has one (a
    // site with links is centred on its group's label, not on its row inside), else its
    // row inside its group; "" for a site the sidebar does not list.
    Q_INVOKABLE QString rowNameFor(const QString& siteId) const;
    // The content offset that centres a row (see centredScrollOffset).
    Q_INVOKABLE qreal centredOffset(qreal itemTop, qreal itemHeight, qreal viewHeight, qreal contentHeight) const;
    static constexpr int favouriteScrollDelayMs = 300;

signals:
    void changed();
    void scrollTargetChanged();
    void scrollRequestChanged();

private:
    QVariantMap row(const KestroSitePtr& site) const;
    // Follows the favourite flag of every listed site's record.
    void watchFavourites();
    void favouriteFlagAnnounced(const QString& siteId, const std::shared_ptr<SiteConfiguration>& record);

    SitesViewModel& m_sites;
    AppState& m_state;
    SitesBrowserModel& m_browser;
    QString m_scrollTarget;
    int m_scrollRequest = 0;
    // Per record (its id): the flag last seen, so that an assignment that keeps it is no change.
    QHash<QString, bool> m_favourites;
    QList<QMetaObject::Connection> m_watches;
};

} // namespace zenk
