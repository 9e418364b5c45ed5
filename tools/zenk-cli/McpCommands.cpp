/*
 * Adds Zenk's MCP server to the configuration files of coding agents, takes it out again, and
 * reports where it is registered. Agents with JSON files are rows in one table and share the same
 * read, change and save path, while Codex has a path of its own that edits TOML text and covers
 * the home folder only. Install and uninstall run through one routine that picks the agents and
 * collects a result object for each. No configuration is cached, so a change reads its file again
 * just before writing it. Answers and errors are printed as JSON.
 */
#include "McpCommands.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>
#include <optional>

namespace zenk::cli {

namespace {

// A coding agent whose configuration can name MCP servers.
struct Agent
{
    QString id;
    QString name;
    QStringList projectMarkers;  // entries in a project folder that show the agent is used
    QString projectConfig;       // relative to the project folder
    QString globalConfig;        // relative to the home folder ("" when there is none)
    QString serversKey;          // the object of servers in the configuration
    // Builds the server's entry in the form this agent reads. It is a function, so the command's
    // path is worked out when an entry is written and not when the table is built.
    std::function<QJsonObject()> entry;
};

// The name is appended directly, so binPath() has to end with a separator.
QString serverCommand()
{
    return Paths::binPath() + QStringLiteral("zenk-mcp");
}

// Built on the first call and shared afterwards. The order matters: installing into a project with
// no sign of any agent uses the first row.
const QList<Agent> &agents()
{
    static const QList<Agent> list{
        {QStringLiteral("claude"), QStringLiteral("Claude Code"),
         {QStringLiteral(".claude"), QStringLiteral("CLAUDE.md"), QStringLiteral(".mcp.json")},
         QStringLiteral(".mcp.json"), QStringLiteral(".claude.json"), QStringLiteral("mcpServers"),
         [] { return QJsonObject{{QStringLiteral("command"), serverCommand()}, {QStringLiteral("args"), QJsonArray()}}; }},
        {QStringLiteral("cursor"), QStringLiteral("Cursor"), {QStringLiteral(".cursor")},
         QStringLiteral(".cursor/mcp.json"), QStringLiteral(".cursor/mcp.json"), QStringLiteral("mcpServers"),
         [] { return QJsonObject{{QStringLiteral("command"), serverCommand()}, {QStringLiteral("args"), QJsonArray()}}; }},
        {QStringLiteral("vscode"), QStringLiteral("VS Code"), {QStringLiteral(".vscode")},
         QStringLiteral(".vscode/mcp.json"), QString(), QStringLiteral("servers"),
         [] {
             // This row has no global file, so --global passes over it, and its servers sit under
             // "servers" instead of "mcpServers".
             return QJsonObject{{QStringLiteral("type"), QStringLiteral("stdio")},
                                {QStringLiteral("command"), serverCommand()},
                                {QStringLiteral("args"), QJsonArray()}};
         }},
        {QStringLiteral("opencode"), QStringLiteral("OpenCode"),
         {QStringLiteral("opencode.json"), QStringLiteral(".opencode")}, QStringLiteral("opencode.json"),
         QStringLiteral(".config/opencode/opencode.json"), QStringLiteral("mcp"),
         [] {
             // Here the command is itself an array and there is no separate "args".
             return QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                                {QStringLiteral("command"), QJsonArray{serverCommand()}}};
         }},
    };
    return list;
}

// The key looked up, added and removed in each servers object. codexTable spells the same name for
// TOML, so the two have to change together.
const QString serverName = QStringLiteral("zenk");

// The configuration as JSON; `hasComments` when it only reads as JSON once its comments
// are dropped (then it must be edited by hand, or the comments would be lost).
struct ConfigFile
{
    bool exists = false;
    // Empty for a missing file and also for one that can't be opened or parsed; `exists` tells
    // these apart. change() may create the file in the first case but must leave it alone in the
    // second.
    std::optional<QJsonObject> json;
    bool hasComments = false;
};

ConfigFile readConfig(const QString &path)
{
    ConfigFile c;
    QFile file(path);
    if (!file.exists())
        return c;
    c.exists = true;
    if (!file.open(QIODevice::ReadOnly))
        return c;
    const QByteArray bytes = file.readAll();
    // A blank file isn't valid JSON, but there is nothing in it to lose, so it counts as an empty
    // object that an install can fill.
    if (bytes.trimmed().isEmpty()) {
        c.json = QJsonObject();
        return c;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        c.json = doc.object();
        return c;
    }
    // Strings are matched first and put back through \1, so the slashes in "x//y" aren't taken for
    // a comment. For a real comment that group is empty and the match disappears. The dot also
    // matches line breaks, which lets a block comment span lines, and the lazy `.*?` ends it at
    // the first closing mark.
    static const QRegularExpression comments(QStringLiteral("(\"(?:[^\"\\\\]|\\\\.)*\")|//[^\\n]*|/\\*.*?\\*/"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString text = QString::fromUtf8(bytes);
    text.replace(comments, QStringLiteral("\\1"));
    const QJsonDocument stripped = QJsonDocument::fromJson(text.toUtf8(), &error);
    // `json` stays empty even when the stripped text parses, which keeps change() from saving a
    // copy without the comments.
    c.hasComments = error.error == QJsonParseError::NoError && stripped.isObject();
    return c;
}

// Only the key's presence counts. An entry with a different command is still registered, so
// installing again doesn't refresh it.
bool registered(const ConfigFile &c, const Agent &agent)
{
    return c.json && c.json->value(agent.serversKey).toObject().contains(serverName);
}

QString projectConfigPath(const Agent &agent, const QString &folder)
{
    return QDir(folder).filePath(agent.projectConfig);
}

std::optional<QString> globalConfigPath(const Agent &agent)
{
    if (agent.globalConfig.isEmpty())
        return std::nullopt;
    return QDir::home().filePath(agent.globalConfig);
}

bool detectedInProject(const Agent &agent, const QString &folder)
{
    for (const QString &marker : agent.projectMarkers)
        if (QFileInfo::exists(QDir(folder).filePath(marker)))
            return true;
    return QFileInfo::exists(projectConfigPath(agent, folder));
}

bool detectedGlobally(const Agent &agent)
{
    const auto path = globalConfigPath(agent);
    // The folder that would hold the configuration is enough: with ~/.cursor present, Cursor is
    // found before it has an mcp.json.
    return path && (QFileInfo::exists(*path) || QFileInfo(QFileInfo(*path).absolutePath()).isDir());
}


// Codex keeps its servers in ~/.codex/config.toml as "[mcp_servers.<name>]" tables. The
// file is edited as text, table by table, so the user's comments and layout stay.
const QString codexId = QStringLiteral("codex");
const QString codexName = QStringLiteral("Codex");
const QString codexTable = QStringLiteral("mcp_servers.zenk");

QString codexConfigPath() { return QDir::home().filePath(QStringLiteral(".codex/config.toml")); }
bool codexDetected() { return QFileInfo(QDir::home().filePath(QStringLiteral(".codex"))).isDir(); }

// The table a header line opens ("[a.b]" -> "a.b", "[[x]]" -> "[x]"), or none.
std::optional<QString> tomlHeader(const QString &line)
{
    QString t = line.trimmed();
    if (const qsizetype hash = t.indexOf(QLatin1Char('#')); hash >= 0 && !t.startsWith(QLatin1String("[[")))
        t = t.left(hash).trimmed();
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')))
        return std::nullopt;
    // One bracket is taken off each end, so "[[x]]" keeps an inner pair and can't be mistaken for
    // the plain table x.
    QString name = t.mid(1, t.size() - 2).trimmed();
    // Spaces and quotes go, so that `[ mcp_servers."zenk" ]` compares equal to mcp_servers.zenk.
    name.remove(QLatin1Char(' '));
    name.remove(QLatin1Char('"'));
    return name;
}

// The dot in the prefix matters: mcp_servers.zenk.env belongs to the server, mcp_servers.zenk2 is
// another one.
bool isZenkTable(const QString &table)
{
    return table == codexTable || table.startsWith(codexTable + QLatin1Char('.'));
}

bool codexRegistered(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (const auto table = tomlHeader(line); table && *table == codexTable)
            return true;
    return false;
}

// The text without the zenk table and its sub-tables.
QString withoutCodexTable(const QString &text)
{
    QStringList kept;
    bool skipping = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Only a header changes the state, and other lines follow the last header seen. Everything
        // from a zenk header up to the next foreign header is dropped, and lines before the first
        // header are kept.
        if (const auto table = tomlHeader(line))
            skipping = isZenkTable(*table);
        if (!skipping)
            kept << line;
    }
    // Leaves at most one blank item at the end, which join() turns into the final newline. "x = 1"
    // with a newline gains a blank line and the table on install, and removal gives back the same
    // text.
    while (kept.size() > 1 && kept.last().trimmed().isEmpty() && kept[kept.size() - 2].trimmed().isEmpty())
        kept.removeLast();
    return kept.join(QLatin1Char('\n'));
}

QString tomlString(const QString &value)
{
    QString escaped = value;
    // Backslashes are doubled first. In the other order, the ones added before quotes would be
    // doubled too and the string would end early.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QJsonObject changeCodex(bool install)
{
    const QString path = codexConfigPath();
    QJsonObject result{{QStringLiteral("id"), codexId}, {QStringLiteral("name"), codexName}, {QStringLiteral("path"), path}};
    QString text;
    // A missing file is treated as empty text, so an install can start a new one.
    if (QFileInfo::exists(path)) {
        const auto bytes = readFile(path);
        if (!bytes) {
            result.insert(QStringLiteral("status"), QStringLiteral("failed"));
            result.insert(QStringLiteral("error"), bytes.error());
            return result;
        }
        text = QString::fromUtf8(*bytes);
    }
    // Equal means the wanted state is already there: registered on install, or absent on
    // uninstall. The file isn't written then.
    if (install == codexRegistered(text)) {
        result.insert(QStringLiteral("status"), QStringLiteral("unchanged"));
        return result;
    }
    if (install) {
        // The header needs a line of its own, so an unfinished last line is closed first. The next
        // step adds a blank line between the old text and the table.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        // Both values go into one arg() call, which fills the places in a single pass, so a %1
        // inside the command's path isn't replaced.
        text += QStringLiteral("[%1]\ncommand = %2\nargs = []\n").arg(codexTable, tomlString(serverCommand()));
    } else {
        text = withoutCodexTable(text);
    }
    if (const auto saved = saveToFile(path, text.toUtf8()); !saved) {
        result.insert(QStringLiteral("status"), QStringLiteral("failed"));
        result.insert(QStringLiteral("error"), saved.error());
        return result;
    }
    result.insert(QStringLiteral("status"), install ? QStringLiteral("installed") : QStringLiteral("removed"));
    return result;
}

// A file that is missing or can't be read counts as not registered.
bool codexRegisteredNow()
{
    const auto bytes = readFile(codexConfigPath());
    return bytes && codexRegistered(QString::fromUtf8(*bytes));
}

QJsonObject agentNames()
{
    QJsonObject names;
    for (const auto &agent : agents())
        names.insert(agent.id, agent.name);
    names.insert(codexId, codexName);
    return names;
}

std::optional<QString> projectFolder(const Arguments &a)
{
    const QString path = a.option(QStringLiteral("path"));
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return std::nullopt;
    // canonicalFilePath() resolves symbolic links but returns an empty string for a path that
    // doesn't exist, so the folder check has to come first.
    return QFileInfo(path).canonicalFilePath();
}

// Errors take the same JSON route as results, so a caller parses one format. The 1 is returned for
// use as the exit code.
int fail(const QString &error)
{
    printJson(QJsonObject{{QStringLiteral("error"), error}});
    return 1;
}

// Adds or removes the server in one configuration file; the result line of that agent.
QJsonObject change(const Agent &agent, const QString &path, bool install)
{
    QJsonObject result{{QStringLiteral("id"), agent.id}, {QStringLiteral("name"), agent.name},
                       {QStringLiteral("path"), path}};
    const ConfigFile config = readConfig(path);
    // Saving now would replace content that couldn't be read as JSON. A file that only has
    // comments in the way is reported as "manual", for the user to edit, and carries no error.
    if (config.exists && !config.json) {
        result.insert(QStringLiteral("status"), config.hasComments ? QStringLiteral("manual") : QStringLiteral("failed"));
        if (!config.hasComments)
            result.insert(QStringLiteral("error"), path + QStringLiteral(" isn't valid JSON"));
        return result;
    }
    QJsonObject root = config.json.value_or(QJsonObject());
    QJsonObject servers = root.value(agent.serversKey).toObject();
    if (install == servers.contains(serverName)) {
        result.insert(QStringLiteral("status"), QStringLiteral("unchanged"));
        return result;
    }
    if (install)
        servers.insert(serverName, agent.entry());
    else
        servers.remove(serverName);
    // The other settings keep their values, but the whole document is written anew, with Qt's
    // indentation and sorted keys.
    root.insert(agent.serversKey, servers);
    // Removing the last server takes the then empty servers object with it.
    if (!install && servers.isEmpty())
        root.remove(agent.serversKey);
    const auto saved = saveToFile(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!saved) {
        result.insert(QStringLiteral("status"), QStringLiteral("failed"));
        result.insert(QStringLiteral("error"), saved.error());
        return result;
    }
    result.insert(QStringLiteral("status"), install ? QStringLiteral("installed") : QStringLiteral("removed"));
    return result;
}

int changeRegistration(const Arguments &a, bool install)
{
    QJsonArray results;
    // Checked first, so --global wins if --project is given too.
    if (a.has(QStringLiteral("global"))) {
        for (const auto &agent : agents()) {
            const auto path = globalConfigPath(agent);
            if (!path || !detectedGlobally(agent))
                continue;
            // Uninstall lists only agents that have the entry, and finding none is no error: it
            // prints an empty list and returns 0.
            if (!install && !registered(readConfig(*path), agent))
                continue;
            results.append(change(agent, *path, install));
        }
        if (codexDetected() && (install || codexRegisteredNow()))
            results.append(changeCodex(install));
        if (results.isEmpty() && install)
            return fail(QStringLiteral("No coding agent with a configuration was found on this computer."));
    } else if (a.has(QStringLiteral("project"))) {
        const auto folder = projectFolder(a);
        if (!folder)
            return fail(QStringLiteral("No such project folder: ") + a.option(QStringLiteral("path")));
        QList<Agent> targets;
        for (const auto &agent : agents()) {
            const bool has = registered(readConfig(projectConfigPath(agent, *folder)), agent);
            // Install targets agents that show signs of use here and lack the entry; those that
            // have it are listed as "unchanged" without a write. Uninstall goes by the entry
            // alone, whatever markers the folder has.
            if (install ? detectedInProject(agent, *folder) && !has : has)
                targets << agent;
            else if (install && has)
                results.append(QJsonObject{{QStringLiteral("id"), agent.id},
                                           {QStringLiteral("name"), agent.name},
                                           {QStringLiteral("status"), QStringLiteral("unchanged")},
                                           {QStringLiteral("path"), projectConfigPath(agent, *folder)}});
        }
        // A project that no agent has touched yet gets the shared project file.
        if (install && targets.isEmpty() && results.isEmpty())
            targets << agents().first();
        // Writing starts only after all targets are chosen, so a file created for one agent can't
        // make another look detected.
        for (const auto &agent : targets)
            results.append(change(agent, projectConfigPath(agent, *folder), install));
    } else {
        return fail(QStringLiteral("Say --project --path=<folder> or --global"));
    }
    // Printed before the exit code is decided, so a partial failure still shows what succeeded.
    // Only "failed" leads to 1; "manual" doesn't.
    printJson(QJsonObject{{QStringLiteral("results"), results}});
    for (const auto &r : results)
        if (r.toObject().value(QStringLiteral("status")).toString() == QLatin1String("failed"))
            return 1;
    return 0;
}

} // namespace

int cmdMcpStatus(const Arguments &a)
{
    QJsonObject answer{{QStringLiteral("agents"), agentNames()}};
    QJsonArray global;
    for (const auto &agent : agents())
        if (const auto path = globalConfigPath(agent); path && registered(readConfig(*path), agent))
            global.append(agent.id);
    if (codexRegisteredNow())
        global.append(codexId);
    answer.insert(QStringLiteral("global"), QJsonObject{{QStringLiteral("installed"), global}});
    // The "project" part is in the answer only when --path is given, and a bad folder replaces the
    // whole answer with an error.
    if (a.has(QStringLiteral("path"))) {
        const auto folder = projectFolder(a);
        if (!folder)
            return fail(QStringLiteral("No such project folder: ") + a.option(QStringLiteral("path")));
        // The two lists are independent: an agent can be detected without being installed, or be
        // in both. Codex appears in neither, since it is handled only globally.
        QJsonArray installed;
        QJsonArray detected;
        for (const auto &agent : agents()) {
            if (registered(readConfig(projectConfigPath(agent, *folder)), agent))
                installed.append(agent.id);
            if (detectedInProject(agent, *folder))
                detected.append(agent.id);
        }
        answer.insert(QStringLiteral("project"),
                      QJsonObject{{QStringLiteral("installed"), installed}, {QStringLiteral("detected"), detected}});
    }
    printJson(answer);
    return 0;
}

int cmdMcpInstall(const Arguments &a)
{
    return changeRegistration(a, true);
}

int cmdMcpUninstall(const Arguments &a)
{
    return changeRegistration(a, false);
}

} // namespace zenk::cli
