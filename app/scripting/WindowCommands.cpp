#include "scripting/ScriptCommands.h"
#include "scripting/ScriptHost.h"
#include "platform/LogSafe.h"

#include <QDebug>
#include <QLocale>

#include <variant>

namespace zenk::scripting {

namespace {
// A configuration value as the command sees it: answerable kinds, an absent optional,
// or a nested record that cannot be answered (its type name).
struct Unsupported {
    QString typeName;
};
using ConfigValue = std::variant<bool, QString, qint64, double, Unsupported>;

// The record's fields in declaration order, under their names in the file.
QList<std::pair<const char*, ConfigValue>> configFields(const ZenkConfig& c)
{
    return {
        {"lastSite", c.lastSite ? ConfigValue(*c.lastSite) : ConfigValue(Unsupported{QStringLiteral("Optional<String>")})},
        {"dumps", c.dumps},
        {"mails", c.mails},
        {"apiPort", c.apiPort},
        {"showNewDumpsOnTop", c.showNewDumpsOnTop},
        {"showDumpsInPage", c.showDumpsInPage},
        {"debug", c.debug},
        {"detectBreakpoints", c.detectBreakpoints},
        {"smtpPort", c.smtpPort},
        {"dumpFontSize", c.dumpFontSize},
        {"watchViaCLI", c.watchViaCLI},
        {"watchDumps", c.watchDumps},
        {"watchLogs", c.watchLogs},
        {"watchQueries", c.watchQueries},
        {"watchEvents", c.watchEvents},
        {"watchHttpClient", c.watchHttpClient},
        {"watchViews", c.watchViews},
        {"watchCache", c.watchCache},
        {"minimumQueryDuration", c.minimumQueryDuration},
        {"insights", Unsupported{QStringLiteral("InsightsConfig")}},
        {"dumpsColor", c.dumpsColor},
        {"queriesColor", c.queriesColor},
        {"jobsColor", c.jobsColor},
        {"viewsColor", c.viewsColor},
        {"requestsColor", c.requestsColor},
        {"logsColor", c.logsColor},
        {"cacheColor", c.cacheColor},
        {"studio", c.studio},
        {"aiAssistant", Unsupported{QStringLiteral("AiAssistantConfig")}},
    };
}

std::optional<ConfigValue> configField(const ZenkConfig& c, const QString& key)
{
    for (const auto& [name, value] : configFields(c))
        if (key == QLatin1String(name))
            return value;
    return std::nullopt;
}

// The keys a script may ask for: the configuration file's, and "tld".
QStringList configurationKeys()
{
    static const QStringList keys = [] {
        QStringList names;
        for (const auto& field : configFields(ZenkConfig{}))
            names << QLatin1String(field.first);
        names << QStringLiteral("tld");
        return names;
    }();
    return keys;
}

// The shortest text that reads back as the same double, always with a fraction
// ("0.5", "100.0").
QString doubleText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

const ScriptError expectedString{10, QStringLiteral("Invalid parameter. Expected a string.")};
} // namespace

ScriptOutcome OpenMailsCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.post(notices::openMails); });
    return ScriptResult::none();
}

ScriptOutcome OpenSettingsCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(ScriptError{10, QStringLiteral("Parameter missing")});
    // Panes compare exactly ("General" is none). An unknown one is refused, naming the
    // panes: opening nothing and answering as if it had opened would mislead the script.
    static const QStringList panes{QStringLiteral("general"), QStringLiteral("php"), QStringLiteral("services"),
                                   QStringLiteral("ai"), QStringLiteral("about")};
    const QString pane = *arguments.direct;
    if (!panes.contains(pane))
        return std::unexpected(ScriptError{10, QStringLiteral("Unknown settings pane \"%1\". The panes are: %2.")
                                                   .arg(pane, panes.join(QStringLiteral(", ")))});
    host.later([&host, pane] {
        if (pane == QLatin1String("general") || pane == QLatin1String("ai"))
            host.post(notices::showSettingsPanel, {{QStringLiteral("panel"), pane}});
        else
            host.post(notices::openSettingsPane, {{QStringLiteral("pane"), pane}});
    });
    return ScriptResult::none();
}

