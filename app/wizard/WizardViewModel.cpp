/*
 * Holds the state behind a wizard that scaffolds a new project or links an existing folder as a
 * site, and runs the chosen job. createProject and linkExistingProject validate the fields, clear
 * the previous run's state and hand over to a ProjectScaffolder or a Shell, whose events return
 * through handleScaffolderEvent or handleProcessEvent. Both handlers feed the same output buffer
 * and step tracker, and end a run by clearing busy and setting finished or error. Busy is the
 * gate: neither job starts while it is set, and cancelRun does nothing without it. A successful
 * scaffold then wires the chosen database service and opens the site or studio page.
 */
#include "wizard/WizardViewModel.h"

#include "wizard/StarterKitPrompt.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "core/SiteNames.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "desktop/Desktop.h"
#include "desktop/OpenUrlWhenReachable.h"
#include "desktop/StudioOrchestrator.h"
#include "platform/Log.h"
#include "runtimes/PhpVersion.h"
#include "services/DevtoolsSwitch.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"
#include "sites/KestroConfig.h"
#include "sites/ProjectProbes.h"
#include "sites/SiteEnvFile.h"
#include "wizard/PromptDictation.h"
#include "wizard/WizardScreens.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <csignal>

namespace zenk {

namespace {

const QString kLastStarterKitKey = QStringLiteral("zenk.newApp.lastStarterKit");
const QString kLastModelKey = QStringLiteral("zenk.newApp.lastModel");
const QString kPromptHistoryKey = QStringLiteral("zenk.newApp.promptHistory");
const QString kLastStarterKitsKey = QStringLiteral("lastStarterKits");
// Shared by the prompt history and the list of recent custom kits. An eleventh entry pushes out
// the oldest one.
constexpr int kHistoryLimit = 10;

QString standardized(const QString& path)
{
    return QDir::cleanPath(path);
}

// Gives folders one spelling, so that comparing two of them as strings works: "/srv/code" and
// "/srv/code/" both become "/srv/code/".
QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The Sites folder inside the Kestro configuration. parkedProjectFolders and defaultProjectFolder
// both skip it, so new projects are not offered a place there.
QString linkedSitesFolder()
{
    return standardized(Paths::kestroConfigPath() + QStringLiteral("Sites"));
}

// Copies a service into the plain record that SiteEnvFile takes. The fields are set by position,
// so their order here must match the declaration of SiteServiceRecord.
SiteServiceRecord recordOf(const StoredService& service)
{
    return SiteServiceRecord{service.uuidText(), service.name, service.type.rawValue, service.port, service.version,
                             service.environmentVariables()};
}

} // namespace

WizardViewModel::WizardViewModel(QObject* parent)
    : SiteWizard(parent)
    , m_process(std::make_unique<Shell>())
{
    // Connected once for the life of the wizard, because the same Shell serves each link run.
    // Scaffolder runs differ: createProject makes a new object and a new connection for each.
    connect(m_process.get(), &Shell::event, this, &WizardViewModel::handleProcessEvent);
    m_screens = new WizardScreens(this);
    m_screens->setWizard(this);
    // Dictation reads and writes the prompt through these two callbacks. Going through setPrompt
    // means dictated text sends the same signal and dismisses a history preview just as typed text
    // does.
    m_dictation = new PromptDictation({}, {[this] { return m_prompt; }, [this](const QString& text) { setPrompt(text); }}, this);

    // A stored key is accepted only if it is still a built-in kit; anything else leaves the
    // member's initial value in place.
    const QString lastKit = UserDefaults::stringValue(kLastStarterKitKey).value_or(QString());
    if (builtInStarterKits().contains(lastKit))
        setSelectedStarterKit(lastKit);

    // The config file wins, and the user default is just a fallback. setSelectedModel saves what
    // it is given, so a model found under kLastModelKey is copied into the config and is read from
    // there next time.
    QString model = ZenkConfig::load().aiAssistant.defaultModel;
    if (model.isEmpty())
        model = UserDefaults::stringValue(kLastModelKey).value_or(QString());
    if (!model.isEmpty())
        setSelectedModel(model);
}

WizardViewModel::~WizardViewModel()
{
    // A run still going when the wizard goes away is not left behind.
    if (m_scaffolder)
        m_scaffolder->cancel();
    // The negative pid addresses the whole process group, so children started by the link command
    // get the signal too. A command that has already exited is skipped, since its pid may belong
    // to something else by then.
    if (auto handle = m_process->task(); handle && !handle->hasExited())
        ::kill(-handle->pid(), SIGTERM);
}

// Doubles as the test for what may be persisted or restored. "custom" is left out on purpose:
// without its package name the key alone would be useless at the next start.
QStringList WizardViewModel::builtInStarterKits()
{
    return {QStringLiteral("none"), QStringLiteral("react"), QStringLiteral("vue"), QStringLiteral("svelte"),
            QStringLiteral("livewire")};
}

// Translates a database option of the wizard into the type name used by stored services. Only
// PostgreSQL differs: "pgsql" becomes "postgresql". Any other option yields nullopt, which
// applyPendingDatabaseWiring takes to mean there is no service to wire.
std::optional<QString> WizardViewModel::serviceType(const QString& option)
{
    if (option == QLatin1String("mysql") || option == QLatin1String("mariadb"))
        return option;
    if (option == QLatin1String("pgsql"))
        return QStringLiteral("postgresql");
    return std::nullopt;
}

// The inverse of serviceType, used after an install to select the new service: "postgresql"
// becomes "pgsql". Keep the two mappings in step, or an installed service could be selected and
// then not be found for wiring.
std::optional<QString> WizardViewModel::databaseOption(const QString& type)
{
    if (type == QLatin1String("mysql") || type == QLatin1String("mariadb"))
        return type;
    if (type == QLatin1String("postgresql"))
        return QStringLiteral("pgsql");
    return std::nullopt;
}

QString WizardViewModel::studioAddress(const QString& host, const QString& tld)
{
    return QStringLiteral("http://") + host + QLatin1Char('.') + tld + QStringLiteral("/zenk-studio?from=applications_prompt");
}

std::optional<QString> WizardViewModel::agentForModel(const QString& model)
{
    if (model.isEmpty())
        return std::nullopt;
    // The namespace qualifier is needed: an unqualified call would find this member function first
    // and recurse without end.
    return zenk::agentForModel(model);
}

// --- fields ---------------------------------------------------------------------------

void WizardViewModel::setWorkingDirectory(const QString& v)
{
    if (m_workingDirectory == v)
        return;
    m_workingDirectory = v;
    emit workingDirectoryChanged();
}

// Persists even when the kit is unchanged, but persistLastStarterKit ignores "custom". The stored
// value is therefore the last built-in kit, which reset() returns to after a custom one.
void WizardViewModel::setSelectedStarterKit(const QString& v)
{
    if (m_selectedStarterKit != v) {
        m_selectedStarterKit = v;
        emit selectedStarterKitChanged();
        emit optionsChanged();
        emit customStarterKitChanged();
    }
    persistLastStarterKit();
}

void WizardViewModel::persistLastStarterKit()
{
    if (builtInStarterKits().contains(m_selectedStarterKit))
        UserDefaults::setValue(kLastStarterKitKey, m_selectedStarterKit);
}

void WizardViewModel::setUseVolt(bool v)
{
    if (m_useVolt == v)
        return;
    m_useVolt = v;
    emit optionsChanged();
}

// Also overwrites m_projectName, so the two are equal after each change made here.
void WizardViewModel::setName(const QString& v)
{
    if (m_name == v)
        return;
    m_name = v;
    m_projectName = v;
    emit nameChanged();
}

void WizardViewModel::setAuthProvider(const QString& v)
{
    if (m_authProvider == v)
        return;
    m_authProvider = v;
    emit optionsChanged();
}

void WizardViewModel::setTestingFramework(const QString& v)
{
    if (m_testingFramework == v)
        return;
    m_testingFramework = v;
    emit optionsChanged();
}

void WizardViewModel::setGit(bool v)
{
    if (m_git == v)
        return;
    m_git = v;
    emit optionsChanged();
}

void WizardViewModel::setZarnix(bool v)
{
    if (m_zarnix == v)
        return;
    m_zarnix = v;
    emit optionsChanged();
}

void WizardViewModel::setTeams(bool v)
{
    if (m_teams == v)
        return;
    m_teams = v;
    emit optionsChanged();
}

void WizardViewModel::setCustomStarterKit(const QString& v)
{
    if (m_customStarterKit == v)
        return;
    m_customStarterKit = v;
    // Typed by the user: what they typed is what they see.
    m_customKitNeedsConfirmation = false;
    emit customStarterKitChanged();
}

void WizardViewModel::setDatabase(const QString& v)
{
    if (m_database == v)
        return;
    m_database = v;
    emit databaseChanged();
}

QString WizardViewModel::databaseServiceIdText() const
{
    // Without braces, the form that chooseDatabase receives back from
    // finishDatabaseServiceInstall. An empty string stands for no service.
    return m_databaseServiceId ? m_databaseServiceId->toString(QUuid::WithoutBraces) : QString();
}

// Sets option and service together and signals once, so a listener does not see the new option
// paired with the previous service. setDatabase, by contrast, leaves the service id alone.
void WizardViewModel::chooseDatabase(const QString& option, const QString& serviceId)
{
    // Text that is not a UUID, the empty string included, parses to a null id and is stored as no
    // service at all.
    const QUuid id = QUuid::fromString(serviceId);
    const std::optional<QUuid> chosen = id.isNull() ? std::nullopt : std::optional<QUuid>(id);
    if (m_database == option && m_databaseServiceId == chosen)
        return;
    m_database = option;
    m_databaseServiceId = chosen;
    emit databaseChanged();
}

void WizardViewModel::setLinkProject(bool v)
{
    if (m_linkProject == v)
        return;
    m_linkProject = v;
    emit linkProjectChanged();
}

// Text form of setLinkedPath, in which an empty string means that no folder is chosen.
void WizardViewModel::setLinkedPathText(const QString& v)
{
    setLinkedPath(v.isEmpty() ? std::nullopt : std::optional<QString>(v));
}

void WizardViewModel::setLinkedPath(const std::optional<QString>& v)
{
    if (m_linkedPath == v)
        return;
    m_linkedPath = v;
    emit linkedChanged();
}

void WizardViewModel::setLinkedPHPVersion(const QString& v)
{
    if (m_linkedPHPVersion == v)
        return;
    m_linkedPHPVersion = v;
    emit linkedChanged();
}

void WizardViewModel::setLinkedSecure(bool v)
{
    if (m_linkedSecure == v)
        return;
    m_linkedSecure = v;
    emit linkedChanged();
}

void WizardViewModel::setOptionsPresented(bool v)
{
    if (m_optionsPresented == v)
        return;
    m_optionsPresented = v;
    emit optionsPresentedChanged();
}

void WizardViewModel::setPrompt(const QString& v)
{
    if (m_prompt != v) {
        m_prompt = v;
        emit promptChanged();
    }
    // Runs even if the text is unchanged. An empty prompt leaves a preview standing, which is why
    // reset() clears the preview itself.
    dismissPromptPreviewIfTyping();
}

void WizardViewModel::dismissPromptPreviewIfTyping()
{
    if (!m_prompt.isEmpty() && m_promptPreview)
        setPromptPreview(std::nullopt, std::nullopt);
}

// Preview text and history index belong together and are set in one place. The index is stored
// before the equality check because two calls may carry the same text with different positions;
// the signal covers just the text.
void WizardViewModel::setPromptPreview(const std::optional<QString>& preview, const std::optional<int>& index)
{
    m_promptHistoryIndex = index;
    if (m_promptPreview == preview)
        return;
    m_promptPreview = preview;
    emit promptChanged();
}

void WizardViewModel::setSelectedModel(const QString& v)
{
    if (m_selectedModel != v) {
        m_selectedModel = v;
        emit selectedModelChanged();
    }
    // Called for an unchanged model too, so the config is brought into line if it holds something
    // else. saveDefaultModel compares first and skips the write when both agree.
    saveDefaultModel();
}

void WizardViewModel::saveDefaultModel()
{
    const QString model = m_selectedModel;
    if (ZenkConfig::load().aiAssistant.defaultModel == model)
        return;
    ZenkConfig::update([&model](ZenkConfig& config) { config.aiAssistant.defaultModel = model; });
}

void WizardViewModel::setCurrentStepLabel(const QString& v)
{
    if (m_currentStepLabel == v)
        return;
    m_currentStepLabel = v;
    emit currentStepLabelChanged();
}

void WizardViewModel::setCreatedHost(const QString& v)
{
    if (m_createdHost == v)
        return;
    m_createdHost = v;
    emit createdHostChanged();
    emit nameChanged();  // resolvedSiteName follows
}

void WizardViewModel::setCancelled(bool v)
{
    if (m_cancelled == v)
        return;
    m_cancelled = v;
    emit cancelledChanged();
}

// Loads the configuration on each call, so a changed tld is picked up without restarting the
// wizard.
QString WizardViewModel::tld() const
{
    return KestroConfig::load().tld;
}

QStringList WizardViewModel::phpVersions()
{
    QStringList versions;
    for (PhpVersion* version : installedPhpVersions())
        versions.append(version->version());
    return versions;
}

// Replaces where applyPendingDatabaseWiring gets its services. With no source set, it asks the
// shared ServiceViewModel.
void WizardViewModel::setStoredServicesSource(std::function<QList<StoredService>()> source)
{
    m_storedServices = std::move(source);
}

bool WizardViewModel::studioEnabled() const
{
    // An installed callback takes precedence over the global switch. createProject reads the
    // result once at the start of a run.
    return m_studioEnabled ? m_studioEnabled() : devtoolsSwitch();
}

void WizardViewModel::openUrl(const QString& url)
{
    // With an opener installed, the text is passed on unparsed and the desktop is not involved.
    if (m_urlOpener) {
        m_urlOpener(url);
        return;
    }
    // Strict mode makes malformed text invalid instead of repairing it, and an invalid address is
    // dropped without a message.
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid())
        Desktop::shared().openUrl(parsed);
}

