#pragma once

#include <QtGlobal>

#include <functional>
#include <utility>

namespace zenk {

// The shared objects (`shared()` singletons) that hold Qt resources — database
// connections, sockets, timers, threads — must end while the application object still
// exists: Qt's tables, its event dispatcher and its thread data go with it, and static
// objects would otherwise end after it, in an order no one controls. Such a singleton is
// made with SharedObjects::make(); the application ends them all, newest first, right
// before its application object ends (app/main.cpp). A program that never calls
// endAll() (a test's main) has them ended when its application object ends.
class SharedObjects {
public:
    // Runs every registered end, newest first; an object registered meanwhile ends too.
    // Later calls do nothing more than end what was made since.
    static void endAll();

    // The object `make` returns on the first call of this instantiation (one per calling
    // site), deleted by endAll(). Asking for it after its end is a fault of the caller:
    // the program stops with `name` in the message rather than use a deleted object.
    template <class T, class Make>
    static T& make(const char* name, Make make);

    // An end that runs before those of every object made with make(), whenever it was
    // registered: for an object whose work in flight still reaches the others (the API
    // server's request handlers use them until the server has stopped).
    static void atEndBeforeOthers(std::function<void()> end);

private:
    static void atEnd(std::function<void()> end, bool beforeOthers = false);
};

template <class T, class Make>
T& SharedObjects::make(const char* name, Make make)
{
    static T* object = [&make] {
        T* made = make();
        atEnd([] { delete std::exchange(object, nullptr); });
        return made;
    }();
    if (!object)
        qFatal("%s was asked for after the application ended it", name);
    return *object;
}

} // namespace zenk
