#pragma once

#include "shell/StatusMenuModel.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zenk {


// The status item: the tray icon with the status menu drawn from its model, and the
// badge painted into the icon while a PHP update is available.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(StatusMenuModel& model, QObject* parent = nullptr);
    ~TrayIcon() override;

    QMenu* menu() const { return m_menu; }
    // Whether the desktop shows the icon (it has a tray).
    bool shown() const { return m_shown; }
    // The menu at a point of the screen: the Applications window's "Zenk" button offers
    // it where there is no tray.
    Q_INVOKABLE void popupMenu(int x, int y);
    QIcon currentIcon() const { return m_icon; }
    // The icon for the badge state (the bundled "MenuBarIcon" artwork).
    static QIcon makeIcon(bool badge);

private:
    void rebuild();
    void updateStates();
    void updateIcon();
    // The services list's rows, in the services submenu before the list's marker.
    void fillServiceRows(const QList<ServiceMenuRow>& rows);
    void clearServiceRows();
    static QIcon statusDot(bool active);

    StatusMenuModel& m_model;
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QHash<QString, QPointer<QAction>> m_actions;
    QIcon m_icon;
    // The services submenu, and where its list stands: the separator the rows are
    // inserted before.
    QPointer<QMenu> m_servicesMenu;
    QPointer<QAction> m_servicesMarker;
    // The rows' items, and the rows they show: made again only when the rows change.
    QList<QPointer<QAction>> m_serviceRowActions;
    QList<ServiceMenuRow> m_shownServiceRows;
    bool m_serviceRowsMade = false;
    bool m_shown = false;
};

} // namespace zenk