void WizardViewModel::showMessage(const QString& text)
{
    // Replaces the installer output instead of adding to it. Callers use it for validation
    // messages, before a run has produced any text.
    m_installerOutput.replace(text);
}

// --- rules ------------------------------------------------------------------------------

QString WizardViewModel::customStarterKitError() const
{
    // An empty result means nothing stands in the way. Kits other than "custom" pass at once, so
    // text left over in the package field cannot block them.
    if (m_selectedStarterKit != QLatin1String("custom"))
        return {};
    if (m_customStarterKit.trimmed().isEmpty())
        return QStringLiteral("Enter the Composer package of the starter kit.");
    if (!ProjectScaffolder::isValidPackageName(m_customStarterKit))
        return QStringLiteral("“") + m_customStarterKit
            + QStringLiteral("” is not a Composer package name (vendor/package, lower-case).");
    return {};
}

QString WizardViewModel::resolvedSiteName() const
{
    // After a successful scaffold the real host wins over the name field, which the user may have
    // edited since or left empty.
    return m_createdHost.isEmpty() ? slugifiedSiteName(m_name) : m_createdHost;
}

// Copies the form as it stands, with the name as typed. createProject replaces that name with the
// checked folder name before the run.
ProjectScaffolder::Options WizardViewModel::makeScaffolderOptions() const
{
    ProjectScaffolder::Options options;
    options.name = m_name;
    options.starterKit = m_selectedStarterKit;
    options.customStarterKit = m_customStarterKit;
    options.database = m_database;
    options.authProvider = m_authProvider;
    options.testingFramework = m_testingFramework;
    options.git = m_git;
    options.npm = true;
    options.zarnix = m_zarnix;
    options.teams = m_teams;
    options.useVolt = m_useVolt;
    return options;
}

