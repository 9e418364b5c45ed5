#pragma once

#include "sites/SiteWizard.h"
#include "wizard/InstallerOutputBuffer.h"
#include "wizard/InstallerStepTracker.h"
#include "wizard/ProjectScaffolder.h"

#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class Shell;
class WizardScreens;
class PromptDictation;
struct StoredService;

// The state and logic behind the new-site wizard: the choices of its screens, and its
// two actions, creating a project with the framework installer (then wiring the chosen
// database service into it and opening the site or starting an agent build) and linking
// an existing folder with the command-line tool. The sites model reaches it through
// SiteWizard; the shell installs it there. Main thread only.
class WizardViewModel : public zenk::SiteWizard {
    Q_OBJECT

    Q_PROPERTY(QString workingDirectory READ workingDirectory WRITE setWorkingDirectory NOTIFY workingDirectoryChanged)
    Q_PROPERTY(QString selectedStarterKit READ selectedStarterKit WRITE setSelectedStarterKit NOTIFY selectedStarterKitChanged)
    Q_PROPERTY(bool useVolt READ useVolt WRITE setUseVolt NOTIFY optionsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString authProvider READ authProvider WRITE setAuthProvider NOTIFY optionsChanged)
    Q_PROPERTY(QString testingFramework READ testingFramework WRITE setTestingFramework NOTIFY optionsChanged)
    Q_PROPERTY(bool git READ git WRITE setGit NOTIFY optionsChanged)
    Q_PROPERTY(bool zarnix READ zarnix WRITE setZarnix NOTIFY optionsChanged)
    Q_PROPERTY(bool teams READ teams WRITE setTeams NOTIFY optionsChanged)
    Q_PROPERTY(bool supportsTeams READ supportsTeams NOTIFY optionsChanged)
    Q_PROPERTY(QString customStarterKit READ customStarterKit WRITE setCustomStarterKit NOTIFY customStarterKitChanged)
    Q_PROPERTY(QString database READ database WRITE setDatabase NOTIFY databaseChanged)
    Q_PROPERTY(QString databaseServiceId READ databaseServiceIdText NOTIFY databaseChanged)
    Q_PROPERTY(bool linkProject READ linkProject WRITE setLinkProject NOTIFY linkProjectChanged)
    Q_PROPERTY(QString linkedPath READ linkedPathText WRITE setLinkedPathText NOTIFY linkedChanged)
    Q_PROPERTY(QString linkedPHPVersion READ linkedPHPVersion WRITE setLinkedPHPVersion NOTIFY linkedChanged)
    Q_PROPERTY(bool linkedSecure READ linkedSecure WRITE setLinkedSecure NOTIFY linkedChanged)
    Q_PROPERTY(bool optionsPresented READ optionsPresented WRITE setOptionsPresented NOTIFY optionsPresentedChanged)
    Q_PROPERTY(double databaseInstallProgress READ databaseInstallProgressValue NOTIFY databaseInstallChanged)
    Q_PROPERTY(bool databaseInstalling READ databaseInstalling NOTIFY databaseInstallChanged)
    Q_PROPERTY(QString databaseInstallError READ databaseInstallErrorText NOTIFY databaseInstallChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(QString promptPreview READ promptPreviewText NOTIFY promptChanged)
    Q_PROPERTY(QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(QString createdHost READ createdHost NOTIFY createdHostChanged)
    Q_PROPERTY(QString currentStepLabel READ currentStepLabel NOTIFY currentStepLabelChanged)
    Q_PROPERTY(zenk::InstallerOutputBuffer* installerOutput READ installerOutput CONSTANT)
    Q_PROPERTY(QString resolvedSiteName READ resolvedSiteName NOTIFY nameChanged)
    Q_PROPERTY(bool customKitNeedsConfirmation READ customKitNeedsConfirmation NOTIFY customStarterKitChanged)
    Q_PROPERTY(QString customStarterKitError READ customStarterKitError NOTIFY customStarterKitChanged)
    Q_PROPERTY(bool cancelled READ cancelled NOTIFY cancelledChanged)
    // The last run had a prompt but no studio took it (the coding agent is not there).
    Q_PROPERTY(bool agentUnavailable READ agentUnavailable NOTIFY createdHostChanged)
    Q_PROPERTY(QString tld READ tld CONSTANT)
    // The installed PHP versions, newest first: what the link form offers.
    Q_PROPERTY(QStringList phpVersions READ phpVersions NOTIFY linkProjectChanged)
    // What the screens show, bound to this wizard (the shell hands it the name check
    // and the model store).
    Q_PROPERTY(zenk::WizardScreens* screens READ screens CONSTANT)
    // The prompt's dictation button (not available until the shell hands in dictation).
    Q_PROPERTY(zenk::PromptDictation* dictation READ dictation CONSTANT)
    // The starter kits the composer offers, in order: {key, label, menuLabel}.
    Q_PROPERTY(QVariantList starterKits READ starterKits CONSTANT)
    // Rises each time the wizard asks its host to close it (after a run, or Cancel).
    Q_PROPERTY(int closeRequest READ closeRequest NOTIFY closeRequestChanged)
    // The views' confirmations, shown until their dialog closes: stop the running
    // installer or link command; build the custom kit a link brought; a taken name.
    Q_PROPERTY(bool cancelConfirmationShown READ cancelConfirmationShown NOTIFY confirmationsChanged)
    Q_PROPERTY(bool customKitConfirmationShown READ customKitConfirmationShown NOTIFY confirmationsChanged)
    Q_PROPERTY(bool nameTakenConfirmationShown READ nameTakenConfirmationShown NOTIFY confirmationsChanged)
    Q_MOC_INCLUDE("wizard/WizardScreens.h")
    Q_MOC_INCLUDE("wizard/PromptDictation.h")

public:
    // Opens a URL in the default browser (tests record instead).
    using UrlOpener = std::function<void(const QString& url)>;
    // Writes the chosen service into the project's .env (off the main thread by default).
    using DatabaseWiring = std::function<void(const StoredService& service, const QString& projectFolder)>;

    explicit WizardViewModel(QObject* parent = nullptr);
    ~WizardViewModel() override;

    static QStringList builtInStarterKits();
    // "mysql" ↔ "mysql", "mariadb" ↔ "mariadb", "pgsql" ↔ "postgresql".
    static std::optional<QString> serviceType(const QString& databaseOption);
    static std::optional<QString> databaseOption(const QString& serviceType);
    // The agent of a prompt build for a model id: none for "", "cursor", "opencode",
    // "claude" (for "claude-…") or "codex".
    static std::optional<QString> agentForModel(const QString& model);
    // The studio page of a site the wizard created with a prompt ("http://<host>.<tld>/zenk-studio?from=…").
    static QString studioAddress(const QString& host, const QString& tld);

    // --- fields ---
    QString workingDirectory() const { return m_workingDirectory; }
    void setWorkingDirectory(const QString& v);
    QString selectedStarterKit() const { return m_selectedStarterKit; }
    void setSelectedStarterKit(const QString& v);
    bool useVolt() const { return m_useVolt; }
    void setUseVolt(bool v);
    QString name() const { return m_name; }
    void setName(const QString& v);
    QString authProvider() const { return m_authProvider; }
    void setAuthProvider(const QString& v);
    QString testingFramework() const { return m_testingFramework; }
    void setTestingFramework(const QString& v);
    bool git() const { return m_git; }
    void setGit(bool v);
    bool zarnix() const { return m_zarnix; }
    void setZarnix(bool v);
    bool teams() const { return m_teams; }
    void setTeams(bool v);
    bool supportsTeams() const { return makeScaffolderOptions().supportsTeams(); }
    void setCustomStarterKit(const QString& v);
    QString database() const { return m_database; }
    void setDatabase(const QString& v);
    std::optional<QUuid> databaseServiceId() const { return m_databaseServiceId; }
    QString databaseServiceIdText() const;
    // Chooses the database option and the stored service that serves it (none: the
    // option alone).
    Q_INVOKABLE void chooseDatabase(const QString& option, const QString& serviceId = {});
    bool linkProject() const { return m_linkProject; }
    void setLinkProject(bool v);
    std::optional<QString> linkedPath() const { return m_linkedPath; }
    QString linkedPathText() const { return m_linkedPath.value_or(QString()); }
    void setLinkedPathText(const QString& v);
    void setLinkedPath(const std::optional<QString>& v);
    QString linkedPHPVersion() const { return m_linkedPHPVersion; }
    void setLinkedPHPVersion(const QString& v);
    bool linkedSecure() const { return m_linkedSecure; }
    void setLinkedSecure(bool v);
    bool optionsPresented() const { return m_optionsPresented; }
    void setOptionsPresented(bool v);
    std::optional<double> databaseInstallProgress() const { return m_databaseInstallProgress; }
    double databaseInstallProgressValue() const { return m_databaseInstallProgress.value_or(0.0); }
    bool databaseInstalling() const { return m_databaseInstallProgress.has_value(); }
    std::optional<QString> databaseInstallError() const { return m_databaseInstallError; }
    QString databaseInstallErrorText() const { return m_databaseInstallError.value_or(QString()); }
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString& v);
    std::optional<QString> promptPreview() const { return m_promptPreview; }
    QString promptPreviewText() const { return m_promptPreview.value_or(QString()); }
    std::optional<int> promptHistoryIndex() const { return m_promptHistoryIndex; }
    QString selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString& v);
    QString createdHost() const { return m_createdHost; }
    QString currentStepLabel() const { return m_currentStepLabel; }
    InstallerOutputBuffer* installerOutput() { return &m_installerOutput; }
    const InstallerStepTracker& stepTracker() const { return m_stepTracker; }
    bool scaffoldFailed() const { return m_scaffoldFailed; }
    std::optional<QString> pendingDatabaseWiringPath() const { return m_pendingDatabaseWiringPath; }
    bool cancelled() const { return m_cancelled; }
    bool agentUnavailable() const { return m_agentUnavailable; }
    QString tld() const;
    static QStringList phpVersions();
    PromptDictation* dictation() const { return m_dictation; }
    WizardScreens* screens() const { return m_screens; }

