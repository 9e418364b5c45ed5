#include "Router.h"

#include "ModelCatalogue.h"
#include "OpenCodeEngine.h"
#include "Process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <boost/asio/post.hpp>

#include <iostream>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace zenk::sidecar {

namespace {

CommandResult git(const QString& cwd, const QStringList& args, const std::string& input = {}, int timeoutMs = 120000) {
    std::vector<std::string> argv{"/usr/bin/git"};
    for (const auto& a : args)
        argv.push_back(a.toStdString());
    return runCommand(argv, cwd.toStdString(), input, timeoutMs, 64u << 20,
                      {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}, {"GIT_OPTIONAL_LOCKS", "0"}});
}

QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString gitError(const CommandResult& r) {
    QString e = text(r.err).trimmed();
    if (e.isEmpty())
        e = text(r.out).trimmed();
    if (e.isEmpty())
        e = QStringLiteral("git exited with status %1").arg(r.exitCode);
    return e;
}

QString shortId(const QString& prefix, const QString& key) {
    return prefix + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString str(const QJsonObject& m, const char* key) {
    const QJsonValue v = m.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

QString canonical(const QString& path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

bool isUnder(const QString& root, const QString& path) {
    return path == root || path.startsWith(root.endsWith('/') ? root : root + u'/');
}

} // namespace

QJsonObject Router::Worktree::toJson() const {
    return {{"repo_id", repoId}, {"id", id}, {"branch", branch}, {"path", path}, {"is_repo_workspace", isRepoWorkspace}};
}

Router::Router(boost::asio::io_context& io, SidecarConfig config, Emit emitter)
    : m_io(io), m_config(std::move(config)), m_emit(std::move(emitter)) {
    QDir().mkpath(m_config.dataDir + "/chats");
    QDir().mkpath(m_config.dataDir + "/workspaces");
    loadRegistry();
}

void Router::reply(int client, QJsonObject message) {
    m_emit(client, message);
}

void Router::tellOthers(int client, QJsonObject message) {
    m_emit(-client, message);
}

void Router::event(const QString& worktreeId, QJsonObject message) {
    if (!worktreeId.isEmpty())
        message.insert("worktreeId", worktreeId);
    m_emit(0, message);
}

void Router::error(int client, const QString& text, const QString& about) {
    QJsonObject e{{"type", "error"}, {"message", text}};
    if (!about.isEmpty())
        e.insert("request", about);
    reply(client, e);
}

QJsonObject Router::status(int clients) const {
    int pending = 0;
    for (const auto& [key, q] : m_queued)
        pending += static_cast<int>(q.size());
    return {{"ptys", static_cast<int>(m_terminals.size())},
            {"runningAgents", static_cast<int>(m_runs.size())},
            {"pendingPrompts", pending},
            {"clients", clients},
            {"version", m_config.version},
            {"protocolVersion", 1},
            {"sessionRuns", m_config.sessionRuns}};
}

void Router::handle(int client, const QJsonObject& m) {
    const QString type = str(m, "type");
    using H = void (Router::*)(int, const QJsonObject&);
    static const std::map<QString, H> withClient = {
        {"repo.resolve", &Router::repoResolve},
        {"repo.git_init", &Router::repoGitInit},
        {"worktree.list", &Router::worktreeList},
        {"worktree.create", &Router::worktreeCreate},
        {"worktree.delete", &Router::worktreeDelete},
        {"worktree.pull_base", &Router::pullBase},
        {"merge.local", &Router::mergeLocal},
        {"diff.get", &Router::diffGet},
        {"file.get", &Router::fileGet},
        {"file.save", &Router::fileSave},
        {"session.list", &Router::sessionList},
        {"session.create", &Router::sessionCreate},
        {"session.delete", &Router::sessionDelete},
        {"messages.list", &Router::messagesList},
        {"agent.prompt", &Router::agentPrompt},
        {"mcp.request", &Router::mcpRequest},
    };
    if (auto it = withClient.find(type); it != withClient.end()) {
        (this->*(it->second))(client, m);
    } else if (type == u"server.info") {
        reply(client, {{"type", "server.info"}, {"version", m_config.version}, {"protocolVersion", 1},
                       {"sessionRuns", m_config.sessionRuns}});
    } else if (type == u"models.list") {
        modelsList(client);
    } else if (type == u"terminal.spawn") {
        terminalSpawn(client, m);
    } else if (type == u"run_script.run") {
        const QString command = str(m, "command");
        if (command.trimmed().isEmpty())
            error(client, "run_script.run needs a command", type);
        else
            terminalSpawn(client, m, command);
    } else if (type == u"terminal.write") {
        terminalWrite(m);
    } else if (type == u"terminal.resize") {
        terminalResize(m);
    } else if (type == u"terminal.detach") {
        terminalDetach(m);
    } else if (type == u"terminal.kill") {
        terminalKill(m);
    } else if (type == u"agent.stop") {
        agentStop(m);
    } else if (type == u"agent.clear") {
        agentClear(m);
    } else if (type == u"plan.respond") {
        planRespond(m);
    } else if (type == u"ask_user.answer") {
        askUserAnswer(client, m);
    } else if (type == u"preview.response") {
        hostToolResponse(m);
    } else if (type == u"host.tools.register") {
        hostToolsRegister(m);
    } else if (type == u"host.tool.response") {
        hostToolResponse(m);
    } else if (type.startsWith(u"opencode.")) {
        opencode(client, m);
    } else {
        error(client, QStringLiteral("Unknown message type \"%1\"").arg(type), type);
    }
}

void Router::clientGone(int client) {
    for (auto it = m_mcpCalls.begin(); it != m_mcpCalls.end();)
        it = it->second.first == client ? m_mcpCalls.erase(it) : std::next(it);
}

// ---------------------------------------------------------------- repositories

bool Router::insideGit(const QString& path) const {
    const auto r = git(path, {"rev-parse", "--is-inside-work-tree"});
    return r.ok() && text(r.out).trimmed() == u"true";
}

QString Router::currentBranch(const QString& path) const {
    const auto r = git(path, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    return r.ok() ? text(r.out).trimmed() : QString();
}

void Router::repoResolve(int client, const QJsonObject& m) {
    const QString path = str(m, "path");
    const QFileInfo info(path);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !info.isDir()) {
        reply(client, {{"type", "repo.resolve_error"}, {"path", path}, {"error", "The folder does not exist."}});
        return;
    }
    const QString real = canonical(path);
    bool nonGit = m.value("nonGit").toBool() || !insideGit(real);
    if (!nonGit && !git(real, {"rev-parse", "--verify", "--quiet", "HEAD"}).ok())
        nonGit = true;  // a repository without commits cannot take worktrees yet
    Repo repo{shortId("repo-", real), real, nonGit};
    m_repos[repo.id] = repo;
    saveRegistry();
    reply(client, {{"type", "repo.resolved"}, {"repo", QJsonObject{{"path", path}, {"id", repo.id}, {"non_git", nonGit}}}});
}

void Router::repoGitInit(int client, const QJsonObject& m) {
    const QString repoId = str(m, "repoId");
    auto it = m_repos.find(repoId);
    if (it == m_repos.end()) {
        reply(client, {{"type", "repo.git_init_error"}, {"repoId", repoId}, {"error", "Unknown repository."}});
        return;
    }
    auto r = git(it->second.path, {"init"});
    if (r.ok() && !git(it->second.path, {"rev-parse", "--verify", "--quiet", "HEAD"}).ok()) {
        git(it->second.path, {"add", "-A"});
        r = git(it->second.path, {"-c", "user.name=Zenk", "-c", "user.email=studio@zenk.invalid", "commit",
                                  "--allow-empty", "-m", "Initial commit"});
    }
    if (!r.ok()) {
        reply(client, {{"type", "repo.git_init_error"}, {"repoId", repoId}, {"error", gitError(r)}});
        return;
    }
    it->second.nonGit = false;
    saveRegistry();
    reply(client, {{"type", "repo.git_initialized"}, {"repoId", repoId}});
}

Router::Worktree Router::registerWorktree(const QString& repoId, const QString& path, const QString& branch,
                                          bool isRepoWorkspace) {
    Worktree w{shortId("wt-", canonical(path)), repoId, branch, canonical(path), isRepoWorkspace};
    m_worktrees[w.id] = w;
    saveRegistry();
    return w;
}

void Router::worktreeList(int client, const QJsonObject& m) {
    const QString repoId = str(m, "repoId");
    QJsonArray list;
    auto repo = m_repos.find(repoId);
    if (repo != m_repos.end() && !repo->second.nonGit) {
        const auto r = git(repo->second.path, {"worktree", "list", "--porcelain"});
        QString path, branch;
        auto flush = [&] {
            if (!path.isEmpty())
                list.append(registerWorktree(repoId, path, branch, canonical(path) == repo->second.path).toJson());
            path.clear();
            branch.clear();
        };
        for (const QString& line : text(r.out).split('\n')) {
            if (line.startsWith(u"worktree "))
                path = line.mid(9);
            else if (line.startsWith(u"branch "))
                branch = line.mid(7).remove(QStringLiteral("refs/heads/"));
            else if (line.isEmpty())
                flush();
        }
        flush();
    } else if (repo != m_repos.end()) {
        for (const auto& [id, w] : m_worktrees)
            if (w.repoId == repoId)
                list.append(w.toJson());
    }
    reply(client, {{"type", "worktree.list"}, {"repoId", repoId}, {"worktrees", list}});
}

void Router::worktreeCreate(int client, const QJsonObject& m) {
    const QString repoId = str(m, "repoId");
    QString branch = str(m, "branch").trimmed();
    auto fail = [&](const QString& e) {
        reply(client, {{"type", "worktree.create_error"}, {"repoId", repoId}, {"branch", branch}, {"error", e}, {"message", e}});
    };
    auto repoIt = m_repos.find(repoId);
    if (repoIt == m_repos.end()) {
        fail("Unknown repository.");
        return;
    }
    const Repo repo = repoIt->second;
    if (m.value("useRepoPath").toBool()) {
        // The site itself: the agent works in the site's own folder.
        const Worktree w = registerWorktree(repoId, repo.path, repo.nonGit ? QString() : currentBranch(repo.path), true);
        reply(client, {{"type", "worktree.created"}, {"repoId", repoId}, {"worktree", w.toJson()}});
        return;
    }
    if (repo.nonGit) {
        fail("This project is not a git repository with a commit, so it cannot have workspaces.");
        return;
    }
    if (branch.isEmpty()) {
        // A new workspace the application leaves unnamed: the first free "workspace-N",
        // neither a branch of the repository nor a folder of an earlier workspace.
        for (int n = 1;; ++n) {
            const QString candidate = QStringLiteral("workspace-%1").arg(n);
            if (!git(repo.path, {"show-ref", "--verify", "--quiet", "refs/heads/" + candidate}).ok()
                && !QFileInfo::exists(m_config.dataDir + "/workspaces/" + repoId + "/" + candidate)) {
                branch = candidate;
                break;
            }
        }
    }
    if (!git(repo.path, {"check-ref-format", "--branch", branch}).ok()) {
        fail(QStringLiteral("\"%1\" is not a valid branch name.").arg(branch));
        return;
    }
    QString safe = branch;
    safe.replace('/', '-');
    const QString target = m_config.dataDir + "/workspaces/" + repoId + "/" + safe;
    if (QFileInfo::exists(target)) {
        fail(QStringLiteral("A workspace for \"%1\" exists already.").arg(branch));
        return;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    QString base = QStringLiteral("HEAD");
    if (m.value("baseFromOrigin").toBool()) {
        const auto fetched = git(repo.path, {"fetch", "--quiet", "origin"});
        const auto head = git(repo.path, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
        if (fetched.ok() && head.ok())
            base = text(head.out).trimmed();
    }
    const bool exists = git(repo.path, {"show-ref", "--verify", "--quiet", "refs/heads/" + branch}).ok();
    auto r = exists ? git(repo.path, {"worktree", "add", target, branch})
                    : git(repo.path, {"worktree", "add", "-b", branch, target, base});
    if (!r.ok()) {
        // Not every folder can take a linked worktree (a checkout inside another one, a
        // shallow or odd layout): a local clone on the branch serves then.
        const auto clone = git(QFileInfo(target).absolutePath(), {"clone", "--quiet", "--no-hardlinks", repo.path, target});
        if (!clone.ok()) {
            fail(gitError(r));
            return;
        }
        r = exists ? git(target, {"checkout", "-q", branch}) : git(target, {"checkout", "-q", "-b", branch});
        if (!r.ok()) {
            QDir(target).removeRecursively();
            fail(gitError(r));
            return;
        }
    }
    const Worktree w = registerWorktree(repoId, target, branch, false);
    reply(client, {{"type", "worktree.created"}, {"repoId", repoId}, {"worktree", w.toJson()}});
}

void Router::worktreeDelete(int client, const QJsonObject& m) {
    // The application names the worktree "id" when it drops one it failed to provision.
    const QString id = m.contains("worktreeId") ? str(m, "worktreeId") : str(m, "id");
    auto it = m_worktrees.find(id);
    auto fail = [&](const QString& e) {
        reply(client, {{"type", "worktree.delete_error"}, {"worktreeId", id}, {"error", e}});
    };
    if (it == m_worktrees.end()) {
        fail("Unknown worktree.");
        return;
    }
    const Worktree w = it->second;
    if (w.isRepoWorkspace) {
        fail("The site's own folder is not a workspace and is never deleted.");
        return;
    }
    const auto repo = m_repos.find(w.repoId);
    const QString ours = canonical(m_config.dataDir + "/workspaces");
    if (repo != m_repos.end()) {
        QStringList args{"worktree", "remove"};
        if (m.value("force").toBool())
            args << "--force";
        args << w.path;
        const auto r = git(repo->second.path, args);
        if (!r.ok() && QFileInfo::exists(w.path)) {
            if (!isUnder(ours, canonical(w.path)) || !QFileInfo::exists(w.path + "/.git") || QFileInfo(w.path + "/.git").isFile()) {
                fail(gitError(r));
                return;
            }
            // A clone of ours: the folder is all there is.
            if (!m.value("force").toBool() && !text(git(w.path, {"status", "--porcelain"}).out).trimmed().isEmpty()) {
                fail("The workspace has uncommitted changes.");
                return;
            }
            QDir(w.path).removeRecursively();
        }
    }
    QStringList terminals;
    for (const auto& [key, t] : m_terminals)
        if (key.startsWith(id + u'/'))
            terminals << key.mid(id.size() + 1);
    for (const QString& t : terminals)
        terminalKill({{"worktreeId", id}, {"terminalId", t}});
    m_worktrees.erase(id);
    saveRegistry();
    reply(client, {{"type", "worktree.deleted"}, {"worktreeId", id}});
}

const Router::Worktree* Router::worktreeOf(int client, const QJsonObject& m) {
    const QString id = str(m, "worktreeId");
    auto it = m_worktrees.find(id);
    if (it == m_worktrees.end()) {
        error(client, id.isEmpty() ? QStringLiteral("The message names no worktree.")
                                   : QStringLiteral("Unknown worktree \"%1\".").arg(id),
              str(m, "type"));
        return nullptr;
    }
    return &it->second;
}

void Router::loadRegistry() {
    QFile f(m_config.dataDir + "/registry.json");
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    for (const auto& v : root.value("repos").toArray()) {
        const QJsonObject o = v.toObject();
        m_repos[o.value("id").toString()] = Repo{o.value("id").toString(), o.value("path").toString(), o.value("non_git").toBool()};
    }
    for (const auto& v : root.value("worktrees").toArray()) {
        const QJsonObject o = v.toObject();
        m_worktrees[o.value("id").toString()] = Worktree{o.value("id").toString(), o.value("repo_id").toString(),
                                                         o.value("branch").toString(), o.value("path").toString(),
                                                         o.value("is_repo_workspace").toBool()};
    }
}

void Router::saveRegistry() const {
    QJsonArray repos, worktrees;
    for (const auto& [id, r] : m_repos)
        repos.append(QJsonObject{{"id", r.id}, {"path", r.path}, {"non_git", r.nonGit}});
    for (const auto& [id, w] : m_worktrees)
        worktrees.append(w.toJson());
    QSaveFile f(m_config.dataDir + "/registry.json");
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(QJsonObject{{"repos", repos}, {"worktrees", worktrees}}).toJson());
        f.commit();
    }
}

// ---------------------------------------------------------------- merges

namespace {

// The conflicting paths that `git merge-tree --write-tree` lists after the tree id and
// before the informational messages.
QStringList mergeTreeConflicts(const QString& output) {
    QStringList files;
    const QStringList lines = output.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty())
            break;
        const auto tab = line.indexOf('\t');
        const QString path = tab >= 0 ? line.mid(tab + 1) : line;
        if (!files.contains(path))
            files << path;
    }
    return files;
}

} // namespace