// --- create -----------------------------------------------------------------------------

void WizardViewModel::createProject()
{
    if (isBusy())
        return;
    // A kit that came from a link any web page can open runs downloaded code: it waits
    // for the user's confirmation on the sheet that names the package.
    if (m_selectedStarterKit == QLatin1String("custom") && m_customKitNeedsConfirmation) {
        setOptionsPresented(true);
        return;
    }
    // Validation comes before any state of the previous run is cleared, so a refused start leaves
    // busy and finished as they were and just reports the error.
    if (const QString kitError = customStarterKitError(); !kitError.isEmpty()) {
        setHasError(true);
        showMessage(kitError);
        return;
    }

    // The chosen folder may have been removed since it was picked; in that case the default
    // project folder is used instead of failing.
    QString parent = defaultProjectFolder();
    if (!m_workingDirectory.isEmpty() && QFileInfo(m_workingDirectory).isDir())
        parent = m_workingDirectory;
    parent = standardized(parent);

    QString projectName;
    const QString trimmed = m_name.trimmed();
    if (!trimmed.isEmpty()) {
        projectName = slugifiedSiteName(trimmed);
        // A name can contain characters and still leave an empty slug, which would make the target
        // the parent folder itself.
        if (projectName.isEmpty()) {
            setHasError(true);
            showMessage(QStringLiteral("Please choose a valid project name."));
            return;
        }
        // exists() follows symbolic links and reports false for a dangling one, so the link itself
        // is tested as well. Otherwise a name occupied by a broken link would look free.
        if (QFileInfo::exists(parent + QLatin1Char('/') + projectName)
            || QFileInfo(parent + QLatin1Char('/') + projectName).isSymLink()) {
            setHasError(true);
            showMessage(QStringLiteral("A project named “") + projectName + QStringLiteral("” already exists."));
            return;
        }
    } else {
        // A blank name is allowed and becomes "app", or "app-2" and so on when that is taken.
        projectName = uniqueProjectName(QStringLiteral("app"), parent);
    }
    // The slug holds no "/" and no ".." run, so the folder is a direct child of the
    // parent; checked once more on the path itself before anything runs.
    const QString target = standardized(parent + QLatin1Char('/') + projectName);
    // With parent "/srv/sites" and name "shop" the target is "/srv/sites/shop", whose path() is
    // the parent again. A name that led elsewhere would give a different path() and stop here. The
    // comparison needs both sides cleaned, hence standardized() on each.
    if (QFileInfo(target).path() != parent || projectName.contains(QLatin1String(".."))) {
        setHasError(true);
        showMessage(QStringLiteral("Please choose a valid project name."));
        return;
    }

    setCancelled(false);
    setBusy(true);
    setHasError(false);
    m_installerOutput.reset();
    m_stepTracker = InstallerStepTracker{};
    setCurrentStepLabel(m_stepTracker.currentLabel);

    const QString starterKit = m_selectedStarterKit;
    const QString host = projectName.toLower();
    const bool studio = studioEnabled();
    // With the studio off the prompt counts as empty. It is then not saved to the history, no
    // agent is started, and the plain site opens at the end.
    const QString prompt = studio ? m_prompt.trimmed() : QString();
    const QString model = m_selectedModel;
    savePromptToHistory(prompt);

    ProjectScaffolder::Options options = makeScaffolderOptions();
    options.name = projectName;
    // The failure flag, the wiring path and the connection below are all in place before run(), so
    // an event sent from inside run() already finds them.
    m_scaffoldFailed = false;
    m_pendingDatabaseWiringPath = target;

    releaseScaffolder();
    auto* scaffolder = new ProjectScaffolder(this);
    m_scaffolder = scaffolder;
    // The lambda holds copies of host, prompt, model and options. Fields edited while the run is
    // going therefore do not change what happens when it finishes.
    connect(scaffolder, &ProjectScaffolder::event, this,
            [this, scaffolder, host, prompt, model, options](const ProjectScaffolder::Event& event) {
                if (scaffolder != m_scaffolder)
                    return;  // a cancelled run's late events
                handleScaffolderEvent(event, host, prompt, model, options);
            });
    scaffolder->run(options, parent);

    UsageAnalytics::shared().track(QStringLiteral("wizard_create_project"),
                                   {{QStringLiteral("starter_kit"), starterKit.toLower()},
                                    {QStringLiteral("database"), m_database},
                                    {QStringLiteral("prompt"), prompt.isEmpty() ? QStringLiteral("false")
                                                                                : QStringLiteral("true")},
                                    {QStringLiteral("studio"), studio ? QStringLiteral("1") : QStringLiteral("0")}});
    rememberCustomStarterKit();
}

