#pragma once

#include "shell/ApiAvailability.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>

namespace zenk {

// One service as the status menu's services list sees it.
struct ServiceMenuSource {
    QString name;
    bool enabled = true;      // the service's own isEnabled()
    bool active = false;      // its status is active
    bool optional = false;    // an optional service (database, cache ...)
    QString connectionURL;    // its stored record's, "" for none
    bool failed = false;      // its status is error
};

// One row of the services list: a submenu carrying the status and the actions.
struct ServiceMenuRow {
    QString name;
    bool active = false;
    bool canConnect = false;
    bool internalApi = false;
    bool failed = false;
    bool operator==(const ServiceMenuRow&) const = default;

    // The row's state as its submenu's first line says it.
    QString stateText() const;
    // What the row's submenu offers besides Connect and Logs: a stopped service starts, a
    // running one stops or restarts; the internal API is the application's own and offers
    // none of them.
};

// One item of the status menu as the tray draws it.
struct StatusMenuEntry {
    enum class Kind { Action, Separator, ServicesView };
    QString id;
    Kind kind = Kind::Action;
    QString title;
    QString action;          // the delegate operation the item sends
    QString keyEquivalent;   // "" for none; drawn with the platform's command modifier
    QString icon;            // the item's symbol ("exclamationmark.circle"), "" for none
    QString representedObject;
    bool enabled = true;
    bool checked = false;
    bool hidden = false;
    // The rows of the services list (Kind::ServicesView only: the tray draws the entry as
    // the "Services" submenu, one submenu per row, and the entry's own action last).
    QList<ServiceMenuRow> serviceRows;
};

// The status menu: which items it has, in which order, with which titles, keys, ticks
// and visibility, the PHP update badge and the items that show only while the Option
// (Alt) key is held. The tray draws `entries()`; everything here runs on the main thread.
class StatusMenuModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool badgeVisible READ badgeVisible NOTIFY badgeVisibleChanged)
public:
    struct Sources {
        // The installed PHP versions in the catalogue's order.
        std::function<QStringList()> installedPhpVersions;
        std::function<bool()> debugModeEnabled;
        // Whether the Option (Alt) key is held right now.
        std::function<bool()> optionKeyHeld;
        // Told when the held state read by updateOptionKeyItems() changes.
        std::function<void(bool)> optionKeyChanged;
        // Makes a version the global PHP.
        std::function<void(const QString&)> switchGlobalPhp;
        // Whether the internal API is down, and why (none: it is taken as fine).
        std::function<ApiAvailability()> apiAvailability;
        // Whether optionKeyHeld() can be answered at all: a tray menu drawn by the desktop
        // often cannot see the keyboard, and then the Option-only services list always
        // shows (absent: readable whenever optionKeyHeld is given).
        std::function<bool()> optionKeyReadable;
        // The services manager's services in its order, and whether the internal API runs.
        std::function<QList<ServiceMenuSource>()> services;
        std::function<bool()> internalApiActive;
        // One line per service that ended by itself and is being restarted or was
        // given up (ServiceAlerts::lines()); none: nothing to say.
        std::function<QStringList()> serviceAlerts;
        // Whether the helper went away and nothing starts it again: the menu offers to
        // restart it ("restartHelper").
        std::function<bool()> helperLost;
        // Why the sites' names do not reach this computer, in one line (none: they do, or
        // nothing was checked).
        std::function<QString()> localDomainAlert;
        // Whether Studio is on: the menu then offers the studio's build dashboard
        // ("showBuildDashboard").
        std::function<bool()> studioEnabled;
    };

    // The rows of the services list: the enabled services in order, Connect for an
    // optional service with a connection URL, the internal API last while it shows.
    static QList<ServiceMenuRow> serviceMenuRows(const QList<ServiceMenuSource>& services, bool showInternalApi,
                                                 bool internalApiActive);
    // Fills the services list again; the open menu does so every 0.1 s, so a service that
    // starts or stops changes its row while the menu is open.
    void refreshServiceRows();
    // The actions of a row of the services list, dispatched as "connectToService" and
    // "openServiceLogWindow" with the service's name, or "openInternalApiLogWindow".
    void connectToService(const QString& name);
    void openLogs(const ServiceMenuRow& row);
    // A left click on the tray icon: the desktops' trays open the application's main
    // window on it (the menu is the right click's).
    void activate();

    explicit StatusMenuModel(Sources sources, QObject* parent = nullptr);

    const QList<StatusMenuEntry>& entries() const { return m_entries; }
    // The entry with that id, or null.
    const StatusMenuEntry* entry(const QString& id) const;
    bool phpUpdateAvailable() const { return m_phpUpdateAvailable; }
    bool badgeVisible() const { return m_badgeVisible; }
    // The tray icon's tool tip, as of the last rebuild.
    QString toolTip() const { return m_toolTip; }

    // Every item's action reaches this handler (the application delegate) with the
    // item's represented object; the PHP items are handled here first.
    void setDispatcher(std::function<void(const QString& action, const QString& representedObject)> dispatcher);

    // Queues a full rebuild on the main thread (several requests: several rebuilds, in order).
    void rebuildMenu();
    // Empties the menu and fills it again.
    void buildStatusMenu();
    // A click on the item with that id.
    void trigger(const QString& id);

    void usePHPVersion(const QString& entryId);
    void resetStatusMenuItemStates();
    // "SwitchPHPVersionCommandDidChangeVersion" and "PHPVersionUpdateAvailable".
    void handleVersionChange(const QVariantMap& userInfo);
    void handlePhpVersionUpdate(const QVariantMap& userInfo);

    // Shows or hides the Option-only items for the held state, without a rebuild.
    void updateOptionKeyItems();
    // The menu opened or closed: the held state is polled every 0.1 s while open.
    void menuWillOpen();
    void menuDidClose();
    bool isPollingOptionKey() const { return m_optionKeyTimer.isActive(); }

    // "activeVersion" when it is text, else "none".
    static QString activePhpVersion();

signals:
    // The item list was rebuilt.
    void rebuilt();
    // States (tick, enabled, hidden) of existing items changed.
    void entriesChanged();
    void badgeVisibleChanged();

private:
    void applyOptionKeyVisibility(bool held);
    bool optionKeyReadable() const
    {
        return m_sources.optionKeyReadable ? m_sources.optionKeyReadable() : bool(m_sources.optionKeyHeld);
    }
    QList<ServiceMenuRow> currentServiceRows(bool held) const;
    StatusMenuEntry* mutableEntry(const QString& id);

    Sources m_sources;
    std::function<void(const QString&, const QString&)> m_dispatcher;
    QList<StatusMenuEntry> m_entries;
    bool m_phpUpdateAvailable = false;
    bool m_badgeVisible = false;
    QString m_toolTip = QStringLiteral("Zenk");
    QTimer m_optionKeyTimer;
};

} // namespace zenk
