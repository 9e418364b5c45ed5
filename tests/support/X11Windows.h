#pragma once

// What an X server shows, seen from a test: the top-level windows mapped since the watch
// began (each map is recorded as it happens, so a window shown for a moment counts too)
// and the ones viewable now. Header-only: a test that includes it links xcb
// (pkg-config module "xcb"). Without a window manager (Xvfb) every top-level window is a
// child of the root window.

#include <QList>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace zenk::test {

struct X11Window {
    quint32 id = 0;
    QString title;        // _NET_WM_NAME, else WM_NAME; empty when it has none (or is gone)
    QString windowClass;  // the class part of WM_CLASS
    int width = 0;
    int height = 0;
    bool overrideRedirect = false;

    QString describe() const
    {
        return QStringLiteral("0x%1 \"%2\" class \"%3\" %4x%5%6")
            .arg(id, 0, 16)
            .arg(title, windowClass)
            .arg(width)
            .arg(height)
            .arg(overrideRedirect ? QStringLiteral(" (override-redirect)") : QString());
    }
};

inline QStringList describe(const QList<X11Window>& windows)
{
    QStringList lines;
    for (const X11Window& w : windows)
        lines << w.describe();
    return lines;
}

class X11WindowWatch {
public:
    // Connects to the server of $DISPLAY and starts recording maps of top-level windows.
    X11WindowWatch()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            m_error = QStringLiteral("cannot connect to the X server of DISPLAY=\"%1\"")
                          .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const auto cookie = xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            m_error = QStringLiteral("cannot watch the root window (X error %1)").arg(error->error_code);
            std::free(error);
            return;
        }
        m_utf8String = atom("UTF8_STRING");
        m_netWmName = atom("_NET_WM_NAME");
        // Read each map while the event loop runs, before a short-lived window is gone.
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { poll(); });
    }
    ~X11WindowWatch()
    {
        m_notifier.reset();
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    X11WindowWatch(const X11WindowWatch&) = delete;
    X11WindowWatch& operator=(const X11WindowWatch&) = delete;

    bool isWatching() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Top-level windows mapped since the watch began or since forgetMapped(), in order.
    QList<X11Window> mapped()
    {
        poll();
        return m_mapped;
    }
    void forgetMapped()
    {
        poll();
        m_mapped.clear();
    }

    // Top-level windows viewable now, in stacking order (bottom first).
    QList<X11Window> viewable()
    {
        QList<X11Window> windows;
        if (!isWatching())
            return windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                windows << window(children[i], attributes->override_redirect);
            std::free(attributes);
        }
        std::free(tree);
        return windows;
    }

    // How many different pixel values the screen shows where the window is, counted up to
    // `limit`: one for a window that was mapped but never painted (or painted one colour
    // only), 0 when the screen cannot be read there. Read from the root window, so what
    // counts is what the server really shows, whatever the window's visual.
    int distinctColours(quint32 id, int limit = 16)
    {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr);
        if (!geometry)
            return 0;
        int x = geometry->x;
        int y = geometry->y;
        int right = x + geometry->width;
        int bottom = y + geometry->height;
        std::free(geometry);
        // Only the part on the screen can be read.
        xcb_get_geometry_reply_t* screen = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr);
        if (!screen)
            return 0;
        x = std::max(x, 0);
        y = std::max(y, 0);
        right = std::min<int>(right, screen->width);
        bottom = std::min<int>(bottom, screen->height);
        std::free(screen);
        if (right <= x || bottom <= y)
            return 0;
        const auto width = uint16_t(right - x);
        const auto height = uint16_t(bottom - y);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_connection, xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), width, height, ~0U),
            nullptr);
        if (!image)
            return 0;
        const uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        QSet<quint32> colours;
        for (int at = 0; at + 4 <= length && colours.size() < limit; at += 4) {
            quint32 pixel = 0;
            std::memcpy(&pixel, data + at, 4);
            colours.insert(pixel & 0x00ffffffU);
        }
        std::free(image);
        return int(colours.size());
    }

private:
    void poll()
    {
        if (!isWatching())
            return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                if (map->event == m_root)
                    m_mapped << window(map->window, map->override_redirect);
            }
            std::free(event);
        }
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    QByteArray property(xcb_window_t id, xcb_atom_t name, xcb_atom_t type)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, id, name, type, 0, 1024), nullptr);
        QByteArray value;
        if (reply && reply->type != XCB_ATOM_NONE)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    X11Window window(xcb_window_t id, bool overrideRedirect)
    {
        X11Window w;
        w.id = id;
        w.overrideRedirect = overrideRedirect;
        QByteArray title = property(id, m_netWmName, m_utf8String);
        if (title.isEmpty())
            title = property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        w.title = QString::fromUtf8(title);
        // WM_CLASS holds "instance\0class\0".
        const QList<QByteArray> parts = property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        w.windowClass = QString::fromLocal8Bit(parts.value(1));
        if (xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, id), nullptr)) {
            w.width = geometry->width;
            w.height = geometry->height;
            std::free(geometry);
        }
        return w;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_error;
    QList<X11Window> m_mapped;
};

} // namespace zenk::test
