#pragma once

#include "scripting/ScriptCommand.h"

#include <memory>
#include <vector>

namespace zenk::scripting {

// A command answering in the call. DIRECT/NAMED: whether the method takes the direct
// "s" and the trailing "a{sv}"; RETURNS: none, text or record.
#define ZENK_SCRIPT_COMMAND(Class, Method, DIRECT, NAMED, RETURNS)                                   \
    class Class : public ImmediateScriptCommand {                                                    \
    public:                                                                                          \
        QString method() const override { return QStringLiteral(Method); }                           \
        ScriptSignature signature() const override { return {DIRECT, NAMED, ScriptResult::Kind::RETURNS}; } \
        ScriptOutcome perform(ScriptHost& host, const ScriptArguments& arguments) override;          \
    };

// A command answering from the optional-service catalogue.
#define ZENK_CATALOGUE_SCRIPT_COMMAND(Class, Method, DIRECT, NAMED, RETURNS)                         \
    class Class : public CatalogueScriptCommand {                                                    \
    public:                                                                                          \
        QString method() const override { return QStringLiteral(Method); }                           \
        ScriptSignature signature() const override { return {DIRECT, NAMED, ScriptResult::Kind::RETURNS}; } \
        ScriptOutcome perform(ScriptHost& host, const ScriptArguments& arguments) override;          \
    };

// A command that may keep the caller waiting until its work ends.
#define ZENK_SUSPENDED_SCRIPT_COMMAND(Class, Method, DIRECT, NAMED, RETURNS)                         \
    class Class : public ScriptCommand {                                                             \
    public:                                                                                          \
        QString method() const override { return QStringLiteral(Method); }                           \
        ScriptSignature signature() const override { return {DIRECT, NAMED, ScriptResult::Kind::RETURNS}; } \
        void run(ScriptHost& host, const ScriptArguments& arguments, ScriptCompletion done) override; \
    };

// Sites and folders.
ZENK_SUSPENDED_SCRIPT_COMMAND(PerformSiteActionCommand, "PerformSiteAction", true, true, text)
ZENK_SUSPENDED_SCRIPT_COMMAND(GetSites, "GetSites", false, false, text)
ZENK_SCRIPT_COMMAND(GetRecentSite, "GetRecentSite", false, false, text)
ZENK_SCRIPT_COMMAND(GetKestroPathCommand, "GetKestroPath", false, false, record)
ZENK_SCRIPT_COMMAND(OpenSitesCommand, "OpenSites", false, true, none)
ZENK_SCRIPT_COMMAND(OpenIdeCommand, "OpenIde", true, false, none)
ZENK_SCRIPT_COMMAND(TerminalCommand, "Terminal", true, false, none)
ZENK_SCRIPT_COMMAND(YerrowCommand, "Yerrow", true, false, none)
ZENK_SCRIPT_COMMAND(LogsCommand, "Logs", true, false, none)

// PHP, Node and the framework installer.
ZENK_SUSPENDED_SCRIPT_COMMAND(InstallPHPVersionCommand, "InstallPHPVersion", true, false, none)
ZENK_SUSPENDED_SCRIPT_COMMAND(UpdatePHPVersionCommand, "UpdatePHPVersion", true, false, none)
ZENK_SCRIPT_COMMAND(SwitchPHPVersionCommand, "SwitchPHPVersion", true, false, none)
ZENK_SCRIPT_COMMAND(GetInstalledPHPVersionCommand, "GetInstalledPHPVersion", true, false, record)
ZENK_SCRIPT_COMMAND(GetPHPVersionCommand, "GetPHPVersion", false, false, record)
ZENK_SCRIPT_COMMAND(GetPHPVersionsCommand, "GetPHPVersions", false, false, record)
ZENK_SUSPENDED_SCRIPT_COMMAND(GetInstalledNodeVersionsCommand, "GetInstalledNodeVersions", false, false, record)
ZENK_SUSPENDED_SCRIPT_COMMAND(UpdateTorvaneInstallerCommand, "UpdateTorvaneInstaller", false, false, none)

// Services.
ZENK_SCRIPT_COMMAND(StartServiceCommand, "StartService", true, false, none)
ZENK_SCRIPT_COMMAND(StopServiceCommand, "StopService", true, false, none)
ZENK_SCRIPT_COMMAND(RestartServiceCommand, "RestartService", true, false, none)
ZENK_SCRIPT_COMMAND(RestartPHPServiceCommand, "RestartPHPService", true, false, none)
// The helper's notices keep the names it has always sent.
ZENK_SCRIPT_COMMAND(MarkServiceActiveCommand, "ActivateService", true, false, none)
ZENK_SCRIPT_COMMAND(MarkServiceInactiveCommand, "DeactivateService", true, false, none)

// Dumps.
ZENK_SCRIPT_COMMAND(StartDumpSessionCommand, "StartDumpSession", false, false, none)
ZENK_SCRIPT_COMMAND(StopDumpSessionCommand, "StopDumpSession", false, false, text)
ZENK_SCRIPT_COMMAND(ClearDumpsCommand, "ClearDumps", false, false, none)
ZENK_SCRIPT_COMMAND(OpenDumpsCommand, "OpenDumps", false, false, none)
ZENK_SCRIPT_COMMAND(ToggleDumpsInterceptCommand, "ToggleDumpsIntercept", false, false, none)
ZENK_SCRIPT_COMMAND(ToggleDumpsPinCommand, "ToggleDumpsPin", false, false, none)
ZENK_SCRIPT_COMMAND(ToggleDumpsPinWindowCommand, "ToggleDumpsPinWindow", false, false, none)
ZENK_SCRIPT_COMMAND(ToggleDumpsWatchCLICommand, "ToggleDumpsWatchCLI", false, false, none)

// Windows, settings and state.
ZENK_SCRIPT_COMMAND(OpenMailsCommand, "OpenMails", false, false, none)
ZENK_SCRIPT_COMMAND(OpenSettingsCommand, "OpenSettings", true, false, none)
ZENK_SCRIPT_COMMAND(CheckForUpdatesCommand, "CheckForUpdates", false, false, none)
ZENK_SCRIPT_COMMAND(GetConfigurationValueCommand, "GetConfigurationValue", true, false, text)
ZENK_SCRIPT_COMMAND(GetAppStateValueCommand, "GetAppStateValue", true, false, text)

// Optional services: the catalogue and installing from it.
ZENK_CATALOGUE_SCRIPT_COMMAND(GetAvailableServicesCommand, "GetAvailableServices", false, true, record)
ZENK_CATALOGUE_SCRIPT_COMMAND(GetServiceVersionsCommand, "GetServiceVersions", true, false, record)
ZENK_SUSPENDED_SCRIPT_COMMAND(InstallServiceCommand, "InstallService", true, true, record)
ZENK_CATALOGUE_SCRIPT_COMMAND(GetInstalledServiceCommand, "GetInstalledService", true, true, record)

// Optional services: the installed ones.
ZENK_SCRIPT_COMMAND(ListInstalledServicesCommand, "ListInstalledServices", false, false, record)
ZENK_SUSPENDED_SCRIPT_COMMAND(CloneServiceCommand, "CloneService", true, true, record)
ZENK_SCRIPT_COMMAND(DeleteServiceCommand, "DeleteService", true, false, record)
ZENK_SCRIPT_COMMAND(StartExtraServiceCommand, "StartExtraService", true, false, record)
ZENK_SCRIPT_COMMAND(StopExtraServiceCommand, "StopExtraService", true, false, record)

#undef ZENK_SCRIPT_COMMAND
#undef ZENK_SUSPENDED_SCRIPT_COMMAND
#undef ZENK_CATALOGUE_SCRIPT_COMMAND

// Every command the application exports, in the order of the shipped interface.
std::vector<std::unique_ptr<ScriptCommand>> allScriptCommands();

// The notices the window commands post; the shell opens the windows on them.
namespace notices {
inline const QString openSites = QStringLiteral("openSites");  // {"wizard": bool}
inline const QString openSettingsPane = QStringLiteral("openSettingsPane");  // {"pane": text}
inline const QString checkForUpdates = QStringLiteral("checkForUpdates");
inline const QString openMails = QStringLiteral("openMails");
inline const QString openDumps = QStringLiteral("openDumps");
inline const QString openLogs = QStringLiteral("openLogs");  // {"path": text}
inline const QString switchedPhp = QStringLiteral("SwitchPHPVersionCommandDidChangeVersion");  // {"version"}
inline const QString showSettingsPanel = QStringLiteral("ShowSettingsPanel");  // {"panel": text}
} // namespace notices

} // namespace zenk::scripting
