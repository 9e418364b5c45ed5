#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace zenk {

// One delayed action at a time: scheduling replaces (cancels) the waiting one. Models
// that wait for a pause (after the last key, the last change) take it as a parameter, so
// tests fire it by hand instead of waiting.
class Debouncer {
public:
    virtual ~Debouncer() = default;
    virtual void schedule(std::function<void()> action) = 0;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
};

// The real one: a single-shot timer on the caller's (main) thread.
class TimerDebouncer : public Debouncer {
public:
    explicit TimerDebouncer(int milliseconds);
    void schedule(std::function<void()> action) override;
    void cancel() override;
    bool isPending() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_action;
};

// Makes a debouncer of a given delay; a model keeps one per delay it needs.
using DebouncerFactory = std::function<std::unique_ptr<Debouncer>(int milliseconds)>;
DebouncerFactory timerDebouncers();

} // namespace zenk
