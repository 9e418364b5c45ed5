#include "platform/SharedObjects.h"

#include <QCoreApplication>

#include <mutex>
#include <vector>

namespace zenk {

namespace {

std::mutex g_lock;

// Never destroyed: the application object's end may come after static destruction began.
std::vector<std::function<void()>>& ends()
{
    static auto* list = new std::vector<std::function<void()>>;
    return *list;
}

} // namespace

void SharedObjects::atEnd(std::function<void()> end)
{
    std::lock_guard lock(g_lock);
    ends().push_back(std::move(end));
    // Qt runs the newest of its end routines first, and its SQL layer adds one that drops
    // every connection when an object first opens one: moved to the front, ours runs
    // before any that the object's making added.
    qRemovePostRoutine(&SharedObjects::endAll);
    qAddPostRoutine(&SharedObjects::endAll);
}

void SharedObjects::endAll()
{
    for (;;) {
        std::function<void()> end;
        {
            std::lock_guard lock(g_lock);
            if (ends().empty())
                return;
            end = std::move(ends().back());
            ends().pop_back();
        }
        end();
    }
}

} // namespace zenk