ScriptOutcome CheckForUpdatesCommand::perform(ScriptHost& host, const ScriptArguments&)
{
    host.later([&host] { host.post(notices::checkForUpdates); });
    return ScriptResult::none();
}

ScriptOutcome GetConfigurationValueCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(expectedString);
    // The sites' domain lives in the local-site configuration, not in config/zenk.json.
    if (*arguments.direct == QLatin1String("tld"))
        return ScriptResult::ofText(host.tld());
    const std::optional<ConfigValue> value = configField(host.config(), *arguments.direct);
    // An unknown key (names are exact: "ApiPort" is none) is an error that names the
    // keys: empty text would read as an empty setting.
    if (!value)
        return std::unexpected(ScriptError{10, QStringLiteral("Unknown configuration key \"%1\". The keys are: %2.")
                                                   .arg(*arguments.direct, configurationKeys().join(QStringLiteral(", ")))});
    if (const auto* flag = std::get_if<bool>(&*value))
        return ScriptResult::ofText(*flag ? QStringLiteral("true") : QStringLiteral("false"));
    if (const auto* text = std::get_if<QString>(&*value))
        return ScriptResult::ofText(*text);
    if (const auto* number = std::get_if<qint64>(&*value))
        return ScriptResult::ofText(QString::number(*number));
    if (const auto* real = std::get_if<double>(&*value))
        return ScriptResult::ofText(doubleText(*real));
    const QString text = QStringLiteral("Unsupported return type: ") + std::get<Unsupported>(*value).typeName;
    qInfo().noquote() << text;
    return std::unexpected(ScriptError{11, text});
}

ScriptOutcome GetAppStateValueCommand::perform(ScriptHost& host, const ScriptArguments& arguments)
{
    if (!arguments.direct)
        return std::unexpected(expectedString);
    if (*arguments.direct == QLatin1String("keepDumpsOnTop"))
        return ScriptResult::ofText(host.keepDumpsOnTop() ? QStringLiteral("true") : QStringLiteral("false"));
    // The application state has one value a script can read; say so, and where the
    // configuration's values are read.
    return std::unexpected(ScriptError{
        10, QStringLiteral("Unknown application-state key \"%1\": the only one is keepDumpsOnTop. "
                           "GetConfigurationValue reads the configuration's keys (%2).")
                .arg(*arguments.direct, configurationKeys().join(QStringLiteral(", ")))});
}

std::vector<std::unique_ptr<ScriptCommand>> allScriptCommands()
{
    std::vector<std::unique_ptr<ScriptCommand>> commands;
    const auto add = [&commands]<typename... Command>() { (commands.push_back(std::make_unique<Command>()), ...); };
    add.template operator()<PerformSiteActionCommand, GetSites, GetRecentSite, GetKestroPathCommand, OpenSitesCommand,
                            OpenIdeCommand, TerminalCommand, YerrowCommand, LogsCommand,
                            InstallPHPVersionCommand, UpdatePHPVersionCommand, SwitchPHPVersionCommand,
                            GetInstalledPHPVersionCommand, GetPHPVersionCommand, GetPHPVersionsCommand,
                            GetInstalledNodeVersionsCommand, UpdateTorvaneInstallerCommand,
                            StartServiceCommand, StopServiceCommand, RestartServiceCommand, RestartPHPServiceCommand,
                            MarkServiceActiveCommand, MarkServiceInactiveCommand,
                            StartDumpSessionCommand, StopDumpSessionCommand, ClearDumpsCommand, OpenDumpsCommand,
                            ToggleDumpsInterceptCommand, ToggleDumpsPinCommand, ToggleDumpsPinWindowCommand,
                            ToggleDumpsWatchCLICommand,
                            OpenMailsCommand, OpenSettingsCommand, CheckForUpdatesCommand,
                            GetConfigurationValueCommand, GetAppStateValueCommand,
                            GetAvailableServicesCommand, GetServiceVersionsCommand, InstallServiceCommand,
                            GetInstalledServiceCommand,
                            ListInstalledServicesCommand, CloneServiceCommand, DeleteServiceCommand,
                            StartExtraServiceCommand, StopExtraServiceCommand>();
    return commands;
}

} // namespace zenk::scripting