    // --- rules the views bind to ---
    // The custom kit arrived from outside (a URL) and has not been confirmed by the
    // user on the sheet that shows its package name.
    bool customKitNeedsConfirmation() const { return m_customKitNeedsConfirmation; }
    // Why the custom package cannot be built ("" when it can or another kit is chosen).
    QString customStarterKitError() const;
    // The site name of the project being made or just made.
    QString resolvedSiteName() const;
    QString expectedHost() const override { return resolvedSiteName(); }

    // --- actions ---
    Q_INVOKABLE void createProject() override;
    Q_INVOKABLE void linkExistingProject() override;
    Q_INVOKABLE void reset() override;
    Q_INVOKABLE void useCustomStarterKit(const QString& package, const QString& name = {});
    void applyStarterKit(const QString& starterKit, const QString& name) override;
    // The user saw the package name and chose to build it.
    Q_INVOKABLE void confirmCustomStarterKit();
    Q_INVOKABLE void installDatabaseService(const QString& type);
    Q_INVOKABLE QStringList parkedProjectFolders();
    ProjectScaffolder::Options makeScaffolderOptions() const;
    Q_INVOKABLE bool navigatePromptHistory(bool older);
    Q_INVOKABLE bool acceptPromptPreview();
    // The preview goes (Escape, or the focus left the prompt editor).
    Q_INVOKABLE void clearPromptPreview() { setPromptPreview(std::nullopt, std::nullopt); }
    // Picks the folder of the link flow: its name, path and the PHP version its
    // composer.json asks for.
    Q_INVOKABLE void chooseLinkFolder(const QString& path);
    // Ends the running installer or link command (the caller asked the user first);
    // the run shows as cancelled. Nothing happens when nothing runs.
    Q_INVOKABLE void cancelRun();
    // Back from a failed run to the composer (Escape on the failure screen).
    Q_INVOKABLE void clearError() { setHasError(false); }

