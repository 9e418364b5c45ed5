// The distribution's MariaDB, PostgreSQL and Redis servers run as optional services of
// the test user on free loopback ports, with their data in the user's services folder.
#include "services/ServicesManager.h"
#include "services/optional/Adminer.h"
#include "services/optional/AvailableService.h"
#include "services/optional/DatabaseWebUi.h"
#include "services/optional/ExtraService.h"
#include "services/optional/PortProbes.h"
#include "services/optional/StoredService.h"

#include "core/Paths.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceMutation.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace zenk;

namespace {

struct Instance {
    StoredService record;
    ExtraService* service = nullptr;  // owned by the registry
    QString folder() const { return QDir::cleanPath(*record.configDirectory()); }
};

QString clientOutput(const QString& program, const QStringList& args)
{
    const test::ProgramOutput out = test::runProgram(program, args, {}, 30000);
    return out.exitCode == 0 ? QString::fromUtf8(out.text).trimmed() : QStringLiteral("<failed %1> ").arg(out.exitCode) + QString::fromUtf8(out.text);
}

} // namespace

class OptionalServicesE2E : public QObject {
    Q_OBJECT

    ServicesManager m_manager;  // the registry these services are started and stopped with
    QMap<QString, Instance> m_instances;
    QMap<QString, QString> m_sites;  // type → site folder

