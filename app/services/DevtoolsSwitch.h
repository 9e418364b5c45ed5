#pragma once

#include <functional>

namespace zenk {

// The process-wide studio switch. Read under its own lock; initialised on its first
// read from the configuration's "studio" key (true when absent).
bool devtoolsSwitch();

// Sets the switch. When the value changes it saves the configuration and adds the
// devtools service (on) or removes "Zenk Devtools" (off) in the services registry.
// Main thread.
void setDevtoolsEnabled(bool enabled);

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