// Gives up the current scaffolder. Clearing m_scaffolder first makes the check in createProject's
// handler fail for that object, so its remaining events are ignored.
void WizardViewModel::releaseScaffolder()
{
    if (!m_scaffolder)
        return;
    ProjectScaffolder* old = m_scaffolder;
    m_scaffolder = nullptr;
    if (old->isRunning()) {
        // Kept until its process has ended, so the process is reaped and not orphaned.
        connect(old, &ProjectScaffolder::event, old, [old](const ProjectScaffolder::Event& event) {
            if (event.kind != ProjectScaffolder::Event::Kind::Output)
                old->deleteLater();
        });
    } else {
        // Deferred deletion is required: this is also reached from handleScaffolderEvent, while
        // the object is still in the middle of emitting its event.
        old->deleteLater();
    }
}

void WizardViewModel::handleScaffolderEvent(const ProjectScaffolder::Event& event, const QString& host,
                                            const QString& prompt, const QString& model,
                                            const ProjectScaffolder::Options& options)
{
    using Kind = ProjectScaffolder::Event::Kind;
    switch (event.kind) {
    case Kind::Output:
        if (!event.text.isEmpty())
            m_installerOutput.append(event.text);
        // The tracker returns a label only for some chunks; otherwise the current step stays on
        // show.
        if (const auto label = m_stepTracker.ingest(event.text))
            setCurrentStepLabel(*label);
        return;
    case Kind::Failed:
        // Buffered output is flushed before the state changes, so whoever reacts to busy or error
        // already sees the full text. The exit code line is added afterwards and flushed in turn.
        m_installerOutput.flushNow();
        setBusy(false);
        m_scaffoldFailed = true;
        setHasError(true);
        m_installerOutput.append(QStringLiteral("Project creation failed (exit code ") + QString::number(event.exitCode)
                                 + QStringLiteral(").\n"));
        m_installerOutput.flushNow();
        releaseScaffolder();
        return;
    // Carries a message instead of an exit code. Like Failed, it sets the error flag and releases
    // the scaffolder, which leaves m_scaffolder null between runs.
    case Kind::Error:
        setBusy(false);
        setHasError(true);
        if (!event.text.isEmpty())
            m_installerOutput.append(event.text);
        m_installerOutput.flushNow();
        releaseScaffolder();
        return;
    case Kind::Finished:
        break;
    }

    // Success. Host and prompt flag are set before finished, so a view that switches on finished
    // reads the values of this run.
    m_installerOutput.flushNow();
    m_agentUnavailable = false;
    setCreatedHost(host);
    setBuiltWithPrompt(!prompt.isEmpty());
    setBusy(false);
    setFinished(true);
    releaseScaffolder();
    // Depends on the error flag being clear and on the path stored by createProject, and comes
    // before the site is opened.
    applyPendingDatabaseWiring();

    const QString tld = this->tld();
    if (!prompt.isEmpty()) {
        const std::optional<QString> agent = agentForModel(model);
        // If no agent is known for the model, the model is withheld too, so the studio does not
        // get a model without an agent to go with it.
        const std::optional<QString> chosenModel = agent ? std::optional<QString>(model) : std::nullopt;
        const QString kickoff = starterKitKickoffPrompt(prompt, options);
        const bool started = StudioOrchestrator::shared().startAgentPrompt(
            host, kickoff, agent, chosenModel, QStringLiteral("http://") + host + QLatin1Char('.') + tld + QLatin1Char('/'));
        if (started) {
            // Waits for the address to respond before opening it. A custom opener is passed along,
            // so it is used here just as in openUrl.
            openURLWhenReachable(studioAddress(host, tld), m_urlOpener);
        } else {
            // No studio took the prompt: the plain site opens, and the status says so
            // instead of claiming an agent is at work.
            m_agentUnavailable = true;
            setBuiltWithPrompt(false);
            // The host has not changed; the signal makes listeners read again what depends on
            // m_agentUnavailable, which was set without a signal.
            emit createdHostChanged();
            openUrl(QStringLiteral("http://") + host + QLatin1Char('.') + tld);
        }
    } else {
        openUrl(QStringLiteral("http://") + host + QLatin1Char('.') + tld);
    }
}

