// zenk: the product's command-line tool for local sites (links, certificates,
// isolated PHP and Node versions, drivers), their databases, and what the running Zenk
// captured for them (runtime capture, logs, the last exception, caught mails).
#include "ApiCommands.h"
#include "CliSupport.h"
#include "McpCommands.h"

#include "platform/Log.h"
#include "sites/SitePaths.h"

#include <QCoreApplication>
#include <algorithm>
#include <functional>

using namespace zenk::cli;

namespace {

// One row of the command table. Both the lookup in main and the help texts read from it, so a
// subcommand added here can be dispatched and shows up in the overview without another edit.
struct Command {
    // Must equal the typed word in full, including any group prefix and colon: "db:list" is a
    // single name, not a "list" command under "db".
    QString name;
    // Receives the whole parsed command line, options included. Its return value becomes the exit
    // status of the process, so a handler has to return 0 for success.
    std::function<int(const Arguments &)> run;
    // Starts with the command's own name, because main prints it right after "Usage: zenk ".
    // Entries with more than one line embed the line breaks and are printed exactly as spelled in
    // the table.
    QString usage;  // its line(s) of the overview, without the leading "zenk "
};

// Hands out a reference to one shared list. Returning it by value would break main, which takes
// cbegin() and cend() from separate calls: the two iterators would then belong to different lists.
const QList<Command> &commands()
{
    // Built on the first call and kept until the process ends. The order of the rows is the order
    // of the overview, which is why related commands stand together. Names should stay unique,
    // since the lookup stops at the first match and a second row with the same name would be
    // listed but never run.
    static const QList<Command> list{
        {QStringLiteral("park"), cmdPark, QStringLiteral("park [path]                       serve every folder inside path (default: here)")},
        {QStringLiteral("paths"), cmdPaths, QStringLiteral("paths                             list the parked folders")},
        {QStringLiteral("parked"), cmdParked, QStringLiteral("parked [--json]                   list the sites of the parked folders")},
        {QStringLiteral("links"), cmdLinks, QStringLiteral("links [--json]                    list the linked sites")},
        {QStringLiteral("link"), cmdLink, QStringLiteral("link [name] [--secure] [--isolate=<version>]  serve this folder as name.<tld>")},
        {QStringLiteral("unlink"), cmdUnlink, QStringLiteral("unlink [name]                     remove the link")},
        {QStringLiteral("secure"), cmdSecure, QStringLiteral("secure [name]                     serve name.<tld> over https")},
        {QStringLiteral("unsecure"), cmdUnsecure, QStringLiteral("unsecure [name]                   back to http")},
        {QStringLiteral("isolate"), cmdIsolate, QStringLiteral("isolate <version> [--site=name]   run the site with that PHP version")},
        {QStringLiteral("unisolate"), cmdUnisolate, QStringLiteral("unisolate [--site=name]           back to the global PHP version")},
        {QStringLiteral("isolate-node"), cmdIsolateNode, QStringLiteral("isolate-node <version>            pin this folder's Node version (.nvmrc)")},
        {QStringLiteral("unisolate-node"), cmdUnisolateNode, QStringLiteral("unisolate-node                    remove the pin")},
        {QStringLiteral("which"), cmdWhich, QStringLiteral("which                             the driver that serves this folder")},
        {QStringLiteral("site-information"), cmdSiteInformation, QStringLiteral("site-information <path>           the site as JSON")},
        {QStringLiteral("db:create"), cmdDbCreate, QStringLiteral("db:create --json [--env=K=V]... -- <name> <site>")},
        {QStringLiteral("db:list"), cmdDbList, QStringLiteral("db:list <site> --json [--env=K=V]...")},
        {QStringLiteral("db:use"), cmdDbUse, QStringLiteral("db:use --json [--create] -- <name> <site>")},
        {QStringLiteral("workspace"), cmdWorkspace,
         QStringLiteral("workspace [name] [--database=shared|empty|clone] [--branch=<b>] [--clone] [--json]\n"
                        "                                    a worktree of this site, served as name.<site>")},
        {QStringLiteral("workspace:provision"), cmdWorkspaceProvision, QStringLiteral("workspace:provision <site> [--database=<mode>] [--json]\n"
                        "workspace:provision <folder> <site folder> --branch=<b> [--worktree-id=<id>] [--repo-id=<id>]\n"
                        "    [--base-branch=<b>] [--base-commit=<sha>] [--full-clone] [--database=<mode>]\n"
                        "                                    serve and list a worktree the studio made")},
        {QStringLiteral("workspace:info"), cmdWorkspaceInfo, QStringLiteral("workspace:info <path> --json        a site's workspaces and unserved worktrees")},
        {QStringLiteral("workspace:serve-host"), cmdWorkspaceServeHost, QStringLiteral("workspace:serve-host <name> --json  serve a worktree as name.<site>")},
        {QStringLiteral("workspace:merge"), cmdWorkspaceMerge, QStringLiteral("workspace:merge <site> [--into=<branch>] [--json]")},
        {QStringLiteral("workspace:delete"), cmdWorkspaceDelete, QStringLiteral("workspace:delete <site> [--force] [--json]")},
        {QStringLiteral("mcp:status"), cmdMcpStatus, QStringLiteral("mcp:status --json [--path=<folder>]         where Zenk's MCP server is registered")},
        {QStringLiteral("mcp:install"), cmdMcpInstall, QStringLiteral("mcp:install --json (--project --path=<folder> | --global)")},
        {QStringLiteral("mcp:uninstall"), cmdMcpUninstall, QStringLiteral("mcp:uninstall --json (--project --path=<folder> | --global)")},
        {QStringLiteral("insights:capture"), cmdInsightsCapture,
         QStringLiteral("insights:capture [on|off] [--json]  runtime capture: show it, turn it on or off")},
        {QStringLiteral("insights:list"), cmdInsightsList,
         QStringLiteral("insights:list [--type=<kind>] [--limit=<n>] [--after=<cursor>] [--site=<folder>] [--json]\n"
                        "                                    what was captured for this site (--type=query: its queries)")},
        {QStringLiteral("site:error"), cmdSiteError,
         QStringLiteral("site:error [--site=<name>] [--json]\n"
                        "                                    the last exception Zenk kept for the site")},
        {QStringLiteral("logs:read"), cmdLogsRead,
         QStringLiteral("logs:read [--level=<level>] [--search=<text>] [--limit=<n>] [--site=<folder>] [--json]\n"
                        "                                    the site's newest log entries (--level=error: errors and worse)")},
        {QStringLiteral("mail:list"), cmdMailList,
         QStringLiteral("mail:list [--mailbox=] [--from=] [--to=] [--subject=] [--since=] [--limit=] [--json]\n"
                        "                                    the caught mails, newest first")},
        {QStringLiteral("mail:read"), cmdMailRead, QStringLiteral("mail:read <id> [--html|--raw|--json]\n"
                        "                                    one caught mail")},
        {QStringLiteral("mail:mailboxes"), cmdMailboxes, QStringLiteral("mail:mailboxes [--json]             the mailboxes and their counts")},
        {QStringLiteral("mail:delete"), cmdMailDelete, QStringLiteral("mail:delete <id> | --mailbox=<name> | --all\n"
                        "                                    delete one mail, a mailbox's or all")},
    };
    return list;
}

// Prints the overview on the same channel as normal replies, including when main calls it after an
// unknown command. It doesn't end the process; the caller picks the exit status.
void usage()
{
    // The empty string becomes a blank line once the list is joined, as does the one added after
    // the loop.
    QStringList lines{QStringLiteral("Usage: zenk <command> [arguments]"), QString()};
    // The two-space indent is put before each entry, not before each line, so the later lines of a
    // longer entry keep only the spaces written in the table.
    for (const Command &command : commands())
        lines << QStringLiteral("  ") + command.usage;
    lines << QString() << QStringLiteral("zenk <command> --help shows one command's usage.");
    out(lines.join(QLatin1Char('\n')));
}

} // namespace

