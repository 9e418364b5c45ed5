// "Grant Access" over the start-up's helper installation: the configuration written
// first, then the helper checked and, when missing or outdated, installed with the
// matching prompt off the main thread; a dismissed password prompt is a failure the step
// shows (the user grants access again from there), never a loop of prompts.
#include "OnboardingEnvironment.h"
#include "core/Paths.h"
#include "shell/startup/Zenk.h"
#include "tests/startup/StdoutCapture.h"

#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace zenk;

namespace {

class FakeInstallation : public HelperInstallation {
public:
    Status current;
    Result result = Result::Installed;
    QStringList prompts;
    int invalidations = 0;

    Status status() override { return current; }
    void invalidate() override { ++invalidations; }
    Result install(const QString& prompt) override
    {
        prompts.append(prompt);
        if (result == Result::Installed)
            current = {true, true};
        return result;
    }
};

const QString kInstall = "Zenk requires a background helper to manage nginx and dnsmasq in a secure way. Please enter "
                         "your password to install it.";
const QString kUpdate = "Zenk needs to update the background helper. Please enter your password to install it.";

} // namespace

Q_DECLARE_METATYPE(HelperInstallation::Result)

class OnboardingHelperTest : public QObject {
    Q_OBJECT

private slots:
    void ensureHelperInstalled_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<HelperInstallation::Result>("result");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QString>("line");

        QTest::newRow("current") << true << true << HelperInstallation::Result::Failed << true << QStringList{} << "";
        QTest::newRow("missing, installed") << false << false << HelperInstallation::Result::Installed << true
                                            << QStringList{kInstall} << "Helper tool is not installed or outdated. Installing.";
        QTest::newRow("outdated, updated") << true << false << HelperInstallation::Result::Installed << true
                                           << QStringList{kUpdate} << "Helper tool is not installed or outdated. Installing.";
        QTest::newRow("prompt dismissed") << false << false << HelperInstallation::Result::Cancelled << false
                                          << QStringList{kInstall} << "Authorization was canceled.";
        QTest::newRow("install failed") << true << false << HelperInstallation::Result::Failed << false
                                        << QStringList{kUpdate} << "Helper tool is not installed or outdated. Installing.";
    }

    void ensureHelperInstalled()
    {
        QFETCH(bool, installed);
        QFETCH(bool, upToDate);
        QFETCH(HelperInstallation::Result, result);
        auto fake = std::make_shared<FakeInstallation>();
        fake->current = {installed, upToDate};
        fake->result = result;
        Zenk::setHelperInstallation(fake);

        StdoutCapture capture;
        const bool ready = SystemOnboardingEnvironment::ensureHelperInstalled();
        const QByteArray said = capture.text();
        QTEST(ready, "ready");
        QTEST(fake->prompts, "prompts");
        QFETCH(QString, line);
        QVERIFY2(said.contains(line.toUtf8()), said.constData());
        // Whatever happened, the next status question probes again.
        QCOMPARE(fake->invalidations, fake->prompts.size());
    }

    void grantAccessWritesTheConfigurationThenInstallsOffTheMainThread()
    {
        auto fake = std::make_shared<FakeInstallation>();
        Zenk::setHelperInstallation(fake);
        SystemOnboardingEnvironment environment({});
        std::atomic<int> reports = 0;
        std::atomic<bool> result = false;
        std::atomic<bool> onMain = true;
        environment.initialize([&](bool ready) {
            result = ready;
            onMain = QThread::currentThread() == thread();
            ++reports;
        });
        // The configuration is in place when the call returns.
        QVERIFY(QFileInfo(Paths::nginxConfigPath() + "nginx.conf").isFile());
        QVERIFY(QFileInfo(Paths::kestroConfigPath() + "config.json").isFile());
        QTRY_COMPARE(reports.load(), 1);
        QVERIFY(result);
        QVERIFY(!onMain);
        QCOMPARE(fake->prompts, QStringList{kInstall});
        QTest::qWait(50);
        QCOMPARE(reports.load(), 1);

        // The flow's status questions: cached, or probed afresh.
        QVERIFY(environment.helperUpToDate(false));
        const int before = fake->invalidations;
        QVERIFY(environment.helperUpToDate(true));
        QCOMPARE(fake->invalidations, before + 1);
    }
};

QTEST_GUILESS_MAIN(OnboardingHelperTest)
#include "tst_onboarding_helper.moc"
