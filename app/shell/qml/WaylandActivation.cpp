/*
 * Speaks xdg-activation over Qt's own Wayland connection, but on a separate event queue. The first
 * call that needs the protocol binds it, and the outcome, good or bad, is kept from then on. After
 * that a token is requested for input in one window or spent to activate another, and both need
 * the wl_surface Qt holds for the window. Replies are dispatched during round trips on that queue,
 * made by the calling code, so the listeners write straight through the pointer they were
 * registered with.
 */
#include "WaylandActivation.h"

#include "platform/Log.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>
#include <xdg-activation-v1-client-protocol.h>

namespace zenk {

struct WaylandActivation::State {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_display* wrapper = nullptr; // the display's proxy on our queue
    wl_registry* registry = nullptr;
    xdg_activation_v1* activation = nullptr;
};

namespace {

// Called for each global the compositor announces during the round trip in bind(). The first match
// is bound at version 1, the lowest there is, so the offered version need not be looked at.
void globalAdded(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* activation = static_cast<xdg_activation_v1**>(data);
    if (!*activation && qstrcmp(interface, xdg_activation_v1_interface.name) == 0)
        *activation = static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// libwayland needs a handler for every event it dispatches, so the table has this one although a
// removal changes nothing here.
void globalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{globalAdded, globalRemoved};

// `data` is the address of the local string in requestToken(), which is waiting in a round trip
// when this runs.
void tokenDone(void* data, xdg_activation_token_v1*, const char* token)
{
    *static_cast<QString*>(data) = QString::fromUtf8(token);
}

const xdg_activation_token_v1_listener kTokenListener{tokenDone};

QPlatformNativeInterface* native()
{
    return QGuiApplication::platformNativeInterface();
}

} // namespace

WaylandActivation& WaylandActivation::shared()
{
    static WaylandActivation activation;
    return activation;
}

WaylandActivation::~WaylandActivation()
{
    // The connection belongs to Qt and may be gone at exit: the proxies go with it.
    delete m_state;
}

bool WaylandActivation::bind()
{
    if (m_tried)
        return m_state && m_state->activation;
    // Set before the checks, so a failed attempt is final: later calls answer from m_state and
    // make no further round trip.
    m_tried = true;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || !native())
        return false;
    auto* display = static_cast<wl_display*>(native()->nativeResourceForIntegration("wl_display"));
    if (!display)
        return false;
    m_state = new State;
    m_state->display = display;
    // Our own queue: Qt's thread never dispatches our events, and our round trips never
    // dispatch Qt's.
    m_state->queue = wl_display_create_queue(display);
    // Objects made through the wrapper start out on its queue. Were the registry made from Qt's
    // display and moved afterwards, its first events could already have landed on Qt's queue.
    m_state->wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(m_state->wrapper), m_state->queue);
    m_state->registry = wl_display_get_registry(m_state->wrapper);
    wl_registry_add_listener(m_state->registry, &kRegistryListener, &m_state->activation);
    // Returns once the compositor has answered everything sent so far, so by then globalAdded()
    // has seen the whole list of globals.
    wl_display_roundtrip_queue(display, m_state->queue);
    if (!m_state->activation)
        logLine(QStringLiteral("[Shell] the Wayland compositor offers no window activation: windows come forward only "
                               "when it decides"));
    return m_state->activation != nullptr;
}

bool WaylandActivation::available()
{
    return bind();
}

bool WaylandActivation::activate(QWindow* window, const QString& token)
{
    // bind() stands last so that a call without a window or token never triggers the connection
    // set-up.
    if (!window || token.isEmpty() || !bind())
        return false;
    auto* surface = static_cast<wl_surface*>(native()->nativeResourceForWindow("surface", window));
    if (!surface)
        return false;
    xdg_activation_v1_activate(m_state->activation, token.toUtf8().constData(), surface);
    // The request is only buffered until now, and no reply follows that would make a round trip
    // push it out.
    wl_display_flush(m_state->display);
    return true;
}

QString WaylandActivation::requestToken(QWindow* clicked, const QString& appId)
{
    if (!clicked || !bind())
        return {};
    auto* surface = static_cast<wl_surface*>(native()->nativeResourceForWindow("surface", clicked));
    auto* seat = static_cast<wl_seat*>(native()->nativeResourceForIntegration("wl_seat"));
    // Qt hands the serial over as a number in place of a pointer, hence the casts back to 32 bits.
    const auto serial = static_cast<uint32_t>(reinterpret_cast<quintptr>(native()->nativeResourceForIntegration("serial")));
    if (!surface)
        return {};
    // The token object inherits our queue from the activation proxy, so the round trips below
    // deliver its answer.
    xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(m_state->activation);
    QString token;
    xdg_activation_token_v1_add_listener(request, &kTokenListener, &token);
    // The click's serial on its seat is what makes the token count as the user's.
    if (seat && serial != 0)
        xdg_activation_token_v1_set_serial(request, serial, seat);
    xdg_activation_token_v1_set_surface(request, surface);
    if (!appId.isEmpty())
        xdg_activation_token_v1_set_app_id(request, appId.toUtf8().constData());
    xdg_activation_token_v1_commit(request);
    // The compositor answers at once; a second round trip covers one that waits a turn.
    for (int trip = 0; trip < 2 && token.isEmpty(); ++trip)
        if (wl_display_roundtrip_queue(m_state->display, m_state->queue) < 0)
            break;
    // The listener holds the address of `token`, so the request has to go before that local does.
    xdg_activation_token_v1_destroy(request);
    return token;
}

} // namespace zenk
