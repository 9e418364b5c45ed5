#pragma once

#include <memory>

namespace zenk {

class DevtoolsOrchestrator;

// Starts the studio's orchestrator on its own thread and makes it the application's
// StudioOrchestrator (before the application state takes it); a stop of the sidecar's
// service resets its sessions, and the application's end stops its thread.
std::shared_ptr<DevtoolsOrchestrator> installStudio();

} // namespace zenk
