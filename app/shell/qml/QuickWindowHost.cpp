#include "QuickWindowHost.h"

#include "TrayIcon.h"
#include "WindowActivation.h"
#include "shell/WindowPlacement.h"

#include "core/UserDefaults.h"
#include "platform/Log.h"
#include "shell/ApiAvailability.h"
#include "shell/MainMenuModel.h"
#include "settings/KeyboardShortcuts.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindowModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QShortcut>
#include <QtQml/qqmlextensionplugin.h>

// The settings window and its models come from the settings feature's static QML modules.
Q_IMPORT_QML_PLUGIN(Zenk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Settings_ViewsPlugin)

namespace zenk {

namespace {

int keyOf(AppWindow window) { return static_cast<int>(window); }

QRect centred(const QSize& size, const QScreen* screen)
{
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    return QRect(available.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

// "k" → Ctrl+K, "Z" → Ctrl+Shift+Z, "," → Ctrl+, : the command modifier is Control here.
QKeySequence keySequence(const QString& equivalent)
{
    if (equivalent.isEmpty())
        return {};
    const QChar key = equivalent.at(0);
    QString text = QStringLiteral("Ctrl+");
    if (key.isLetter() && key.isUpper())
        text += QStringLiteral("Shift+");
    text += key.toUpper();
    return QKeySequence(text);
}

} // namespace

QuickWindowHost::QuickWindowHost(QQmlEngine& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, &QuickWindowHost::focusWindowChanged);
    // On quitting, the windows go first, with their frames saved: the models and wirings
    // they bind to end after them, so no binding reads an object already gone.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        saveFrames();
        destroyWindows();
    });
}

void QuickWindowHost::destroyWindows()
{
    const QHash<int, Entry> windows = std::exchange(m_windows, {});
    for (const Entry& entry : windows) {
        qDeleteAll(entry.shortcuts);
        if (entry.window)
            entry.window->removeEventFilter(this);
        delete entry.window;
        delete entry.model;
    }
}

void QuickWindowHost::setModels(SettingsWindowModel& settings, MainMenuModel& mainMenu)
{
    m_settings = &settings;
    m_mainMenu = &mainMenu;
    connect(m_mainMenu, &MainMenuModel::menusChanged, this, [this] {
        for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
            installShortcuts(static_cast<AppWindow>(it.key()));
    });
}

QuickWindowHost::~QuickWindowHost()
{
    destroyWindows();
}

QString QuickWindowHost::frameKey(const QString& autosaveName)
{
    return QStringLiteral("window_frame_") + autosaveName;
}

QQuickWindow* QuickWindowHost::window(AppWindow window) const
{
    const auto it = m_windows.constFind(keyOf(window));
    return it == m_windows.cend() ? nullptr : it->window.data();
}

bool QuickWindowHost::exists(AppWindow window) const
{
    return this->window(window) != nullptr;
}

