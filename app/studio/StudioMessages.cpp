#include "studio/StudioMessages.h"

namespace zenk {

namespace {

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

const QStringList kSidecarToApp = sorted({
    "agent.cleared", "agent.completed", "agent.error", "agent.message", "agent.plan_approval",
    "agent.plan_responded", "agent.queued", "agent.started", "agent.system_prompt", "agent.thinking",
    "agent.tool_result", "agent.tool_use", "ask_user.answered", "ask_user.question", "diff.result", "error",
    "file.result", "file.save.error", "file.save.result", "host.tool.call", "merge.agent_finished",
    "merge.completed", "merge.error", "messages.list", "models.result", "opencode.auth.updated",
    "opencode.config.updated", "opencode.error", "opencode.providers", "preview.request", "pull_base.completed",
    "pull_base.error", "repo.git_init_error", "repo.git_initialized", "repo.list", "repo.resolve_error",
    "repo.resolved", "server.info", "session.created", "session.deleted", "session.list", "session.renamed",
    "terminal.data", "terminal.exited", "worktree.create_error", "worktree.created", "worktree.list",
});

const QStringList kAppToSidecar = sorted({
    "agent.clear", "agent.prompt", "agent.stop", "ask_user.answer", "diff.get", "file.get", "file.save",
    "host.tool.response", "host.tools.register", "merge.local", "messages.list", "models.list",
    "opencode.providers.list", "plan.respond", "preview.response", "repo.git_init", "repo.resolve",
    "server.info", "session.create", "session.delete", "session.list", "terminal.detach", "terminal.kill",
    "terminal.resize", "terminal.spawn", "terminal.write", "worktree.create", "worktree.list",
    // Sent by the session actions of the workspaces and scripts.
    "run_script.run", "worktree.pull_base", "worktree.delete",
});

const QStringList kPageToApp = sorted({
    "accept", "analytics.track", "ask_user.answer", "autostart.set", "changes.refresh", "clear",
    "clipboard.copy", "cloud.connect", "cloud.ship", "cloud.ship.cancel", "cloud.status.request", "decline",
    "dev.autostart.set", "dev.start", "dev.status.request", "dev.stop", "devtools.update.apply", "dumps.clear",
    "dumps.open", "dumps.preserve.set", "dumps.status.request", "dumps.subscribe", "dumps.unsubscribe",
    "file.read", "file.save", "file.search", "files.refresh", "host.tool.response", "lantaro.start",
    "lantaro.status.request", "lantaro.stop", "lantaro.token.set", "logs.start", "logs.stop", "lsp.start",
    "lsp.stop", "lsp.tx", "mail.open", "models.refresh", "opencode.providers.list", "plan.respond",
    "preview.response", "prompt", "prompt.response", "queue.start", "queue.stop", "repo.commit", "repo.discard",
    "repo.git_init", "session.delete", "session.hello", "session.list", "session.new", "session.switch",
    "settings.model.set", "settings.open", "site.action", "site.database.set", "site.databases.request",
    "site.info.request", "site.service.install", "site.service.set", "stop", "term.detach", "term.kill",
    "term.resize", "term.spawn", "term.write", "vite.autostart.set", "vite.start", "vite.status.request", "vite.stop",
    "workspace.create", "workspace.delete", "workspace.list", "workspace.merge", "workspace.pull_base",
    "yerrow.run", "yerrow.status.request", "yerrow.stop",
});

const QStringList kAppToPage = sorted({
    "agent.cleared", "agent.completed", "agent.message", "agent.plan_approval", "agent.plan_responded",
    "agent.queued", "agent.started", "agent.system_prompt", "agent.thinking", "agent.tool_result",
    "agent.tool_use", "ask_user.question", "changes", "chat.user_message", "cloud.exited", "cloud.step",
    "context.error", "devtools.bundle", "devtools.status", "devtools.update", "dumps.status", "error",
    "file.contents", "file.save_error", "file.saved", "files", "history.replay", "host.tool.call",
    "host.unsupported", "interaction.cleared", "models", "opencode.error", "opencode.providers",
    "preview.request", "project.activity", "prompt.request", "repo.commit.completed", "repo.commit.error",
    "repo.commit.finished", "repo.commit.started", "repo.discard.completed", "repo.discard.error",
    "repo.git_init_error", "repo.git_initialized", "session.attention", "session.attention.cleared",
    "session.busy", "session.busy.cleared", "session.deleted", "session.error", "session.error.cleared",
    "session.focus", "session.list", "session.non_git", "session.ready", "session.renamed", "site.info",
    "system", "term.data", "term.exited", "workspace.enter_agent", "workspace.list",
    "workspace.merge.completed", "workspace.merge.error", "workspace.merge.finished",
    "workspace.merge.started", "workspace.merge.stopped", "workspace.pull_base.completed",
    "workspace.pull_base.error", "workspace.pull_base.finished", "workspace.pull_base.stopped", "worktree.busy",
    // The session actions' own statuses and answers.
    "dev.status", "dev.replay", "vite.status", "dunfy.status", "queue.status", "autostart.status",
    "lantaro.status", "yerrow.status", "yerrow.result", "cloud.status", "cloud.error", "site.action.result",
    "site.databases", "dumps.activity", "dumps.payload", "dumps.cleared", "file.search.results",
    "file.search.error", "lsp.rx", "lsp.ready", "lsp.error", "workspace.creating", "workspace.create_error",
    "dictation.devices",
});

const QStringList kOpencode = {QStringLiteral("opencode.")};
const QStringList kPagePrefixes = {QStringLiteral("dictation."), QStringLiteral("opencode.")};

} // namespace

const QStringList& StudioMessages::types(Direction direction)
{
    switch (direction) {
    case Direction::sidecarToApp: return kSidecarToApp;
    case Direction::appToSidecar: return kAppToSidecar;
    case Direction::pageToApp: return kPageToApp;
    case Direction::appToPage: return kAppToPage;
    }
    return kAppToPage;
}

const QStringList& StudioMessages::prefixes(Direction direction)
{
    return direction == Direction::pageToApp ? kPagePrefixes : kOpencode;
}

bool StudioMessages::known(Direction direction, const QString& type)
{
    if (types(direction).contains(type)) return true;
    for (const QString& prefix : prefixes(direction))
        if (type.startsWith(prefix) && type.size() > prefix.size()) return true;
    return false;
}

} // namespace zenk
