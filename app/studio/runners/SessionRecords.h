#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zenk::runners {

// The studio session's records of agent runs. The sidecar speaks one of two protocols:
// session runs (one run per chat session, every event tagged with its "sessionId") or
// the legacy one (one run per site). The records built for one protocol keep it; the
// session builds fresh ones when the protocol changes. An optional id that is absent or
// empty counts as no id unless an operation says otherwise. Plain values: no I/O, no
// failures, only touched on the orchestrator's thread.

// Which chat sessions run, which were asked to stop, and the prompt of each run.
class RunTracker {
public:
    explicit RunTracker(bool sessionRuns) : m_sessionRuns(sessionRuns) {}

    void requestStop(const std::optional<QString>& id);
    void markStarted(const std::optional<QString>& id);
    bool isStopRequested(const std::optional<QString>& id) const;
    bool markCompleted(const std::optional<QString>& id);
    std::optional<QString> finishRun(const std::optional<QString>& id);
    void markCleared(const std::optional<QString>& id);
    bool removeRunning(const QString& id);
    void recordPromptEcho(const QString& text, const std::optional<QString>& id);
    std::optional<QString> promptEcho(const std::optional<QString>& id) const;

    bool agentRunning() const { return m_sessionRuns ? !m_running.isEmpty() : m_legacyRunning; }
    std::optional<QString> owner() const { return m_owner; }
    QStringList runOrder() const { return m_runOrder; }
    bool legacyRunning() const { return m_legacyRunning; }
    bool stopRequestedAll() const { return m_stopAll; }

private:
    bool m_sessionRuns;
    QSet<QString> m_running;
    QStringList m_runOrder;
    bool m_legacyRunning = false;
    std::optional<QString> m_owner;
    QSet<QString> m_stopSessions;
    bool m_stopAll = false;
    QHash<QString, QString> m_echoes;
    std::optional<QString> m_legacyEcho;
};

// Agent questions and plan approvals that wait for the user.
class PendingInteractions {
public:
    explicit PendingInteractions(bool sessionRuns) : m_sessionRuns(sessionRuns) {}

    void store(const QJsonObject& payload, const std::optional<QString>& sessionId, const std::optional<QString>& currentSessionId);
    // An empty text is a key here; the ids whose interaction was removed.
    QStringList takeForSession(const std::optional<QString>& id);
    bool hasPending(const QString& id) const;
    QList<QPair<QString, QJsonObject>> allPending() const;
    QStringList takeMatching(const QString& field, const QString& value);

private:
    bool m_sessionRuns;
    QMap<QString, QJsonObject> m_bySession;   // ordered: answers come in ascending id order
    std::optional<QPair<QString, QJsonObject>> m_legacySlot;
};

// Runs of the commit agent.
class CommitRuns {
public:
    struct Run {
        QString action;      // "commit" or "commit-push"
        QString repoPath;
        bool awaitingStart = false;
        bool operator==(const Run&) const = default;
    };
    explicit CommitRuns(bool sessionRuns) : m_sessionRuns(sessionRuns) {}

    void record(const std::optional<QString>& id, const Run& run);
    bool isRunning(const std::optional<QString>& id) const;
    void markStarted(const std::optional<QString>& id);
    std::optional<QPair<std::optional<QString>, Run>> finish(const std::optional<QString>& id);

private:
    bool m_sessionRuns;
    std::optional<Run> m_legacyRun;
    QHash<QString, Run> m_runs;
};

// Which chat session the sidecar created for which create request.
class SessionCreateLedger {
public:
    struct Origin {
        bool native = false;
        std::optional<QString> requestId;   // a page's request (widget) when not native
        bool operator==(const Origin&) const = default;
        static Origin widget(const std::optional<QString>& id) { return {false, id}; }
        static Origin nativeRequest() { return {true, std::nullopt}; }
    };
    enum class Seen { Unseen, Pending, Resolved };
    struct Lookup {
        Seen seen = Seen::Unseen;
        QString sessionId;
    };
    static constexpr int maxResolved = 64;

    void append(const Origin& origin) { m_inFlight.append(origin); }
    std::optional<Origin> resolveNext(const QString& sessionId);
    void prune(const QString& sessionId);
    Lookup lookup(const std::optional<QString>& requestId) const;
    QStringList resolvedOrder() const { return m_resolvedOrder; }

private:
    QList<Origin> m_inFlight;
    QHash<QString, QString> m_resolved;
    QStringList m_resolvedOrder;
};

} // namespace zenk::runners