void Router::mergeLocal(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    const QString sessionId = str(m, "sessionId");
    auto fail = [&](const QString& e) {
        QJsonObject ev{{"type", "merge.error"}, {"error", e}};
        if (!sessionId.isEmpty())
            ev.insert("sessionId", sessionId);
        event(w->id, ev);
    };
    auto repo = m_repos.find(w->repoId);
    if (w->isRepoWorkspace || repo == m_repos.end() || repo->second.nonGit || w->branch.isEmpty()) {
        fail("Merging is only available for a workspace on its own branch.");
        return;
    }
    const QString main = repo->second.path;
    const QString base = currentBranch(main);
    if (base.isEmpty()) {
        fail("The site's folder is not on a branch, so there is nothing to merge into.");
        return;
    }
    if (!text(git(main, {"status", "--porcelain", "--untracked-files=no"}).out).trimmed().isEmpty()) {
        fail(QStringLiteral("The site's folder has uncommitted changes on %1; commit or discard them first.").arg(base));
        return;
    }
    if (!text(git(w->path, {"status", "--porcelain"}).out).trimmed().isEmpty()) {
        fail("The workspace has uncommitted changes; commit them first.");
        return;
    }
    const auto tree = git(main, {"merge-tree", "--write-tree", "--name-only", base, w->branch});
    if (tree.exitCode == 0) {
        const auto r = git(main, {"merge", "--no-edit", w->branch});
        if (!r.ok()) {
            git(main, {"merge", "--abort"});
            fail(gitError(r));
            return;
        }
        QJsonObject ev{{"type", "merge.completed"}, {"branch", w->branch}, {"base", base}};
        if (!sessionId.isEmpty())
            ev.insert("sessionId", sessionId);
        event(w->id, ev);
        return;
    }
    if (tree.exitCode != 1) {
        fail(gitError(tree));
        return;
    }
    // Conflicts: the agent merges in the site's folder and resolves only these files.
    const QStringList conflicts = mergeTreeConflicts(text(tree.out));
    PromptRequest p;
    p.worktreeId = w->id;
    p.sessionId = sessionId;
    p.model = str(m, "model");
    p.agent = str(m, "agent");
    p.cwd = main;
    p.purpose = QStringLiteral("merge");
    p.systemPromptLabel = QStringLiteral("Resolving merge conflicts");
    p.prompt = QStringLiteral("Merge the branch %1 into %2 in this folder with `git merge --no-edit %1`. "
                              "These files conflict and are the only ones to edit:\n- %3\n"
                              "Resolve each conflict keeping the intent of both sides, stage the files and "
                              "commit the merge. Do not change anything else.")
                   .arg(w->branch, base, conflicts.join(u"\n- "));
    enqueue(p);
}

