#include "scripting/AppScriptHost.h"
#include "core/Paths.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace zenk;
using namespace zenk::scripting;

// The application's host where it guards the user's files: a deletion asked for over
// the bus removes only folders inside the user's services folder, never through a link.
// A clone is made on a worker, as the clone command calls it.
class ScriptingAppHostTest : public QObject {
    Q_OBJECT

    static StoredService record(const std::optional<QString>& dataPath)
    {
        StoredService s;
        s.id = QUuid::createUuid();
        s.type = ExtraServiceIdentifier{QStringLiteral("redis")};
        s.name = QStringLiteral("Cache ") + s.id.toString(QUuid::WithoutBraces).left(4);
        s.port = QStringLiteral("6390");
        s.version = QStringLiteral("7.2");
        s.dataPath = dataPath;
        return s;
    }

    static bool stored(const StoredService& s)
    {
        for (const StoredService& r : ServiceViewModel::shared().storedServices())
            if (r.id == s.id)
                return true;
        return false;
    }

    static void plant(const QString& folder)
    {
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/keep"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("ZENK_TEST_ROOT"), "run through tests/run-test.sh (temporary home)");
        QVERIFY(Paths::userServicesPath().has_value());
    }

    void deletion_data()
    {
        QTest::addColumn<QString>("where");  // inside, outside, link
        QTest::addColumn<bool>("deleted");
        QTest::newRow("inside the services folder") << "inside" << true;
        QTest::newRow("outside") << "outside" << false;
        QTest::newRow("a link to outside") << "link" << false;
        QTest::newRow("a link inside") << "innerlink" << false;
    }

    void deletion()
    {
        QFETCH(QString, where);
        QFETCH(bool, deleted);
        QTemporaryDir elsewhere;
        const QString root = *Paths::userServicesPath();
        const QString inside = root + QStringLiteral("/data-") + QString::number(QRandomGenerator::global()->generate());
        QString dataPath;
        QString guarded;  // a folder that must survive
        if (where == QLatin1String("inside")) {
            plant(inside);
            dataPath = inside;
        } else if (where == QLatin1String("outside")) {
            plant(elsewhere.path() + QStringLiteral("/data"));
            dataPath = guarded = elsewhere.path() + QStringLiteral("/data");
        } else if (where == QLatin1String("link")) {
            plant(elsewhere.path() + QStringLiteral("/data"));
            guarded = elsewhere.path() + QStringLiteral("/data");
            QVERIFY(QFile::link(guarded, inside));
            dataPath = inside;
        } else {
            plant(inside + QStringLiteral("-target"));
            guarded = inside + QStringLiteral("-target");
            QVERIFY(QFile::link(guarded, inside));
            dataPath = inside;
        }
        const StoredService s = record(dataPath);
        QList<StoredService> list = ServiceViewModel::shared().storedServices();
        list.append(s);
        ServiceViewModel::shared().setStoredServices(list);

        AppScriptHost host;
        const auto outcome = host.deleteService(s.uuidText());
        QCOMPARE(outcome.has_value(), deleted);
        QCOMPARE(stored(s), !deleted);
        if (deleted) {
            QTRY_VERIFY(!QFileInfo::exists(inside));
        } else {
            QVERIFY(outcome.error().contains(QStringLiteral("nothing was deleted")));
            QVERIFY(QFileInfo::exists(guarded + QStringLiteral("/keep")));
        }
    }

    // The clone command copies on a worker (the data folder may be large); the host reads
    // the stored list on the main thread meanwhile, which keeps turning.
    void aCloneIsMadeOnAWorker()
    {
        const QString root = *Paths::userServicesPath();
        const QString data = root + QStringLiteral("/data-") + QString::number(QRandomGenerator::global()->generate());
        plant(data);
        const StoredService s = record(data);
        QList<StoredService> list = ServiceViewModel::shared().storedServices();
        list.append(s);
        ServiceViewModel::shared().setStoredServices(list);

        AppScriptHost host;
        std::optional<std::expected<ScriptStoredService, QString>> clone;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            clone = host.cloneService(s.uuidText(), QStringLiteral("Cache copy"), QStringLiteral("6391"), false);
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        worker.join();
        QVERIFY2(clone->has_value(), qPrintable(clone->error()));
        QCOMPARE((*clone)->name, QStringLiteral("Cache copy"));
        QCOMPARE((*clone)->port, QStringLiteral("6391"));
        std::optional<StoredService> made;
        for (const StoredService& r : ServiceViewModel::shared().storedServices())
            if (r.uuidText() == (*clone)->id)
                made = r;
        QVERIFY(made.has_value());
        const auto copied = made->dataDirectory();
        QVERIFY(copied.has_value());
        QVERIFY2(QFileInfo::exists(*copied + QStringLiteral("/keep")), qPrintable(*copied));

        finished = false;
        std::optional<std::expected<ScriptStoredService, QString>> gone;
        std::thread second([&] {
            gone = host.cloneService(QStringLiteral("not-a-service"), QStringLiteral("X"), QStringLiteral("6392"), false);
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
        second.join();
        QCOMPARE(gone->error(), QStringLiteral("The service is gone."));
    }
};

QTEST_GUILESS_MAIN(ScriptingAppHostTest)
#include "tst_scripting_app_host.moc"
