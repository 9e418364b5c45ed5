// The onboarding window as the application makes it: the shell's window host fills its
// onboarding window with the first-run flow, offscreen, over a recording environment.
// Every step is shown, driven by clicks where the user would click; no QML warning may
// appear, a few bound texts are checked, and a screenshot of each step is saved in the
// build's Testing/onboarding folder.
#include "core/UserDefaults.h"
#include "shell/qml/AiProvidersWiring.h"
#include "settings/AiProvidersModel.h"
#include "ui/AiProvidersConnection.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpServer>
#include "FakeOnboardingEnvironment.h"
#include "MeshGradientBackground.h"
#include "ui/rules/OnboardingChrome.h"
#include "OnboardingFlowModel.h"
#include "QuickWindowHost.h"
#include "core/Paths.h"
#include "desktop/AppWindows.h"
#include "shell/MainMenuModel.h"
#include "settings/SettingsWindowModel.h"
#include "tests/support/QuickTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zenk_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_Shell_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Zenk_OnboardingPlugin)

using namespace zenk;
using zenk::test::findVisible;

namespace {

int countVisible(QQuickItem* item, const QString& objectName)
{
    int n = item->objectName() == objectName && item->isVisible() ? 1 : 0;
    for (QQuickItem* child : item->childItems())
        n += countVisible(child, objectName);
    return n;
}

} // namespace

class OnboardingWindowTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;
    SettingsWindowModel m_settings;
    MainMenuModel m_menu;
    std::unique_ptr<QuickWindowHost> m_host;
    std::shared_ptr<test::FakeOnboardingEnvironment> m_env = std::make_shared<test::FakeOnboardingEnvironment>();
    QString m_shots;

    QQuickWindow* window() const { return m_host->window(AppWindow::onboarding); }
    OnboardingFlowModel* flow() const { return qobject_cast<OnboardingFlowModel*>(m_host->contentModel(AppWindow::onboarding)); }
    QQuickItem* item(const QString& name) const { return findVisible(window()->contentItem(), name); }
    QString text(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString("<no visible %1>").arg(name);
    }

    // A click in the middle of the visible item, as the user makes it.
    bool click(const QString& name)
    {
        QQuickItem* target = nullptr;
        if (!QTest::qWaitFor([&] { return (target = item(name)) && target->isEnabled(); }, 5000))
            return false;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
        return true;
    }

    void shoot(const QString& name)
    {
        // Let the step's fade and the switch animations end first.
        QTest::qWait(650);
        const QImage image = window()->grabWindow();
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY2(image.save(m_shots + "/" + name + ".png"), qPrintable(m_shots));
    }