void Router::pullBase(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    const QString sessionId = str(m, "sessionId");
    auto fail = [&](const QString& e) {
        QJsonObject ev{{"type", "pull_base.error"}, {"error", e}};
        if (!sessionId.isEmpty())
            ev.insert("sessionId", sessionId);
        event(w->id, ev);
    };
    auto repo = m_repos.find(w->repoId);
    if (w->isRepoWorkspace || repo == m_repos.end() || repo->second.nonGit) {
        fail("Updating from the base branch is only available in a workspace.");
        return;
    }
    QString base = str(m, "baseBranch");
    if (base.isEmpty())
        base = currentBranch(repo->second.path);
    if (base.isEmpty()) {
        fail("The site's folder is not on a branch.");
        return;
    }
    if (!text(git(w->path, {"status", "--porcelain", "--untracked-files=no"}).out).trimmed().isEmpty()) {
        fail("The workspace has uncommitted changes; commit them first.");
        return;
    }
    const auto tree = git(w->path, {"merge-tree", "--write-tree", "--name-only", "HEAD", base});
    if (tree.exitCode == 0) {
        const auto r = git(w->path, {"merge", "--no-edit", base});
        if (!r.ok()) {
            git(w->path, {"merge", "--abort"});
            fail(gitError(r));
            return;
        }
        QJsonObject ev{{"type", "pull_base.completed"}, {"base", base}};
        if (!sessionId.isEmpty())
            ev.insert("sessionId", sessionId);
        event(w->id, ev);
        return;
    }
    if (tree.exitCode != 1) {
        fail(gitError(tree));
        return;
    }
    const QStringList conflicts = mergeTreeConflicts(text(tree.out));
    PromptRequest p;
    p.worktreeId = w->id;
    p.sessionId = sessionId;
    p.model = str(m, "model");
    p.agent = str(m, "agent");
    p.cwd = w->path;
    p.purpose = QStringLiteral("pull_base");
    p.systemPromptLabel = QStringLiteral("Updating from %1").arg(base);
    p.prompt = QStringLiteral("Merge the branch %1 into this workspace with `git merge --no-edit %1`. "
                              "These files conflict and are the only ones to edit:\n- %2\n"
                              "Resolve each conflict keeping the intent of both sides, stage the files and "
                              "commit the merge. Do not change anything else.")
                   .arg(base, conflicts.join(u"\n- "));
    enqueue(p);
}

