// End to end: a framework app parked as a local site, served by the real nginx and PHP-FPM
// (the helper running as root), logs an error through its logger while serving a page;
// the log viewer model — real site loader, real logs tool, real folder watcher — shows the
// new entry at the top with its stack frames.
#include "capture/logs/LogViewerViewModel.h"
#include "capture/logs/StackFrame.h"
#include "core/Paths.h"
#include "services/FpmRepair.h"
#include "services/ServicesManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ServiceStack.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

using namespace zenk;

class LogsE2eTest : public QObject {
    Q_OBJECT

public:
    LogsE2eTest() { test::useDataHomeWithBlank(); }

private:
    test::ServiceStack m_stack;
    quint16 m_httpPort = 0;
    QString m_app;
    std::unique_ptr<LogViewerViewModel> m_model;

    QByteArray fetch(const QString& path)
    {
        return test::fetch(QString("http://app.test:%1%2").arg(m_httpPort).arg(path)).text;
    }

private slots:
    void initTestCase()
    {
        const auto helper = m_stack.startHelper({"nginx", "php-fpm8.2", "curl"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));

        // The framework app, parked in a sites folder with a blank in its name.
        const QString sites = test::testRoot() + "/My Sites";
        m_app = sites + "/app";
        const QString source = test::sourceDir() + "/tests/logs/fixtures/framework-app";
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            test::mustWriteFile(m_app + path.mid(source.size()), test::fileContents(path));
        }
        const auto ready = m_stack.setUp({.sitesPath = sites});
        QVERIFY2(ready, ready ? "" : qPrintable(ready.error()));
        m_httpPort = m_stack.ports().http;

        ServicesManager::shared().startAll();
        const auto active = m_stack.waitUntilActive({"Nginx", "FPM-8.2"});
        QVERIFY2(active, active ? "" : qPrintable(active.error()));
        QVERIFY(test::waitFor([&] { return FpmRepair::isSocketAlive(FpmRepair::healthSocketPath()); }, 15000));
    }

    void aServedPageLogsAnErrorAndTheViewerShowsItAtTheTop()
    {
        // A first page writes the day's log file.
        QByteArray response;
        test::waitFor([&] {
            response = fetch("/?action=hello");
            return response.startsWith("HTTP/1.1 200");
        }, 20000);
        QVERIFY2(response.contains("hello"), response.constData());

        // The viewer finds the site and follows its log.
        m_model = std::make_unique<LogViewerViewModel>();
        m_model->loadSites();
        QVERIFY2(test::waitFor([&] { return !m_model->sites().isEmpty(); }, 20000), "no site with logs was found");
        QCOMPARE(m_model->sites().first()->site(), QString("app"));
        m_model->setSelectedSite(m_model->sites().first()->path());
        QVERIFY(test::waitFor([&] { return m_model->fetchedLogs().size() == 1; }, 20000));
        QCOMPARE(m_model->fetchedLogs().first().messageKey(), QString("Hello from the calculator"));
        QVERIFY(m_model->isWatching());
        QVERIFY(m_model->isFollowing());

        // The page that fails: the framework logs the exception while serving it.
        response = fetch("/?action=divide&by=0");
        QVERIFY2(response.startsWith("HTTP/1.1 500"), response.constData());

        // No reload asked for: the watcher notices and the new entry comes in at the top.
        QVERIFY2(test::waitFor([&] { return m_model->fetchedLogs().size() == 2; }, 15000),
                 "the new entry did not reach the viewer");
        const LogEntry& top = m_model->fetchedLogs().first();
        QCOMPARE(top.level, QString("ERROR"));
        QCOMPARE(top.messageKey(), QString("Division by zero"));
        QCOMPARE(m_model->total(), 2);

        const QString site = m_model->selectedSite();
        QCOMPARE(top.originDisplay(site).value_or("<none>"), QString("app/Http/Controllers/CalcController.php:21"));
        const QList<StackFrame> frames = top.stackFrames(site);
        QVERIFY2(frames.size() >= 6, qPrintable(top.stringContext));
        QCOMPARE(frames.at(0).location.value_or("<none>"), QString("app/Http/Controllers/CalcController.php:21"));
        QCOMPARE(frames.at(0).isCollapsible, false);
        QCOMPARE(frames.at(1).location.value_or("<none>"), QString("vendor/torvane/framework/src/Routing/Router.php:31"));
        QCOMPARE(frames.at(1).isCollapsible, true);
        QCOMPARE(frames.at(1).call, QString("App\\\\Http\\\\Controllers\\\\CalcController->divide()"));
        QCOMPARE(frames.at(4).location.value_or("<none>"), QString("public/index.php:5"));
        QCOMPARE(frames.last().call, QString("{main}"));
        const QList<StackFrameGroup> groups = StackFrameGroup::groups(frames);
        QCOMPARE(groups.at(1).kind, StackFrameGroup::Kind::Collapsed);
        QCOMPARE(groups.at(1).frames.size(), 3);
    }

    // A page writes with error_log(): PHP puts it in Zenk's own error log, which the
    // viewer lists after the site's own files; the message is read from it.
    void errorLogOutputIsListedWithTheSitesLogs()
    {
        QVERIFY(m_model);
        const QByteArray response = fetch("/?action=note");
        QVERIFY2(response.contains("noted"), response.constData());
        const QString errorLog = Paths::logPath() + "php-error.log";
        QVERIFY2(test::waitFor([&] { return test::fileContents(errorLog).contains("Stock sync failed for sku 42"); }, 10000),
                 "PHP did not write to Zenk's error log");
        m_model->refresh();
        QVERIFY(test::waitFor([&] { return m_model->logFiles().size() == 2; }, 15000));
        QCOMPARE(m_model->logFiles().last().path, errorLog);
        QVERIFY2(m_model->logFiles().first().path.startsWith(m_app + "/storage/logs/"), qPrintable(m_model->logFiles().first().path));
        m_model->setSelectedLogFile(m_model->logFiles().last());
        QVERIFY(test::waitFor([&] {
            return !m_model->fetchedLogs().isEmpty() && m_model->fetchedLogs().first().message == "Stock sync failed for sku 42";
        }, 15000));
    }

    void cleanupTestCase()
    {
        m_model.reset();
        m_stack.stop();
    }
};

QTEST_GUILESS_MAIN(LogsE2eTest)
#include "tst_logs_e2e.moc"