QQuickWindow* QuickWindowHost::makeWindow(AppWindow window)
{
    QQmlComponent component(&m_engine);
    QVariantMap properties;
    properties.insert(QStringLiteral("apiAvailability"), QVariant::fromValue(m_apiAvailability.data()));
    if (window == AppWindow::settings) {
        component.setData("import Zenk.Shell.Views\nSettingsWindow {}", QUrl());
        properties.insert(QStringLiteral("model"), QVariant::fromValue(m_settings.data()));
    } else {
        component.setData("import Zenk.Shell.Views\nAppWindow {}", QUrl());
        properties.insert(QStringLiteral("helperAlert"), QVariant::fromValue(m_helperAlert.data()));
        // Without a tray, the Applications window offers the tray's menu.
        if (window == AppWindow::sites && m_tray && !m_tray->shown())
            properties.insert(QStringLiteral("statusMenu"), QVariant::fromValue<QObject*>(m_tray));
    }
    QObject* object = component.createWithInitialProperties(properties);
    auto* quickWindow = qobject_cast<QQuickWindow*>(object);
    if (!quickWindow) {
        logLine(QStringLiteral("[Shell] cannot make the %1 window: %2")
                    .arg(appWindowSpec(window).autosaveName, component.errorString()));
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(quickWindow, QQmlEngine::CppOwnership);
    return quickWindow;
}

void QuickWindowHost::placeContent(AppWindow window, QQuickWindow* quickWindow, Entry& entry)
{
    if (window == AppWindow::settings)
        return;
    const AppWindowSpec& spec = appWindowSpec(window);
    QQmlComponent component(&m_engine);
    QVariantMap properties;
    if (const auto content = AppWindowContents::content(window)) {
        component.loadUrl(content->component);
        if (content->makeModel) {
            entry.model = content->makeModel();
            properties.insert(QStringLiteral("model"), QVariant::fromValue(entry.model.data()));
        }
    } else {
        // Every feature registers its window's view at start-up; a window without one is a
        // wiring fault, shown as such rather than as an empty frame.
        logLine(QStringLiteral("[Shell] no view is registered for the %1 window").arg(spec.autosaveName));
        component.setData("import Zenk.Ui\nPlaceholderPage {}", QUrl());
        properties.insert(QStringLiteral("heading"), spec.title.isEmpty() ? QStringLiteral("Zenk") : spec.title);
        properties.insert(QStringLiteral("message"),
                          QStringLiteral("This window cannot be shown: no view is registered for it."));
    }
    // A component that failed to load cannot make an item (asking it anyway crashes).
    if (component.isError()) {
        logLine(QStringLiteral("[Shell] cannot show the content of the %1 window: %2")
                    .arg(spec.autosaveName, component.errorString()));
        delete entry.model;
        return;
    }
    auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
    if (!item) {
        logLine(QStringLiteral("[Shell] cannot show the content of the %1 window: %2")
                    .arg(spec.autosaveName, component.errorString()));
        return;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(quickWindow);
    // The window's content area lies below its header (the banner of an unavailable API).
    QQuickItem* area = quickWindow->property("contentItem").value<QQuickItem*>();
    if (!area)
        area = quickWindow->contentItem();
    item->setParentItem(area);
    QQmlProperty(item, QStringLiteral("anchors.fill")).write(QVariant::fromValue(area));
}

void QuickWindowHost::create(AppWindow window, bool center)
{
    if (exists(window))
        return;
    const AppWindowSpec& spec = appWindowSpec(window);
    QQuickWindow* quickWindow = makeWindow(window);
    if (!quickWindow)
        return;
    Entry& entry = m_windows[keyOf(window)];
    entry.window = quickWindow;
    quickWindow->setObjectName(spec.autosaveName);
    quickWindow->setProperty("zenkIdentifier", spec.identifier);
    quickWindow->setTitle(spec.title);
    if (!spec.minimumSize.isEmpty())
        quickWindow->setMinimumSize(spec.minimumSize);
    if (!spec.resizable) {
        quickWindow->setMinimumSize(spec.contentSize);
        quickWindow->setMaximumSize(spec.contentSize);
    }
    if (!spec.closable)
        quickWindow->setFlag(Qt::WindowCloseButtonHint, false);
    placeContent(window, quickWindow, entry);

    const SavedFrame saved = SavedFrame::fromValue(UserDefaults::value(frameKey(spec.autosaveName)));
    const bool positions = platformReportsWindowPositions(QGuiApplication::platformName());
    if (saved.hasPosition() && positions && !center)
        quickWindow->setGeometry(saved.frame());
    else
        // Where the window system places windows itself, only the size comes back.
        quickWindow->setGeometry(centred(saved.size().isValid() && !center ? saved.size() : spec.contentSize,
                                         quickWindow->screen()));
    quickWindow->installEventFilter(this);
    installShortcuts(window);
}

void QuickWindowHost::installShortcuts(AppWindow window)
{
    Entry& entry = m_windows[keyOf(window)];
    qDeleteAll(entry.shortcuts);
    entry.shortcuts.clear();
    if (!entry.window)
        return;
    const std::function<void(const QList<MenuItemSpec>&)> add = [&](const QList<MenuItemSpec>& items) {
        for (const MenuItemSpec& item : items) {
            add(item.submenu);
            // Editing keys stay with the focused text field.
            static const QStringList editing = {QStringLiteral("undo"), QStringLiteral("redo"), QStringLiteral("cut"),
                                                QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("selectAll")};
            if (item.action.isEmpty() || item.keyEquivalent.isEmpty() || editing.contains(item.action))
                continue;
            auto* shortcut = new QShortcut(keySequence(item.keyEquivalent), entry.window.data());
            const QString action = item.action;
            connect(shortcut, &QShortcut::activated, this, [this, action] {
                if (m_actionHandler)
                    m_actionHandler(action);
            });
            entry.shortcuts.append(shortcut);
        }
    };
    if (m_shortcutHandler) {
        for (const QString& name : KeyboardShortcuts::names()) {
            const QKeySequence keys(KeyboardShortcuts::combination(name), QKeySequence::PortableText);
            if (keys.isEmpty())
                continue;
            auto* shortcut = new QShortcut(keys, entry.window.data());
            shortcut->setObjectName(QStringLiteral("shortcut_") + name);
            connect(shortcut, &QShortcut::activated, this, [this, name] {
                if (m_shortcutHandler)
                    m_shortcutHandler(name);
            });
            entry.shortcuts.append(shortcut);
        }
    }
    if (!m_mainMenu)
        return;
    for (const MenuSpec& menu : m_mainMenu->menus())
        add(menu.items);
}

void QuickWindowHost::setShortcutHandler(std::function<void(const QString&)> handler)
{
    m_shortcutHandler = std::move(handler);
    // A combination recorded or cleared takes effect in the open windows at once.
    connect(SettingsPanes::shared().shortcuts(), &ShortcutsModel::combinationsChanged, this, [this] {
        for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it)
            installShortcuts(static_cast<AppWindow>(it.key()));
    });
}

void QuickWindowHost::makeKeyAndOrderFront(AppWindow window)
{
    if (QQuickWindow* w = this->window(window)) {
        WindowActivation::shared().bringForward(w);
        m_orderedFront = w;
        m_orderedFrontAt.start();
    }
}

void QuickWindowHost::orderOut(AppWindow window)
{
    if (QQuickWindow* w = this->window(window)) {
        saveFrame(window);
        w->hide();
    }
}

void QuickWindowHost::center(AppWindow window)
{
    if (QQuickWindow* w = this->window(window))
        w->setGeometry(centred(w->size(), w->screen()));
}

void QuickWindowHost::close(AppWindow window)
{
    if (QQuickWindow* w = this->window(window))
        w->close();
}

bool QuickWindowHost::isVisible(AppWindow window) const
{
    const QQuickWindow* w = this->window(window);
    return w && w->isVisible();
}

bool QuickWindowHost::isKey(AppWindow window) const
{
    const QQuickWindow* w = this->window(window);
    return w && w->isActive();
}

std::optional<AppWindow> QuickWindowHost::windowOf(const QWindow* window) const
{
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it->window && it->window.data() == window)
            return static_cast<AppWindow>(it.key());
    }
    return std::nullopt;
}

