// A first run from a fresh home folder, as the test user with the real helper as root:
// the application's first launch opens onboarding and starts nothing; the flow over the
// running system (start-up files, helper, system PHP, nginx, PHP-FPM, dnsmasq, the API
// server) is driven through every step to success; a site in the sites folder then
// answers over http with the system's PHP 8.2; and the application's next launch goes
// straight to the normal run.
#include "OnboardingEnvironment.h"
#include "OnboardingFlowModel.h"
#include "OnboardingSetupManager.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "services/ServicesManager.h"
#include "services/ZenkDevtools.h"
#include "desktop/AppState.h"
#include "shell/SystemEnvironment.h"
#include "platform/MainThread.h"
#include "startup/Zenk.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QTest>

using namespace zenk;

class OnboardingE2eTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    test::RunPorts m_ports;
    QStringList m_windowCalls;

    // curl runs with this thread's event loop turning: the services and the API server of
    // the flow live in this process and answer through it.
    QByteArray site() { return test::fetchWhileServing(QString("http://demo.test:%1/").arg(m_ports.http)).text; }

    QByteArray apiStatus(int* exitCode)
    {
        const test::ProgramOutput out =
            test::fetchWhileServing(QString("http://127.0.0.1:%1/cli/status").arg(m_ports.api), {"-H", test::cliSecretHeaderLine()});
        *exitCode = out.exitCode;
        return out.text;
    }

    static QVariant storedValue(const QString& key)
    {
        return UserDefaults::settings()->value(key);
    }

