#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zenk {

// What the shell asks of the studio orchestrator: broadcasts to the studio sessions and
// the focus of a chat session. The orchestrator itself comes with the studio; until
// then the application runs the recording stand-in below, which tells the log that no
// session was reached.
class StudioOrchestrator {
public:
    virtual ~StudioOrchestrator() = default;

    virtual void broadcastDumpsStatus() = 0;
    virtual void broadcastModels() = 0;
    virtual void refreshAllWorkspaceLists() = 0;
    virtual void devAutostartDefaultChanged(bool enabled) = 0;
    // `completion` runs on the main thread with whether a studio page of the site took
    // the focus.
    virtual void focusSession(const QString& site, const std::optional<QString>& sessionId,
                              std::function<void(bool)> completion) = 0;
    // Starts an agent conversation with `prompt` in the studio session of `site` (a host;
    // a trailing ".test" is dropped), recording `siteUrl` as the session's address when
    // it has none. False when no studio received it.
    virtual bool startAgentPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                                  const std::optional<QString>& model, const std::optional<QString>& siteUrl) = 0;
    // Whether a studio receives agent prompts (the recording stand-in: false).
    virtual bool canStartAgents() const = 0;
    // A new workspace of `site` made from outside the studio pages: `prompt` (may be
    // empty) is its first prompt, `openStudio` opens its studio page once it answers,
    // `database` is "shared", "empty" or "clone" (anything else: the tool's default).
    // False when no studio received it.
    virtual bool createWorkspace(const QString& site, const QJsonObject& prompt, bool openStudio,
                                 const std::optional<QString>& database) = 0;

    // The application's orchestrator: the recording stand-in unless one was set.
    static StudioOrchestrator& shared();
    static void setShared(std::shared_ptr<StudioOrchestrator> orchestrator);
};

// The agent that runs a model identifier: "cursor" ("cursor:…"), "opencode"
// ("opencode:…"), "claude" ("claude-…") or "codex" for any other.
QString agentForModel(const QString& model);

// Records every call (tests read `calls`), logs that the studio is not there to receive
// it, and answers focusSession with false on the main thread.
class RecordingStudioOrchestrator : public StudioOrchestrator {
public:
    void broadcastDumpsStatus() override;
    void broadcastModels() override;
    void refreshAllWorkspaceLists() override;
    void devAutostartDefaultChanged(bool enabled) override;
    void focusSession(const QString& site, const std::optional<QString>& sessionId,
                      std::function<void(bool)> completion) override;
    bool startAgentPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const std::optional<QString>& siteUrl) override;
    bool canStartAgents() const override { return false; }
    bool createWorkspace(const QString& site, const QJsonObject& prompt, bool openStudio,
                         const std::optional<QString>& database) override;

    QStringList calls() const;
    void clear();

private:
    void record(const QString& call);
    mutable std::mutex m_lock;
    QStringList m_calls;
};

} // namespace zenk
