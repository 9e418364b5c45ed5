#pragma once

#include "core/Debouncer.h"

#include <functional>
#include <map>
#include <memory>

namespace zenk::test {

// A debouncer the test fires by hand: "the pause has passed" is fire().
class ManualDebouncer : public zenk::Debouncer {
public:
    struct State {
        std::function<void()> action;
        int scheduled = 0;
        int cancelled = 0;
    };
    explicit ManualDebouncer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void schedule(std::function<void()> action) override
    {
        m_state->action = std::move(action);
        ++m_state->scheduled;
    }
    void cancel() override
    {
        if (m_state->action)
            ++m_state->cancelled;
        m_state->action = {};
    }
    bool isPending() const override { return bool(m_state->action); }

private:
    std::shared_ptr<State> m_state;
};

// Runs the waiting action, as the timer would; false when none waits.
inline bool fire(const std::shared_ptr<ManualDebouncer::State>& state)
{
    auto action = std::move(state->action);
    state->action = {};
    if (!action)
        return false;
    action();
    return true;
}

// Debouncers by delay: each delay's state is kept for the test to fire.
struct ManualTimers {
    std::map<int, std::shared_ptr<ManualDebouncer::State>> states;
    zenk::DebouncerFactory factory()
    {
        return [this](int ms) {
            auto& state = states[ms];
            if (!state)
                state = std::make_shared<ManualDebouncer::State>();
            return std::make_unique<ManualDebouncer>(state);
        };
    }
    std::shared_ptr<ManualDebouncer::State> at(int ms)
    {
        auto& state = states[ms];
        if (!state)
            state = std::make_shared<ManualDebouncer::State>();
        return state;
    }
};

} // namespace zenk::test