// ---------------------------------------------------------------- files and changes

std::optional<QString> Router::pathInside(const QString& root, const QString& relative, bool forWriting) {
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.contains(QChar(0)))
        return std::nullopt;
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return std::nullopt;
    const QString joined = QDir::cleanPath(realRoot + u'/' + relative);
    if (!isUnder(realRoot, joined) || joined == realRoot)
        return std::nullopt;
    struct stat st {};
    if (::lstat(joined.toLocal8Bit().constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (forWriting)
                return std::nullopt;  // never write through a link
            const QString target = QFileInfo(joined).canonicalFilePath();
            if (target.isEmpty() || !isUnder(realRoot, target))
                return std::nullopt;
        }
        const QString parent = QFileInfo(QFileInfo(joined).absolutePath()).canonicalFilePath();
        if (parent.isEmpty() || !isUnder(realRoot, parent))
            return std::nullopt;
        return joined;
    }
    if (!forWriting)
        return std::nullopt;
    QString existing = QFileInfo(joined).absolutePath();
    while (!QFileInfo::exists(existing) && isUnder(realRoot, existing) && existing != realRoot)
        existing = QFileInfo(existing).absolutePath();
    const QString realExisting = QFileInfo(existing).canonicalFilePath();
    if (realExisting.isEmpty() || !isUnder(realRoot, realExisting))
        return std::nullopt;
    return joined;
}

