#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zenk {

class StatusMenuModel;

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

    StatusMenuModel& m_model;
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QHash<QString, QPointer<QAction>> m_actions;
    QIcon m_icon;
};

} // namespace zenk
