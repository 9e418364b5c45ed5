#pragma once

#include "SitesSections.h"

#include <QObject>
#include <QVariantList>

namespace zenk {

class AppState;
class SitesBrowserModel;
class SitesViewModel;

// The sites sidebar: favourites, the user's groups and the ungrouped sites as rows (a
// site with links as a disclosure group), their context menus and the "Add Site" bar.
// Its alias and group sheets are the browser's, so both lists file sites the same way.
class SitesSidebarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(QString addSiteTitle READ addSiteTitle CONSTANT)
    Q_PROPERTY(QString linkedHelp READ linkedHelp CONSTANT)

public:
    SitesSidebarModel(SitesViewModel& sites, AppState& state, SitesBrowserModel& browser, QObject* parent = nullptr);

    QList<SidebarSection> sectionList() const;
    QVariantList sections() const;
    QString addSiteTitle() const { return QStringLiteral("Add Site"); }
    QString linkedHelp() const { return QStringLiteral("This site is linked"); }

    // kind: "row" (a site without links), "group" (the label of a site with links),
    // "child" (a row inside a disclosure group).
    Q_INVOKABLE QVariantList rowMenu(const QString& id, const QString& kind) const;
    Q_INVOKABLE void trigger(const QString& action, const QString& argument, const QString& siteId);
    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void addSite();

signals:
    void changed();

private:
    QVariantMap row(const KestroSitePtr& site) const;

    SitesViewModel& m_sites;
    AppState& m_state;
    SitesBrowserModel& m_browser;
};

} // namespace zenk