// Connects the selected database service to the new project. It does nothing after a failure,
// without a stored path, for an option that has no service type, or when no service was picked.
void WizardViewModel::applyPendingDatabaseWiring()
{
    if (m_scaffoldFailed || hasError())
        return;
    // Taken and cleared in one go, so the same project is not wired twice if another run ends
    // later.
    const std::optional<QString> path = m_pendingDatabaseWiringPath;
    m_pendingDatabaseWiringPath.reset();
    if (!path)
        return;
    const std::optional<QString> type = serviceType(m_database);
    if (!type || !m_databaseServiceId)
        return;
    const QList<StoredService> services =
        m_storedServices ? m_storedServices() : ServiceViewModel::shared().storedServices();
    for (const StoredService& service : services) {
        // Both id and type must match. If the user picked a MySQL service and then switched the
        // option to "pgsql" through setDatabase, the old id is still stored but no longer fits,
        // and nothing is wired.
        if (service.id != *m_databaseServiceId || service.type.rawValue != *type)
            continue;
        // An installed callback takes over the whole job, and the environment file is not touched
        // from here.
        if (m_databaseWiring) {
            m_databaseWiring(service, *path);
            return;
        }
        const QString folder = *path;
        QList<SiteServiceRecord> records;
        // Records are built for the full list of services, not just the chosen one, because
        // applySelection takes the id and looks at it against these records.
        for (const StoredService& s : services)
            records.append(recordOf(s));
        const QString id = service.uuidText();
        // The database is named after the folder with dashes turned into underscores:
        // "/srv/sites/my-shop" gives "my_shop".
        const QString databaseName = QFileInfo(folder).fileName().replace(QLatin1Char('-'), QLatin1Char('_'));
        // File work runs on a pool thread to keep the interface responsive. The lambda captures
        // values and not this, so it may outlive the wizard.
        QThreadPool::globalInstance()->start([id, folder, records, databaseName] {
            SiteEnvFile::applySelection(SiteEnvFile::CurrentSelection::service(id), SiteServiceCategory::Database,
                                        folder, records, databaseName);
        });
        return;
    }
}

// --- link -------------------------------------------------------------------------------

void WizardViewModel::linkExistingProject()
{
    if (isBusy())
        return;
    const QString projectName = slugifiedSiteName(m_name);
    if (projectName.isEmpty()) {
        setHasError(true);
        showMessage(QStringLiteral("Please choose a valid project name."));
        return;
    }
    if (!m_linkedPath || !QFileInfo(*m_linkedPath).isDir()) {
        setHasError(true);
        showMessage(QStringLiteral("Please choose the folder of your project."));
        return;
    }
    // Only a version of the catalogue reaches the command line; "" isolates nothing.
    if (!m_linkedPHPVersion.isEmpty() && !PhpVersion::find(m_linkedPHPVersion)) {
        setHasError(true);
        showMessage(QStringLiteral("PHP ") + m_linkedPHPVersion + QStringLiteral(" is not a known PHP version."));
        return;
    }

    setCancelled(false);
    setBusy(true);
    setHasError(false);
    m_installerOutput.reset();
    // Linking ends in applyPendingDatabaseWiring as well. Without this, a path left by a failed
    // scaffold could be wired when the link succeeds.
    m_pendingDatabaseWiringPath.reset();
    // A cancelled link may have left the flag set; if it stayed, the events of this new run would
    // be swallowed.
    m_ignoreLinkEvents = false;

    QStringList argv{Paths::binPath() + QStringLiteral("zenk"), QStringLiteral("link"), projectName};
    if (m_linkedSecure)
        argv << QStringLiteral("--secure");
    // The option is passed in every case. Version "8.3" gives "--isolate=8.3", while an empty
    // choice gives "--isolate=" with nothing after it.
    argv << QStringLiteral("--isolate=") + m_linkedPHPVersion;
    m_process->run(argv, *m_linkedPath);
    UsageAnalytics::shared().track(QStringLiteral("wizard_link_project"));
}

