// A first run from a fresh home folder, as the test user with the real helper as root:
// the application's first launch opens onboarding and starts nothing; the flow over the
// running system (start-up files, helper, system PHP, nginx, PHP-FPM, dnsmasq, the API
// server) is driven through every step to success; a site in the sites folder then
// answers over http with the system's PHP 8.2; and the application's next launch goes
// straight to the normal run.
#include "OnboardingEnvironment.h"
#include "OnboardingFlowModel.h"
#include "OnboardingSetupManager.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "services/ServicesManager.h"
#include "desktop/AppState.h"
#include "shell/SystemEnvironment.h"
#include "startup/Zenk.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace zenk;

class OnboardingE2eTest : public QObject {
    Q_OBJECT

private:
    test::HelperProcess m_helper;
    quint16 m_httpPort = 0;
    quint16 m_apiPort = 0;
    QStringList m_windowCalls;

    QString zenk() const { return test::buildBinDir() + "/Zenk"; }

    // curl, with this thread's event loop running meanwhile: the services and the API
    // server of the flow live in this process and answer through it.
    QByteArray get(const QString& url, const QStringList& extra = {}, int* exitCode = nullptr)
    {
        QProcess curl;
        curl.setProcessChannelMode(QProcess::MergedChannels);
        curl.start("curl", QStringList{"-s", "-S", "-i", "--max-time", "10"} + extra + QStringList{url});
        const bool ended = curl.waitForStarted(10000)
                           && QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, 30000);
        if (exitCode)
            *exitCode = ended && curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
        return curl.readAll();
    }

    QByteArray site()
    {
        return get(QString("http://demo.test:%1/").arg(m_httpPort), {"--resolve", QString("demo.test:%1:127.0.0.1").arg(m_httpPort)});
    }

    QByteArray apiStatus(int* exitCode)
    {
        const auto secret = apisecret::read(Paths::baseDir());
        const QString header = QString("%1: %2").arg(apisecret::headerName,
                                                     secret ? QString::fromLatin1(*secret) : QString("none"));
        return get(QString("http://127.0.0.1:%1/cli/status").arg(m_apiPort), {"-H", header}, exitCode);
    }

    static QVariant storedValue(const QString& key)
    {
        return UserDefaults::settings()->value(key);
    }

private slots:
    void initTestCase()
    {
        for (const char* program : {"nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl"}) {
            const QString path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
            QVERIFY2(!path.isEmpty(), qPrintable(QString("%1 is not installed (scripts/setup)").arg(program)));
        }
        QVERIFY2(test::canRunAsRoot(), "the helper must run as root: run as root or with password-less sudo");
        QVERIFY2(QFile::exists(zenk()), qPrintable(zenk()));
        QString error;
        QVERIFY2(m_helper.start(&error), qPrintable(error));
        m_helper.exportSocketPath();

        // Test ports; no network for Node: its mirror is a loopback port nobody answers.
        m_httpPort = test::freePort();
        UserDefaults::setValue("zenk_http_port", m_httpPort);
        UserDefaults::setValue("zenk_https_port", test::freePort());
        UserDefaults::setValue("zenk_dns_port", test::freePort());
        m_apiPort = test::freePort();
        ZenkConfig::update([this](ZenkConfig& c) {
            c.apiPort = m_apiPort;
            c.smtpPort = test::freePort();
        });
        qputenv("ZENK_NODE_MIRROR", QString("http://127.0.0.1:%1/dist").arg(test::freePort()).toUtf8());
        UserDefaults::settings()->sync();
        QVERIFY(!UserDefaults::contains("onboarding_completed"));

        // A project the user already keeps in the default sites folder.
        test::mustWriteFile(QDir::homePath() + "/Zenk/demo/index.php", "<?php echo 'Hello from demo on PHP ', PHP_VERSION;");
    }

    void theFirstLaunchOpensOnboardingAndStartsNothing()
    {
        // A fresh machine: no helper answers yet (the running one is for the flow below).
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("ZENK_HELPER_SOCKET");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(zenk(), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        const bool waiting = test::waitFor([] { return storedValue("onboarding_completed").isValid(); }, 30000);
        QTest::qWait(1000);
        int code = -1;
        const QByteArray status = apiStatus(&code);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        const QByteArray said = app.readAll();
        QVERIFY2(waiting, said.constData());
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
        QVERIFY2(QTest::qWaitFor([&] { return flow.stepName() == "studio"; }, 240000),
                 qPrintable(phases.join(",") + " " + (setup ? setup->failureMessage() : QString())));
        QCOMPARE(phases, (QStringList{"downloadingPHP", "downloadingNode", "startingServices", "done"}));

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
        QProcess app;
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(zenk(), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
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
        ::kill(pid_t(app.processId()), SIGTERM);
        const bool ended = app.waitForFinished(30000);
        const QByteArray said = app.readAll();
        QVERIFY2(answered, qPrintable(QString::fromUtf8(status + "\n" + said)));
        QVERIFY2(served, qPrintable(QString::fromUtf8(page + "\n" + said)));
        QVERIFY(page.contains("Hello from demo on PHP 8.2."));
        QVERIFY2(said.contains("Starting initialize method"), said.constData());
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
