/*
 * Sets up the sharing of sites through Lantaro and takes it down again. The constructor builds
 * three parts in order: a manager that makes share controllers by site path, a platform object
 * that can stop the manager's shares, and the settings screen, which uses the platform as its
 * connector. It then publishes the ways in: the pane, the inspector's share hook and the studio's
 * share seam. A site's URL is stored in m_siteUrls before the manager is asked for a controller,
 * because the manager's factory reads it there.
 */
#include "shell/SharingWiring.h"
#include "shell/StudioShareSeams.h"

#include "core/UserDefaults.h"
#include "integrations/oauth/ServiceHosts.h"
#include "integrations/tunnel/LantaroCli.h"
#include "integrations/tunnel/LantaroScreenModel.h"
#include "integrations/tunnel/LantaroShare.h"
#include "integrations/tunnel/LantaroSharePopoverModel.h"
#include "integrations/oauth/IntegrationViewModel.h"
#include "integrations/oauth/OAuthCallbackRouter.h"
#include "integrations/tunnel/LantaroPlatform.h"
#include "settings/SettingsNavigationHistory.h"
#include "settings/SettingsWindowModel.h"
#include "siteswindow/inspector/InspectorServices.h"
#include "startup/Zenk.h"
#include "shell/qml/PopoverAnchor.h"
#include "shell/qml/WindowActivation.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

