/*
 * Holds one waiting action beside a single-shot timer; scheduling again replaces the action and
 * restarts the full delay.
 */
#include "core/Debouncer.h"

namespace zenk {

TimerDebouncer::TimerDebouncer(int milliseconds)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(milliseconds);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // The action leaves the member before it runs, so it may call schedule itself without its
        // new action being cleared afterwards.
        auto action = std::move(m_action);
        m_action = {};
        if (action)
            action();
    });
}

void TimerDebouncer::schedule(std::function<void()> action)
{
    m_action = std::move(action);
    m_timer.start();
}

void TimerDebouncer::cancel()
{
    m_timer.stop();
    m_action = {};
}

DebouncerFactory timerDebouncers()
{
    return [](int milliseconds) { return std::make_unique<TimerDebouncer>(milliseconds); };
}

} // namespace zenk
