#pragma once

#include <functional>

namespace zenk {

// Runs `job` on the Qt main thread, later, in the order queued. Without an application
// object (a command-line tool, some tests) it runs the job at once on the caller's thread.
void runOnMain(std::function<void()> job);

// Runs `job` on the main thread and waits for it; in place when already on it.
void runOnMainBlocking(const std::function<void()>& job);

// True on the Qt main thread (or when there is no application object).
bool isMainThread();

} // namespace zenk
