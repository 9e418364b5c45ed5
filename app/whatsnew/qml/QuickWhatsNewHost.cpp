/*
 * Builds the what's-new windows in Qt Quick and lets the window manager drive them through plain
 * C++ interfaces. createWindow loads the QML view, makes the edition's model and a bridge, hands
 * both to the view and returns a wrapper that shows, raises and closes the window. The view's
 * closing travels back through the bridge to the callback given to createWindow, while a model's
 * finish goes straight to the shared manager. Most other host calls go to optional hooks, and the
 * settings class passes reads and writes on to the application state.
 */
#include "QuickWhatsNewHost.h"

#include "core/UsageEvents.h"
#include "desktop/AppState.h"
#include "whatsnew/StudioWhatsNewModel.h"
#include "whatsnew/WhatsNewContent.h"
#include "whatsnew/WhatsNewFlowModel.h"
#include "whatsnew/WhatsNewWindowManager.h"
#include "ui/WhatsNewMockSupport.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace zenk {

WhatsNewWindowBridge::WhatsNewWindowBridge(std::function<void()> onClose, QObject* parent)
    : QObject(parent)
    , m_onClose(std::move(onClose))
{
}

void WhatsNewWindowBridge::windowClosing()
{
    // The callback is moved out before it runs, so a second closing, even one raised from inside
    // the callback, finds nothing to call. The local copy also stays alive if the callback leads
    // to the deletion of this bridge.
    if (const auto onClose = std::exchange(m_onClose, {}))
        onClose();
}

QVariantMap WhatsNewTexts::welcomePage() const { return WhatsNewContent::welcomePage(); }
QVariantMap WhatsNewTexts::applicationsPage() const { return WhatsNewContent::applicationsPage(WhatsNewContent::resourceExists); }
QVariantMap WhatsNewTexts::aiPage() const { return WhatsNewContent::aiPage(WhatsNewContent::resourceExists); }
QVariantMap WhatsNewTexts::devtoolsPage() const { return WhatsNewContent::devtoolsPage(); }
QVariantMap WhatsNewTexts::studioPage() const { return WhatsNewContent::studioPage(); }

namespace {

class QuickWhatsNewWindow : public WhatsNewWindow {
public:
    explicit QuickWhatsNewWindow(QQuickWindow* window) : m_window(window) {}
    ~QuickWhatsNewWindow() override
    {
        // Deletion waits for the event loop, because the wrapper may be dropped while the window
        // is still inside one of its own handlers.
        if (m_window)
            m_window->deleteLater();
    }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    bool isKey() const override { return m_window && m_window->isActive(); }
    void makeKeyAndOrderFront() override
    {
        if (!m_window)
            return;
        // Showing a window neither lifts it over the others nor gives it the focus, so the other
        // two calls follow. Activation is only requested from the platform, so isKey can still be
        // false right after this.
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
    }
    void close() override
    {
        if (m_window)
            m_window->close();
    }

private:
    // Turns null by itself when the window is destroyed elsewhere. Each method tests it first, so
    // a wrapper without a window reports not visible and not key, and ignores calls to show or
    // close.
    QPointer<QQuickWindow> m_window;
};

} // namespace

QuickWhatsNewHost::QuickWhatsNewHost(QQmlEngine& engine, WhatsNewSettings& settings, Hooks hooks)
    : m_engine(engine)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
}