    QString mariadb(const QString& sql)
    {
        return clientOutput(QStringLiteral("mariadb"), {QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                                         QStringLiteral("-P"), m_instances[QStringLiteral("mariadb")].record.port,
                                                         QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("--batch"),
                                                         QStringLiteral("--skip-column-names"), QStringLiteral("-e"), sql});
    }
    QString psql(const QString& sql)
    {
        return clientOutput(QStringLiteral("psql"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                      m_instances[QStringLiteral("postgresql")].record.port, QStringLiteral("-U"),
                                                      QStringLiteral("root"), QStringLiteral("-d"), QStringLiteral("torvane"),
                                                      QStringLiteral("-At"), QStringLiteral("-w"), QStringLiteral("-c"), sql});
    }
    QString redis(const QStringList& command)
    {
        return clientOutput(QStringLiteral("redis-cli"),
                            QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                        m_instances[QStringLiteral("redis")].record.port} + command);
    }
    bool answers(const QString& type)
    {
        if (type == QLatin1String("mariadb")) return mariadb(QStringLiteral("select 1")) == QLatin1String("1");
        if (type == QLatin1String("postgresql")) return psql(QStringLiteral("select 1")) == QLatin1String("1");
        return redis({QStringLiteral("ping")}) == QLatin1String("PONG");
    }
    bool allActiveAndAnswering(int timeoutMs)
    {
        return test::waitFor([&] {
            for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it) {
                if (it->service->status() != Status::active || !answers(it.key()))
                    return false;
            }
            return true;
        }, timeoutMs);
    }
    QString describe() const
    {
        QString text;
        for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it)
            text += it.key() + QStringLiteral(": ") + statusRawValue(it->service->status()) + QStringLiteral("\n") + it->service->logs().right(1500) + u'\n';
        return text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "the database servers refuse to run as root: run this test as an ordinary user");
        // The helper's group kill, for this user's own groups (no helper runs here).
        Shell::setProcessRouteSender([](const QString& line, std::function<void(const Shell::ProcessRouteReply&)> reply) {
            static const QRegularExpression groupKill(QStringLiteral("^exec /bin/kill -9 -([0-9]+)$"));
            const auto m = groupKill.match(line);
            if (m.hasMatch())
                ::kill(-pid_t(m.captured(1).toLongLong()), SIGKILL);
            reply(QString());
        });
        const SystemServiceCatalogue machine = SystemServiceCatalogue::detect();
        QString missing;
        for (const auto& m : machine.missing)
            missing += m.type + QStringLiteral(": ") + m.reason + u'\n';
        for (const QString& type : {QStringLiteral("mariadb"), QStringLiteral("postgresql"), QStringLiteral("redis")}) {
            AvailableServicePtr entry;
            for (const AvailableServicePtr& e : machine.entries) {
                if (e->type == type)
                    entry = e;
            }
            QVERIFY2(entry, qPrintable(type + QStringLiteral(" is not offered by this machine:\n") + missing));
            QVERIFY2(entry->installFromSystem(), qPrintable(type));
            StoredService record;
            record.id = QUuid::createUuid();
            record.type = {type};
            record.name = entry->label + QStringLiteral(" test");
            record.port = QString::number(test::freePort());
            record.version = entry->version;
            record.source = entry->source;
            auto service = record.makeService();
            QVERIFY(service);
            Instance instance{record, service.get()};
            m_manager.appendService(service.release());
            m_instances.insert(type, instance);
        }
        // The product's command-line tool, where the site tools look for it.
        QFile::remove(Paths::binPath() + QStringLiteral("zenk"));
        QVERIFY(QFile::link(test::buildBinDir() + QStringLiteral("/zenk"), Paths::binPath() + QStringLiteral("zenk")));
    }

    void cleanupTestCase()
    {
        m_manager.stopAll();
        test::waitFor([&] {
            for (const Instance& i : m_instances) {
                if (!isPortAvailable(quint16(i.record.port.toUInt())))
                    return false;
            }
            return true;
        }, 30000);
        Shell::setProcessRouteSender({});
    }

    // First start: each data folder is prepared (mariadb-install-db, initdb), each server
    // listens on its own port and answers its client.
    void startAndAnswer()
    {
        m_manager.startAll();
        QVERIFY2(allActiveAndAnswering(120000), qPrintable(describe()));
        for (const Instance& i : m_instances) {
            QVERIFY(i.folder().startsWith(QDir::cleanPath(*Paths::userServicesPath())));
            QVERIFY2(QFileInfo::exists(i.service->pidFilePath()), qPrintable(i.record.name));
        }
        QVERIFY(QFileInfo(m_instances[QStringLiteral("mariadb")].folder() + QStringLiteral("/mysql")).isDir());
        QVERIFY(QFileInfo::exists(m_instances[QStringLiteral("postgresql")].folder() + QStringLiteral("/PG_VERSION")));
        // Loopback only.
        QCOMPARE(mariadb(QStringLiteral("select @@bind_address")), QStringLiteral("127.0.0.1"));
        QCOMPARE(psql(QStringLiteral("show listen_addresses")), QStringLiteral("127.0.0.1"));
        QVERIFY(redis({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("bind")}).contains(QStringLiteral("127.0.0.1")));
    }

    // A second server on a port that is taken is not started.
    void takenPortIsReported()
    {
        StoredService clash = m_instances[QStringLiteral("redis")].record;
        clash.id = QUuid::createUuid();
        clash.name = QStringLiteral("Clash");
        auto service = clash.makeService();
        service->start();
        QVERIFY(test::waitFor([&] { return service->status() == Status::error; }, 5000));
        QVERIFY2(service->logs().contains(QStringLiteral("already in use by another program")), qPrintable(service->logs()));
        QVERIFY(!service->process().isRunning());
    }

    // The zenk tool's database commands against the real servers, with the site's .env
    // pointed at the service; then a PHP page connects with PDO through that .env.
    void databaseCommandsAndPhpPage_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("mariadb") << "mariadb";
        QTest::newRow("postgresql") << "postgresql";
    }
    void databaseCommandsAndPhpPage()
    {
        QFETCH(QString, type);
        const Instance& instance = m_instances[type];
        const QString site = test::testRoot() + QStringLiteral("/sites/") + type;
        test::mustWriteFile(site + QStringLiteral("/.env"), "APP_NAME=shop\nDB_CONNECTION=sqlite\n");
        const StoredService& r = instance.record;
        const SiteServiceRecord record{r.uuidText(), r.name, r.type.rawValue, r.port, r.version, r.environmentVariables()};
        QVERIFY(SiteEnvFile::applySelection(SiteEnvFile::CurrentSelection::service(r.uuidText()), SiteServiceCategory::Database, site,
                                            {record}, std::nullopt));
        const QString env = QString::fromUtf8(test::fileContents(site + QStringLiteral("/.env")));
        QVERIFY2(env.contains(QStringLiteral("DB_PORT=") + r.port), qPrintable(env));

        const auto created = SiteServiceMutation::createDatabase(QStringLiteral("shop"), site, record);
        QVERIFY2(!created, qPrintable(created.value_or(QString())));
        const auto listed = SiteServiceMutation::listDatabases(site, record);
        QVERIFY2(listed, qPrintable(listed ? QString() : listed.error()));
        QVERIFY2(listed->contains(QStringLiteral("shop")), qPrintable(listed->join(u',')));
        const auto used = SiteServiceMutation::useDatabase(QStringLiteral("orders"), site, true);
        QVERIFY2(!used, qPrintable(used.value_or(QString())));
        QVERIFY(test::fileContents(site + QStringLiteral("/.env")).contains("DB_DATABASE=orders"));
        QVERIFY(SiteServiceMutation::listDatabases(site, record)->contains(QStringLiteral("orders")));

        // The page reads the site's .env and connects with PDO.
        test::mustWriteFile(site + QStringLiteral("/public/index.php"),
                            test::fileContents(test::sourceDir() + QStringLiteral("/tests/services-optional/fixtures/pdo-page.php")));
        const quint16 webPort = test::freePort();
        QProcess web;
        web.setProcessChannelMode(QProcess::MergedChannels);
        web.start(QStringLiteral("php8.2"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(webPort), QStringLiteral("-t"),
                                             site + QStringLiteral("/public")});
        QVERIFY(web.waitForStarted(10000));
        QVERIFY(test::waitFor([&] { return !isPortAvailable(webPort); }, 10000));
        const test::ProgramOutput page = test::runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("http://127.0.0.1:%1/").arg(webPort)});
        web.terminate();
        web.waitForFinished(5000);
        const QString expected = QStringLiteral("connected:%1:orders").arg(type == QLatin1String("postgresql") ? QStringLiteral("pgsql") : QStringLiteral("mysql"));
        QVERIFY2(page.text.contains(expected.toUtf8()), page.text.constData());
    }

    // The database web UI's link opens the PostgreSQL service as its password-less root.
    void databaseWebUi()
    {
        const auto site = DatabaseWebUi::ensureSite();
        QVERIFY2(site, qPrintable(site ? QString() : site.error()));
        const quint16 webPort = test::freePort();
        QProcess web;
        web.setProcessChannelMode(QProcess::MergedChannels);
        web.start(QStringLiteral("php8.2"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(webPort), QStringLiteral("-t"),
                                             Paths::kestroConfigPath() + QStringLiteral("Sites/adminer.zenk")});
        QVERIFY(web.waitForStarted(10000));
        QVERIFY(test::waitFor([&] { return !isPortAvailable(webPort); }, 10000));
        const StoredService& pg = m_instances[QStringLiteral("postgresql")].record;
        const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(webPort);
        QVERIFY(Adminer::query(pg).startsWith(QStringLiteral("?pgsql=127.0.0.1:") + pg.port));
        const QString jar = test::testRoot() + QStringLiteral("/adminer-cookies");
        // The login form the link opens, then its submission with the link's values.
        const test::ProgramOutput form = test::runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-c"), jar,
                                                                                    base + Adminer::query(pg)});
        QVERIFY2(form.text.contains("Adminer") || form.text.contains("Login"), form.text.left(500).constData());
        const test::ProgramOutput login = test::runProgram(
            QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("-b"), jar, QStringLiteral("-c"), jar,
                                     QStringLiteral("--data-urlencode"), QStringLiteral("auth[driver]=pgsql"),
                                     QStringLiteral("--data-urlencode"), QStringLiteral("auth[server]=127.0.0.1:") + pg.port,
                                     QStringLiteral("--data-urlencode"), QStringLiteral("auth[username]=root"),
                                     QStringLiteral("--data-urlencode"), QStringLiteral("auth[password]="),
                                     QStringLiteral("--data-urlencode"), QStringLiteral("auth[db]="), base + Adminer::query(pg)});
        web.terminate();
        web.waitForFinished(5000);
        QVERIFY2(login.text.contains("torvane") && login.text.contains("shop"), login.text.left(3000).constData());
    }

    // Stopping the services ends all three servers and leaves their data; the next start
    // finds it again.
    void stopLeavesData()
    {
        QCOMPARE(redis({QStringLiteral("set"), QStringLiteral("greeting"), QStringLiteral("hello")}), QStringLiteral("OK"));
        m_manager.stopAll();
        QVERIFY2(test::waitFor([&] {
            for (const Instance& i : m_instances) {
                if (i.service->status() != Status::inactive || !isPortAvailable(quint16(i.record.port.toUInt())))
                    return false;
            }
            return true;
        }, 30000), qPrintable(describe()));
        for (const Instance& i : m_instances)
            QVERIFY2(!QFileInfo::exists(i.service->pidFilePath()), qPrintable(i.record.name));
        QVERIFY(QFileInfo(m_instances[QStringLiteral("mariadb")].folder() + QStringLiteral("/shop")).isDir());
        QVERIFY(QFileInfo::exists(m_instances[QStringLiteral("redis")].folder() + QStringLiteral("/dump.rdb")));

        m_manager.startAll();
        QVERIFY2(allActiveAndAnswering(60000), qPrintable(describe()));
        QVERIFY(mariadb(QStringLiteral("show databases")).split(u'\n').contains(QStringLiteral("shop")));
        QVERIFY(psql(QStringLiteral("select datname from pg_database")).split(u'\n').contains(QStringLiteral("shop")));
        QCOMPARE(redis({QStringLiteral("get"), QStringLiteral("greeting")}), QStringLiteral("hello"));
    }

    // A forced restart ends the server by its instance folder and starts it again.
    void forcedRestart()
    {
        Instance& instance = m_instances[QStringLiteral("redis")];
        const auto running = instance.service->process().task();
        QVERIFY2(running && !running->hasExited(), "Redis is not running (an earlier step failed)");
        const pid_t before = running->pid();
        instance.service->restart(true);
        QVERIFY2(test::waitFor([&] {
            const auto task = instance.service->process().task();
            return task && task->pid() != before && instance.service->status() == Status::active && answers(QStringLiteral("redis"));
        }, 30000), qPrintable(instance.service->logs().right(1500)));
        QVERIFY(!test::isAlive(before));
        QCOMPARE(redis({QStringLiteral("get"), QStringLiteral("greeting")}), QStringLiteral("hello"));
    }

    // A server killed behind Zenk's back is inactive; a start keeps its data.
    void killedServerTurnsInactive_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("mariadb") << "mariadb";
        QTest::newRow("postgresql") << "postgresql";
    }
    void killedServerTurnsInactive()
    {
        QFETCH(QString, type);
        Instance& instance = m_instances[type];
        const auto task = instance.service->process().task();
        QVERIFY(task && !task->hasExited());
        QCOMPARE(::kill(task->pid(), SIGKILL), 0);
        QVERIFY2(test::waitFor([&] { return instance.service->status() == Status::inactive; }, 15000),
                 qPrintable(statusRawValue(instance.service->status())));
        // PostgreSQL's children end on their own once the postmaster is gone.
        QVERIFY(test::waitFor([&] { return isPortAvailable(quint16(instance.record.port.toUInt())); }, 30000));
        instance.service->start();
        QVERIFY2(test::waitFor([&] { return instance.service->status() == Status::active && answers(type); }, 60000),
                 qPrintable(instance.service->logs().right(2000)));
        const QString databases = type == QLatin1String("mariadb") ? mariadb(QStringLiteral("show databases"))
                                                                   : psql(QStringLiteral("select datname from pg_database"));
        QVERIFY2(databases.split(u'\n').contains(QStringLiteral("orders")), qPrintable(databases));
    }
};

QTEST_GUILESS_MAIN(OptionalServicesE2E)
#include "tst_e2e_optional_services.moc"
