#pragma once

// A window of another client laid over the whole screen of $DISPLAY, as a user's other
// application covering ours would be. Header-only: a test that includes it links xcb
// (pkg-config module "xcb"). It is override-redirect, so it stacks on top at once with
// or without a window manager.

#include <QString>

#include <xcb/xcb.h>

namespace zenk::test {

class X11Cover {
public:
    X11Cover()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            m_error = QStringLiteral("cannot connect to the X server");
    }
    ~X11Cover()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    X11Cover(const X11Cover&) = delete;
    X11Cover& operator=(const X11Cover&) = delete;

    QString error() const { return m_error; }

    // Maps the covering window (made on first use); false when the server refused.
    bool cover()
    {
        if (!m_error.isEmpty())
            return false;
        if (!m_window) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
            m_window = xcb_generate_id(m_connection);
            const uint32_t values[] = {screen->black_pixel, 1};
            const auto made = xcb_create_window_checked(
                m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, screen->width_in_pixels,
                screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            if (xcb_generic_error_t* error = xcb_request_check(m_connection, made)) {
                m_error = QStringLiteral("cannot make the covering window (X error %1)").arg(error->error_code);
                free(error);
                m_window = 0;
                return false;
            }
        }
        xcb_map_window(m_connection, m_window);
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(m_connection);
        return true;
    }

    void uncover()
    {
        if (!m_window)
            return;
        xcb_unmap_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    QString m_error;
};

} // namespace zenk::test