    // --- helpers without state ---
    static QString defaultProjectFolder();
    static QString uniqueProjectName(const QString& base, const QString& folder);
    static void savePromptToHistory(const QString& prompt);
    static QStringList promptHistory();
    static QStringList distinctPaths(const QStringList& paths);

    // Seams for tests; the defaults open the desktop's browser, write the .env on the
    // thread pool and read the stored services of the optional-services model.
    void setUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }
    void setDatabaseWiring(DatabaseWiring wiring) { m_databaseWiring = std::move(wiring); }
    void setStoredServicesSource(std::function<QList<StoredService>()> source);
    void setStudioSwitch(std::function<bool()> enabled) { m_studioEnabled = std::move(enabled); }
    // How the views start a create (false) or link (true) run: the shell hands the run
    // to the sites model, which tracks it as the pending build. Without one the wizard
    // starts it itself.
    void setRunStarter(std::function<void(bool link)> starter) { m_runStarter = std::move(starter); }
    // The view's Build and Next.
    Q_INVOKABLE void startBuild();
    Q_INVOKABLE void startLink();

    // --- what the views' controls do ---
    static QVariantList starterKits();
    // A kit picked in the composer; the custom kit also opens the options, where its
    // package is typed.
    Q_INVOKABLE void chooseStarterKit(const QString& key);
    // Build (or its shortcut): nothing while the composer cannot submit; else the options
    // close and the build starts, or, for a custom kit that came from a link, the user is
    // asked first (customKitConfirmationShown).
    Q_INVOKABLE void submit();
    // Next on the link form: a taken name asks first (nameTakenConfirmationShown),
    // else the link starts.
    Q_INVOKABLE void linkNext();
    // Escape: while a run goes the user is asked before it stops
    // (cancelConfirmationShown); else the link flow goes back to the composer, a
    // failed run back to its form, and otherwise the wizard closes (closeRequest).
    Q_INVOKABLE void goBack();
    // Cancel on the link form: asks first while a run goes, else closes.
    Q_INVOKABLE void cancel();
    int closeRequest() const { return m_closeRequest; }
    bool cancelConfirmationShown() const { return m_cancelConfirmationShown; }
    bool customKitConfirmationShown() const { return m_customKitConfirmationShown; }
    bool nameTakenConfirmationShown() const { return m_nameTakenConfirmationShown; }
    // A confirmation's dialog closed, answered or not.
    Q_INVOKABLE void dismissCancelConfirmation();
    Q_INVOKABLE void dismissCustomKitConfirmation();
    Q_INVOKABLE void dismissNameTakenConfirmation();
    // The sites model reloads and selects the new site when the wizard closes after a
    // successful run (the shell wires it; none: nothing).
    void setFinishHandler(std::function<void(const QString& host)> handler) { m_finishHandler = std::move(handler); }
    // Leaves the wizard after a run: the sites list takes the site `host` ("" only closes).
    Q_INVOKABLE void finishWizard(const QString& host);
    // Opens the created site (or its studio page) and leaves the wizard.
    Q_INVOKABLE void openCreatedSite();
    // Opens the linked site's address; the wizard stays.
    Q_INVOKABLE void openLinkedSite();

    // The inner steps (public so the event tables can be tested without processes).
    void handleProcessEvent(const ShellEvent& event);
    void handleScaffolderEvent(const ProjectScaffolder::Event& event, const QString& host, const QString& prompt,
                               const QString& model, const ProjectScaffolder::Options& options);
    void applyPendingDatabaseWiring();
    void finishDatabaseServiceInstall(const std::optional<StoredService>& service, const std::optional<QString>& error);
    void rememberCustomStarterKit();

