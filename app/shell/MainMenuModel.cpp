#include "shell/MainMenuModel.h"

#include <QVariantMap>

namespace zenk {

namespace {

MenuItemSpec item(const QString& title, const QString& action, const QString& key = {})
{
    MenuItemSpec spec;
    spec.title = title;
    spec.action = action;
    spec.keyEquivalent = key;
    return spec;
}

MenuItemSpec separatorItem()
{
    MenuItemSpec spec;
    spec.separator = true;
    return spec;
}

QVariantList itemsVariant(const QList<MenuItemSpec>& items)
{
    QVariantList list;
    for (const MenuItemSpec& i : items) {
        list.append(QVariantMap{{QStringLiteral("title"), i.title},
                                {QStringLiteral("action"), i.action},
                                {QStringLiteral("keyEquivalent"), i.keyEquivalent},
                                {QStringLiteral("separator"), i.separator},
                                {QStringLiteral("submenuTitle"), i.submenuTitle},
                                {QStringLiteral("submenu"), itemsVariant(i.submenu)}});
    }
    return list;
}

} // namespace

MainMenuModel::MainMenuModel(QObject* parent) : QObject(parent)
{
    m_menus.append(makeApplicationMenu());
}

MenuSpec MainMenuModel::makeApplicationMenu()
{
    return MenuSpec{QString(), QString(),
                    {item(QStringLiteral("New Application"), QStringLiteral("newApplication"), QStringLiteral("n")),
                     separatorItem(),
                     item(QStringLiteral("Close Window"), QStringLiteral("performClose"), QStringLiteral("w")),
                     item(QStringLiteral("Settings…"), QStringLiteral("showSettings"), QStringLiteral(",")),
                     separatorItem(),
                     item(QStringLiteral("Undo"), QStringLiteral("undo"), QStringLiteral("z")),
                     item(QStringLiteral("Redo"), QStringLiteral("redo"), QStringLiteral("Z")),
                     item(QStringLiteral("Cut"), QStringLiteral("cut"), QStringLiteral("x")),
                     item(QStringLiteral("Copy"), QStringLiteral("copy"), QStringLiteral("c")),
                     item(QStringLiteral("Paste"), QStringLiteral("paste"), QStringLiteral("v")),
                     item(QStringLiteral("Select All"), QStringLiteral("selectAll"), QStringLiteral("a"))}};
}

MenuSpec MainMenuModel::makeInsightsWindowMenu()
{
    MenuItemSpec fontSize;
    fontSize.title = QStringLiteral("Font Size");
    fontSize.submenuTitle = QStringLiteral("Font Size");
    fontSize.submenu = {item(QStringLiteral("Increase"), QStringLiteral("increaseDumpsFontSize"), QStringLiteral("+")),
                        item(QStringLiteral("Decrease"), QStringLiteral("decreaseDumpsFontSize"), QStringLiteral("-"))};
    return MenuSpec{QStringLiteral("Insights"), windowMenuIdentifier,
                    {item(QStringLiteral("Clear"), QStringLiteral("clearDumps"), QStringLiteral("k")),
                     item(QStringLiteral("Search"), QStringLiteral("searchDumps"), QStringLiteral("f")), fontSize}};
}

MenuSpec MainMenuModel::makeLogsWindowMenu()
{
    return MenuSpec{QStringLiteral("Logs"), windowMenuIdentifier,
                    {item(QStringLiteral("Search"), QStringLiteral("searchLogs"), QStringLiteral("f")),
                     item(QStringLiteral("Increase Font Size"), QStringLiteral("increaseLogFontSize"), QStringLiteral("+")),
                     item(QStringLiteral("Decrease Font Size"), QStringLiteral("decreaseLogFontSize"), QStringLiteral("-"))}};
}

QStringList MainMenuModel::menuTitles() const
{
    QStringList titles;
    for (const MenuSpec& menu : m_menus)
        titles.append(menu.title);
    return titles;
}

QVariantList MainMenuModel::menusVariant() const
{
    QVariantList list;
    for (const MenuSpec& menu : m_menus) {
        list.append(QVariantMap{{QStringLiteral("title"), menu.title},
                                {QStringLiteral("identifier"), menu.identifier},
                                {QStringLiteral("items"), itemsVariant(menu.items)}});
    }
    return list;
}

void MainMenuModel::removeWindowSubmenus()
{
    const qsizetype removed = m_menus.removeIf([](const MenuSpec& menu) { return menu.identifier == windowMenuIdentifier; });
    if (removed > 0)
        emit menusChanged();
}

void MainMenuModel::windowDidBecomeKey(KeyWindow window)
{
    const bool hadSubmenu = m_menus.size() > 1;
    m_menus.removeIf([](const MenuSpec& menu) { return menu.identifier == windowMenuIdentifier; });
    if (window == KeyWindow::dumps)
        m_menus.insert(1, makeInsightsWindowMenu());
    else if (window == KeyWindow::logs)
        m_menus.insert(1, makeLogsWindowMenu());
    if (hadSubmenu || m_menus.size() > 1)
        emit menusChanged();
}

void MainMenuModel::windowDidResignKey(KeyWindow window)
{
    if (window == KeyWindow::dumps)
        removeWindowSubmenus();
}

} // namespace zenk
