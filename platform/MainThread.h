#pragma once

#include <functional>
#include <memory>

class QObject;

namespace zenk {

// Runs `job` on the Qt main thread, later, in the order queued. Without an application
// object (a command-line tool, some tests) it runs the job at once on the caller's thread.
void runOnMain(std::function<void()> job);

// Runs `job` on the main thread and waits for it; in place when already on it.
void runOnMainBlocking(const std::function<void()>& job);

// True on the Qt main thread (or when there is no application object).
bool isMainThread();

// The prefix of the warning reportBlockingWait() prints.
inline constexpr const char* kGuiThreadWaitPrefix = "[GUI thread] blocking wait:";

// Called by every operation that blocks its caller on a child process, a shell, the
// network or the helper. In test builds (ZENK_TEST_BUILD) it warns, with
// kGuiThreadWaitPrefix and `what`, when the caller is the main thread of a graphical
// application: such a wait freezes the windows, so the launch tests fail on the warning.
// Command-line tools, workers and release builds are not concerned: it does nothing there.
void reportBlockingWait(const char* what);

// Moves `object` (without a parent) to the main thread, when there is an application.
void moveToMainThread(QObject* object);

// Lets go of an object the main thread owns: deleteLater(), or at once while the
// application object is ending, when the last pointer can be let go of by a queued
// call the event queue throws away under its own lock (posting would then wait on it).
void releaseOnMainThread(QObject* object);

// `object`, made on any thread, moved to the main thread and shared: the last pointer
// to go lets go of it with releaseOnMainThread().
template <class T>
std::shared_ptr<T> sharedOnMainThread(T* object)
{
    moveToMainThread(object);
    return std::shared_ptr<T>(object, [](T* held) { releaseOnMainThread(held); });
}

} // namespace zenk