private slots:
    void initTestCase()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle("Fusion");
        test::collectQmlWarnings(m_engine);
        m_engine.addImportPath("qrc:/");
        m_shots = QString::fromLocal8Bit(qgetenv("ZENK_BUILD_DIR")) + "/Testing/onboarding";
        QVERIFY(QDir().mkpath(m_shots));

        // Two projects in the default sites folder, for the sites folder step.
        test::mustWriteFile(QDir::homePath() + "/Zenk/shop/index.php", "<?php");
        test::mustWriteFile(QDir::homePath() + "/Zenk/blog/index.php", "<?php");

        const auto env = m_env;
        AppWindowContents::registerContent(AppWindow::onboarding,
                                           {QUrl("qrc:/Zenk/Onboarding/OnboardingContent.qml"),
                                            [env] { return static_cast<QObject*>(new OnboardingFlowModel(env)); }});
        m_host = std::make_unique<QuickWindowHost>(m_engine);
        m_host->setModels(m_settings, m_menu);
        m_host->create(AppWindow::onboarding, true);
        m_host->makeKeyAndOrderFront(AppWindow::onboarding);
        QVERIFY(window());
        QVERIFY(flow());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_VERIFY_WITH_TIMEOUT(m_host->content(AppWindow::onboarding), 30000);
        QCOMPARE(window()->size(), QSize(1280, 760));
    }

    void welcome()
    {
        // Coming on screen asked for the helper's status once.
        QTRY_COMPARE(m_env->probes.load(), 1);
        QCOMPARE(text("welcomeTitle"), QString("Welcome to Zenk"));
        QVERIFY(item("welcomeHero"));
        QVERIFY(!item("backButton"));
        QCOMPARE(countVisible(window()->contentItem(), "progressDot"), 6);
        // The smoke swirls around the silhouette of the application's icon: the icon must
        // have a shape of its own, not fill its square, or the smoke is a plain square.
        const QUrl icon = item("heroSmoke")->property("imageSource").toUrl();
        QSvgRenderer svg(icon.toLocalFile());
        QVERIFY2(svg.isValid(), qPrintable(icon.toString()));
        QImage silhouette(256, 256, QImage::Format_ARGB32_Premultiplied);
        silhouette.fill(Qt::transparent);
        QPainter painter(&silhouette);
        svg.render(&painter);
        painter.end();
        QRect box;
        int covered = 0;
        for (int y = 0; y < silhouette.height(); ++y)
            for (int x = 0; x < silhouette.width(); ++x)
                if (qAlpha(silhouette.pixel(x, y)) > 127) {
                    ++covered;
                    box |= QRect(x, y, 1, 1);
                }
        QVERIFY(box.width() > 128 && box.height() > 128);
        const double filled = double(covered) / (box.width() * box.height());
        QVERIFY2(filled < 0.8, qPrintable(QString("the icon fills %1 of its box").arg(filled)));
        shoot("01-welcome");
    }

    void permissions()
    {
        QVERIFY(click("primaryButton"));
        QTRY_COMPARE(flow()->stepName(), QString("permissions"));
        QCOMPARE(text("permissionsTitle"), QString("Set up Zenk"));
        QVERIFY(item("grantAccessButton"));
        // The back button fades in: it counts as shown from the animation's first frame,
        // which a busy machine can hold back.
        QTRY_VERIFY(item("backButton"));
        QVERIFY(!item("primaryButton")->isEnabled());
        QVERIFY(!item("helperErrorLine"));
        shoot("02-permissions");

        QVERIFY(click("grantAccessButton"));
        QTRY_VERIFY(item("installingIndicator"));
        QCOMPARE(m_env->initializeCalls, 1);
        QVERIFY(!item("grantAccessButton"));
        shoot("03-permissions-installing");

        std::exchange(m_env->pendingInstall, {})(false);
        QTRY_VERIFY(item("helperErrorLine"));
        QCOMPARE(text("helperErrorLine"), QString("We couldn't install the helper. Please try again."));
        // A failure the installation could not explain adds nothing to the sentence.
        QVERIFY(!item("helperErrorReason"));
        QVERIFY(!item("helperInstallCommand"));
        QVERIFY(item("grantAccessButton"));
        shoot("04-permissions-error");

        // One it could explain: the sentence, then why, then the command for a terminal.
        QVERIFY(click("grantAccessButton"));
        QTRY_VERIFY(!item("helperErrorLine"));
        HelperInstallReport report;
        report.failure.reason = HelperInstallFailure::Reason::noAuthenticationAgent;
        report.failure.exitCode = 127;
        report.failure.manualCommand = "sudo /opt/zenk/share/zenk/helper/install-helper.sh /opt/zenk/bin/ZenkHelper ann";
        m_env->pendingInstall = {};
        std::exchange(m_env->pendingReport, {})(report);
        QTRY_VERIFY(item("helperErrorReason"));
        QCOMPARE(text("helperErrorLine"), QString("We couldn't install the helper. Please try again."));
        QCOMPARE(text("helperErrorReason"),
                 QString("No authentication agent is running in your session, so nothing could ask for your password: "
                         "start your desktop's polkit agent and grant access again. Or install the helper yourself in a "
                         "terminal:"));
        QCOMPARE(text("helperInstallCommand"), report.failure.manualCommand);
        shoot("04b-permissions-error-reason");

        QVERIFY(click("grantAccessButton"));
        QTRY_VERIFY(!item("helperErrorLine"));
        QVERIFY(!item("helperErrorReason"));
        QVERIFY(!item("helperInstallCommand"));
        m_env->helperCurrent = true;
        std::exchange(m_env->pendingInstall, {})(true);
        QTRY_COMPARE(text("permissionStatusTitle"), QString("Access Granted"));
        QVERIFY(item("primaryButton")->isEnabled());
        shoot("05-permissions-granted");
    }

    void setup()
    {
        QVERIFY(click("primaryButton"));
        QTRY_COMPARE(flow()->stepName(), QString("setup"));
        QCOMPARE(text("setupTitle"), QString("Setting up Zenk"));
        QTRY_COMPARE(text("downloadLabel"), QString("Downloading PHP 8.2…"));
        // The back button fades out; the setup step has no button of its own.
        QTRY_VERIFY(!item("backButton"));
        QVERIFY(!item("primaryButton"));
        shoot("06-setup-downloading-php");

        QTRY_COMPARE(m_env->pendingPhp.size(), 1);
        m_env->pendingPhp.takeFirst()(false);
        QTRY_COMPARE(text("setupFailure"),
                     QString("We couldn't download PHP. Please check your internet connection and try again."));
        shoot("07-setup-failed");

        // This time Node.js cannot be installed (no download host offline): the step says
        // so, with where to install it later, and waits for "Continue".
        m_env->nodeInstalls = false;
        QVERIFY(click("tryAgainButton"));
        QTRY_COMPARE(m_env->pendingPhp.size(), 1);
        QTRY_VERIFY(!item("setupFailure"));
        m_env->pendingPhp.takeFirst()(true);
        QTRY_COMPARE(text("setupNodeNotice"), QString("Node.js could not be installed. Zenk works without it; you can "
                                                      "install Node.js later in Settings \u2192 JavaScript."));
        QTRY_VERIFY(item("setupContinueButton"));
        QCOMPARE(flow()->stepName(), QString("setup"));
        shoot("07b-setup-without-node");
        QVERIFY(click("setupContinueButton"));
        QTRY_COMPARE(flow()->stepName(), QString("studio"));
        m_env->nodeInstalls = true;
    }

    void studio()
    {
        QCOMPARE(text("studioTitle"), QString("Zenk Studio"));
        QVERIFY(item("primaryButton")->isEnabled());
        shoot("08-studio");

        QVERIFY(click("studioSwitch"));
        QTRY_VERIFY(!flow()->keepStudio());
        QCOMPARE(countVisible(window()->contentItem(), "progressDot"), 5);
        QTRY_COMPARE(item("studioMock")->opacity(), 0.55);
        QCOMPARE(item("studioMock")->property("saturation").toDouble(), 0.0);
        shoot("09-studio-off");

        QVERIFY(click("studioSwitch"));
        QTRY_VERIFY(flow()->keepStudio());
        QCOMPARE(countVisible(window()->contentItem(), "progressDot"), 6);
        QCOMPARE(m_env->studioSets, QString());
    }

    void aiProvidersAndSuccess()
    {
        // The application's providers model, over an AI engine address where nothing
        // listens: the screen says the engine is unreachable and offers "Retry".
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        UserDefaults::setValue("devtools_port", port);
        QStringList tracked;
        installAiProvidersConnection();
        AiProvidersConnection::setTracker([&tracked](const QString& event) { tracked << event; });
        auto unwire = qScopeGuard([] {
            AiProvidersConnection::setFactory({});
            AiProvidersConnection::setTracker({});
            UserDefaults::remove("devtools_port");
        });

        QVERIFY(click("primaryButton"));
        QTRY_COMPARE(flow()->stepName(), QString("aiProviders"));
        QCOMPARE(m_env->studioSets, QString("1"));
        QCOMPARE(text("aiProvidersTitle"), QString("Connect AI Providers"));
        QVERIFY(!item("aiProvidersMissing"));
        QTRY_COMPARE_WITH_TIMEOUT(text("aiProvidersUnreachable"),
                                  QString("Couldn't reach Zenk's AI engine. You can connect providers any time from the Zenk settings."),
                                  40000);
        QVERIFY(item("aiProvidersRetry"));
        QVERIFY(!item("aiProvidersSkipHint"));
        // One message: the engine's error is not said a second time beside it.
        QVERIFY(!item("aiProvidersError"));
        // "Continue" is the footer's, as on the other steps, not a button of the step's own.
        QVERIFY(!item("aiProvidersContinue"));
        QVERIFY(item("primaryButton"));
        QCOMPARE(item("primaryButton")->property("title").toString(), QString("Continue"));
        shoot("10-ai-providers");

        // The sidecar answers that it has no engine: one message, with an install that
        // needs no administrator, and nothing else in red.
        auto* providersView = findVisible(window()->contentItem(), "aiProvidersView");
        QVERIFY(providersView);
        auto* providers = qobject_cast<AiProvidersModel*>(providersView->property("model").value<QObject*>());
        QVERIFY(providers);
        providers->handleMessage({{"type", "opencode.error"}, {"action", "opencode.providers.list"}, {"code", "engineMissing"},
                                  {"error", "The OpenCode engine is not installed. Install the npm package opencode-ai."}});
        QTRY_VERIFY(item("aiProvidersEngineMissingText"));
        QVERIFY(text("aiProvidersEngineMissingText").contains("without administrator rights"));
        QCOMPARE(text("aiProvidersInstallEngine"), QString("Install AI Engine"));
        QVERIFY(!item("aiProvidersUnreachable"));
        QVERIFY(!item("aiProvidersError"));
        QVERIFY(!item("aiProvidersInstallError"));
        QVERIFY(!item("aiProvidersSkipHint"));
        shoot("10b-ai-providers-no-engine");

        // Going on with nothing connected is a skip.
        QVERIFY(click("primaryButton"));
        QTRY_COMPARE(flow()->stepName(), QString("success"));
        QCOMPARE(tracked, QStringList{"onboarding_ai_skipped"});
        QCOMPARE(text("successTitle"), QString("Let's Go!"));
        QVERIFY2(text("successBody").contains("All PHP projects placed in ~/Zenk will be"), qPrintable(text("successBody")));
        QVERIFY(text("successBody").contains("<code>&lt;directory-name&gt;.test</code>"));
        QCOMPARE(m_env->completionStores, 1);
        shoot("11-success");

        QVERIFY(click("getStartedButton"));
        QCOMPARE(m_env->windowCalls, (QStringList{"show sites", "close onboarding-window"}));
    }

    void sitesFolder()
    {
        flow()->goToStep(OnboardingStep::sitesPath);
        QTRY_VERIFY(item("defaultFolderCard"));
        QCOMPARE(countVisible(window()->contentItem(), "progressDot"), 7);
        shoot("12-sites-folder");
        QVERIFY(click("customFolderCard"));
        QTRY_COMPARE(text("customFolderText"), QString("No folder selected"));
        m_env->chosenFolder = QDir::homePath() + "/Zenk";
        QVERIFY(click("sitesPathContinue"));
        QTRY_COMPARE(text("detectedSitesText"), QString("2 projects detected"));
        shoot("13-sites-folder-custom");
    }

    void theNoiseTileIsTheGeneratorsBytes()
    {
        const QImage& noise = MeshGradientBackground::noiseImage();
        QCOMPARE(noise.size(), QSize(128, 128));
        QCOMPARE(noise.format(), QImage::Format_Grayscale8);
        const QByteArray& bytes = OnboardingChrome::noiseBytes();
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 128; ++x) {
                if (noise.constScanLine(y)[x] != quint8(bytes.at(y * 128 + x)))
                    QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            }
        }
        QCOMPARE(&MeshGradientBackground::noiseImage(), &noise);
        // The background draws the mesh: red at the bottom, clear at the top.
        const QImage mesh = MeshGradientBackground::meshImage(0, QSize(200, 100));
        QVERIFY(qAlpha(mesh.pixel(100, 0)) < 10);
        QVERIFY(qAlpha(mesh.pixel(100, 99)) > 150);
    }

    void noQmlWarnings()
    {
        const QStringList messages = test::takeQmlWarnings();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join("\n")));
    }

    void cleanupTestCase()
    {
        m_host.reset();
    }
};

QTEST_MAIN(OnboardingWindowTest)
#include "tst_onboarding_window.moc"
