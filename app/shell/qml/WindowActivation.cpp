#include "WindowActivation.h"

#include "WaylandActivation.h"

#include "desktop/DesktopNotifications.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <memory>

namespace zenk {

namespace {

// A token handed over is for the launch or click that brought it; one left unused longer
// than this is not used for a later, unrelated window.
constexpr qint64 kTokenLifetimeMs = 10000;

// Set on a window once it was on screen.
constexpr const char* kExposedOnce = "zenkExposedOnce";

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool isOurs(const QWindow* window)
{
    return window && QGuiApplication::allWindows().contains(const_cast<QWindow*>(window));
}

} // namespace

WindowActivation& WindowActivation::shared()
{
    static auto* activation = new WindowActivation(QCoreApplication::instance());
    return *activation;
}

WindowActivation::WindowActivation(QObject* parent) : QObject(parent)
{
    // Which windows have been on screen: the refusal's delay counts from then.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    m_refused = [this](QWindow* window) { postRefusalNotice(window); };
}

void WindowActivation::postRefusalNotice(QWindow* window)
{
    const QString name = window->objectName();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A window the notice's own click did not bring forward gets no second notice.
    if (now - m_noticePosted.value(name, -kTokenLifetimeMs * 2) < kTokenLifetimeMs * 2)
        return;
    m_noticePosted.insert(name, now);
    const QString title = window->title().isEmpty() ? QStringLiteral("Zenk") : window->title();
    DesktopNotifications::shared().post(QStringLiteral("%1 is open").arg(title),
                                        QStringLiteral("Click to bring the window to the front."),
                                        {{windowKey(), name}});
}

bool WindowActivation::handleNotificationResponse(const QString& action, const QVariantMap& userInfo)
{
    const QString name = userInfo.value(windowKey()).toString();
    if (name.isEmpty())
        return false;
    if (action != QLatin1String("default"))
        return true;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == name && window->isVisible()) {
            offerToken(userInfo.value(QStringLiteral("activationToken")).toString());
            bringForward(window);
            break;
        }
    }
    return true;
}

QString WindowActivation::appId()
{
    const QString desktop = QGuiApplication::desktopFileName();
    return desktop.isEmpty() ? QStringLiteral("dev.zenk.Zenk") : desktop;
}

void WindowActivation::offerToken(const QString& token)
{
    if (token.isEmpty())
        return;
    m_pendingToken = token;
    m_pendingSince = QDateTime::currentMSecsSinceEpoch();
}

QString WindowActivation::takeToken()
{
    const bool fresh = QDateTime::currentMSecsSinceEpoch() - m_pendingSince <= kTokenLifetimeMs;
    QString token = std::exchange(m_pendingToken, {});
    return fresh ? token : QString();
}

void WindowActivation::bringForward(QWindow* window)
{
    if (!window)
        return;
    window->show();
    // Without a window system (offscreen) there is nothing to raise.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        window->requestActivate();
        return;
    }
    window->raise();
    if (!onWayland() || !WaylandActivation::shared().available()) {
        window->requestActivate();
        return;
    }
    QWindow* focus = QGuiApplication::focusWindow();
    if (focus == window)
        return;
    QString token = takeToken();
    // A click in one of our windows (a menu entry, a button): the token for that click,
    // asked for from the window it happened in.
    if (token.isEmpty() && isOurs(focus)) {
        token = WaylandActivation::shared().requestToken(focus, appId());
        if (token.isEmpty())
            logLine(QStringLiteral("[Shell] the compositor gave no activation token for the %1 window").arg(window->title()));
    }
    if (token.isEmpty()) {
        // Nothing the user did is at hand: the compositor decides (it may only mark the
        // window as wanting attention).
        window->requestActivate();
    } else {
        activateWhenExposed(window, token, 100);
    }
    watchForRefusal(window);
}

void WindowActivation::activateWhenExposed(QWindow* window, const QString& token, int triesLeft)
{
    // A window just shown has no mapped surface until the compositor configured it, and
    // an activation for an unmapped surface is dropped. One that was on screen before is
    // mapped, even where it draws nothing now (on a workspace out of sight).
    if (window->isExposed() || window->property(kExposedOnce).toBool() || triesLeft <= 0) {
        if (!WaylandActivation::shared().activate(window, token))
            window->requestActivate();
        return;
    }
    QTimer::singleShot(20, window, [this, window, token, triesLeft] { activateWhenExposed(window, token, triesLeft - 1); });
}

bool WindowActivation::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose) {
        if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed())
            window->setProperty(kExposedOnce, true);
    }
    return QObject::eventFilter(watched, event);
}

void WindowActivation::watchForRefusal(QWindow* window)
{
    // Refused means the window never had the focus from the request until the delay after
    // it was on screen: a window that got it and gave it on (to a dialog, a menu) was
    // not kept behind. The delay counts from the window's first frame (a new web view's
    // takes a while); for a window that was on screen before, at once (on a workspace
    // out of sight it draws no frames).
    QPointer<QWindow> watched = window;
    auto activated = std::make_shared<bool>(window->isActive());
    auto follow = std::make_shared<QMetaObject::Connection>(connect(window, &QWindow::activeChanged, this, [watched, activated] {
        if (watched && watched->isActive())
            *activated = true;
    }));
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    auto* poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, waited, watched, activated, follow, exposedAt = qint64(-1)]() mutable {
        const bool gone = !watched || !watched->isVisible();
        if (!gone && exposedAt < 0 && watched->property(kExposedOnce).toBool())
            exposedAt = waited->elapsed();
        const bool decided = gone || *activated || (exposedAt >= 0 && waited->elapsed() - exposedAt >= m_refusalDelayMs)
                             || waited->elapsed() > 30000;
        if (!decided)
            return;
        poll->deleteLater();
        disconnect(*follow);
        if (gone || *activated || exposedAt < 0)
            return;
        logLine(QStringLiteral("[Shell] the compositor kept the %1 window behind").arg(watched->title()));
        if (m_refused)
            m_refused(watched);
    });
    poll->start();
}

} // namespace zenk
