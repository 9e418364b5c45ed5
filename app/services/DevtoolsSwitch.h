#pragma once

#include <functional>

namespace zenk {

class Service;

// The process-wide studio switch. Read under its own lock; initialised on its first
// read from the configuration's "studio" key (true when absent).
bool devtoolsSwitch();

// Sets the switch. When the value changes it saves the configuration and adds the
// devtools service (on) or removes "Zenk Devtools" (off) in the services registry.
// Main thread.
void setDevtoolsEnabled(bool enabled);

// Who keeps the devtools service running while Studio is off (the workspace engine, while
// a workspace operation holds it). Switching off offers it the running "Zenk Devtools"
// service: on true it owns the service, which leaves the services list still running;
// on false the service is stopped and removed as usual. Switching on asks for that
// service back (null: none) and the services list adds it, or a new one. Main thread.
struct DevtoolsHandOver {
    std::function<bool(Service*)> adopt;
    std::function<Service*()> take;
};
void setDevtoolsHandOver(DevtoolsHandOver handOver);

// Called on the main thread after the switch changed, with its new value. The studio
// installs its handler (closing or reopening its sidecar connections).
void setDevtoolsSwitchHandler(std::function<void(bool)> handler);

// Forgets the cached value so the next read goes to the configuration again (tests).
void resetDevtoolsSwitch();

// Called when the sidecar has gone away (the forced stop of every service). The studio
// orchestrator installs its handler; without one nothing happens.
void setSidecarStoppedHandler(std::function<void()> handler);
void notifySidecarStopped();

} // namespace zenk
