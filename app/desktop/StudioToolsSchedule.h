#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace zenk {

// When the tool updater checks for updates: shortly after a start, once a day, after
// the machine wakes (unless a pass began less than six hours ago), and again after a
// failed pass. Only the decisions live here, driven by a clock, so that they can be
// judged without timers; the updater arms its timers from the answers.
class ToolUpdateSchedule {
public:
    static constexpr qint64 dailyInterval = 86400;
    static constexpr qint64 wakeInterval = 21600;

    struct Settings {
        bool enabled = true;      // "check_devtools_updates"
        bool studioOn = true;     // the process-wide studio switch
        qint64 initialDelay = 90; // "zenk_tool_update_initial_delay"
        qint64 retryDelay = 600;  // "zenk_tool_update_retry_delay"
    };
    // The settings from the preferences store and the studio switch; a value of the
    // wrong kind counts as its default.
    static Settings current();

    // `now`: seconds on any steady scale.
    explicit ToolUpdateSchedule(std::function<double()> now) : m_now(std::move(now)) {}

    // (Re)starts: the delay of the first check when the schedule now runs (daily timer
    // and wake observer armed), none when updates or the studio are off.
    std::optional<qint64> start(const Settings& settings);
    // Stops the daily and retry timers; a pass in flight goes on.
    void stop();
    bool running() const { return m_running; }

    enum class Action { check, applyPending };
    // After a wake: a full pass, or only another try of the pending versions.
    Action wake() const;
    // Whether a pass begins now (and is marked in flight from now on).
    bool beginCheck(const Settings& settings);
    // The end of a pass; true when the retry timer must be armed.
    bool finishCheck(bool failed);
    // The delay of a new retry timer; none when one is armed already.
    std::optional<qint64> armRetry(const Settings& settings);
    // The retry timer fired: a full pass after a failed one, else the pending versions.
    Action retryFired();

    bool checkInFlight() const { return m_inFlight; }
    bool lastCheckFailed() const { return m_lastCheckFailed; }
    bool retryArmed() const { return m_retryArmed; }
    std::optional<double> lastCheck() const { return m_lastCheck; }

private:
    std::function<double()> m_now;
    bool m_running = false;
    bool m_inFlight = false;
    bool m_lastCheckFailed = false;
    bool m_retryArmed = false;
    std::optional<double> m_lastCheck;
};

} // namespace zenk