void WizardViewModel::handleProcessEvent(const ShellEvent& event)
{
    // After cancelRun the old command may still write or report failure. Its events are dropped up
    // to and including Stopped, so they cannot overwrite the cancelled state.
    if (m_ignoreLinkEvents) {
        if (event.kind == ShellEvent::Kind::Stopped)
            m_ignoreLinkEvents = false;
        return;
    }
    switch (event.kind) {
    case ShellEvent::Kind::Output:
    case ShellEvent::Kind::Error:
        // The exit code decides failure: what the command writes to its error stream
        // is shown as output.
        if (!event.text.isEmpty())
            m_installerOutput.append(event.text);
        if (const auto label = m_stepTracker.ingest(event.text))
            setCurrentStepLabel(*label);
        return;
    case ShellEvent::Kind::Failed:
        m_installerOutput.flushNow();
        setBusy(false);
        m_scaffoldFailed = true;
        setHasError(true);
        logLine(QStringLiteral("Installer failed with exit code: ") + QString::number(event.status));
        return;
    case ShellEvent::Kind::Started:
        logLine(QStringLiteral("started installer"));
        return;
    case ShellEvent::Kind::Stopped:
        // Stopped is the successful end here; a failing exit arrives as Failed. Output is flushed
        // before finished is set, as in the scaffolder's handler.
        m_installerOutput.flushNow();
        setBusy(false);
        setFinished(true);
        applyPendingDatabaseWiring();
        logLine(QStringLiteral("stopped installer"));
        return;
    }
}

void WizardViewModel::chooseLinkFolder(const QString& path)
{
    QString folder = path;
    if (folder.startsWith(QLatin1String("file://")))
        folder = QUrl(folder).toLocalFile();
    folder = standardized(folder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        // An unusable folder clears the earlier choice, so linkExistingProject asks for a folder
        // again instead of linking the old one. Name and PHP version are kept.
        setLinkedPath(std::nullopt);
        return;
    }
    // The folder name becomes the suggested site name and replaces whatever was typed before.
    setName(QFileInfo(folder).fileName());
    setLinkedPath(folder);
    setLinkedPHPVersion(suggestedLinkPhpVersion(folder));
    UsageAnalytics::shared().track(QStringLiteral("wizard_link_project_select_folder"));
}

// A callback in m_runStarter replaces the real run. It receives false for a build and true from
// startLink.
void WizardViewModel::startBuild()
{
    if (m_runStarter)
        m_runStarter(false);
    else
        createProject();
}

void WizardViewModel::startLink()
{
    if (m_runStarter)
        m_runStarter(true);
    else
        linkExistingProject();
}

// The keys must match builtInStarterKits plus "custom", since the chosen key goes straight to
// setSelectedStarterKit and is compared as text from there on.
QVariantList WizardViewModel::starterKits()
{
    const auto kit = [](const char* key, const QString& label, const QString& menuLabel) {
        return QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("menuLabel"), menuLabel},
                           {QStringLiteral("icon"), WizardScreens::starterKitIcon(QString::fromLatin1(key))}};
    };
    return {kit("none", QStringLiteral("No Starter Kit"), QStringLiteral("No Starter Kit")),
            kit("react", QStringLiteral("React"), QStringLiteral("React")),
            kit("vue", QStringLiteral("Vue"), QStringLiteral("Vue")),
            kit("svelte", QStringLiteral("Svelte"), QStringLiteral("Svelte")),
            kit("livewire", QStringLiteral("Livewire"), QStringLiteral("Livewire")),
            kit("custom", QStringLiteral("Custom"), QStringLiteral("Custom") + QChar(0x2026))};
}

void WizardViewModel::chooseStarterKit(const QString& key)
{
    setSelectedStarterKit(key);
    // A custom kit needs a package name before it can run, so its options open right away.
    if (key == QLatin1String("custom"))
        setOptionsPresented(true);
}

void WizardViewModel::submit()
{
    if (!m_screens->canSubmit())
        return;
    // The options sheet is closed before a confirmation can appear. A kit still waiting for
    // confirmation does not reach startBuild from here.
    setOptionsPresented(false);
    if (customKitNeedsConfirmation())
        showConfirmation(m_customKitConfirmationShown, true);
    else
        startBuild();
}

void WizardViewModel::linkNext()
{
    // A taken name is a question to the user and not an error: the link starts only once that is
    // settled, or at once if the name is free.
    if (m_screens->nameTaken())
        showConfirmation(m_nameTakenConfirmationShown, true);
    else
        startLink();
}

// Takes back one step at a time, and the order matters. A running job asks first, then link mode
// is left, then an error is cleared, and only with none of these does the wizard close.
void WizardViewModel::goBack()
{
    if (isBusy())
        showConfirmation(m_cancelConfirmationShown, true);
    else if (linkProject())
        setLinkProject(false);
    else if (hasError())
        clearError();
    else
        requestClose();
}

void WizardViewModel::cancel()
{
    if (isBusy())
        showConfirmation(m_cancelConfirmationShown, true);
    else
        requestClose();
}

void WizardViewModel::requestClose()
{
    // A counter and not a flag: each request changes the value, so a second request is noticed
    // even if nobody reset the first.
    ++m_closeRequest;
    emit closeRequestChanged();
}

// Takes the flag by reference, so the three confirmations share one change check and one signal.
void WizardViewModel::showConfirmation(bool& shown, bool value)
{
    if (shown == value)
        return;
    shown = value;
    emit confirmationsChanged();
}

void WizardViewModel::dismissCancelConfirmation() { showConfirmation(m_cancelConfirmationShown, false); }
void WizardViewModel::dismissCustomKitConfirmation() { showConfirmation(m_customKitConfirmationShown, false); }
void WizardViewModel::dismissNameTakenConfirmation() { showConfirmation(m_nameTakenConfirmationShown, false); }

