/*
 * Turns the status menu's model into a QMenu hung on a system tray icon, and sends what the user
 * picks back to the model. The model's signals drive it: a rebuild makes the menu's entries anew,
 * while a change of entries refreshes the existing actions in place, found again by entry id. The
 * service rows inside the submenu are tracked apart from the other entries, so they are replaced
 * when their data differs and otherwise left standing. The menu is built even where the desktop
 * has no tray, since it can also be popped up at a given point.
 */
#include "TrayIcon.h"

#include "BadgeView.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "ui/rules/IconNames.h"
#include "shell/StatusMenuModel.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace zenk {

namespace {

QString iconPath(const QString& name)
{
    return Paths::resourcesDir() + QStringLiteral("/icons/") + name + QStringLiteral(".svg");
}

QKeySequence keyHint(const QString& equivalent)
{
    // Without this, an entry with no equivalent would be parsed from a bare "Ctrl+".
    if (equivalent.isEmpty())
        return {};
    // An equivalent of "s" gives "Ctrl+S".
    return QKeySequence(QStringLiteral("Ctrl+") + equivalent.toUpper());
}

} // namespace

TrayIcon::TrayIcon(StatusMenuModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    // A QMenu takes only a widget as parent, and the tray icon does not take ownership of its
    // context menu, so the destructor deletes this one.
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("statusMenu"));
    connect(m_menu, &QMenu::aboutToShow, &m_model, &StatusMenuModel::menuWillOpen);
    connect(m_menu, &QMenu::aboutToHide, &m_model, &StatusMenuModel::menuDidClose);
    connect(&m_model, &StatusMenuModel::rebuilt, this, &TrayIcon::rebuild);
    connect(&m_model, &StatusMenuModel::entriesChanged, this, &TrayIcon::updateStates);
    connect(&m_model, &StatusMenuModel::badgeVisibleChanged, this, &TrayIcon::updateIcon);

    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu);
    // The right click opens the menu; a left click (or the desktop's "activate") the
    // main window.
    connect(m_tray, &QSystemTrayIcon::activated, &m_model, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_model.activate();
    });
    // The icon is set before show(), because Qt warns when a tray icon is shown without one.
    updateIcon();
    m_shown = QSystemTrayIcon::isSystemTrayAvailable();
    if (m_shown)
        m_tray->show();
    else
        logLine(QStringLiteral("[Shell] the desktop shows no tray icons: the Applications window shows, with the status "
                               "menu under its Zenk button"));
    // The signals connected above report later changes; the entries the model already holds are
    // taken here.
    rebuild();
}

// The point is in global screen coordinates, and popup() returns without waiting for a choice.
void TrayIcon::popupMenu(int x, int y)
{
    m_menu->popup(QPoint(x, y));
}

TrayIcon::~TrayIcon()
{
    delete m_menu;
}

QIcon TrayIcon::makeIcon(bool badge)
{
    QIcon base(iconPath(QStringLiteral("MenuBarIcon")));
    QPixmap pixmap = base.pixmap(QSize(32, 32));
    // An icon that can't be loaded leaves a null pixmap, on which nothing can be painted; a
    // transparent one still carries the badge.
    if (pixmap.isNull()) {
        pixmap = QPixmap(32, 32);
        pixmap.fill(Qt::transparent);
    }
    if (badge) {
        QPainter painter(&pixmap);
        // The badge keeps its 16 x 17 frame, in the icon's upper right corner.
        BadgeView::paint(painter, QRectF(16, 0, 16, 17));
    }
    QIcon icon(pixmap);
    // A mask may be recoloured by the platform to suit its panel, which would cost the badge its
    // own colours, so the icon is a mask only without it.
    icon.setIsMask(!badge);
    return icon;
}

void TrayIcon::updateIcon()
{
    m_icon = makeIcon(m_model.badgeVisible());
    m_tray->setIcon(m_icon);
}

void TrayIcon::rebuild()
{
    m_tray->setToolTip(m_model.toolTip());
    // The rows go first, while the submenu they are taken out of still exists.
    clearServiceRows();
    m_menu->clear();
    // Clearing a menu does not delete its submenus, so this one is deleted by hand.
    delete m_servicesMenu;
    m_actions.clear();
    for (const StatusMenuEntry& entry : m_model.entries()) {
        QAction* action = nullptr;
        switch (entry.kind) {
        case StatusMenuEntry::Kind::Separator:
            action = m_menu->addSeparator();
            break;
        case StatusMenuEntry::Kind::ServicesView: {
            // A tray menu holds no widget: the list's rows are submenus of the entry's
            // submenu, before a marker under which the entry's own action comes last.
            m_servicesMenu = new QMenu(entry.title, m_menu);
            m_servicesMenu->setObjectName(entry.id + QStringLiteral("Menu"));
            action = m_menu->addMenu(m_servicesMenu);
            // Rows are inserted before this separator, so they stay above the settings action
            // however often they are replaced.
            m_servicesMarker = m_servicesMenu->addSeparator();
            QAction* settings = m_servicesMenu->addAction(entry.title + QStringLiteral(" Settings…"));
            settings->setObjectName(entry.id + QStringLiteral("Settings"));
            // The handler runs long after this loop, so it holds its own copy of the id.
            const QString id = entry.id;
            connect(settings, &QAction::triggered, &m_model, [this, id] { m_model.trigger(id); });
            fillServiceRows(entry.serviceRows);
            break;
        }
        case StatusMenuEntry::Kind::Action: {
            action = m_menu->addAction(entry.title);
            // The entry names a symbol; the desktop's icon theme draws it in the menu's
            // text colour, so it shows on a dark menu as on a light one.
            if (const QIcon icon = iconnames::tintedIcon(entry.icon, m_menu->palette().color(QPalette::WindowText)); !icon.isNull())
                action->setIcon(icon);
            if (!entry.keyEquivalent.isEmpty())
                action->setShortcut(keyHint(entry.keyEquivalent));
            action->setCheckable(entry.checked);
            const QString id = entry.id;
            connect(action, &QAction::triggered, &m_model, [this, id] { m_model.trigger(id); });
            break;
        }
        }
        action->setObjectName(entry.id);
        // Ids need to be distinct: a second entry with the same id would take the first one's
        // place here, and updateStates would no longer reach the first action.
        m_actions.insert(entry.id, action);
    }
    updateStates();
}

