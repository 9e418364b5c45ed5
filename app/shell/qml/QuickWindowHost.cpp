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
#include <QQmlIncubationController>
#include <QQmlIncubator>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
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

// Hands the engine's asynchronous creations the event loop's spare time: one short slice
// on every pass of the loop while anything is being made, so input, the window system's
// events, bus calls and frames are served between slices.
class SlicedIncubationController final : public QObject, public QQmlIncubationController {
public:
    SlicedIncubationController()
    {
        m_pass.setInterval(0);
        connect(&m_pass, &QTimer::timeout, this, [this] {
            incubateFor(kSliceMs);
            if (incubatingObjectCount() == 0)
                m_pass.stop();
        });
    }

protected:
    void incubatingObjectCountChanged(int count) override
    {
        if (count == 0)
            m_pass.stop();
        else if (!m_pass.isActive())
            m_pass.start();
    }

private:
    // A third of a frame at 60 Hz: a frame due meanwhile is late by at most this much.
    static constexpr int kSliceMs = 5;
    QTimer m_pass;
};

} // namespace

// The making of one window's content: its component (loaded asynchronously) and the
// incubation of its objects. The host hears when it is done.
class QuickWindowHost::ContentIncubation final : public QQmlIncubator {
public:
    ContentIncubation(QuickWindowHost& host, AppWindow window, QQmlEngine& engine)
        : QQmlIncubator(Asynchronous), component(&engine), m_host(host), m_window(window)
    {
    }
    // Whatever is half made goes before the component it is made from.
    ~ContentIncubation() override { clear(); }

    QQmlComponent component;

protected:
    void statusChanged(Status status) override
    {
        if (status == Ready || status == Error)
            m_host.contentIncubated(m_window, this);
    }

private:
    QuickWindowHost& m_host;
    AppWindow m_window;
};

