#include "WindowPresence.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPlatformSurfaceEvent>

#ifdef ZENK_UI_HAS_XCB
#include <xcb/xcb.h>
#endif

namespace zenk {

namespace {

// One per window, a child of it: follows what changes whether the window is seen and
// says so once for every WindowPresence of that window.
class WindowWatch : public QObject {
    Q_OBJECT
public:
    static WindowWatch* of(QWindow* window);

    bool covered() const { return m_covered; }
    void setCovered(bool covered)
    {
        if (covered == m_covered)
            return;
        m_covered = covered;
        emit changed();
    }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowWatch(QWindow* window);
    ~WindowWatch() override;
    void askForVisibilityNotices();

    QWindow* m_window;
    bool m_covered = false;
};

#ifdef ZENK_UI_HAS_XCB
// X11 tells a window that asks whether other windows cover it (VisibilityNotify). Qt
// does not ask for our windows, so the watch asks, and this filter hands the answers to
// the watches by native window id.
class X11Coverage : public QAbstractNativeEventFilter {
public:
    // The filter of an application on X11 (made on first use), else none.
    static X11Coverage* shared()
    {
        if (s_shared || QGuiApplication::platformName() != QLatin1String("xcb"))
            return s_shared;
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return nullptr;
        s_shared = new X11Coverage(x11->connection());
        QCoreApplication::instance()->installNativeEventFilter(s_shared);
        return s_shared;
    }
    static X11Coverage* existing() { return s_shared; }

    void watch(xcb_window_t id, WindowWatch* watch)
    {
        m_watches.insert(id, watch);
        // Added to whatever the window already asks for, so Qt's own events still come.
        const auto cookie = xcb_get_window_attributes(m_connection, id);
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(m_connection, cookie, nullptr);
        if (!reply)
            return;
        const uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        free(reply);
        xcb_change_window_attributes(m_connection, id, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }

    void forget(WindowWatch* watch) { m_watches.removeIf([watch](auto it) { return it.value() == watch; }); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
            return false;
        const auto* notice = static_cast<const xcb_visibility_notify_event_t*>(message);
        if (WindowWatch* watch = m_watches.value(notice->window))
            watch->setCovered(notice->state == XCB_VISIBILITY_FULLY_OBSCURED);
        return false;
    }

private:
    explicit X11Coverage(xcb_connection_t* connection) : m_connection(connection) {}

    static inline X11Coverage* s_shared = nullptr;
    xcb_connection_t* m_connection;
    QHash<xcb_window_t, WindowWatch*> m_watches;
};
#endif

WindowWatch* WindowWatch::of(QWindow* window)
{
    if (auto* existing = window->findChild<WindowWatch*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new WindowWatch(window);
}

WindowWatch::WindowWatch(QWindow* window) : QObject(window), m_window(window)
{
    connect(window, &QWindow::visibleChanged, this, &WindowWatch::changed);
    connect(window, &QWindow::visibilityChanged, this, &WindowWatch::changed);
    window->installEventFilter(this);
    if (window->handle())
        askForVisibilityNotices();
}

WindowWatch::~WindowWatch()
{
#ifdef ZENK_UI_HAS_XCB
    if (X11Coverage* coverage = X11Coverage::existing())
        coverage->forget(this);
#endif
}

void WindowWatch::askForVisibilityNotices()
{
#ifdef ZENK_UI_HAS_XCB
    if (!m_window->handle())
        return;
    if (X11Coverage* coverage = X11Coverage::shared()) {
        coverage->forget(this);
        coverage->watch(xcb_window_t(m_window->winId()), this);
    }
#endif
}

bool WindowWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::PlatformSurface:
        // A new native window (made again after some flag changes) asks again.
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
            QMetaObject::invokeMethod(this, &WindowWatch::askForVisibilityNotices, Qt::QueuedConnection);
        break;
    case QEvent::Show:
        // Qt resets what the window asks the server for when its flags change: ask again.
        askForVisibilityNotices();
        emit changed();
        break;
    case QEvent::Hide:
        m_covered = false;
        emit changed();
        break;
    case QEvent::Expose:
        // The window's exposure is already updated when its event arrives. A part of it
        // to draw means it is not covered whole, whatever notice may have been missed.
        if (m_window->isExposed())
            m_covered = false;
        emit changed();
        break;
    default:
        break;
    }
    return false;
}

} // namespace

WindowPresence::WindowPresence(QObject* parent) : QObject(parent) {}

bool WindowPresence::isShown(bool visible, QWindow::Visibility visibility, bool exposed, bool covered)
{
    return visible && visibility != QWindow::Hidden && visibility != QWindow::Minimized && exposed && !covered;
}

bool WindowPresence::isShown(const QWindow* window)
{
    if (!window)
        return false;
    const auto* watch = window->findChild<WindowWatch*>(QString(), Qt::FindDirectChildrenOnly);
    return isShown(window->isVisible(), window->visibility(), window->isExposed(), watch && watch->covered());
}

void WindowPresence::setWindow(QWindow* window)
{
    if (window == m_window)
        return;
    disconnect(m_tracking);
    disconnect(m_ending);
    m_window = window;
    if (window) {
        m_tracking = connect(WindowWatch::of(window), &WindowWatch::changed, this, &WindowPresence::update);
        // A window that goes away is no longer seen.
        m_ending = connect(window, &QObject::destroyed, this, &WindowPresence::update, Qt::QueuedConnection);
    }
    emit windowChanged();
    update();
}

void WindowPresence::update()
{
    const bool shown = isShown(m_window.data());
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
}

} // namespace zenk

#include "WindowPresence.moc"