void Router::diffGet(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    QJsonObject result{{"type", "diff.result"}, {"worktreeId", w->id}};
    auto repo = m_repos.find(w->repoId);
    if (!insideGit(w->path) || (repo != m_repos.end() && repo->second.nonGit && !QFileInfo::exists(w->path + "/.git"))) {
        result.insert("diff", "");
        result.insert("files", QJsonArray());
        result.insert("stats", QJsonObject{{"files", 0}, {"additions", 0}, {"deletions", 0}});
        reply(client, result);
        return;
    }
    // Against HEAD, or the empty tree before the first commit.
    QString base = QStringLiteral("HEAD");
    if (!git(w->path, {"rev-parse", "--verify", "--quiet", "HEAD"}).ok())
        base = text(git(w->path, {"hash-object", "-t", "tree", "/dev/null"}).out).trimmed();
    QString diff = text(git(w->path, {"diff", "--no-color", "--no-ext-diff", base, "--"}).out);
    QJsonArray files;
    int additions = 0, deletions = 0;
    std::map<QString, std::pair<int, int>> numbers;
    for (const QString& line : text(git(w->path, {"diff", "--numstat", base, "--"}).out).split('\n')) {
        const QStringList parts = line.split('\t');
        if (parts.size() >= 3)
            numbers[parts.mid(2).join('\t')] = {parts[0].toInt(), parts[1].toInt()};
    }
    const QStringList status = text(git(w->path, {"status", "--porcelain=v1", "-z", "--untracked-files=all"}).out)
                                   .split(QChar(0), Qt::SkipEmptyParts);
    for (int i = 0; i < status.size(); ++i) {
        const QString& entry = status[i];
        if (entry.size() < 4)
            continue;
        const QString code = entry.left(2);
        QString path = entry.mid(3);
        QString kind = QStringLiteral("modified");
        if (code == u"??")
            kind = QStringLiteral("untracked");
        else if (code.contains('A'))
            kind = QStringLiteral("added");
        else if (code.contains('D'))
            kind = QStringLiteral("deleted");
        else if (code.contains('R')) {
            kind = QStringLiteral("renamed");
            ++i;  // the source path follows
        }
        int add = 0, del = 0;
        if (kind == u"untracked") {
            const auto r = git(w->path, {"diff", "--no-color", "--no-index", "--", "/dev/null", path});
            diff += text(r.out);
            for (const QString& l : text(r.out).split('\n'))
                if (l.startsWith('+') && !l.startsWith(u"+++"))
                    ++add;
        } else if (auto n = numbers.find(path); n != numbers.end()) {
            add = n->second.first;
            del = n->second.second;
        }
        additions += add;
        deletions += del;
        files.append(QJsonObject{{"path", path}, {"status", kind}, {"additions", add}, {"deletions", del}});
    }
    result.insert("diff", diff);
    result.insert("files", files);
    result.insert("stats", QJsonObject{{"files", files.size()}, {"additions", additions}, {"deletions", deletions}});
    reply(client, result);
}

void Router::fileGet(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    const QString rel = str(m, "path");
    QJsonObject result{{"type", "file.result"}, {"worktreeId", w->id}, {"path", rel}};
    const auto full = pathInside(w->path, rel, false);
    QFile f(full.value_or(QString()));
    if (!full || !QFileInfo(*full).isFile() || !f.open(QIODevice::ReadOnly)) {
        result.insert("error", "The file cannot be read inside the project.");
        reply(client, result);
        return;
    }
    if (f.size() > (8 << 20)) {
        result.insert("error", "The file is too large to open here.");
        reply(client, result);
        return;
    }
    result.insert("content", QString::fromUtf8(f.readAll()));
    const auto base = git(w->path, {"show", "HEAD:./" + rel});
    if (base.ok())
        result.insert("baseContent", text(base.out));
    reply(client, result);
}

void Router::fileSave(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    const QString rel = str(m, "path");
    const auto full = pathInside(w->path, rel, true);
    auto fail = [&](const QString& e) {
        reply(client, {{"type", "file.save.error"}, {"worktreeId", w->id}, {"path", rel}, {"error", e}});
    };
    if (!full || QFileInfo(*full).isDir()) {
        fail("The path is not a file inside the project.");
        return;
    }
    if (!m.value("content").isString()) {
        fail("The message carries no text content.");
        return;
    }
    QDir().mkpath(QFileInfo(*full).absolutePath());
    QSaveFile f(*full);
    if (!f.open(QIODevice::WriteOnly) || f.write(m.value("content").toString().toUtf8()) < 0 || !f.commit()) {
        fail(f.errorString());
        return;
    }
    reply(client, {{"type", "file.save.result"}, {"worktreeId", w->id}, {"path", rel}});
}

// ---------------------------------------------------------------- chat sessions

QString Router::chatDir(const QString& worktreeId) const {
    return m_config.dataDir + "/chats/" + worktreeId;
}

