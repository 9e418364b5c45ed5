// zenk: the product's command-line tool for local sites (links, certificates,
// isolated PHP and Node versions, drivers) and their databases.
#include "CliSupport.h"
#include "McpCommands.h"

#include "sites/SitePaths.h"

#include <QCoreApplication>
#include <functional>
#include <map>

using namespace zenk::cli;

namespace {

void usage()
{
    out(QStringLiteral(
        "Usage: zenk <command> [arguments]\n\n"
        "  park [path]                       serve every folder inside path (default: here)\n"
        "  paths                             list the parked folders\n"
        "  link [name] [--secure]            serve this folder as name.<tld>\n"
        "  unlink [name]                     remove the link\n"
        "  secure [name]                     serve name.<tld> over https\n"
        "  unsecure [name]                   back to http\n"
        "  isolate <version> [--site=name]   run the site with that PHP version\n"
        "  unisolate [--site=name]           back to the global PHP version\n"
        "  isolate-node <version>            pin this folder's Node version (.nvmrc)\n"
        "  unisolate-node                    remove the pin\n"
        "  which                             the driver that serves this folder\n"
        "  site-information <path>           the site as JSON\n"
        "  db:create --json [--env=K=V]... -- <name> <site>\n"
        "  db:list <site> --json [--env=K=V]...\n"
        "  db:use --json [--create] -- <name> <site>\n"
        "  mcp:status --json [--path=<folder>]         where Zenk's MCP server is registered\n"
        "  mcp:install --json (--project --path=<folder> | --global)\n"
        "  mcp:uninstall --json (--project --path=<folder> | --global)"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zenk"));
    // Standard output carries the replies (JSON for site-information and db:*).
    zenk::sitepaths::setLogSink([](const QString &line) { err(line); });
    const Arguments a = parseArguments(app.arguments().mid(1));
    const std::map<QString, std::function<int(const Arguments &)>> commands{
        {QStringLiteral("park"), cmdPark},
        {QStringLiteral("paths"), cmdPaths},
        {QStringLiteral("link"), cmdLink},
        {QStringLiteral("unlink"), cmdUnlink},
        {QStringLiteral("secure"), cmdSecure},
        {QStringLiteral("unsecure"), cmdUnsecure},
        {QStringLiteral("isolate"), cmdIsolate},
        {QStringLiteral("unisolate"), cmdUnisolate},
        {QStringLiteral("isolate-node"), cmdIsolateNode},
        {QStringLiteral("unisolate-node"), cmdUnisolateNode},
        {QStringLiteral("which"), cmdWhich},
        {QStringLiteral("site-information"), cmdSiteInformation},
        {QStringLiteral("db:create"), cmdDbCreate},
        {QStringLiteral("db:list"), cmdDbList},
        {QStringLiteral("db:use"), cmdDbUse},
        {QStringLiteral("mcp:status"), cmdMcpStatus},
        {QStringLiteral("mcp:install"), cmdMcpInstall},
        {QStringLiteral("mcp:uninstall"), cmdMcpUninstall},
    };
    if (a.command.isEmpty() || a.command == QLatin1String("help") || a.command == QLatin1String("--help")) {
        usage();
        return a.command.isEmpty() ? 1 : 0;
    }
    const auto it = commands.find(a.command);
    if (it == commands.end()) {
        err(QStringLiteral("Unknown command: ") + a.command);
        usage();
        return 1;
    }
    return it->second(a);
}
