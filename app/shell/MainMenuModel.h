#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zenk {

struct MenuItemSpec {
    QString title;
    QString action;          // the delegate operation, "" for none
    QString keyEquivalent;   // with the command modifier; an upper-case letter adds Shift
    bool separator = false;
    QString submenuTitle;    // a submenu's title, when the item carries one
    QList<MenuItemSpec> submenu;
};

struct MenuSpec {
    QString title;
    QString identifier;      // the window-menu identifier for a window submenu
    QList<MenuItemSpec> items;
};

// The main menu: the application menu first, then the submenu of the key window
// ("Insights" for the dumps window, "Logs" for the log viewer) at index 1 while it
// applies. Main thread.
class MainMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main menu is made by the application.")
    Q_PROPERTY(QVariantList menus READ menusVariant NOTIFY menusChanged)
public:
    static inline const QString windowMenuIdentifier = QStringLiteral("dev.zenk.Zenk.window-menu");
    enum class KeyWindow { dumps, logs, other };

    explicit MainMenuModel(QObject* parent = nullptr);

    const QList<MenuSpec>& menus() const { return m_menus; }
    QStringList menuTitles() const;
    QVariantList menusVariant() const;

    static MenuSpec makeApplicationMenu();
    static MenuSpec makeInsightsWindowMenu();
    static MenuSpec makeLogsWindowMenu();

    void windowDidBecomeKey(KeyWindow window);
    void windowDidResignKey(KeyWindow window);
    void removeWindowSubmenus();

signals:
    void menusChanged();

private:
    QList<MenuSpec> m_menus;
};

} // namespace zenk