QuickWindowHost::QuickWindowHost(QQmlEngine& engine, QObject* parent)
    : QObject(parent), m_engine(engine), m_incubation(std::make_unique<SlicedIncubationController>())
{
    // Window contents and asynchronous loaders are made in the slices this controller
    // gives (a window's own controller would go with that window).
    m_engine.setIncubationController(m_incubation.get());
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
    QHash<int, Entry> windows = std::exchange(m_windows, {});
    for (Entry& entry : windows) {
        abandonContent(entry);
        qDeleteAll(entry.shortcuts);
        if (entry.window)
            entry.window->removeEventFilter(this);
        delete entry.window;
        delete entry.model;
    }
    delete m_spare;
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
    // The controller leaves the engine with the host (its destructor unsets it).
    m_incubation.reset();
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

QQuickItem* QuickWindowHost::content(AppWindow window) const
{
    const auto it = m_windows.constFind(keyOf(window));
    return it == m_windows.cend() ? nullptr : it->content.data();
}

bool QuickWindowHost::isMakingContent(AppWindow window) const
{
    const auto it = m_windows.constFind(keyOf(window));
    return it != m_windows.cend() && it->making && !it->content
           && (it->making->component.isLoading() || it->making->isLoading());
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
        if (QObject* menu = statusMenuFor(window))
            properties.insert(QStringLiteral("statusMenu"), QVariant::fromValue(menu));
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
    // The Applications window's frame outlives its closing (see dropWindow) with what it
    // set up to draw.
    if (window == AppWindow::sites) {
        quickWindow->setPersistentGraphics(true);
        quickWindow->setPersistentSceneGraph(true);
    }
    return quickWindow;
}

QObject* QuickWindowHost::statusMenuFor(AppWindow window) const
{
    // Without a tray, the Applications window offers the tray's menu.
    return window == AppWindow::sites && m_tray && !m_tray->shown() ? m_tray : nullptr;
}

void QuickWindowHost::startContent(AppWindow window, Entry& entry)
{
    if (window == AppWindow::settings)
        return;
    const AppWindowSpec& spec = appWindowSpec(window);
    auto making = std::make_shared<ContentIncubation>(*this, window, m_engine);
    entry.making = making;
    QVariantMap properties;
    if (const auto content = AppWindowContents::content(window)) {
        if (content->makeModel) {
            entry.model = content->makeModel();
            properties.insert(QStringLiteral("model"), QVariant::fromValue(entry.model.data()));
        }
        making->setInitialProperties(properties);
        // Loaded on the engine's loader thread: the types a window's view needs are
        // compiled the first time it opens.
        making->component.loadUrl(content->component, QQmlComponent::Asynchronous);
    } else {
        // Every feature registers its window's view at start-up; a window without one is a
        // wiring fault, shown as such rather than as an empty frame.
        logLine(QStringLiteral("[Shell] no view is registered for the %1 window").arg(spec.autosaveName));
        properties.insert(QStringLiteral("heading"), spec.title.isEmpty() ? QStringLiteral("Zenk") : spec.title);
        properties.insert(QStringLiteral("message"),
                          QStringLiteral("This window cannot be shown: no view is registered for it."));
        making->setInitialProperties(properties);
        making->component.setData("import Zenk.Ui\nPlaceholderPage {}", QUrl());
    }
    if (!making->component.isLoading()) {
        incubateContent(window, making);
        return;
    }
    connect(&making->component, &QQmlComponent::statusChanged, this,
            [this, window, weak = std::weak_ptr<ContentIncubation>(making)](QQmlComponent::Status status) {
                if (status == QQmlComponent::Loading)
                    return;
                if (const auto loaded = weak.lock())
                    incubateContent(window, loaded);
            });
}

void QuickWindowHost::incubateContent(AppWindow window, const std::shared_ptr<ContentIncubation>& making)
{
    const auto it = m_windows.find(keyOf(window));
    if (it == m_windows.end() || it->making != making)
        return;
    // A component that failed to load cannot make an item (asking it anyway crashes).
    if (making->component.isError()) {
        logLine(QStringLiteral("[Shell] cannot show the content of the %1 window: %2")
                    .arg(appWindowSpec(window).autosaveName, making->component.errorString()));
        delete it->model;
        return;
    }
    making->component.create(*making);
}

void QuickWindowHost::contentIncubated(AppWindow window, ContentIncubation* making)
{
    const auto it = m_windows.find(keyOf(window));
    const bool current = it != m_windows.end() && it->making.get() == making && it->window;
    QObject* object = making->isReady() ? making->object() : nullptr;
    if (!current) {
        // Made for a window that is gone: nobody shows it.
        delete object;
        return;
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        QStringList errors;
        for (const QQmlError& error : making->errors())
            errors << error.toString();
        logLine(QStringLiteral("[Shell] cannot show the content of the %1 window: %2")
                    .arg(appWindowSpec(window).autosaveName,
                         errors.isEmpty() ? QStringLiteral("its view is not an item") : errors.join(QLatin1Char('\n'))));
        delete object;
        return;
    }
    QQuickWindow* quickWindow = it->window;
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParent(quickWindow);
    // The window's content area lies below its header (the banner of an unavailable API).
    QQuickItem* area = quickWindow->property("contentItem").value<QQuickItem*>();
    if (!area)
        area = quickWindow->contentItem();
    item->setParentItem(area);
    QQmlProperty(item, QStringLiteral("anchors.fill")).write(QVariant::fromValue(area));
    it->content = item;
    emit contentPlaced(window);
}

void QuickWindowHost::abandonContent(Entry& entry)
{
    // Clearing deletes what the incubation made so far; its component goes with the entry.
    if (entry.making && !entry.content)
        entry.making->clear();
}

void QuickWindowHost::create(AppWindow window, bool center)
{
    if (exists(window))
        return;
    const AppWindowSpec& spec = appWindowSpec(window);
    QQuickWindow* quickWindow = nullptr;
    if (window == AppWindow::sites && m_spare) {
        quickWindow = std::exchange(m_spare, nullptr);
        quickWindow->setProperty("statusMenu", QVariant::fromValue<QObject*>(statusMenuFor(window)));
    } else {
        quickWindow = makeWindow(window);
    }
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
    startContent(window, entry);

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
    // Asked for again before it was dropped: the window shown stays, with its content.
    if (expected->isVisible())
        return;
    Entry entry = *it;
    m_windows.erase(it);
    abandonContent(entry);
    qDeleteAll(entry.shortcuts);
    if (entry.content)
        entry.content->deleteLater();
    if (entry.window) {
        entry.window->removeEventFilter(this);
        // The emptied frame is kept, hidden, for the next opening: its drawing set-up
        // (the graphics context and what it compiled) is reused instead of being made
        // again, which the first frame of a new window waits for.
        if (m_spare && m_spare != entry.window)
            m_spare->deleteLater();
        m_spare = entry.window;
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
