#pragma once

#include <QString>

#include <optional>

namespace zenk::cloud {

// Turns the cloud tool's redrawn spinner lines into a friendly step label, the stage
// reached and the elapsed time of the current step. One tracker per deploy run.
class CloudDeployStepTracker {
public:
    enum class Stage { preparing = 0, building = 1, releasing = 2 };

    struct State {
        QString label;
        Stage stage = Stage::preparing;
        std::optional<QString> elapsed;
        bool operator==(const State&) const = default;
    };

    // Feeds one chunk (any length, may end mid-line) and returns the new state when the
    // label, stage or elapsed time changed. The stage never goes back within a run.
    std::optional<State> feed(const QString& chunk);

    const State& current() const { return m_current; }
    const QString& partialLine() const { return m_partialLine; }

    static std::optional<State> parse(const QString& line);
    static std::optional<State> buildStatus(const QString& text);
    static State cliStep(const QString& text);
    static QString normalizedStatus(QString text);

private:
    QString m_partialLine;
    State m_current{QStringLiteral("Connecting to Torvane Cloud…"), Stage::preparing, std::nullopt};
};

} // namespace zenk::cloud