signals:
    void closeRequestChanged();
    void confirmationsChanged();
    void workingDirectoryChanged();
    void selectedStarterKitChanged();
    void optionsChanged();
    void nameChanged();
    void customStarterKitChanged();
    void databaseChanged();
    void linkProjectChanged();
    void linkedChanged();
    void optionsPresentedChanged();
    void databaseInstallChanged();
    void promptChanged();
    void selectedModelChanged();
    void createdHostChanged();
    void currentStepLabelChanged();
    void cancelledChanged();

private:
    void requestClose();
    void showConfirmation(bool& shown, bool value);
    void persistLastStarterKit();
    void saveDefaultModel();
    void dismissPromptPreviewIfTyping();
    void setCurrentStepLabel(const QString& v);
    void setCreatedHost(const QString& v);
    void setCancelled(bool v);
    void setPromptPreview(const std::optional<QString>& preview, const std::optional<int>& index);
    void showMessage(const QString& text);
    void releaseScaffolder();
    bool studioEnabled() const;
    void openUrl(const QString& url);

    std::unique_ptr<Shell> m_process;
    QString m_workingDirectory;
    QString m_selectedStarterKit = QStringLiteral("none");
    bool m_useVolt = true;
    QString m_name;
    QString m_authProvider = QStringLiteral("torvane");
    QString m_testingFramework = QStringLiteral("pest");
    bool m_git = false;
    bool m_linkProject = false;
    std::optional<QString> m_linkedPath;
    QString m_linkedPHPVersion;
    bool m_linkedSecure = false;
    bool m_zarnix = true;
    bool m_teams = false;
    QString m_database = QStringLiteral("sqlite");
    std::optional<QUuid> m_databaseServiceId;
    std::optional<double> m_databaseInstallProgress;
    bool m_optionsPresented = false;
    std::optional<QString> m_databaseInstallError;
    std::optional<QString> m_pendingDatabaseWiringPath;
    bool m_scaffoldFailed = false;
    QString m_prompt;
    std::optional<QString> m_promptPreview;
    QString m_selectedModel;
    QString m_createdHost;
    InstallerOutputBuffer m_installerOutput;
    QString m_currentStepLabel = InstallerStepTracker::initialLabel();
    InstallerStepTracker m_stepTracker;
    QPointer<ProjectScaffolder> m_scaffolder;
    std::optional<int> m_promptHistoryIndex;
    bool m_customKitNeedsConfirmation = false;
    bool m_cancelled = false;
    bool m_agentUnavailable = false;
    bool m_ignoreLinkEvents = false;

    WizardScreens* m_screens = nullptr;
    PromptDictation* m_dictation = nullptr;
    std::function<void(bool)> m_runStarter;
    std::function<void(const QString&)> m_finishHandler;
    UrlOpener m_urlOpener;
    DatabaseWiring m_databaseWiring;
    std::function<QList<StoredService>()> m_storedServices;
    std::function<bool()> m_studioEnabled;
    int m_closeRequest = 0;
    bool m_cancelConfirmationShown = false;
    bool m_customKitConfirmationShown = false;
    bool m_nameTakenConfirmationShown = false;
};

} // namespace zenk
