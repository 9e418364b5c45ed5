#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace zenk::runners {

// The framework's dev command (`ostrel dev --json`) prints one JSON event per line about
// the processes it runs: starts, output, exits, restarts, errors, failures and the end of
// the stack. These are the decoded events and the per-site record built from them.
namespace dev {
struct Start { QString label; std::optional<QString> command; std::optional<qint64> pid; };
struct Output { QString label; QString stream; QString text; };
struct Exit { QString label; std::optional<qint64> code; std::optional<QString> signal; };
struct Restarting { QString label; std::optional<qint64> attempt; std::optional<qint64> max; };
struct Error { QString label; QString message; };
struct Failed { QString label; std::optional<qint64> code; std::optional<QString> reason; };
struct Done { std::optional<qint64> code; };
} // namespace dev
using DevEvent = std::variant<dev::Start, dev::Output, dev::Exit, dev::Restarting, dev::Error, dev::Failed, dev::Done>;

// One event line's object, or none for anything that is not a version-1 event.
std::optional<DevEvent> decodeDevEvent(const QJsonObject& object);

struct DevProcess {
    QString label;
    QString state;   // "running", "restarting", "exited", "failed", "errored"
    std::optional<QString> command;
    std::optional<qint64> pid, exitCode, attempt, maxAttempts;
    QJsonObject toJson() const;
};

class OstrelDevSession {
public:
    static constexpr int maxBufferedEntries = 300;

    void reset();
    // The events of the complete lines in the stream so far; plain text lines are dropped.
    QList<DevEvent> parseOutput(const QString& chunk);
    // False for output (only the buffers change), true when the table or exit code may have.
    bool apply(const DevEvent& event);
    QJsonArray orderedProcesses() const;
    // Every process still running or restarting is marked exited (the stack ended).
    void markAllExited();

    const QStringList& labelOrder() const { return m_labelOrder; }
    QList<QJsonObject> buffer(const QString& label) const { return m_buffers.value(label); }
    std::optional<qint64> lastExitCode;

private:
    DevProcess& record(const QString& label);
    void appendOutput(const QString& label, const QString& stream, const QString& text);

    QStringList m_labelOrder;
    QHash<QString, DevProcess> m_processes;
    QHash<QString, QList<QJsonObject>> m_buffers;
    QString m_remainder;
};

} // namespace zenk::runners
