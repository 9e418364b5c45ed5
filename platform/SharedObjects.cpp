#include "platform/SharedObjects.h"

#include <QCoreApplication>

#include <mutex>
#include <vector>

namespace zenk {

namespace {

std::mutex g_lock;

// Never destroyed: the application object's end may come after static destruction began.
std::vector<std::function<void()>>& ends(bool beforeOthers)
{
    static auto* first = new std::vector<std::function<void()>>;
    static auto* others = new std::vector<std::function<void()>>;
    return beforeOthers ? *first : *others;
}

} // namespace

void SharedObjects::atEndBeforeOthers(std::function<void()> end)
{
    atEnd(std::move(end), true);
}

void SharedObjects::atEnd(std::function<void()> end, bool beforeOthers)
{
    std::lock_guard lock(g_lock);
    ends(beforeOthers).push_back(std::move(end));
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
            std::vector<std::function<void()>>& list = ends(true).empty() ? ends(false) : ends(true);
            if (list.empty())
                return;
            end = std::move(list.back());
            list.pop_back();
        }
        end();
    }
}

} // namespace zenk