std::optional<AppWindow> QuickWindowHost::keyWindow() const
{
    return windowOf(QGuiApplication::focusWindow());
}

void QuickWindowHost::activate(bool)
{
    // Right after a window was ordered front, activating the application is that window
    // coming forward, which is asked for already (with the request's token).
    if (m_orderedFront && m_orderedFront->isVisible() && m_orderedFrontAt.isValid() && m_orderedFrontAt.elapsed() < 1000)
        return;
    // The window the user had last, else any of ours that is shown: brought forward with
    // whatever token the request brought (a second launch's).
    QWindow* target = QGuiApplication::focusWindow();
    if (!target && m_lastFocus && m_lastFocus->isVisible())
        target = m_lastFocus;
    for (auto it = m_windows.cbegin(); !target && it != m_windows.cend(); ++it)
        if (it->window && it->window->isVisible())
            target = it->window;
    if (target)
        WindowActivation::shared().bringForward(target);
}

QString QuickWindowHost::descriptorKey(AppWindow window) const
{
    const QQuickWindow* w = this->window(window);
    return w ? QString::number(reinterpret_cast<quintptr>(w), 16) : QString();
}

QList<WindowDescriptor> QuickWindowHost::windows() const
{
    QList<WindowDescriptor> descriptors;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        WindowDescriptor d;
        d.key = QString::number(reinterpret_cast<quintptr>(w), 16);
        d.visible = w->isVisible();
        const Qt::WindowType type = w->type();
        d.normalLevel = (type == Qt::Window || type == Qt::Dialog) && !w->flags().testFlag(Qt::WindowStaysOnTopHint);
        d.identifier = w->property("zenkIdentifier").toString();
        d.title = w->title();
        d.isNamedAppWindow = windowOf(w).has_value();
        descriptors.append(d);
    }
    return descriptors;
}