private slots:
    void initTestCase()
    {
        const auto helper = test::startHelperAsRoot(
            m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        // Test ports; no network for Node: its mirror is a loopback port nobody answers.
        m_ports = test::useFreePorts();
        qputenv("ZENK_NODE_MIRROR", QString("http://127.0.0.1:%1/dist").arg(test::freePort()).toUtf8());
        UserDefaults::settings()->sync();
        QVERIFY(!UserDefaults::contains("onboarding_completed"));

        // A project the user already keeps in the default sites folder.
        test::mustWriteFile(QDir::homePath() + "/Zenk/demo/index.php", "<?php echo 'Hello from demo on PHP ', PHP_VERSION;");
    }

    void theFirstLaunchOpensOnboardingAndStartsNothing()
    {
        // A fresh machine: no helper answers yet (the running one is for the flow below,
        // and one installed on this machine is never this test's).
        test::AppProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ZENK_HELPER_SOCKET", test::testRoot() + "/no-helper.sock");
        QVERIFY2(app.start({}, environment), qPrintable(app.errorString()));
        const bool waiting = test::waitFor([] { return storedValue("onboarding_completed").isValid(); }, 30000);
        QTest::qWait(1000);
        int code = -1;
        const QByteArray status = apiStatus(&code);
        QVERIFY(app.quit(30000));
        const QByteArray said = app.output();
        QVERIFY2(waiting, said.constData());
        // A test build says so when the GUI thread waited for a process or the helper.
        QVERIFY2(!said.contains(kGuiThreadWaitPrefix), said.constData());
        QVERIFY2(storedValue("onboarding_completed").toString() == "false",
                 "the first launch counted as completed: this machine has the helper installed system-wide");
        // Onboarding does the start-up itself: nothing was initialised, the API is silent.
        QVERIFY2(!said.contains("Starting initialize method"), said.constData());
        QVERIFY2(code != 0, status.constData());
        QVERIFY(test::waitFor([] { return test::processesOfBase(Paths::baseDir()).isEmpty(); }, 15000));
    }

    void theFlowRunsToSuccessAndTheSitesAreServed()
    {
        // The system's installation: the helper started above answers on the socket the
        // client uses, without systemd, and so counts as installed.
        Zenk::setHelperInstallation(std::make_shared<SystemHelperInstallation>());
        auto env = std::make_shared<SystemOnboardingEnvironment>(SystemOnboardingEnvironment::Hooks{
            [](bool on) { AppState::shared().setStudioEnabled(on); },
            [] { return QString("onboarding"); },
            [this] { m_windowCalls.append("show sites"); },
            [this](const QString& window) { m_windowCalls.append("close " + window); },
            [] { return std::optional<QString>(); }});
        OnboardingFlowModel flow(env);

        flow.checkHelperOnAppear();
        flow.footerAction();
        QCOMPARE(flow.stepName(), QString("permissions"));
        // The hand-run helper is current, so "Grant Access" writes the configuration and
        // finds it installed without asking for a password.
        flow.installHelper();
        QVERIFY(QTest::qWaitFor([&] { return !flow.isInstallingHelper(); }, 30000));
        QVERIFY2(flow.helperInstalled(), "the running helper was not found current");
        QVERIFY(QFileInfo(Paths::nginxConfigPath() + "nginx.conf").isFile());

        flow.footerAction();
        QCOMPARE(flow.stepName(), QString("setup"));
        QCOMPARE(UserDefaults::stringValue("zenk_sites_path"), std::optional<QString>(QDir::homePath() + "/Zenk"));
        QPointer<OnboardingSetupManager> setup = flow.setupManager();
        QVERIFY(setup);
        QStringList phases;
        connect(setup, &OnboardingSetupManager::phaseChanged, this, [&] { phases.append(setup->phaseName()); });
        QVERIFY2(QTest::qWaitFor([&] { return flow.stepName() == "studio" || (setup && setup->waitsForContinue()); }, 240000),
                 qPrintable(phases.join(",") + " " + (setup ? setup->failureMessage() : QString())));
        // Without a reachable Node.js download host (no network here) the step says so and
        // waits for "Continue"; with one it moves on by itself.
        if (flow.stepName() == "setup") {
            QCOMPARE(setup->nodeNotice(), OnboardingSetupManager::nodeFailureMessage);
            setup->continueAfterNotice();
        }
        QCOMPARE(flow.stepName(), QString("studio"));
        QCOMPARE(phases, (QStringList{"downloadingPHP", "downloadingNode", "startingServices", "done"}));
        // Studio is on: its sidecar was installed before the services started, on this
        // first run too, and answers on its port.
        ZenkDevtools* sidecar = nullptr;
        for (Service* service : ServicesManager::shared().services())
            if (auto* found = qobject_cast<ZenkDevtools*>(service))
                sidecar = found;
        QVERIFY(sidecar);
        QVERIFY2(!sidecar->logs().contains("is not installed"), qPrintable(sidecar->logs()));
        QVERIFY2(ZenkDevtools::waitUntilHealthy(20000), qPrintable(sidecar->logs()));

        flow.setKeepStudio(false);
        flow.footerAction();
        QCOMPARE(flow.stepName(), QString("success"));
        QCOMPARE(storedValue("onboarding_completed").toString(), QString("true"));
        flow.getStarted();
        QCOMPARE(m_windowCalls, (QStringList{"show sites", "close onboarding"}));

        // The system's PHP 8.2 serves the parked sites folder.
        QVERIFY(QFileInfo(Paths::binPath() + "php82").isSymLink());
        QCOMPARE(UserDefaults::stringValue("activeVersion"), std::optional<QString>("8.2"));
        QByteArray page;
        const bool served = test::waitFor([&] {
            page = site();
            return page.startsWith("HTTP/1.1 200");
        }, 60000);
        QVERIFY2(served, page.constData());
        QVERIFY2(page.contains("Hello from demo on PHP 8.2."), page.constData());
        int code = -1;
        QByteArray status;
        QVERIFY2(test::waitFor([&] {
            status = apiStatus(&code);
            return status.startsWith("HTTP/1.1 200");
        }, 30000), status.constData());
    }

    void theFlowsServicesEndBeforeTheNextLaunch()
    {
        ServicesManager::shared().stopAll();
        InternalAPIServer::shared().stop();
        QSet<qint64> left;
        test::waitFor([&] {
            QCoreApplication::processEvents();
            left = test::processesOfBase(Paths::baseDir());
            return left.isEmpty();
        }, 30000);
        QVERIFY2(left.isEmpty(), qPrintable(test::describeProcesses(left)));
    }

    void theNextLaunchGoesStraightToTheNormalRun()
    {
        test::AppProcess app;
        QVERIFY2(app.start(), qPrintable(app.errorString()));
        int code = -1;
        QByteArray status;
        const bool answered = test::waitFor([&] {
            status = apiStatus(&code);
            return code == 0 && status.startsWith("HTTP/1.1 200");
        }, 60000);
        QByteArray page;
        const bool served = answered && test::waitFor([&] {
            page = site();
            return page.startsWith("HTTP/1.1 200");
        }, 60000);
        const bool ended = app.quit(30000);
        const QByteArray said = app.output();
        QVERIFY2(answered, qPrintable(QString::fromUtf8(status + "\n" + said)));
        QVERIFY2(served, qPrintable(QString::fromUtf8(page + "\n" + said)));
        QVERIFY(page.contains("Hello from demo on PHP 8.2."));
        QVERIFY2(said.contains("Starting initialize method"), said.constData());
        QVERIFY2(!said.contains(kGuiThreadWaitPrefix), said.constData());
        // Onboarding would have stored false again.
        QCOMPARE(storedValue("onboarding_completed").toString(), QString("true"));
        QVERIFY(ended);
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesOfBase(Paths::baseDir());
            return left.isEmpty();
        }, 15000);
        QVERIFY2(left.isEmpty(), qPrintable(test::describeProcesses(left)));
    }

    void cleanupTestCase()
    {
        m_helper.stop();
    }
};

QTEST_GUILESS_MAIN(OnboardingE2eTest)
#include "tst_onboarding_e2e.moc"
