#pragma once

#include "startup/HelperInstallation.h"
#include "startup/StartupUi.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// What the start-up needs of the application delegate: the continuation that runs once
// the helper installation has ended, whatever its outcome (command-line tools, status
// item, all services, the internal API server).
class StartupDelegate {
public:
    virtual ~StartupDelegate() = default;
    virtual void finishStartup() = 0;
};

// The delegate of the running application: StartupCoordinator::shared().finishStartup().
StartupDelegate& applicationStartupDelegate();

// Onboarding's completion of the helper installation: true when the helper is current
// or was installed, false when the installation failed for another reason than a cancel
// (or the user went on without it).
using HelperInstallCompletion = std::function<void(bool)>;

// The product's main class: no instances, no stored fields; every operation is static.
//
// Start-up: initialize() writes what is missing of the configuration tree under the base
// folder (nginx, error pages, studio include, dnsmasq, FPM pools, local-site config,
// php.ini with the CA bundle), then makes sure the privileged helper is installed.
class Zenk {
public:
    Zenk() = delete;

    // --- initialisation sequence ---
    // Runs the steps in their fixed order on the calling (main) thread and ends with
    // ensureHelperInstalled(delegate), which calls delegate.finishStartup() exactly once
    // (not at all when the user chooses to quit instead of installing the helper).
    static void initialize(StartupDelegate& delegate);
    // The onboarding form: the same steps, ending with ensureHelperInstalled(completion).
    static void initialize(const HelperInstallCompletion& completion);

    // --- configuration templates ---
    // Each logs its failures on stdout and never reports them to the caller. Files are
    // created only when missing, except the error pages, the studio include and the CA
    // bundle, which are rebuilt on every call.
    static void copyNginxSiteConfig();            // config/nginx/zenk.conf
    static void copyBaseNginxConfig();            // config/nginx/nginx.conf + fastcgi_params
    static void copyErrorPages();                 // config/error_pages/__zenk-502__.html + 502-handler.conf
    // config/nginx/studio/zenk-studio.conf and config/error_pages/zenk-studio-widget.conf,
    // or their removal: both exist only while the studio is on and its widget installed.
    static void writeStudioNginxConfig();
    static void copyDnsmasqConfig();              // config/dnsmasq/dnsmasq.conf
    static void copyFpmConfig(const QString& version);       // config/fpm/{version}-fpm.conf
    static void copyDebugFpmConfig(const QString& version);  // config/fpm/{version}-fpm-debug.conf
    static void copyDebugIni(const QString& version);        // config/php/{digits}/debug/debug.ini
    static void writeKestroConfig();              // config/kestro/config.json + Sites/
    static void copyPhpConfig(const QString& version);       // config/php/{digits}/php.ini + config/php/cacert.pem

    // Hands the FPM pool, debug pool and debug ini writers to the FPM services, which
    // write a missing file before they start, and the php.ini and ini-scan-folder
    // writers to the PHP installer. initialize() does it first thing.
    static void installConfigWriters();

    // The generated texts, exposed so that callers and tests see exactly what is written.
    static QString errorPagesHandlerConf(const QString& errorPagesFolder, qint64 apiPort);
    // The studio include for a configuration, or an empty text when it is not needed.
    static QString studioNginxConf(bool studioOn, bool badgeOnByDefault,
                                   const QStringList& enabledSites, const QStringList& disabledSites);

    // The folder of the installed studio widget: `assetPath` (the active version's folder,
    // aiAssistant.assetPath) when it holds loader.js, lies inside {base}/zenk-ai-widget/
    // and has no character that nginx would read as syntax; none otherwise. The path
    // returned is canonical, without a trailing "/".
    static std::optional<QString> installedStudioWidgetFolder(const QString& assetPath);
    // The include that every Zenk server loads (it stands beside the 502 handler):
    // /zenk-studio/ answered by nginx from the widget's folder.
    static QString studioWidgetLocationConf(const QString& widgetFolder);

    // Version digits: "8.5" → "85".
    static QString versionDigits(const QString& version);

    // Ports filled into the templates: nginx's HTTP and HTTPS ports (user defaults
    // "zenk_http_port", "zenk_https_port"; 80 and 443) and dnsmasq's port
    // ("zenk_dns_port"; 53). Tests set unprivileged ports there before the first run.
    static int httpPort();
    static int httpsPort();
    static int dnsPort();

    // --- helper installation and first-run checks ---
    // Both forms ask for the user's folder of optional services (prepareUserServicesFolder)
    // once the helper is current, before anything can start a service.
    // The delegate form asks the helper, installs it and asks for the folder on a worker,
    // and calls the delegate (or asks the user after a cancelled install) on the main
    // thread afterwards; it returns at once. The completion form blocks its caller (tests
    // and tools, never the GUI thread).
    static void ensureHelperInstalled(StartupDelegate& delegate);
    static void ensureHelperInstalled(const HelperInstallCompletion& completion);
    // Has the helper make the user's own folder of optional services ({shared}/{uid},
    // 0700; only root may create entries in {shared}) and checks that it is the folder
    // Paths::userServicesPath() gives. Every outcome is logged (a failure with its
    // reason); nothing else stops for it (the optional services report their own
    // failure to start). An installation without a helper to ask is not asked.
    static void prepareUserServicesFolder();
    static bool isOnboardingCompleted();
    static bool hasSudoersEntry();
    static bool hasKestroInstalled();