QObject* QuickWindowHost::contentModel(AppWindow window) const
{
    const auto it = m_windows.constFind(keyOf(window));
    return it == m_windows.cend() ? nullptr : it->model.data();
}

bool QuickWindowHost::showStatusItem(StatusMenuModel& menu)
{
    if (!m_tray)
        m_tray = new TrayIcon(menu, this);
    return m_tray->shown();
}

void QuickWindowHost::performEditAction(const QString& action)
{
    auto* w = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
    if (!w || !w->activeFocusItem())
        return;
    QMetaObject::invokeMethod(w->activeFocusItem(), action.toLatin1().constData());
}

void QuickWindowHost::copyToClipboard(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

void QuickWindowHost::offerActivationToken(const QString& token)
{
    WindowActivation::shared().offerToken(token);
}

void QuickWindowHost::saveFrame(AppWindow window) const
{
    const QQuickWindow* w = this->window(window);
    if (!w || !w->isVisible())
        return;
    const QString key = frameKey(appWindowSpec(window).autosaveName);
    const SavedFrame previous = SavedFrame::fromValue(UserDefaults::value(key));
    const SavedFrame next = SavedFrame::afterShown(previous, w->geometry(),
                                                   platformReportsWindowPositions(QGuiApplication::platformName()));
    UserDefaults::setValue(key, next.toValue());
}

void QuickWindowHost::saveFrames()
{
    for (AppWindow window : allAppWindows())
        saveFrame(window);
}

bool QuickWindowHost::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        if (const auto window = windowOf(qobject_cast<QWindow*>(watched))) {
            saveFrame(*window);
            emit windowWillClose(*window);
            // The sites window lives only while it is open: closing drops it with its
            // model, and the next request builds a fresh one in the saved frame.
            if (*window == AppWindow::sites)
                QMetaObject::invokeMethod(this, [this, closed = QPointer<QQuickWindow>(qobject_cast<QQuickWindow*>(watched))] {
                    dropWindow(AppWindow::sites, closed);
                }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void QuickWindowHost::dropWindow(AppWindow window, QQuickWindow* expected)
{
    const auto it = m_windows.find(keyOf(window));
    if (it == m_windows.end() || !expected || it->window.data() != expected)
        return;
    Entry entry = *it;
    m_windows.erase(it);
    qDeleteAll(entry.shortcuts);
    if (entry.window) {
        entry.window->removeEventFilter(this);
        entry.window->deleteLater();
    }
    if (entry.model)
        entry.model->deleteLater();
}

void QuickWindowHost::focusWindowChanged(QWindow* focus)
{
    if (m_lastFocus && m_lastFocus != focus) {
        if (const auto previous = windowOf(m_lastFocus))
            emit windowResignedKey(*previous);
    }
    m_lastFocus = focus;
    if (focus)
        emit windowBecameKey(windowOf(focus));
}

} // namespace zenk
