#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zenk {

// A git worktree of a site that exists on disk but is not served as a workspace yet.
// Its JSON keys are fixed: only "serve_url" differs from the field's name.
struct WorktreeCandidate {
    QString path;
    std::optional<QString> branch; // none on a detached HEAD
    QString name;
    std::optional<QString> head;
    bool detached = false;
    QString host;
    QString url;
    QString serveUrl;

    bool operator==(const WorktreeCandidate&) const = default;
    static std::optional<WorktreeCandidate> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    // The branch, else "<head or name> (detached)".
    QString displayName() const;
};

// What "zenk workspace:info <path> --json" reports about a parent site.
struct WorkspaceInfo {
    std::optional<QString> databaseDefault;
    QList<WorktreeCandidate> unserved;

    bool operator==(const WorkspaceInfo&) const = default;
    // The first line that begins with "{" and, joined with every line after it, parses as
    // an object; log lines before it are skipped. Nothing readable gives the empty value.
    static WorkspaceInfo fromCliOutput(const QString& output);
    // {"database": default or null}.
    QJsonObject databasePayload() const;
};

// A coding agent to start in a workspace once it is ready.
struct WorkspaceEnterAgent {
    QString tool;
    std::optional<QString> prompt;

    bool operator==(const WorkspaceEnterAgent&) const = default;
    // The tool: 1 to 32 of [a-z0-9-], beginning with a letter, else no request at all.
    // The prompt stays (untrimmed) when it holds more than whitespace and has at most
    // 65,536 characters; otherwise the request goes on without it.
    static std::optional<WorkspaceEnterAgent> validated(const std::optional<QString>& tool,
                                                        const std::optional<QString>& prompt);
};

// {"type": "workspace.enter_agent", "tool": ..., "prompt": ... only when present}.
QJsonObject workspaceEnterAgentMessage(const QString& tool, const std::optional<QString>& prompt);

// Requests waiting for the first studio page inside a new workspace, by site name in
// lower case, each for 300 s. Times are milliseconds since the epoch.
class WorkspaceEnterAgentQueue {
public:
    static constexpr qint64 lifetimeMs = 300'000;
    void enter(const QString& site, const WorkspaceEnterAgent& request, qint64 nowMs);
    std::optional<WorkspaceEnterAgent> take(const QString& site, qint64 nowMs);

private:
    void dropExpired(qint64 nowMs);
    QHash<QString, QPair<WorkspaceEnterAgent, qint64>> m_pending;
};

} // namespace zenk