// Sets up logging, parses the arguments, looks up the command and runs it. The event loop is not
// started here, so a handler that waits for queued signals or timers has to run a loop of its own.
int main(int argc, char **argv)
{
    // Has to exist before app.arguments() is read below, and stays alive until main returns, so it
    // outlasts whichever handler runs.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zenk"));
    // Standard output carries the replies (JSON for site-information and db:*).
    zenk::sitepaths::setLogSink([](const QString &line) { err(line); });
    // Done before parsing and dispatch, so that logging is already diverted when a handler starts
    // and a caller can parse its JSON reply.
    zenk::logToStandardError();
    // mid(1) drops the program name: "zenk link blog --secure" is parsed from "link", "blog",
    // "--secure".
    const Arguments a = parseArguments(app.arguments().mid(1));
    if (a.command.isEmpty() || a.command == QLatin1String("help") || a.command == QLatin1String("--help")) {
        usage();
        // Requested help counts as success, while a bare "zenk" shows the same text but returns 1,
        // so a script that lost its command word notices.
        return a.command.isEmpty() ? 1 : 0;
    }
    // Exact, case-sensitive comparison: "Park" or "db" finds nothing. Abbreviations aren't tried.
    const auto it = std::find_if(commands().cbegin(), commands().cend(),
                                 [&](const Command &command) { return command.name == a.command; });
    // Checked before the iterator is used, since dereferencing cend() is undefined. It also comes
    // before the help option, so an unknown name with --help still ends here with status 1.
    if (it == commands().cend()) {
        err(QStringLiteral("Unknown command: ") + a.command);
        usage();
        return 1;
    }
    // Asking for help runs nothing.
    if (a.has(QStringLiteral("help"))) {
        // Prints the full table entry, so "zenk mail:read --help" gives both the syntax and the
        // description line below it.
        out(QStringLiteral("Usage: zenk ") + it->usage);
        return 0;
    }
    return it->run(a);
}