QIcon TrayIcon::statusDot(bool active)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? QColor(0x34, 0xc7, 0x59) : QColor(128, 128, 128, 90));
    // A circle 10 wide with a margin of 3 on each side fills the 16 of the pixmap.
    painter.drawEllipse(QRectF(3, 3, 10, 10));
    return QIcon(pixmap);
}

void TrayIcon::clearServiceRows()
{
    for (const QPointer<QAction>& action : std::as_const(m_serviceRowActions)) {
        // A row may have been deleted already along with its menu; its pointer is then null.
        if (!action)
            continue;
        if (m_servicesMenu)
            m_servicesMenu->removeAction(action);
        // A row's item belongs to its submenu; the "No services" line to the menu.
        if (QMenu* rowMenu = action->menu())
            delete rowMenu;
        else
            delete action.data();
    }
    m_serviceRowActions.clear();
    m_shownServiceRows.clear();
    // Reset so that the next fill goes ahead even when its list is empty too.
    m_serviceRowsMade = false;
}

void TrayIcon::fillServiceRows(const QList<ServiceMenuRow>& rows)
{
    // Equal rows keep their submenus, so a refresh does not tear down one the user has open. The
    // flag tells "filled with no rows" from "not filled yet": comparing two empty lists alone
    // would skip the "No services" line.
    if (!m_servicesMenu || !m_servicesMarker || (m_serviceRowsMade && rows == m_shownServiceRows))
        return;
    clearServiceRows();
    // Set after clearServiceRows, which resets both the flag and the remembered rows.
    m_serviceRowsMade = true;
    m_shownServiceRows = rows;
    for (const ServiceMenuRow& row : rows) {
        // The status is in the icon and, for readers without colour, in the first line.
        auto* rowMenu = new QMenu(row.name, m_servicesMenu);
        rowMenu->setIcon(statusDot(row.active));
        QAction* rowAction = m_servicesMenu->insertMenu(m_servicesMarker, rowMenu);
        rowAction->setObjectName(QStringLiteral("service:") + row.name);
        QAction* state = rowMenu->addAction(row.stateText());
        state->setObjectName(QStringLiteral("state:") + row.name);
        state->setEnabled(false);
        const QString name = row.name;
        // The helper uses the loop's variables by reference because it is called within the same
        // pass; the click handler it connects copies the name and the operation.
        const auto add = [&](const QString& title, const QString& prefix, void (StatusMenuModel::*operation)(const QString&)) {
            QAction* item = rowMenu->addAction(title);
            item->setObjectName(prefix + name);
            connect(item, &QAction::triggered, &m_model, [this, name, operation] { (m_model.*operation)(name); });
        };
        // The list shows state and opens other windows; starting and stopping a service
        // is the services settings' and the menu's Restart.
        rowMenu->addSeparator();
        if (row.canConnect)
            add(QStringLiteral("Connect"), QStringLiteral("connect:"), &StatusMenuModel::connectToService);
        QAction* logs = rowMenu->addAction(QStringLiteral("Logs"));
        logs->setObjectName(QStringLiteral("logs:") + row.name);
        // The whole row is copied as it was at this fill; a row that changes later fails the
        // comparison above and gets a new handler.
        connect(logs, &QAction::triggered, &m_model, [this, row] { m_model.openLogs(row); });
        // Only the row's own action is kept, as deleting its submenu takes the items inside with
        // it.
        m_serviceRowActions << rowAction;
    }
    if (rows.isEmpty()) {
        auto* none = new QAction(QStringLiteral("No services"), m_servicesMenu);
        none->setObjectName(QStringLiteral("noServices"));
        none->setEnabled(false);
        m_servicesMenu->insertAction(m_servicesMarker, none);
        m_serviceRowActions << none;
    }
}

// Brings visibility, check mark, enabled state and service rows up to date; titles, icons and
// shortcuts change only with a rebuild.
void TrayIcon::updateStates()
{
    for (const StatusMenuEntry& entry : m_model.entries()) {
        QAction* action = m_actions.value(entry.id);
        // An entry added since the last rebuild has no action yet and is passed over.
        if (!action)
            continue;
        if (entry.kind == StatusMenuEntry::Kind::ServicesView)
            fillServiceRows(entry.serviceRows);
        action->setVisible(!entry.hidden);
        if (entry.kind != StatusMenuEntry::Kind::Separator) {
            // An action becomes checkable when its entry is first checked and stays so until the
            // next rebuild. This comes before setChecked, which has no effect on an action that
            // isn't checkable.
            action->setCheckable(entry.checked || action->isCheckable());
            action->setChecked(entry.checked);
            action->setEnabled(entry.enabled);
        }
    }
}

} // namespace zenk