namespace zenk {

using namespace tunnel;

namespace {

const QString kPane = QStringLiteral("lantaro");

} // namespace

SharingPanes& SharingPanes::shared()
{
    // Allocated once and not deleted, so it is not destroyed with the static objects at exit.
    static SharingPanes* panes = new SharingPanes;
    return *panes;
}

SharingPanes* SharingPanes::create(QQmlEngine*, QJSEngine*)
{
    SharingPanes* panes = &shared();
    // Without this the QML engine could take ownership of the shared object and delete it.
    QQmlEngine::setObjectOwnership(panes, QQmlEngine::CppOwnership);
    return panes;
}

void SharingPanes::install(LantaroScreenModel* screen)
{
    if (shared().m_screen == screen)
        return;
    shared().m_screen = screen;
    emit shared().screenChanged();
}

QString SharingWiring::lantaroBase()
{
    return LantaroCli::serviceBase();
}

QString SharingWiring::websiteBase()
{
    QString base = ServiceHosts::current().website.toString();
    // Strips every trailing slash, so "host//" becomes "host".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

SharingWiring::SharingWiring(QQmlEngine& engine, Setup setup, QObject* parent)
    : QObject(parent), m_engine(engine), m_setup(std::move(setup))
{
    const QString bin = m_setup.binFolder;
    const auto php = [bin] { return LantaroCli::phpBinary(bin); };

    // The client reads the service's address from its environment, so a share goes to
    // the same service the account was signed in with.
    m_manager = new LantaroManager(
        [this, php, bin](const QString& sitePath, QObject* owner) {
            // An unknown path gives an empty URL here, so callers of controller() must fill
            // m_siteUrls first.
            const QString siteUrl = m_siteUrls.value(sitePath);
            LantaroShareSetup share;
            share.php = php;
            share.clientPath = QDir(bin).filePath(QStringLiteral("lantaro"));
            share.workingFolder = bin;
            // The ports are read when the controller is made: a port of 8080 goes in as
            // "ZENK_HTTP_PORT=8080" and stays so for that setup.
            share.extraEnvironment = {QStringLiteral("ZENK_HTTP_PORT=%1").arg(Zenk::httpPort()),
                                      QStringLiteral("ZENK_HTTPS_PORT=%1").arg(Zenk::httpsPort()),
                                      QStringLiteral("ZENK_LANTARO_URL=%1").arg(lantaroBase())};
            share.accountConnected = [] {
                // Asked anew on each call; no cached configuration counts as not connected.
                const auto cached = LantaroConfiguration::cached();
                return cached && cached->connected();
            };
            return new LantaroShareController(siteUrl, std::move(share), owner);
        },
        this);

    IntegrationViewModel& integrations = m_setup.integrations ? *m_setup.integrations : IntegrationViewModel::shared();
    LantaroPlatform::Setup platform;
    platform.oauth = LantaroPlatform::oauthSettings(QUrl(lantaroBase()), QUrl(websiteBase()));
    platform.router = &OAuthCallbackRouter::shared();
    platform.openBrowser = m_setup.openUrl;
    platform.php = php;
    platform.binFolder = bin;
    platform.stopAllShares = [this] { m_manager->stopAllShares(); };
    platform.home = m_setup.home;
    platform.integrations = &integrations;
    m_platform = new LantaroPlatform(std::move(platform), this);

    LantaroScreenModel::Services services;
    services.php = php;
    services.binFolder = bin;
    services.connector = m_platform;
    services.openUrl = m_setup.openUrl;
    // "Manage Account": the General pane's Integrations page, where the account is
    // disconnected; one history entry however often it is pressed.
    services.openIntegrationSettings = [] {
        SettingsNavigationHistory::shared().jump({QStringLiteral("general"), GeneralSettingsDestination::integrations});
    };
    // The list is captured as a pointer, so it must outlive the screen model.
    services.syncIntegration = [list = &integrations](const LantaroConfiguration& configuration) {
        LantaroPlatform::syncIntegration(configuration, *list);
    };
    services.track = m_setup.track;
    services.websiteBase = websiteBase();
    services.lantaroBase = lantaroBase();
    m_screen = new LantaroScreenModel(std::move(services), this);

    SharingPanes::install(m_screen);
    InspectorServices::shared().presentShare = [this](const QString& sitePath, const QString& siteName,
                                                      const QString& siteUrl) { presentShare(sitePath, siteName, siteUrl); };
    SettingsWindowModel::registerPaneContent(kPane, QUrl(QStringLiteral("qrc:/Zenk/Sharing/SharingPane.qml")));
    sitepanel::StudioSeams::tunnelShare() = makeStudioTunnelShare(*this);
}

LantaroShareController* SharingWiring::shareController(const QString& sitePath, const QString& siteUrl)
{
    // A URL already stored for the path is kept here, whereas presentShare replaces it when it
    // makes a new window.
    if (!m_siteUrls.contains(sitePath))
        m_siteUrls.insert(sitePath, siteUrl);
    return m_manager->controller(sitePath);
}

// The order matters. First the pane, the screen and the hooks that lead back to this object are
// withdrawn, so no new share can start through them. Then the windows go, with the models that use
// the controllers, and only then are the shares killed and the screen drained. The manager and the
// screen are child objects, deleted after this body, so they can still be called here.
SharingWiring::~SharingWiring()
{
    SettingsWindowModel::registerPaneContent(kPane, {});
    SharingPanes::install(nullptr);
    InspectorServices::shared().presentShare = nullptr;
    sitepanel::StudioSeams::tunnelShare().reset();
    // A window already deleted leaves a null pointer, and deleting null does nothing.
    for (const QPointer<QObject>& window : std::as_const(m_shareWindows))
        delete window.data();
    m_manager->killAll();
    m_screen->drain();
}

void SharingWiring::presentShare(const QString& sitePath, const QString& siteName, const QString& siteUrl)
{
    // Looking up a new path adds an empty entry, which is filled once the window exists. A failed
    // creation leaves it empty, so the next call tries again, and a window that still exists is
    // reused.
    QPointer<QObject>& existing = m_shareWindows[sitePath];
    if (!existing) {
        m_siteUrls.insert(sitePath, siteUrl);
        LantaroShareController* controller = m_manager->controller(sitePath);
        LantaroSharePopoverModel::Hooks hooks;
        hooks.openUrl = m_setup.openUrl;
        hooks.copyText = m_setup.copyText;
        hooks.showSharingSettings = [this] {
            if (m_setup.showSettingsPane)
                m_setup.showSettingsPane(kPane);
        };
        // The model has no owner yet: if the window cannot be made it is deleted by hand,
        // otherwise the window becomes its parent.
        auto* model = new LantaroSharePopoverModel(controller, std::move(hooks));
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Zenk/Sharing/ShareWindow.qml")));
        QObject* window = component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(model)}, {QStringLiteral("title"), shareWindowTitle(siteName)}});
        if (!window) {
            qWarning("[Sharing] the share window could not be made: %s", qPrintable(component.errorString()));
            delete model;
            return;
        }
        model->setParent(window);
        // "Open settings" hands over to the Sharing pane: the popover goes.
        if (auto* quickWindow = qobject_cast<QWindow*>(window))
            connect(model, &LantaroSharePopoverModel::closeRequested, quickWindow, &QWindow::close);
        existing = window;
    }
    // Runs for a new window and a reused one alike, so an existing window is attached again to the
    // window now in focus.
    if (auto* window = qobject_cast<QWindow*>(existing.data())) {
        // It belongs to the window whose Share button was clicked, under that button.
        attachPopoverWindow(window, qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow()), QStringLiteral("shareButton"));
        WindowActivation::shared().bringForward(window);
    }
}

QString SharingWiring::shareWindowTitle(const QString& siteName)
{
    return QStringLiteral("Share %1").arg(siteName);
}

} // namespace zenk
