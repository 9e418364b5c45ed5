#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

namespace zenk {

class DevtoolsOrchestrator;

// Starts the studio's orchestrator on its own thread and makes it the application's
// StudioOrchestrator (before the application state takes it); a stop of the sidecar's
// service resets its sessions, and the application's end stops its thread.
// `agentActivity` (main thread) hears when a site's coding agent starts or stops working.
std::shared_ptr<DevtoolsOrchestrator> installStudio(std::function<void(const QString& site, bool busy)> agentActivity = {});

// The phrases naming the Studio work that turning it off would stop, handed to `done` on
// `context`'s thread; an empty list when the studio is not installed or nothing runs.
void studioRunningWork(QObject* context, std::function<void(QStringList)> done);

} // namespace zenk
