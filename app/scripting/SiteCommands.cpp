#include "scripting/ScriptCommands.h"
#include "scripting/ScriptHost.h"
#include "platform/LogSafe.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace zenk::scripting {

namespace {
ScriptError error10(const QString& text) { return {10, text}; }

// The six actions that run the command-line tool and keep the caller waiting.
bool isToolAction(const QString& action)
{
    static const QStringList actions{QStringLiteral("secure"),    QStringLiteral("unsecure"),
                                     QStringLiteral("isolate"),   QStringLiteral("unisolate"),
                                     QStringLiteral("isolateNode"), QStringLiteral("unisolateNode")};
    return actions.contains(action);
}

QString envText(const QString& sitePath)
{
    QFile file(sitePath + QStringLiteral("/.env"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
} // namespace

void PerformSiteActionCommand::run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done)
{
    if (!arguments.direct) {
        done(std::unexpected(error10(QStringLiteral("You must specify which site to perform an action on."))));
        return;
    }
    const std::optional<QString> action = arguments.text(QStringLiteral("action"));
    if (!action) {
        done(std::unexpected(error10(QStringLiteral("You must specify which action to perform."))));
        return;
    }
    const std::optional<QString> php = arguments.text(QStringLiteral("php"));
    const std::optional<QString> node = arguments.text(QStringLiteral("node"));
    const std::optional<ScriptSite> site = host.siteNamed(*arguments.direct);
    if (!site) {
        done(std::unexpected(error10(QStringLiteral("Site ") + *arguments.direct + QStringLiteral(" not found."))));
        return;
    }
    // A site a script works on is the last used site (GetRecentSite, the Logs window).
    host.rememberLastSite(site->path);
    const ScriptResult yes = ScriptResult::ofText(QStringLiteral("true"));
    if (*action == QLatin1String("ide")) {
        host.openSiteInEditor(*site);
        done(yes);
        return;
    }
    if (*action == QLatin1String("database")) {
        if (!host.hasDatabaseCredentials(site->path)) {
            done(std::unexpected(error10(QStringLiteral("No database credentials found."))));
            return;
        }
        host.openDatabase(site->path);
        done(yes);
        return;
    }
    if (*action == QLatin1String("isolate") && !php) {
        done(std::unexpected(error10(QStringLiteral("Missing PHP version for isolate."))));
        return;
    }
    if (*action == QLatin1String("isolateNode") && !node) {
        done(std::unexpected(error10(QStringLiteral("Missing Node version for isolateNode."))));
        return;
    }
    if (!isToolAction(*action)) {
        done(std::unexpected(error10(QStringLiteral("Unknown action '") + *action + QStringLiteral("'."))));
        return;
    }
    // The tool runs as long as it takes; the caller gets "true" once it has ended,
    // whatever it did.
    const QString argument = *action == QLatin1String("isolate") ? *php
                             : *action == QLatin1String("isolateNode") ? *node
                                                                       : QString();
    ScriptHost* target = &host;
    host.inBackground([target, site = *site, action = *action, argument, done = std::move(done), yes] {
        target->runSiteAction(site, action, argument);
        done(yes);
    });
}

void GetSites::run(ScriptHost& host, const ScriptArguments&, ScriptCompletion done)
{
    // A site without ".nvmrc" takes the default Node version, which the user's login shell
    // answers: the list is made on a worker, never on the main thread.
    ScriptHost* target = &host;
    host.inBackground([target, done = std::move(done)] {
        const QStringList configurationIds = target->siteConfigurationIds();
        QJsonArray sites;
        for (const ScriptSite& site : target->sites()) {
            QJsonObject object;
            object.insert(QStringLiteral("site"), site.site);
            object.insert(QStringLiteral("secured"), site.secured);
            object.insert(QStringLiteral("url"), site.url);
            object.insert(QStringLiteral("path"), site.path);
            object.insert(QStringLiteral("phpVersion"), site.phpVersion);
            object.insert(QStringLiteral("nodeVersion"), target->nodeVersion(site.path));
            object.insert(QStringLiteral("favorite"), configurationIds.contains(site.path));
            object.insert(QStringLiteral("hasDatabaseCredentials"), target->hasDatabaseCredentials(site.path));
            object.insert(QStringLiteral("env"), envText(site.path));
            sites.append(object);
        }
        done(ScriptResult::ofText(rules::jsonText(sites)));
    });
}

ScriptOutcome GetRecentSite::perform(ScriptHost& host, const ScriptArguments&)
{
    const std::optional<QString> lastSite = host.config().lastSite;
    if (!lastSite)
        return ScriptResult::ofText(QStringLiteral("{}"));
    const std::optional<ScriptSite> site = host.siteAtPath(*lastSite);
    if (!site)
        return ScriptResult::ofText(QStringLiteral("{}"));
    return ScriptResult::ofText(rules::jsonText(QJsonObject{
        {QStringLiteral("path"), *lastSite}, {QStringLiteral("site"), site->site}, {QStringLiteral("url"), site->url}}));
}

ScriptOutcome GetKestroPathCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    return ScriptResult::ofRecord({{QStringLiteral("path"), host.kestroServerScriptPath()}});
}

ScriptOutcome OpenSitesCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    // Only a boolean opens the wizard: the text "true" is no boolean.
    const bool wizard = arguments.boolean(QStringLiteral("wizard")).value_or(false);
    host.later([&host, wizard] { host.post(notices::openSites, {{QStringLiteral("wizard"), wizard}}); });
    return ScriptResult::none();
}

ScriptOutcome OpenIdeCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(error10(QStringLiteral("Parameter missing. You have to specify a path that you want to open")));
    qInfo().noquote() << "[Scripting] open in editor:" << logSafeShort(*arguments.direct);
    const QUrl url(host.editorUrl(*arguments.direct), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        host.openUrl(url);
    return ScriptResult::none();
}

ScriptOutcome TerminalCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(
            error10(QStringLiteral("Parameter missing. You have to specify which path to open terminal for")));
    host.openTerminal(*arguments.direct);
    return ScriptResult::none();
}

ScriptOutcome YerrowCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(error10(QStringLiteral("Parameter missing. You have to specify which path to yerrow with")));
    // Whether the scratchpad is installed is a question to the desktop (a program runs): it
    // is asked on a worker, and the folder opens on the main thread after the answer.
    ScriptHost* target = &host;
    host.inBackground([target, path = *arguments.direct] {
        const bool installed = target->scratchpadInstalled();
        target->later([target, path, installed] {
            if (installed) {
                const QUrl url(QStringLiteral("wrenlow://?cwd=") + QString::fromLatin1(path.toUtf8().toBase64()),
                               QUrl::StrictMode);
                if (url.isValid())
                    target->openUrl(url);
            } else {
                target->openReplInTerminal(path);
            }
        });
    });
    return ScriptResult::none();
}

ScriptOutcome LogsCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(error10(QStringLiteral("Parameter missing. You have to specify which path to show logs for")));
    // The log viewer shows a site's logs: a path that is no site's folder would open it on
    // nothing (and reach the logs tool's command line as it is).
    if (!host.siteAtPath(*arguments.direct))
        return std::unexpected(error10(QStringLiteral("Site at ") + *arguments.direct + QStringLiteral(" not found.")));
    host.post(notices::openLogs, {{QStringLiteral("path"), *arguments.direct}});
    return ScriptResult::none();
}

} // namespace zenk::scripting
