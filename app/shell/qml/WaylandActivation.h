#pragma once

#include <QString>

class QWindow;

namespace zenk {

// The Wayland compositor's activation protocol (xdg-activation-v1), spoken on a queue of
// our own beside Qt's connection: a window is brought forward only with a token the
// compositor handed out for a user's action (a launcher's click, a click in one of our
// windows), never on the application's say-so alone. Main thread; a no-op elsewhere than
// on Wayland or where the compositor lacks the protocol.
class WaylandActivation {
public:
    static WaylandActivation& shared();

    // The application runs on Wayland and the compositor offers activation.
    bool available();
    // Asks the compositor to activate `window` with `token`; false when it could not be
    // asked (no protocol, no surface yet). Whether it obliges, only the focus tells.
    bool activate(QWindow* window, const QString& token);
    // A token for the user's last input in `clicked` (one of our windows): the
    // compositor's answer, empty where it gave none.
    QString requestToken(QWindow* clicked, const QString& appId);

    WaylandActivation(const WaylandActivation&) = delete;
    WaylandActivation& operator=(const WaylandActivation&) = delete;

private:
    WaylandActivation() = default;
    ~WaylandActivation();
    bool bind();

    struct State;
    State* m_state = nullptr;
    bool m_tried = false;
};

} // namespace zenk
