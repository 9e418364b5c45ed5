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
    QIcon currentIcon() const { return m_icon; }
    // The icon for the badge state (the bundled "MenuBarIcon" artwork).
    static QIcon makeIcon(bool badge);

private:
    void rebuild();
    void updateStates();
    void updateIcon();
    void fillServicesMenu(QMenu* submenu, const QList<ServiceMenuRow>& rows);
    static QIcon statusDot(bool active);

    StatusMenuModel& m_model;
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QHash<QString, QPointer<QAction>> m_actions;
    QIcon m_icon;
    // The rows the services submenu shows: it is filled again only when they change.
    QList<ServiceMenuRow> m_shownServiceRows;
};

} // namespace zenk