void WizardViewModel::finishWizard(const QString& host)
{
    // The close request goes out before the handler is told the host. An empty host just closes.
    requestClose();
    if (!host.isEmpty() && m_finishHandler)
        m_finishHandler(host);
}

void WizardViewModel::openCreatedSite()
{
    const QString host = m_createdHost;
    if (!host.isEmpty()) {
        // Uses the studio page only if an agent took the prompt; handleScaffolderEvent clears that
        // flag when none did.
        openUrl(builtWithPrompt() ? studioAddress(host, tld()) : QStringLiteral("http://") + host + QLatin1Char('.') + tld());
    }
    finishWizard(host);
}

void WizardViewModel::openLinkedSite()
{
    const QString host = slugifiedSiteName(m_name);
    if (!host.isEmpty())
        openUrl(QStringLiteral("http://") + host + QLatin1Char('.') + tld());
}

// --- cancel -----------------------------------------------------------------------------

void WizardViewModel::cancelRun()
{
    if (!isBusy())
        return;
    // Scaffold and link cannot run together, and m_scaffolder is null once a scaffold has ended,
    // so a non-null pointer identifies the job to stop.
    if (m_scaffolder) {
        m_scaffolder->cancel();
        releaseScaffolder();
        m_pendingDatabaseWiringPath.reset();
    } else if (auto handle = m_process->task(); handle && !handle->hasExited()) {
        // Set before the signal is sent, so events caused by the command's death are already
        // ignored. The signal goes to the whole group, as in the destructor.
        m_ignoreLinkEvents = true;
        ::kill(-handle->pid(), SIGTERM);
    } else if (!handle && m_process->isRunning()) {
        // Still waiting for the user's PATH: it is not started at all.
        m_ignoreLinkEvents = true;
        m_process->stop();
    }
    m_installerOutput.flushNow();
    // The state is finished by hand because the ended job's events are now ignored. A cancelled
    // run counts as an error too, which makes goBack clear it before closing; the cancelled flag
    // tells the two apart.
    m_scaffoldFailed = true;
    setBusy(false);
    setCancelled(true);
    setHasError(true);
}

// --- reset and starter kits -----------------------------------------------------------

void WizardViewModel::reset()
{
    // Must be done explicitly: setPrompt with an empty string does not dismiss a preview.
    if (m_promptPreview)
        setPromptPreview(std::nullopt, std::nullopt);
    setName(QString());
    setPrompt(QString());
    setOptionsPresented(false);
    setLinkProject(false);
    setLinkedPath(std::nullopt);
    setBusy(false);
    setFinished(false);
    setHasError(false);
    setBuiltWithPrompt(false);
    m_agentUnavailable = false;
    setCreatedHost(QString());
    setCancelled(false);
    m_installerOutput.reset();
    // A built-in kit is kept for the next project. Only a custom one is dropped, in favour of the
    // last stored built-in kit or "none". Database, testing and login choices are not reset at
    // all.
    if (builtInStarterKits().contains(m_selectedStarterKit))
        return;
    setSelectedStarterKit(UserDefaults::stringValue(kLastStarterKitKey).value_or(QStringLiteral("none")));
    m_customStarterKit.clear();
    m_customKitNeedsConfirmation = false;
    emit customStarterKitChanged();
}

void WizardViewModel::useCustomStarterKit(const QString& package, const QString& name)
{
    setSelectedStarterKit(QStringLiteral("custom"));
    // Written directly and not through setCustomStarterKit, because that setter treats the text as
    // typed by the user and would clear the confirmation flag.
    m_customStarterKit = package;
    m_customKitNeedsConfirmation = true;
    emit customStarterKitChanged();
    setName(name);
    setOptionsPresented(true);
}

void WizardViewModel::applyStarterKit(const QString& starterKit, const QString& name)
{
    useCustomStarterKit(starterKit, name);
}

void WizardViewModel::confirmCustomStarterKit()
{
    if (!m_customKitNeedsConfirmation)
        return;
    m_customKitNeedsConfirmation = false;
    emit customStarterKitChanged();
}

void WizardViewModel::rememberCustomStarterKit()
{
    if (m_customStarterKit.isEmpty())
        return;
    // The most recently used kits, newest first: the one just used is always kept.
    QStringList kits = UserDefaults::value(kLastStarterKitsKey).toStringList();
    // Removing before prepending moves a known kit to the front instead of listing it twice: with
    // [a, b], using b gives [b, a].
    kits.removeAll(m_customStarterKit);
    kits.prepend(m_customStarterKit);
    while (kits.size() > kHistoryLimit)
        kits.removeLast();
    UserDefaults::setValue(kLastStarterKitsKey, kits);
}

// --- database services ----------------------------------------------------------------

void WizardViewModel::installDatabaseService(const QString& type)
{
    m_databaseInstallError.reset();
    // A progress that holds a value, even 0.0, means an install is under way;
    // finishDatabaseServiceInstall empties it.
    m_databaseInstallProgress = 0.0;
    emit databaseInstallChanged();
    // The install may outlast the wizard, so the callbacks hold a guarded pointer that turns null
    // when the wizard is destroyed.
    QPointer<WizardViewModel> self(this);
    ServiceViewModel::shared().installService(
        type,
        [self](std::optional<StoredService> service, std::optional<QString> error) {
            // Moves the result to the application's thread, where the wizard's members may be
            // changed. The pointer is tested inside the posted call, since the wizard may go away
            // before it runs.
            QMetaObject::invokeMethod(qApp, [self, service, error] {
                if (self)
                    self->finishDatabaseServiceInstall(service, error);
            });
        },
        [self](double progress) {
            QMetaObject::invokeMethod(qApp, [self, progress] {
                // Progress that arrives after the result is dropped; storing it would make the
                // finished install look active again.
                if (self && self->m_databaseInstallProgress) {
                    self->m_databaseInstallProgress = progress;
                    emit self->databaseInstallChanged();
                }
            });
        });
}

