#pragma once

#include "shell/AppDelegate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <optional>

class QQmlEngine;
class QQmlIncubationController;
class QQuickItem;
class QQuickWindow;
class QShortcut;

namespace zenk {

class ApiAvailabilityModel;
class HelperAlertModel;
class MainMenuModel;
class SettingsWindowModel;
class TrayIcon;

// The application's windows over Qt Quick: each window is an ApplicationWindow made
// once from its spec, holding its screen's content (registered in AppWindowContents);
// a window whose view no feature registered shows that wiring fault. Frames are saved under their autosave
// names in the preferences. The main menu's key equivalents are the windows'
// shortcuts.
// A window's content is made in short slices between the event loop's other work (its
// component loaded and its objects incubated asynchronously): the window shows its frame
// at once and the content is placed in it when ready, so a large window never stops the
// application from answering while it opens. The host gives its engine the incubation
// controller that hands out those slices (asynchronous loaders use it too).
class QuickWindowHost : public QObject, public WindowHost {
    Q_OBJECT
public:
    explicit QuickWindowHost(QQmlEngine& engine, QObject* parent = nullptr);
    // The delegate's settings window model and main menu; set before any window is made.
    void setModels(SettingsWindowModel& settings, MainMenuModel& mainMenu);
    ~QuickWindowHost() override;

    // What every window says while the internal API is down; set before any window is made.
    void setApiAvailability(ApiAvailabilityModel* availability) { m_apiAvailability = availability; }
    // What the windows (other than the settings) say while the helper is gone.
    void setHelperAlert(HelperAlertModel* alert) { m_helperAlert = alert; }
    // Menu items and shortcuts send their actions here.
    void setActionHandler(std::function<void(const QString&)> handler) { m_actionHandler = std::move(handler); }
    // Runs the application's keyboard shortcut of that name: the combinations recorded in
    // the Shortcuts pane also work inside every window while it has focus.
    void setShortcutHandler(std::function<void(const QString&)> handler);

    bool exists(AppWindow window) const override;
    void create(AppWindow window, bool center) override;
    void makeKeyAndOrderFront(AppWindow window) override;
    void orderOut(AppWindow window) override;
    void center(AppWindow window) override;
    void close(AppWindow window) override;
    bool isVisible(AppWindow window) const override;
    bool isKey(AppWindow window) const override;
    std::optional<AppWindow> keyWindow() const override;
    void activate(bool ignoringOtherApps) override;
    QList<WindowDescriptor> windows() const override;
    QString descriptorKey(AppWindow window) const override;
    QObject* contentModel(AppWindow window) const override;
    bool showStatusItem(StatusMenuModel& menu) override;
    void performEditAction(const QString& action) override;
    void copyToClipboard(const QString& text) override;
    void offerActivationToken(const QString& token) override;

    QQuickWindow* window(AppWindow window) const;
    // The content placed in a window: null while it is still being made (or when it
    // could not be made).
    QQuickItem* content(AppWindow window) const;
    // Whether a window's content is still being made.
    bool isMakingContent(AppWindow window) const;
    TrayIcon* trayIcon() const { return m_tray; }
    // Saves every window's frame (at quit).
    void saveFrames();
    // Deletes every window with its content model (the application quits).
    void destroyWindows();

    // The preferences key of a frame.
    static QString frameKey(const QString& autosaveName);

signals:
    // A window's content was made and placed in it.
    void contentPlaced(zenk::AppWindow window);
    void windowWillClose(zenk::AppWindow window);
    void windowBecameKey(std::optional<zenk::AppWindow> window);
    void windowResignedKey(zenk::AppWindow window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ContentIncubation;
    struct Entry {
        QPointer<QQuickWindow> window;
        QPointer<QObject> model;
        QPointer<QQuickItem> content;
        // The making of the content (kept with the window once it is placed).
        std::shared_ptr<ContentIncubation> making;
        QList<QShortcut*> shortcuts;
    };
    QQuickWindow* makeWindow(AppWindow window);
    QObject* statusMenuFor(AppWindow window) const;
    void startContent(AppWindow window, Entry& entry);
    void incubateContent(AppWindow window, const std::shared_ptr<ContentIncubation>& making);
    void contentIncubated(AppWindow window, ContentIncubation* making);
    // Stops making a window's content; what was made of it so far is deleted.
    static void abandonContent(Entry& entry);
    void saveFrame(AppWindow window) const;
    void installShortcuts(AppWindow window);
    void focusWindowChanged(QWindow* focus);
    // Forgets a closed window (when it is still the one closed) and deletes it later.
    void dropWindow(AppWindow window, QQuickWindow* expected);
    std::optional<AppWindow> windowOf(const QWindow* window) const;

    QQmlEngine& m_engine;
    std::unique_ptr<QQmlIncubationController> m_incubation;
    QPointer<SettingsWindowModel> m_settings;
    QPointer<MainMenuModel> m_mainMenu;
    QPointer<ApiAvailabilityModel> m_apiAvailability;
    QPointer<HelperAlertModel> m_helperAlert;
    QHash<int, Entry> m_windows;
    // The Applications window's frame, hidden and empty, kept from its last closing.
    QPointer<QQuickWindow> m_spare;
    QPointer<QWindow> m_lastFocus;
    // The window last ordered front, and when.
    QPointer<QWindow> m_orderedFront;
    QElapsedTimer m_orderedFrontAt;
    TrayIcon* m_tray = nullptr;
    std::function<void(const QString&)> m_actionHandler;
    std::function<void(const QString&)> m_shortcutHandler;
};

} // namespace zenk
