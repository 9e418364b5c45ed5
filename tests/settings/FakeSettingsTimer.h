#pragma once

#include "settings/SettingsTimer.h"

#include <QList>

#include <memory>

// Timers a test fires by hand: every timer a factory made stays reachable, with the
// interval it was last started with.
struct FakeSettingsTimers {
    struct Timer final : zenk::SettingsTimer {
        int interval = -1;
        std::function<void()> pending;
        void start(int milliseconds, std::function<void()> fire) override
        {
            interval = milliseconds;
            pending = std::move(fire);
        }
        void stop() override { pending = nullptr; }
        bool isActive() const override { return bool(pending); }
        // Runs the pending work as the timer's expiry would.
        bool fire()
        {
            if (!pending)
                return false;
            auto work = std::move(pending);
            pending = nullptr;
            work();
            return true;
        }
    };

    QList<Timer*> made;

    zenk::SettingsTimerFactory factory()
    {
        return [this] {
            auto timer = std::make_unique<Timer>();
            made << timer.get();
            return timer;
        };
    }
};