std::optional<QJsonObject> Router::loadChat(const QString& worktreeId, const QString& sessionId) const {
    if (sessionId.isEmpty() || sessionId.contains('/') || sessionId.startsWith('.'))
        return std::nullopt;
    QFile f(chatDir(worktreeId) + "/" + sessionId + ".json");
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void Router::saveChat(const QString& worktreeId, const QJsonObject& chat) const {
    QDir().mkpath(chatDir(worktreeId));
    QSaveFile f(chatDir(worktreeId) + "/" + chat.value("id").toString() + ".json");
    if (f.open(QIODevice::WriteOnly)) {
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(QJsonDocument(chat).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

QJsonObject Router::newChat(const QString& worktreeId, const QString& name, const QString& id) {
    static const QRegularExpression safeId(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$"));
    QJsonObject chat{{"id", safeId.match(id).hasMatch() ? id : "ses-" + QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {"worktree_id", worktreeId},
                     {"name", name.isEmpty() ? QStringLiteral("New chat") : name},
                     {"status", "idle"},
                     {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                     {"messages", QJsonArray()}};
    saveChat(worktreeId, chat);
    return chat;
}

QJsonObject Router::chatSummary(const QJsonObject& chat) {
    return {{"id", chat.value("id")}, {"status", chat.value("status")}, {"created_at", chat.value("created_at")},
            {"name", chat.value("name")}, {"agent", chat.value("agent")}};
}

void Router::appendHistory(const QString& worktreeId, const QString& sessionId, const QJsonObject& entry) {
    auto chat = loadChat(worktreeId, sessionId);
    if (!chat)
        return;
    QJsonArray messages = chat->value("messages").toArray();
    messages.append(entry);
    chat->insert("messages", messages);
    saveChat(worktreeId, *chat);
}

void Router::sessionList(int client, const QJsonObject& m) {
    const QString wt = str(m, "worktreeId");
    QList<QJsonObject> chats;
    for (const QFileInfo& fi : QDir(chatDir(wt)).entryInfoList({"*.json"}, QDir::Files)) {
        if (auto c = loadChat(wt, fi.completeBaseName()))
            chats << *c;
    }
    std::sort(chats.begin(), chats.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("created_at").toString() > b.value("created_at").toString();
    });
    QJsonArray sessions;
    for (const auto& c : chats) {
        QJsonObject s = chatSummary(c);
        if (m_runs.count(runKey(wt, c.value("id").toString())))
            s.insert("status", "running");
        sessions.append(s);
    }
    reply(client, {{"type", "session.list"}, {"worktreeId", wt}, {"sessions", sessions}});
}

void Router::sessionCreate(int client, const QJsonObject& m) {
    const Worktree* w = worktreeOf(client, m);
    if (!w)
        return;
    const QJsonObject chat = newChat(w->id, str(m, "name"));
    QJsonObject ev{{"type", "session.created"}, {"worktreeId", w->id}, {"session", chatSummary(chat)}};
    if (m.contains("requestId"))
        ev.insert("requestId", m.value("requestId"));
    reply(client, ev);
}

void Router::sessionDelete(int client, const QJsonObject& m) {
    const QString sessionId = str(m, "sessionId");
    QString wt = str(m, "worktreeId");
    if (wt.isEmpty()) {
        for (const auto& [id, w] : m_worktrees)
            if (loadChat(id, sessionId))
                wt = id;
    }
    if (!loadChat(wt, sessionId)) {
        error(client, "Unknown chat session.", "session.delete");
        return;
    }
    agentStop({{"worktreeId", wt}, {"sessionId", sessionId}});
    QFile::remove(chatDir(wt) + "/" + sessionId + ".json");
    event(wt, {{"type", "session.deleted"}, {"sessionId", sessionId}});
}

void Router::messagesList(int client, const QJsonObject& m) {
    const QString wt = str(m, "worktreeId");
    const QString sessionId = str(m, "sessionId");
    const auto chat = loadChat(wt, sessionId);
    QJsonObject ev{{"type", "messages.list"}, {"worktreeId", wt}, {"sessionId", sessionId},
                   {"messages", chat ? chat->value("messages").toArray() : QJsonArray()}};
    if (!chat)
        ev.insert("error", "Unknown chat session.");
    reply(client, ev);
}

// ---------------------------------------------------------------- host tools, models, engine

void Router::hostToolsRegister(const QJsonObject& m) {
    // An MCP client lists a tool with its name and a JSON Schema of its arguments under
    // "inputSchema"; a strict one refuses a list with a tool that has none.
    m_hostTools = {};
    for (const auto& t : m.value("tools").toArray()) {
        const QJsonObject o = t.toObject();
        const QJsonObject schema = o.value("inputSchema").toObject();
        if (str(o, "name").isEmpty() || schema.value("type").toString() != u"object") {
            std::cerr << "zenk-devtools-helper: the host tool \"" << str(o, "name").toStdString()
                      << "\" has no object schema under \"inputSchema\" and is not offered\n";
            continue;
        }
        m_hostTools.append(QJsonObject{{"name", o.value("name")}, {"description", o.value("description")}, {"inputSchema", schema}});
    }
}

void Router::mcpRequest(int client, const QJsonObject& m) {
    // From the agents' MCP stdio bridge: a tool list or a tool call.
    const QString method = str(m, "method");
    const QJsonValue rpcId = m.value("id");
    QString worktreeId = str(m, "worktreeId");
    if (worktreeId.isEmpty() && !str(m, "cwd").isEmpty()) {
        // A bridge started by an agent outside the sidecar names its folder instead.
        const QString cwd = canonical(str(m, "cwd"));
        size_t best = 0;
        for (const auto& [id, w] : m_worktrees)
            if (isUnder(w.path, cwd) && static_cast<size_t>(w.path.size()) > best) {
                best = static_cast<size_t>(w.path.size());
                worktreeId = id;
            }
    }
    if (method == u"tools/list") {
        QJsonArray tools{QJsonObject{{"name", "RefreshPreview"},
                                     {"description", "Reload the site's preview in the open Zenk Studio page, so the user sees your changes."},
                                     {"inputSchema", QJsonObject{{"type", "object"}, {"properties", QJsonObject()}}}}};
        QStringList names;
        for (const auto& t : m_hostTools)
            tools.append(t);
        for (const auto& t : tools)
            names << t.toObject().value("name").toString();
        // Which agent program took Zenk's tools, for a user wondering why an agent does not
        // use them.
        std::cerr << "zenk-devtools-helper: " << (str(m, "client").simplified().isEmpty() ? "an MCP client" : str(m, "client").simplified().toStdString())
                  << " listed Zenk's tools for worktree " << (worktreeId.isEmpty() ? "(none)" : worktreeId.toStdString()) << ": "
                  << names.join(", ").toStdString() << "\n";
        reply(client, {{"type", "mcp.response"}, {"id", rpcId}, {"result", QJsonObject{{"tools", tools}}}});
        return;
    }
    if (method != u"tools/call") {
        reply(client, {{"type", "mcp.response"}, {"id", rpcId},
                       {"error", QJsonObject{{"code", -32601}, {"message", "Method not found"}}}});
        return;
    }
    const QJsonObject params = m.value("params").toObject();
    const QString callId = QStringLiteral("call-%1").arg(m_nextCall++);
    m_mcpCalls[callId] = {client, rpcId};
    if (params.value("name").toString() == u"RefreshPreview") {
        if (worktreeId.isEmpty()) {
            m_mcpCalls.erase(callId);
            reply(client, {{"type", "mcp.response"}, {"id", rpcId},
                           {"result", QJsonObject{{"isError", true}, {"content", QJsonArray{QJsonObject{{"type", "text"},
                               {"text", "This folder is not a project open in Zenk Studio, so there is no preview to reload."}}}}}}});
            return;
        }
        // The studio page answers with preview.response under the same id.
        event(worktreeId, {{"type", "preview.request"}, {"requestId", callId}, {"action", QJsonObject{{"type", "reload"}}}});
        return;
    }
    event(worktreeId, {{"type", "host.tool.call"}, {"name", params.value("name")}, {"callId", callId},
                       {"args", params.value("arguments").toObject()}});
}

void Router::hostToolResponse(const QJsonObject& m) {
    auto it = m_mcpCalls.find(str(m, "callId").isEmpty() ? str(m, "requestId") : str(m, "callId"));
    if (it == m_mcpCalls.end())
        return;
    const auto [client, rpcId] = it->second;
    m_mcpCalls.erase(it);
    QJsonObject result;
    if (m.value("success").toBool() && str(m, "type") == u"preview.response") {
        result = {{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "The preview was reloaded."}}}}};
    } else if (m.value("success").toBool()) {
        result = {{"content", m.value("content").isArray() ? m.value("content").toArray() : QJsonArray()}};
    } else {
        const QString e = m.value("error").isString() ? m.value("error").toString() : QStringLiteral("The tool failed.");
        result = {{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", e}}}}, {"isError", true}};
    }
    reply(client, {{"type", "mcp.response"}, {"id", rpcId}, {"result", result}});
}

void Router::modelsList(int client) {
    // The models each installed agent offers, asked of the agents themselves: claude's and
    // codex's command lines off this thread (they take a moment to start), then the
    // engine's connected providers.
    QJsonArray agents;
    std::map<AgentKind, std::string> installed;
    for (AgentKind k : {AgentKind::Claude, AgentKind::Codex, AgentKind::OpenCode}) {
        const QString name = agentName(k);
        const std::string program = findInPath(name.toStdString(), m_config.path.toStdString());
        agents.append(QJsonObject{{"id", name}, {"installed", !program.empty()}, {"package", agentPackage(k)}});
        if (!program.empty())
            installed[k] = program;
    }
    const std::map<std::string, std::string> env{{"PATH", m_config.path.toStdString()}};
    std::thread([this, client, agents, installed, env] {
        QList<CatalogueModel> models;
        if (installed.count(AgentKind::Claude)) {
            const CommandResult help = runCommand({installed.at(AgentKind::Claude), "--help"}, {}, {}, 30000, 1u << 20, env);
            models += claudeModels(QString::fromStdString(help.out));
        }
        if (installed.count(AgentKind::Codex)) {
            const CommandResult list = runCommand({installed.at(AgentKind::Codex), "debug", "models"}, {}, {}, 30000, 16u << 20, env);
            models += codexModels(QByteArray::fromStdString(list.out));
        }
        const bool engine = installed.count(AgentKind::OpenCode) > 0;
        boost::asio::post(m_io, [this, client, agents, models, engine] {
            if (!engine) {
                reply(client, modelsResult(models, agents));
                return;
            }
            if (!m_opencode)
                m_opencode = std::make_unique<OpenCodeEngine>(opencodeProgram(), m_config.dataDir);
            m_opencode->requestLater(m_io, "GET", "/provider", {}, 60, [this, client, agents, models](const OpenCodeEngine::Answer& answer) {
                QList<CatalogueModel> all = models;
                if (answer)
                    all += opencodeModels(answer->toObject());
                else
                    std::cerr << "zenk-devtools-helper: the OpenCode engine's models are not listed: "
                              << answer.error().toStdString() << "\n";
                reply(client, modelsResult(all, agents));
            });
        });
    }).detach();
}

void Router::credentialsChanged(int client, const QString& provider) {
    // The other clients (the studio's, the settings', the model picker's) list models and
    // providers of their own: they ask again when told.
    tellOthers(client, {{"type", "opencode.auth.updated"}, {"providerId", provider}});
}

void Router::forgetEngineState() {
    // The engine works out its providers once and keeps them: after a change of a
    // provider's credentials it starts over, so the next list says who is connected.
    if (const auto disposed = m_opencode->request("POST", "/instance/dispose"); !disposed)
        std::cerr << "zenk-devtools-helper: the OpenCode engine kept its old provider state: "
                  << disposed.error().toStdString() << "\n";
}

QString Router::opencodeProgram() const {
    if (!m_config.opencodePath.isEmpty() && QFileInfo(m_config.opencodePath).isExecutable())
        return m_config.opencodePath;
    return QString::fromStdString(findInPath("opencode", m_config.path.toStdString()));
}

void Router::opencode(int client, const QJsonObject& m) {
    const QString type = str(m, "type");
    const QString program = opencodeProgram();
    auto fail = [&](const QString& e) {
        reply(client, {{"type", "opencode.error"}, {"action", type}, {"requestId", m.value("requestId")}, {"error", e}});
    };
    if (program.isEmpty()) {
        // Said with a code of its own: the application offers to install the engine into
        // its tools folder (first on this program's PATH) rather than showing the text.
        reply(client, {{"type", "opencode.error"}, {"action", type}, {"requestId", m.value("requestId")},
                       {"code", "engineMissing"},
                       {"error", QStringLiteral("The OpenCode engine is not installed. Install the npm package opencode-ai.")}});
        return;
    }
    if (!m_opencode)
        m_opencode = std::make_unique<OpenCodeEngine>(program, m_config.dataDir);
    if (type == u"opencode.providers.list") {
        const auto answer = m_opencode->request("GET", "/provider");
        if (!answer) {
            fail(answer.error());
            return;
        }
        const QJsonObject o = answer->toObject();
        const QJsonArray connected = o.value("connected").toArray();
        QJsonArray all;
        for (const auto& p : o.value("all").toArray()) {
            const QJsonObject provider = p.toObject();
            if (m.value("connectedOnly").toBool() && !connected.contains(provider.value("id")))
                continue;
            QJsonObject models;
            const QJsonObject in = provider.value("models").toObject();
            for (auto it = in.begin(); it != in.end(); ++it) {
                const QJsonObject model = it.value().toObject();
                models.insert(it.key(), QJsonObject{{"name", model.value("name")}, {"cost", model.value("cost")}});
            }
            all.append(QJsonObject{{"id", provider.value("id")}, {"name", provider.value("name")}, {"models", models}});
        }
        reply(client, {{"type", "opencode.providers"}, {"requestId", m.value("requestId")}, {"connected", connected}, {"all", all}});
        return;
    }
    if (type == u"opencode.provider.auth") {
        // Every provider's ways of signing in, as the engine's plugins offer them.
        m_opencode->requestLater(m_io, "GET", "/provider/auth", {}, 60, [this, client, m](const OpenCodeEngine::Answer& answer) {
            if (!answer)
                reply(client, {{"type", "opencode.error"}, {"action", "opencode.provider.auth"}, {"requestId", m.value("requestId")},
                               {"providerId", m.value("providerId")}, {"error", answer.error()}});
            else
                reply(client, {{"type", "opencode.provider.auth"}, {"requestId", m.value("requestId")},
                               {"providerId", m.value("providerId")}, {"methods", answer->toObject()}});
        });
        return;
    }
    // The rest act on one provider, whose id becomes part of the engine's path.
    const QString provider = str(m, "providerId");
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._-]{1,100}$"));
    if (!safe.match(provider).hasMatch()) {
        fail(QStringLiteral("A provider id is needed."));
        return;
    }
    // The engine's answer to a request about the provider, as its message or as an error.
    auto answerWith = [this, client, m, provider, type](std::function<QJsonObject(const QJsonValue&)> message) {
        return [this, client, m, provider, type, message](const OpenCodeEngine::Answer& answer) {
            if (!answer) {
                reply(client, {{"type", "opencode.error"}, {"action", type}, {"requestId", m.value("requestId")},
                               {"providerId", provider}, {"error", answer.error()}});
                return;
            }
            QJsonObject out = message(*answer);
            const bool updated = out.value("type").toString() == u"opencode.auth.updated";
            if (updated)
                forgetEngineState();
            out.insert("requestId", m.value("requestId"));
            out.insert("providerId", provider);
            reply(client, out);
            if (updated)
                credentialsChanged(client, provider);
        };
    };
    const auto updated = [](const QJsonValue&) { return QJsonObject{{"type", "opencode.auth.updated"}}; };
    if (type == u"opencode.auth.remove") {
        m_opencode->requestLater(m_io, "DELETE", "/auth/" + provider, {}, 60, answerWith(updated));
        return;
    }
    if (type == u"opencode.oauth.authorize") {
        QJsonObject body{{"method", m.value("method").toInt()}};
        QJsonObject inputs;
        const QJsonObject given = m.value("inputs").toObject();
        for (auto it = given.begin(); it != given.end(); ++it)
            if (it.value().isString())
                inputs.insert(it.key(), it.value());
        if (!inputs.isEmpty())
            body.insert("inputs", inputs);
        m_opencode->requestLater(m_io, "POST", "/provider/" + provider + "/oauth/authorize", body, 120,
                                 answerWith([](const QJsonValue& authorization) {
                                     return QJsonObject{{"type", "opencode.oauth.authorized"}, {"authorization", authorization}};
                                 }));
        return;
    }
    if (type == u"opencode.oauth.callback") {
        QJsonObject body{{"method", m.value("method").toInt()}};
        if (!str(m, "code").isEmpty())
            body.insert("code", str(m, "code"));
        // A sign-in completed in the browser is answered once the user has finished there.
        m_opencode->requestLater(m_io, "POST", "/provider/" + provider + "/oauth/callback", body, 900,
                                 answerWith([](const QJsonValue& done) {
                                     return done.toBool() ? QJsonObject{{"type", "opencode.auth.updated"}}
                                                          : QJsonObject{{"type", "opencode.error"}, {"action", "opencode.oauth.callback"},
                                                                        {"error", "The sign-in was not completed."}};
                                 }));
        return;
    }
    if (type == u"opencode.auth.set") {
        if (str(m, "key").isEmpty()) {
            fail(QStringLiteral("A provider id and a key are needed."));
            return;
        }
        const auto answer = m_opencode->request("PUT", "/auth/" + provider, {{"type", "api"}, {"key", str(m, "key")}});
        if (!answer) {
            fail(answer.error());
            return;
        }
        forgetEngineState();
        reply(client, {{"type", "opencode.auth.updated"}, {"requestId", m.value("requestId")}, {"providerId", provider}});
        credentialsChanged(client, provider);
        return;
    }
    fail(QStringLiteral("The sidecar does not relay \"%1\" to the OpenCode engine.").arg(type));
}

} // namespace zenk::sidecar