void WizardViewModel::finishDatabaseServiceInstall(const std::optional<StoredService>& service,
                                                   const std::optional<QString>& error)
{
    m_databaseInstallProgress.reset();
    if (!service) {
        m_databaseInstallError = error.value_or(QStringLiteral("Couldn't install the service."));
        emit databaseInstallChanged();
        return;
    }
    emit databaseInstallChanged();
    // Selects the new service straight away if its type is one the wizard offers. Other types stay
    // installed but unselected.
    if (const auto option = databaseOption(service->type.rawValue))
        chooseDatabase(*option, service->id.toString(QUuid::WithoutBraces));
}

// --- folders --------------------------------------------------------------------------

QStringList WizardViewModel::distinctPaths(const QStringList& paths)
{
    QStringList out;
    for (const QString& path : paths)
        if (!out.contains(path))
            out.append(path);
    return out;
}

// Lists the existing parked folders without duplicates. It also has a side effect: with no working
// directory set, it picks one.
QStringList WizardViewModel::parkedProjectFolders()
{
    const QString linked = linkedSitesFolder();
    QStringList folders;
    for (const QString& path : KestroConfig::load().paths) {
        if (!QFileInfo(path).isDir() || standardized(path) == linked)
            continue;
        folders.append(path);
    }
    folders = distinctPaths(folders);
    if (!folders.isEmpty() && m_workingDirectory.isEmpty()) {
        const QString preferred = standardized(defaultProjectFolder());
        QString chosen = folders.first();
        // Prefers the folder createProject would fall back to. If that is not in the list, the
        // first parked folder is used.
        for (const QString& folder : std::as_const(folders))
            if (standardized(folder) == preferred) {
                chosen = folder;
                break;
            }
        setWorkingDirectory(chosen);
    }
    return folders;
}

// Finds the parent for new projects. If the sites folder is parked, or no parked folder is usable,
// the sites directory is returned. Otherwise the first parked folder that exists and is not the
// linked-sites folder is taken.
QString WizardViewModel::defaultProjectFolder()
{
    const QString sites = withSlash(standardized(Paths::sitesPath()));
    const QString linked = withSlash(linkedSitesFolder());
    QStringList parked;
    for (const QString& path : KestroConfig::load().paths)
        parked.append(withSlash(standardized(path)));
    if (!parked.contains(sites)) {
        for (const QString& folder : std::as_const(parked)) {
            if (folder == linked)
                continue;
            // Drops the slash that withSlash added, so "/srv/code/" becomes "/srv/code". The root
            // "/" keeps its one character.
            const QString bare = folder.size() > 1 ? folder.chopped(1) : folder;
            if (QFileInfo(bare).isDir())
                return bare;
        }
    }
    return Paths::ensureSitesDirectory();
}

QString WizardViewModel::uniqueProjectName(const QString& base, const QString& folder)
{
    const QDir dir(folder);
    auto taken = [&dir](const QString& name) {
        const QString path = dir.filePath(name);
        // A dangling link counts as taken too, as in createProject.
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    };
    if (!taken(base))
        return base;
    // Counting starts at 2: if "app" and "app-2" exist, the result is "app-3".
    for (int n = 2;; ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        if (!taken(candidate))
            return candidate;
    }
}

// --- prompt history -------------------------------------------------------------------

QStringList WizardViewModel::promptHistory()
{
    return UserDefaults::value(kPromptHistoryKey).toStringList();
}

void WizardViewModel::savePromptToHistory(const QString& prompt)
{
    if (prompt.isEmpty())
        return;
    QStringList history = promptHistory();
    // Reusing a prompt moves it to the front, so the ten places hold ten different texts.
    history.removeAll(prompt);
    history.prepend(prompt);
    while (history.size() > kHistoryLimit)
        history.removeLast();
    UserDefaults::setValue(kPromptHistoryKey, history);
}

// Steps through the history as a preview while the prompt is empty. Index 0 is the newest entry.
// The return value says whether the key press was used up; false leaves it to the text field.
bool WizardViewModel::navigatePromptHistory(bool older)
{
    if (!m_prompt.isEmpty())
        return false;
    const QStringList history = promptHistory();
    // Without a position, or with one beyond a history that has become shorter, browsing starts
    // afresh at the newest entry. Only "older" can start it.
    if (!m_promptHistoryIndex || *m_promptHistoryIndex >= history.size()) {
        if (!older || history.isEmpty())
            return false;
        setPromptPreview(history.first(), 0);
        return true;
    }
    const int next = *m_promptHistoryIndex + (older ? 1 : -1);
    // Going newer than entry 0 ends browsing and returns to the empty field.
    if (next < 0) {
        if (m_promptPreview)
            setPromptPreview(std::nullopt, std::nullopt);
        else
            m_promptHistoryIndex.reset();
        return true;
    }
    // At the oldest entry the preview stays put but the key is still consumed. With three entries,
    // index 2 plus one is 3, so nothing moves.
    if (next >= history.size())
        return true;
    setPromptPreview(history.at(next), next);
    return true;
}

bool WizardViewModel::acceptPromptPreview()
{
    if (!m_promptPreview)
        return false;
    // Copied first, because clearing the preview on the next line destroys the stored text.
    // Clearing also resets the position, so later browsing starts at the newest entry.
    const QString text = *m_promptPreview;
    setPromptPreview(std::nullopt, std::nullopt);
    setPrompt(text);
    return true;
}

} // namespace zenk
