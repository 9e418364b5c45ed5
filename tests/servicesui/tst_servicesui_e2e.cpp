// A Redis service made the way the create sheet makes it, against the loopback service
// catalogue (tools/standin-server) whose archive wraps this machine's redis-server: it is
// downloaded, unpacked and started, its log is read, it is cloned onto the next free port
// and both are deleted. No server process is left.

#include "../runtimes/StandinServer.h"

#include "services/ServicesManager.h"
#include "services/optional/ExtraService.h"
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceViewModel.h"
#include "servicesui/ServiceLogModel.h"
#include "servicesui/ServiceSheetModel.h"
#include "servicesui/ServicesPageModel.h"
#include "tests/support/ManualDebouncer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zenk;
using namespace zenk::servicesui;

namespace {

// A process that still runs (an ended child not yet collected is not running).
bool processAlive(qint64 pid)
{
    if (pid <= 1 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            return !line.contains("zombie");
    }
    return true;
}

qint64 pidOf(const Service* service)
{
    QFile file(service->pidFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

ExtraService* running(const StoredService& record)
{
    ExtraService* service = ServiceViewModel::registeredService(record);
    return service && service->status() == Status::active ? service : nullptr;
}

} // namespace

class ServicesUiEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void redisThroughTheSheet()
    {
        QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/bin/redis-server")), "this test needs Debian's redis-server");
        StandinServer catalogue;
        QVERIFY2(catalogue.start(), qPrintable(catalogue.error()));
        qputenv("ZENK_SERVICES_URL", catalogue.baseUrl().toUtf8());
        QList<qint64> pids;
        auto cleanup = qScopeGuard([&] {
            ServicesManager::shared().stopAll();
            for (qint64 pid : pids) {
                if (processAlive(pid))
                    ::kill(pid_t(pid), SIGKILL);
            }
        });

        // The host's catalogue only: this machine's servers are looked for in an empty root.
        QTemporaryDir noSystem;
        ServiceViewModel services;
        services.setSystemRoot(noSystem.path());
        services.setAlertSink([](const QString& m, const QString& i) { qWarning() << "alert:" << m << i; });
        test::ManualTimers timers;
        ServicesPageModel page(services, {}, timers.factory());
        ServiceSheetModel* sheet = page.sheet();

        sheet->shown();
        QVERIFY(test::waitFor([&] { return !services.isFetchingAvailableServices(); }, 20000));
        QVERIFY2(catalogue.requests().contains(QStringLiteral("/api/services/") + machineArchitecture()),
                 qPrintable(catalogue.requests().join(u' ')));
        sheet->selectCategory(1);
        QCOMPARE(sheet->selectedType(), QStringLiteral("redis"));
        QCOMPARE(sheet->name(), QStringLiteral("Redis"));
        const QString port = QString::number(test::freePort());
        sheet->setPort(port);
        QVERIFY(sheet->addEnabled());
        sheet->add();
        QVERIFY2(test::waitFor([&] { return services.initialized() || !sheet->installError().isEmpty(); }, 60000),
                 qPrintable(sheet->phase()));
        QCOMPARE(sheet->installError(), QString());
        QCOMPARE(sheet->phase(), QStringLiteral("done"));
        QCOMPARE(sheet->successTitle(), QStringLiteral("Redis is installed"));
        QCOMPARE(sheet->successDetail(), QStringLiteral("Your Redis server has been initialized on port %1.").arg(port));
        QCOMPARE(services.storedServices().size(), 1);
        const StoredService redis = services.storedServices().first();
        QCOMPARE(redis.port, port);

        // Running, and its output readable as the log window reads it.
        QVERIFY2(test::waitFor([&] { return running(redis) != nullptr; }, 30000), "the service did not become active");
        ExtraService* first = running(redis);
        pids << pidOf(first);
        QVERIFY(processAlive(pids.last()));
        QVERIFY(test::waitFor([&] { return !isPortAvailable(quint16(port.toInt())); }, 20000));
        ServiceLogModel log(QStringLiteral("Redis logs"), QStringLiteral("Redis"),
                            std::make_unique<TimerDebouncer>(ServiceLogModel::filterDelayMs));
        log.followService(first);
        QVERIFY2(test::waitFor([&] { return log.text().contains(QStringLiteral("Ready to accept connections")); }, 20000),
                 qPrintable(log.text()));
        page.shown();
        QCOMPARE(page.selectedId(), redis.uuidText());
        QVERIFY(page.logTail().contains(QStringLiteral("Ready to accept connections")));

        // The clone takes the next free port above the source's and starts. The data is
        // copied on a worker: the page returns at once, the clone is listed afterwards.
        page.clone(redis.uuidText());
        QCOMPARE(services.storedServices().size(), 1);
        QVERIFY(test::waitFor([&] { return services.storedServices().size() == 2; }, 30000));
        const StoredService clone = services.storedServices().last();
        // Selected on the main thread once the copy has finished.
        QVERIFY(test::waitFor([&] { return page.selectedId() == clone.uuidText(); }));
        QCOMPARE(clone.name, QStringLiteral("Redis (clone)"));
        QVERIFY(clone.port.toInt() > port.toInt());
        for (int between = port.toInt() + 1; between < clone.port.toInt(); ++between)
            QVERIFY2(!isPortAvailable(quint16(between)), "the first free port is taken");
        QVERIFY2(test::waitFor([&] { return running(clone) != nullptr; }, 30000), "the clone did not become active");
        pids << pidOf(running(clone));
        QVERIFY(processAlive(pids.last()));

        // Delete asks first, then both go with their processes and, once those have ended
        // (Redis does not stop while it cannot write its snapshot), their folders.
        const QStringList folders{*redis.configDirectory(), *clone.configDirectory()};
        QSignalSpy asked(&page, &ServicesPageModel::deleteQuestionChanged);
        for (const StoredService& s : {clone, redis}) {
            page.remove(s.uuidText());
            QVERIFY(page.deleteQuestionShown());
            page.dismissDeleteQuestion();
            page.confirmDelete(page.deleteServiceId());
        }
        QCOMPARE(asked.size(), 4); // each question shown, then closed
        QVERIFY(services.storedServices().isEmpty());
        QVERIFY(page.isEmpty());
        QVERIFY(!ServiceViewModel::registeredService(redis) && !ServiceViewModel::registeredService(clone));
        for (qint64 pid : pids)
            QVERIFY2(test::waitFor([&] { return !processAlive(pid); }, 15000), qPrintable(QString::number(pid)));
        for (const QString& folder : folders)
            QVERIFY2(test::waitFor([&] { return !QFileInfo::exists(folder); }, 15000), qPrintable(folder));
    }
};

QTEST_GUILESS_MAIN(ServicesUiEndToEndTest)
#include "tst_servicesui_e2e.moc"
