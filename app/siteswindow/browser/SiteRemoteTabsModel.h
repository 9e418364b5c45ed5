#pragma once

#include "SitesWindowSlots.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>

namespace zenk {

class SitesViewModel;

// The selected site's tabs in the inspector column: "General" (the inspector itself)
// and one tab per linked remote site (a Brennock site, a Plumet environment). Picking a
// remote tab selects it in the sites model, which loads the remote site; the tab then
// shows the view registered for its kind, a loading state, the load's error, or the
// wiring fault when no view is registered for that kind.
class SiteRemoteTabsModel : public QObject {
    Q_OBJECT
    // Whether the tab bar is shown: only for a selected site with linked remote sites.
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    // {title, kind ("general" or the link's type), selected} per tab, "General" first.
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    // A remote tab is selected: the column shows `state` instead of the inspector.
    Q_PROPERTY(bool showsRemote READ showsRemote NOTIFY changed)
    // "loading", "ready", "error" or "unregistered".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    // The wiring fault, or the remote error of the sites model (a failed load of the
    // site or of its details); empty for none.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QUrl component READ component NOTIFY changed)
    Q_PROPERTY(QObject* model READ model NOTIFY changed)
    // Rises each time the view's site was replaced (or dropped): the view is made again
    // for it.
    Q_PROPERTY(int shownRequest READ shownRequest NOTIFY shownRequestChanged)

public:
    explicit SiteRemoteTabsModel(SitesViewModel& sites, QObject* parent = nullptr);

    bool visible() const;
    QVariantList tabs() const;
    int selectedIndex() const;
    bool showsRemote() const { return selectedIndex() > 0; }
    QString state() const;
    QString message() const;
    QUrl component() const;
    QObject* model() const;
    int shownRequest() const { return m_shownRequest; }

    // Picks a tab by its place in `tabs`; 0 is "General".
    Q_INVOKABLE void select(int index);

    // What a kind of remote site is called in the texts ("Brennock site").
    static QString kindName(const QString& type);

signals:
    void changed();
    void shownRequestChanged();

private:
    // The linked remote sites that can have a tab (a type the sites model knows).
    QList<AnyLinkedRemoteSite> tabbedLinks() const;
    std::optional<AnyLinkedRemoteSite> selectedLink() const;
    // The model of a registered view, made on first use.
    QObject* modelFor(const QString& type);
    void remoteSiteArrived();
    void tabChanged();

    SitesViewModel& m_sites;
    QHash<QString, QPointer<QObject>> m_models;
    // The site loaded for the tab shown now, once the view took it.
    std::shared_ptr<RemoteSite> m_shown;
    int m_shownRequest = 0;
};

} // namespace zenk
