/*
 * Builds the models behind the PHP and Node settings panes and ties them to the running
 * application through function hooks, so they can ask for versions, the shell or the clipboard
 * when they need them. The constructor makes the models, installs them and registers the panes'
 * QML last; the destructor withdraws all of it while the models still exist. An application event
 * about a new PHP version makes the limits model load again.
 */
#include "shell/RuntimePanesWiring.h"

#include "core/Debouncer.h"
#include "core/Shell.h"
#include "desktop/Desktop.h"
#include "platform/AppEvents.h"
#include "runtimes/NodeSettingsModel.h"
#include "runtimes/NodeVersionManager.h"
#include "runtimes/PhpLimitsModel.h"
#include "runtimes/PhpSettingsModel.h"
#include "runtimes/PhpVersion.h"
#include "settings/RuntimePanes.h"
#include "settings/SettingsWindowModel.h"
#include "startup/LocalPhpVersionSites.h"
#include "startup/Zenk.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace zenk {

namespace {

// A version installed elsewhere shows its rows once its configuration is in place.
constexpr int reloadAfterInstallMs = 500;

} // namespace

RuntimePanesWiring::RuntimePanesWiring(QObject* parent) : QObject(parent)
{
    // The list of versions and the default are functions, so each call reads what is installed at
    // that moment.
    m_php = new PhpLimitsModel(
        [] {
            QStringList versions;
            for (PhpVersion* version : installedPhpVersions())
                versions.append(version->version());
            return versions;
        },
        [] { return Zenk::defaultPhpVersion(); }, timerDebouncers(), this);

    NodeSettingsModel::Hooks hooks;
    hooks.userShell = [] { return Shell::detectUserShell(); };
    hooks.userHasNvm = [] { return Zenk::userHasNvm(); };
    hooks.installNvm = [] { Zenk::installNvm(); };
    hooks.cachedVersions = [] { return NodeVersionManager::shared().cachedInstalledNodeVersions(); };
    // Detection answers through the callback, which is moved on to the version manager;
    // cachedVersions above returns its list directly.
    hooks.detectVersions = [](std::function<void(const QList<NodeVersionPtr>&)> done) {
        NodeVersionManager::shared().installedNodeVersions(std::move(done));
    };
    hooks.detectionFailure = [] { return NodeVersionManager::shared().lastDetectionFailure(); };
    hooks.copyText = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    hooks.openUrl = [](const QString& url) { Desktop::shared().openUrl(QUrl(url)); };
    m_node = new NodeSettingsModel(std::move(hooks), this);

    connect(&AppEvents::shared(), &AppEvents::notified, this, [this](const QString& name, const QVariantMap&) {
        // The timer's context is the limits model, so the delayed load is dropped if the model is
        // deleted within those 500 ms.
        if (name == QLatin1String("NewPHPVersionInstalled"))
            QTimer::singleShot(reloadAfterInstallMs, m_php, &PhpLimitsModel::load);
    });

    PhpSettingsModel::Hooks phpHooks;
    phpHooks.sites = std::make_shared<LocalPhpVersionSites>();
    phpHooks.openFolder = [](const QString& path) { Desktop::shared().openUrl(QUrl::fromLocalFile(path)); };
    RuntimePanes::installPhpSettings(new PhpSettingsModel(std::move(phpHooks), this));

    RuntimePanes::install(m_php, m_node);
    SettingsWindowModel::registerPaneContent(QStringLiteral("php"), QUrl(QStringLiteral("qrc:/Zenk/Settings/Views/PhpPane.qml")));
    SettingsWindowModel::registerPaneContent(QStringLiteral("nvm"), QUrl(QStringLiteral("qrc:/Zenk/Settings/Views/NodePane.qml")));
}

RuntimePanesWiring::~RuntimePanesWiring()
{
    // This body runs before QObject deletes the child models, so the panes lose their content and
    // RuntimePanes its pointers first. Otherwise RuntimePanes would still point at deleted models.
    SettingsWindowModel::registerPaneContent(QStringLiteral("php"), {});
    SettingsWindowModel::registerPaneContent(QStringLiteral("nvm"), {});
    RuntimePanes::install(nullptr, nullptr);
    RuntimePanes::installPhpSettings(nullptr);
}

} // namespace zenk
