#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace zenk {

// A one-shot timer that a model owns and a test can replace: start() replaces whatever
// was pending, stop() drops it.
class SettingsTimer {
public:
    virtual ~SettingsTimer() = default;
    virtual void start(int milliseconds, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

using SettingsTimerFactory = std::function<std::unique_ptr<SettingsTimer>()>;

// The real timer, on the main thread's event loop.
class QtSettingsTimer final : public SettingsTimer {
public:
    QtSettingsTimer()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto fire = std::move(m_fire))
                fire();
        });
    }
    void start(int milliseconds, std::function<void()> fire) override
    {
        m_fire = std::move(fire);
        m_timer.start(milliseconds);
    }
    void stop() override
    {
        m_timer.stop();
        m_fire = nullptr;
    }
    bool isActive() const override { return m_timer.isActive(); }

    static SettingsTimerFactory factory()
    {
        return [] { return std::make_unique<QtSettingsTimer>(); };
    }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace zenk
