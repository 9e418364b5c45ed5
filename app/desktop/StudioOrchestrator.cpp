#include "desktop/StudioOrchestrator.h"

#include "platform/Log.h"
#include "platform/MainThread.h"

namespace zenk {

namespace {

std::mutex g_orchestratorLock;
std::shared_ptr<StudioOrchestrator> g_orchestrator;

} // namespace

StudioOrchestrator& StudioOrchestrator::shared()
{
    std::lock_guard guard(g_orchestratorLock);
    if (!g_orchestrator)
        g_orchestrator = std::make_shared<RecordingStudioOrchestrator>();
    return *g_orchestrator;
}

void StudioOrchestrator::setShared(std::shared_ptr<StudioOrchestrator> orchestrator)
{
    std::lock_guard guard(g_orchestratorLock);
    g_orchestrator = std::move(orchestrator);
}

QString agentForModel(const QString& model)
{
    if (model.startsWith(QLatin1String("cursor:")))
        return QStringLiteral("cursor");
    if (model.startsWith(QLatin1String("opencode:")))
        return QStringLiteral("opencode");
    if (model.startsWith(QLatin1String("claude-")))
        return QStringLiteral("claude");
    return QStringLiteral("codex");
}

void RecordingStudioOrchestrator::record(const QString& call)
{
    {
        std::lock_guard guard(m_lock);
        m_calls.append(call);
    }
    logLine(QStringLiteral("[Devtools] the studio orchestrator is not built: %1 reached no session").arg(call));
}

void RecordingStudioOrchestrator::broadcastDumpsStatus() { record(QStringLiteral("broadcastDumpsStatus")); }
void RecordingStudioOrchestrator::broadcastModels() { record(QStringLiteral("broadcastModels")); }
void RecordingStudioOrchestrator::refreshAllWorkspaceLists() { record(QStringLiteral("refreshAllWorkspaceLists")); }

void RecordingStudioOrchestrator::devAutostartDefaultChanged(bool enabled)
{
    record(QStringLiteral("devAutostartDefaultChanged:%1").arg(enabled ? QStringLiteral("true") : QStringLiteral("false")));
}

void RecordingStudioOrchestrator::focusSession(const QString& site, const std::optional<QString>& sessionId,
                                               std::function<void(bool)> completion)
{
    record(QStringLiteral("focusSession:%1:%2").arg(site, sessionId.value_or(QString())));
    if (completion)
        runOnMain([completion = std::move(completion)] { completion(false); });
}

bool RecordingStudioOrchestrator::startAgentPrompt(const QString& site, const QString& prompt,
                                                  const std::optional<QString>& agent,
                                                  const std::optional<QString>& model,
                                                  const std::optional<QString>& siteUrl)
{
    // The prompt itself stays out of the log: it is the user's text.
    record(QStringLiteral("startAgentPrompt:%1:%2:%3:%4:%5 characters")
               .arg(site, agent.value_or(QString()), model.value_or(QString()), siteUrl.value_or(QString()))
               .arg(prompt.size()));
    return false;
}

bool RecordingStudioOrchestrator::createWorkspace(const QString& site, const QJsonObject& prompt, bool openStudio,
                                                  const std::optional<QString>& database)
{
    record(QStringLiteral("createWorkspace:%1:%2:%3:%4 characters")
               .arg(site, openStudio ? QStringLiteral("open") : QString(), database.value_or(QString()))
               .arg(prompt.value(QLatin1String("text")).toString().size()));
    return false;
}

QStringList RecordingStudioOrchestrator::calls() const
{
    std::lock_guard guard(m_lock);
    return m_calls;
}

void RecordingStudioOrchestrator::clear()
{
    std::lock_guard guard(m_lock);
    m_calls.clear();
}

} // namespace zenk