std::unique_ptr<WhatsNewWindow> QuickWhatsNewHost::createWindow(WhatsNewEdition edition, bool keepStudio,
                                                                std::function<void()> onClose)
{
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Zenk/WhatsNew/WhatsNewWindow.qml")));
    // Checked before the bridge and the model are allocated, so this return has nothing to free.
    // The onClose callback is dropped without being called.
    if (!component.isReady()) {
        qWarning("What's new: the window's view could not be loaded: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    // Has no parent yet, because the window that is to own it does not exist. Until the setParent
    // calls below, the failure path has to delete the bridge and the model by hand.
    auto* bridge = new WhatsNewWindowBridge(std::move(onClose));
    // Holds a bare pointer to the host, so the host has to outlive the windows whose models may
    // still report events.
    const WhatsNewTracker tracker = [this](const QString& event, const QVariantMap& properties) {
        track(event, properties);
    };
    QObject* model = nullptr;
    // An edition other than zenk2 gets the Studio model, and keepStudio has no effect there.
    if (edition == WhatsNewEdition::zenk2)
        model = new WhatsNewFlowModel(m_settings, tracker, [] { WhatsNewWindowManager::shared().finishWhatsNew(); },
                                      keepStudio);
    else
        model = new StudioWhatsNewModel(m_settings, tracker, [] { WhatsNewWindowManager::shared().finishWhatsNew(); });
    // Initial properties are in place before creation completes, so the view's bindings find the
    // model and the bridge from the start. The page view and the name of its model property must
    // change together: WhatsNewView.qml takes "flow", StudioWhatsNewView.qml takes "page".
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("edition"), edition == WhatsNewEdition::zenk2 ? QStringLiteral("zenk2") : QStringLiteral("studio")},
         {QStringLiteral("model"), QVariant::fromValue(model)},
         {QStringLiteral("pageView"), edition == WhatsNewEdition::zenk2 ? QStringLiteral("WhatsNewView.qml")
                                                                        : QStringLiteral("StudioWhatsNewView.qml")},
         {QStringLiteral("pageProperties"),
          QVariantMap{{edition == WhatsNewEdition::zenk2 ? QStringLiteral("flow") : QStringLiteral("page"),
                       QVariant::fromValue(model)}}},
         {QStringLiteral("bridge"), QVariant::fromValue(bridge)}});
    auto* window = qobject_cast<QQuickWindow*>(root);
    // The cast gives null both when nothing was created and when the root is not a window, and
    // delete accepts null, so one path cleans up both cases. The root goes first, while the model
    // and bridge it refers to still exist.
    if (!window) {
        qWarning("What's new: the window could not be made: %s", qPrintable(component.errorString()));
        delete root;
        delete model;
        delete bridge;
        return nullptr;
    }
    // From here the window owns both objects, and they are destroyed with it.
    model->setParent(window);
    bridge->setParent(window);
    // Keeps the QML garbage collector from deleting the window; the returned wrapper decides when
    // it goes.
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    WhatsNewClock::shared().watchWindow(window);
    if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half the window's size is taken from the centre of the free screen area: with a centre
        // of (960, 540) and a window of 800 by 600, the top left corner lands at (560, 240).
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    m_lastWindow = window;
    return std::make_unique<QuickWhatsNewWindow>(window);
}

void QuickWhatsNewHost::enterRegularPolicy()
{
    // The application's main windows stay as they are: the what's-new window itself is
    // the visible window while it is open.
}

void QuickWhatsNewHost::settlePolicyAfterClose()
{
    if (m_hooks.settlePolicy)
        m_hooks.settlePolicy();
}

void QuickWhatsNewHost::showSitesWindow(bool track, bool center)
{
    if (m_hooks.showSitesWindow)
        m_hooks.showSitesWindow(track, center);
}

bool QuickWhatsNewHost::isOnboardingCompleted()
{
    // An unset hook counts as not completed.
    return m_hooks.isOnboardingCompleted && m_hooks.isOnboardingCompleted();
}

bool QuickWhatsNewHost::isDevtoolsEnabled()
{
    return m_hooks.isDevtoolsEnabled ? m_hooks.isDevtoolsEnabled() : m_settings.studioEnabled();
}

void QuickWhatsNewHost::track(const QString& event, const QVariantMap& properties)
{
    if (m_hooks.track)
        m_hooks.track(event, properties);
    else
        UsageAnalytics::shared().track(event, properties);
}

void QuickWhatsNewHost::runLater(std::function<void()> job)
{
    // A zero timeout runs the job from the event loop, after the current handler has returned. The
    // context is the application and not the host, so the job still runs if the host is gone by
    // then.
    QTimer::singleShot(0, qApp, std::move(job));
}

bool AppStateWhatsNewSettings::studioEnabled() const { return m_state.studioEnabled(); }
void AppStateWhatsNewSettings::setStudioEnabled(bool on) { m_state.setStudioEnabled(on); }
bool AppStateWhatsNewSettings::devServerAutoStartEnabled() const { return m_state.devServerAutoStartEnabled(); }
void AppStateWhatsNewSettings::setDevServerAutoStartEnabled(bool on) { m_state.setDevServerAutoStartEnabled(on); }
bool AppStateWhatsNewSettings::studioBadgeEnabled() const { return m_state.studioBadgeEnabled(); }
void AppStateWhatsNewSettings::setStudioBadgeEnabled(bool on) { m_state.setStudioBadgeEnabled(on); }
bool AppStateWhatsNewSettings::showDockIcon() const { return m_state.showDockIcon(); }
void AppStateWhatsNewSettings::setShowDockIcon(bool on) { m_state.setShowDockIcon(on); }

} // namespace zenk
