#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

namespace zenk {

class DevtoolsOrchestrator;
class StudioDictationBridge;
class WorkspaceEngine;

// Starts the studio's orchestrator on its own thread and makes it the application's
// StudioOrchestrator (before the application state takes it); a stop of the sidecar's
// service resets its sessions, and the application's end stops its thread.
// `agentActivity` (main thread) hears when a site's coding agent starts or stops working.
std::shared_ptr<DevtoolsOrchestrator> installStudio(std::function<void(const QString& site, bool busy)> agentActivity = {});

// The Studio switch hands its running sidecar to `engine` when it goes off while a
// workspace operation holds a lease (the process keeps running, out of the services list),
// and takes the engine's running sidecar back into the services list when it goes on.
// installStudio() does this with the application's engine.
void installDevtoolsHandOver(WorkspaceEngine& engine);

// Gives the studio pages `bridge`'s dictation: their "dictation." messages reach it on the
// main thread, its messages go to the site's pages in order on the studio's thread, and
// the pages' ready message says whether they may offer it. Null takes it away.
// installStudio() does this with the application's bridge in a build with dictation.
void connectStudioDictation(const std::shared_ptr<DevtoolsOrchestrator>& studio, StudioDictationBridge* bridge);

// The phrases naming the Studio work that turning it off would stop, handed to `done` on
// `context`'s thread; an empty list when the studio is not installed or nothing runs.
void studioRunningWork(QObject* context, std::function<void(QStringList)> done);

} // namespace zenk