    // Modal on the main thread; from any other thread it is queued there and returns at once.
    static void showAlert(const QString& title, const QString& message, AlertStyle style);

    // The user-facing side and the helper installation are plugged in by the application
    // shell (and by tests). Without a UI, alerts go to stdout and a cancelled installation
    // continues without the helper.
    static void setUi(std::shared_ptr<StartupUi> ui);
    static std::shared_ptr<StartupUi> ui();
    static void setHelperInstallation(std::shared_ptr<HelperInstallation> installation);
    static std::shared_ptr<HelperInstallation> helperInstallation();
    // The file read by hasSudoersEntry() (default "/etc/sudoers.d/zenk"); tests point it elsewhere.
    static void setSudoersFilePath(const QString& path);

    // The default PHP version: "8.5" when installed, else the first installed version of
    // the catalogue, else "8.5".
    static QString defaultPhpVersion();

    // --- command-line tools, nvm and Node, global PHP switch ---
    // Command-line tools: copies the shipped tools ({resources}/bin/...) into {base}/bin
    // (mode 0755; torvane, composer, cpx, zenk-mcp.phar only when the shipped file is
    // newer, lantaro only when its version is higher), then appends the PATH line and the
    // ini-scan-folder export of the default and every installed PHP version to the
    // user's shell start-up file. Synchronous; may ask the login shell for PATH.
    static void installCliTools();
    // Appends "export ZENK_PHP_{MM}_INI_SCAN_DIR=\"{base}/config/php/{MM}\"" unless the
    // file already exports that folder.
    static void injectPhpIniScanDirs(const QString& version);
    // Appends the PATH line unless the file has its marker or the login shell's PATH
    // already holds {base}/bin.
    static void injectBinPath();
    // True when {resources}/bin/{resource}[.{extension}] should be copied over
    // {binFolder}/{fileName} (missing, unreadable dates, or the shipped file is newer).
    static bool copyIfBundledIsNewer(const QString& resource, const QString& fileName, const QString& binFolder,
                                     const QString& extension = QString());
    static bool installLantaroIfNewer(const QString& binFolder);
    // "x.y.z" printed by "php lantaro --version", as three integers.
    static std::optional<std::array<int, 3>> lantaroVersion(const QString& file);
    // The shipped file of a command-line tool ({resources}/bin/{name}); for "zenk" also
    // the executable built beside the application.
    static QString bundledToolPath(const QString& name);

    // nvm and Node. {nvm} is Paths::nvmConfigPath() without its trailing "/".
    struct NodeDownloadInfo {
        QString version;  // "v22.12.0"
        QString url;      // {mirror}/{version}/node-{version}-linux-{arch}.tar.gz
        QString nvmPath;  // {nvm}
        // The tarball's SHA-256 from the mirror's SHASUMS256.txt ("" when the mirror
        // publishes none); installNode() refuses an archive that does not match it.
        QString sha256;
    };
    static bool userHasNvm();
    static void copyBundledNvm();
    static void installNvm();
    static bool hasNvmNodeVersion();
    static std::optional<NodeDownloadInfo> resolveLatestNodeDownload();
    // Unpacks the tarball (safely: nothing lands outside the work folder), moves
    // node-{version}-linux-{arch} to {nvm}/versions/node/{version} and makes it nvm's
    // default. False (and no work folder left behind) on any failure.
    static bool installNode(const QString& archivePath, const NodeDownloadInfo& info);
    static void installLatestNodeLts();
    // The Node major lines 24.x, 22.x, 20.x, 18.x, 16.x (records shared for the run).
    static const QList<std::shared_ptr<class NodeVersion>>& nodeVersions();

    // Makes `version` the global PHP: stores "activeVersion", restarts or adds its FPM
    // service, drops FPM services no longer needed, and points {base}/bin/php,
    // {base}/zenk.sock and {base}/zenk-debug.sock at the version. Main thread.
    static void switchGlobalPhp(const QString& version);
    // Only the links of the switch: {base}/bin/php, {base}/zenk.sock and
    // {base}/zenk-debug.sock to the version's files. False when the version text is not
    // a PHP version.
    static bool linkGlobalPhp(const QString& version);
    // --- end ---

private:
    // The steps shared by both forms of initialize().
    static void runInitializeSteps();
    enum class HelperOutcome { Ready, Failed, ContinuedWithout, Quit };
    // One look at the helper and, when it is not current, one install (blocking).
    struct HelperAttempt {
        enum Result { Current, Installed, Failed, Cancelled } result = Failed;
        QString prompt;  // the install's prompt, when one ran
    };
    static HelperAttempt attemptHelperInstallation(HelperInstallation& installation);
    // The user's choice after a cancelled install (on the main thread).
    static StartupUi::CancelChoice askAfterCancelledInstall(const QString& prompt);
    static HelperOutcome runHelperInstallation();
    // One round of ensureHelperInstalled(delegate): the attempt on a worker, the rest on
    // the main thread.
    static void helperInstallRound(StartupDelegate* target);
};

} // namespace zenk
