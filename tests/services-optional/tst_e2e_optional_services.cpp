// The distribution's MariaDB, PostgreSQL and Redis servers run as optional services of
// the test user on free loopback ports, with their data in the user's services folder and
// a login of their own.
#include "services/ServicesManager.h"
#include "services/optional/Adminer.h"
#include "services/optional/AvailableService.h"
#include "services/optional/DatabaseServices.h"
#include "services/optional/DatabaseWebUi.h"
#include "services/optional/ExtraService.h"
#include "services/optional/PortProbes.h"
#include "services/optional/ServiceCredentials.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"

#include "core/Paths.h"
#include "sites/SiteEnvFile.h"
#include "sites/SiteServiceMutation.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/ForegroundServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

namespace {

// One running service as the tests see it. The record is a copy and the pointer does not own, so
// an Instance is usable only while the registry still holds the service.
struct Instance {
    StoredService record;
    ExtraService* service = nullptr;  // owned by the registry
    // The config directory is dereferenced without a check, so the record has to be one that has
    // such a directory. cleanPath drops a trailing slash, which lets callers append "/mysql" or
    // compare with a path the server reports.
    QString folder() const { return QDir::cleanPath(*record.configDirectory()); }
};

// A client's output, or "<failed N> " and what it said; `environment` is added to the
// test's own (how the clients take a password).
QString clientOutput(const QString& program, const QStringList& args, const QMap<QString, QString>& environment = {})
{
    // Runs one client to its end and blocks meanwhile. Callers compare the returned text with the
    // exact answer they expect, so a failure has to come back as text that no such answer equals.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted after the system environment was copied, so a given variable replaces one of the
    // same name.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    // Error messages go to stderr; merged into stdout they end up in the returned text, where
    // siteLoginsReachNoFiles searches for "secure-file-priv".
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The client sees the end of its input at once, so one that would read from stdin cannot sit
    // there waiting.
    p.closeWriteChannel();
    // False after 30 seconds without an end, and also when the program could not be started, so a
    // client that is not installed gives this same text.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(2000);
        return QStringLiteral("<failed: no answer> ");
    }
    // Only a normal exit with code 0 counts as an answer, and only that is trimmed: "1\n" becomes
    // "1". With exit code 1 the result is "<failed 1> " and the message; the message is appended
    // after arg(), so a percent sign in it is not taken for a placeholder.
    const QString text = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? text.trimmed()
                                                                        : QStringLiteral("<failed %1> ").arg(p.exitCode()) + text;
}

// The permission bits of the path itself: lstat does not follow a symbolic link. A path that
// cannot be read gives -1, which equals no mode, so a comparison with 0600 fails for a missing
// file. The mask keeps the setuid, setgid and sticky bits, so 0700 also means that none of these
// is set.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// False for a missing path, and for a symbolic link even when it leads to a socket.
bool isSocket(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Without a stored login the result is the error in angle brackets, not an empty string. The
// client helpers then send it as a password, and the check fails with a visible reason instead of
// turning into a login without a password.
QString passwordOf(const StoredService& record)
{
    const auto login = ServiceCredentials::forService(record);
    return login ? login->password : QStringLiteral("<no login: %1>").arg(login.error());
}

// Clients as a site or the user would run them, against one server on 127.0.0.1. A
// password of "" sends none.
QString mariadbAt(const QString& port, const QString& password, const QString& sql, const QString& user = QStringLiteral("root"))
{
    // The password travels in the client's environment, so it does not show up among the arguments
    // of the process.
    QMap<QString, QString> env;
    if (!password.isEmpty())
        env.insert(QStringLiteral("MYSQL_PWD"), password);
    // --no-defaults has to be the first option and keeps option files out of the result.
    // --protocol=TCP makes the client use the port, since MariaDB clients may otherwise prefer a
    // socket for a local host. Batch mode without column names leaves the bare value: "select 1"
    // prints "1".
    return clientOutput(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--protocol=TCP"), QStringLiteral("-h"),
                                                    QStringLiteral("127.0.0.1"), QStringLiteral("-P"), port, QStringLiteral("-u"), user,
                                                    QStringLiteral("--batch"), QStringLiteral("--skip-column-names"), QStringLiteral("-e"), sql},
                        env);
}
// The host may also be a folder: psql takes a value that begins with a slash as the directory of a
// Unix socket. secretsAndSocketsArePrivate uses this to reach the same server past TCP.
QString psqlAt(const QString& host, const QString& port, const QString& password, const QString& sql,
               const QString& database = QStringLiteral("torvane"))
{
    QMap<QString, QString> env;
    if (!password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), password);
    // -X skips the user's psqlrc, and -At prints bare values without header, alignment or row
    // count. -w never prompts, so a missing password ends in a failure at once and not in a wait
    // for input.
    return clientOutput(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-h"), host, QStringLiteral("-p"), port,
                                                 QStringLiteral("-U"), QStringLiteral("root"), QStringLiteral("-d"), database,
                                                 QStringLiteral("-At"), QStringLiteral("-w"), QStringLiteral("-c"), sql},
                        env);
}
// redis-cli can end with code 0 although the server replied with an error, so a refused login need
// not carry the "<failed" prefix. The tests therefore check that the reply is not PONG.
QString redisAt(const QString& port, const QString& password, const QStringList& command)
{
    QMap<QString, QString> env;
    if (!password.isEmpty())
        env.insert(QStringLiteral("REDISCLI_AUTH"), password);
    return clientOutput(QStringLiteral("redis-cli"),
                        QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port} + command, env);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and they build on each other.
// startAndAnswer starts the servers that later tests talk to; databaseCommandsAndPhpPage creates
// the databases "shop" and "orders", which databaseWebUi, stopLeavesData and
// killedServerTurnsInactive look for; stopLeavesData sets the Redis key that forcedRestart reads.
// Moving a slot, or running one alone, takes away what it expects to find.
class OptionalServicesE2E : public QObject {
    Q_OBJECT

    ServicesManager m_manager;  // the registry these services are started and stopped with
    // Keyed by type: "mariadb", "postgresql" and "redis", filled once in initTestCase. operator[]
    // would insert an empty Instance with a null service for any other key, and the loops over the
    // map would then dereference it.
    QMap<QString, Instance> m_instances;
    QMap<QString, QString> m_sites;  // type → site folder

    // The clients with the service's own stored password.
    QString mariadb(const QString& sql)
    {
        // The password is looked up again on each call, so the helper follows the stored login and
        // keeps no copy of its own.
        const StoredService& r = m_instances[QStringLiteral("mariadb")].record;
        return mariadbAt(r.port, passwordOf(r), sql);
    }
    QString psql(const QString& sql)
    {
        const StoredService& r = m_instances[QStringLiteral("postgresql")].record;
        return psqlAt(QStringLiteral("127.0.0.1"), r.port, passwordOf(r), sql);
    }
    QString redis(const QStringList& command)
    {
        const StoredService& r = m_instances[QStringLiteral("redis")].record;
        return redisAt(r.port, passwordOf(r), command);
    }
    // Compares with the exact answer, so no failure text passes for one. A type other than the two
    // databases is asked as Redis.
    bool answers(const QString& type)
    {
        if (type == QLatin1String("mariadb")) return mariadb(QStringLiteral("select 1")) == QLatin1String("1");
        if (type == QLatin1String("postgresql")) return psql(QStringLiteral("select 1")) == QLatin1String("1");
        return redis({QStringLiteral("ping")}) == QLatin1String("PONG");
    }
    // The condition is tried again until it holds or the time is up. The status comes first, so no
    // client is launched against a service that is not active yet. One service that is not ready
    // makes the whole round false, and the next round asks all of them again.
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
    // The text shown when a wait fails: status and the last 1500 characters of the log for each
    // service, so the one that held up the others can be found.
    QString describe() const
    {
        QString text;
        for (auto it = m_instances.cbegin(); it != m_instances.cend(); ++it)
            text += it.key() + QStringLiteral(": ") + statusRawValue(it->service->status()) + QStringLiteral("\n") + it->service->logs().right(1500) + u'\n';
        return text;
    }

private slots:
    // Runs once before the tests; when a check fails here, Qt Test runs none of them. It puts the
    // three services into the registry but starts none, which is left to startAndAnswer.
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "the database servers refuse to run as root: run this test as an ordinary user");
        // The helper's group kill, for this user's own groups (no helper runs here).
        Shell::setProcessRouteSender([](const QString& line, std::function<void(const Shell::ProcessRouteReply&)> reply) {
            // Anchored at both ends, so nothing but the exact kill command is carried out. "exec
            // /bin/kill -9 -4711" captures 4711, and the negated number makes kill() signal every
            // process of group 4711.
            static const QRegularExpression groupKill(QStringLiteral("^exec /bin/kill -9 -([0-9]+)$"));
            const auto m = groupKill.match(line);
            if (m.hasMatch())
                ::kill(-pid_t(m.captured(1).toLongLong()), SIGKILL);
            // Each line gets an empty reply, whether it matched or not and whatever kill()
            // returned, so a caller that waits for the reply can go on.
            reply(QString());
        });
        // A type that cannot be offered comes with a reason. The reasons are gathered first, so
        // the check below can say why a server was not found.
        const SystemServiceCatalogue machine = SystemServiceCatalogue::detect();
        QString missing;
        for (const auto& m : machine.missing)
            missing += m.type + QStringLiteral(": ") + m.reason + u'\n';
        for (const QString& type : {QStringLiteral("mariadb"), QStringLiteral("postgresql"), QStringLiteral("redis")}) {
            AvailableServicePtr entry;
            // Without a break, the last entry of the type is the one that is used. With none the
            // pointer stays null, and the test fails; it is not skipped.
            for (const AvailableServicePtr& e : machine.entries) {
                if (e->type == type)
                    entry = e;
            }
            QVERIFY2(entry, qPrintable(type + QStringLiteral(" is not offered by this machine:\n") + missing));
            QVERIFY2(entry->installFromSystem(), qPrintable(type));
            StoredService record;
            // A new id for each run keeps these services apart from others of the same type.
            record.id = QUuid::createUuid();
            record.type = {type};
            record.name = entry->label + QStringLiteral(" test");
            // The port was free when asked for and is not held until the start, so another program
            // could still take it in between.
            record.port = QString::number(test::freePort());
            record.version = entry->version;
            record.source = entry->source;
            auto service = record.makeService();
            QVERIFY(service);
            // The raw pointer is taken before release() hands the object to the registry; after
            // the release get() would return null.
            Instance instance{record, service.get()};
            m_manager.appendService(service.release());
            m_instances.insert(type, instance);
        }
        // The product's command-line tool, where the site tools look for it.
        QFile::remove(Paths::binPath() + QStringLiteral("zenk"));
        // link() does not replace an existing file, so a link left by an earlier run had to be
        // removed first.
        QVERIFY(QFile::link(test::buildBinDir() + QStringLiteral("/zenk"), Paths::binPath() + QStringLiteral("zenk")));
    }

    // Two registries are stopped: the test's own, and the shared one, which holds the service that
    // installTakesTheNextFreePort installs. Both calls are made even if a test failed halfway and
    // left its services running.
    void cleanupTestCase()
    {
        m_manager.stopAll();
        ServicesManager::shared().stopAll();
        // The result is not checked: after 30 seconds the clean-up goes on even if a port is still
        // taken.
        test::waitFor([&] {
            for (const Instance& i : m_instances) {
                if (!isPortAvailable(quint16(i.record.port.toUInt())))
                    return false;
            }
            return true;
        }, 30000);
        // Taken away only after the wait, so a group kill asked for during the stop still finds
        // its sender.
        Shell::setProcessRouteSender({});
    }

    // First start: each data folder is prepared (mariadb-install-db, initdb), each server
    // listens on its own port and answers its client.
    void startAndAnswer()
    {
        // The limit of 120 seconds covers the preparation of the data folders as well as the start
        // itself, for all three services together.
        m_manager.startAll();
        QVERIFY2(allActiveAndAnswering(120000), qPrintable(describe()));
        for (const Instance& i : m_instances) {
            // The folder has to lie below the user's services folder, so the tests work on no data
            // of a system-wide server.
            QVERIFY(i.folder().startsWith(QDir::cleanPath(*Paths::userServicesPath())));
            QVERIFY2(QFileInfo::exists(i.service->pidFilePath()), qPrintable(i.record.name));
        }
        // The "mysql" folder holds MariaDB's system tables, and initdb writes PG_VERSION; both
        // show that the folder was really set up and not just created.
        QVERIFY(QFileInfo(m_instances[QStringLiteral("mariadb")].folder() + QStringLiteral("/mysql")).isDir());
        QVERIFY(QFileInfo::exists(m_instances[QStringLiteral("postgresql")].folder() + QStringLiteral("/PG_VERSION")));
        // Loopback only.
        QCOMPARE(mariadb(QStringLiteral("select @@bind_address")), QStringLiteral("127.0.0.1"));
        QCOMPARE(psql(QStringLiteral("show listen_addresses")), QStringLiteral("127.0.0.1"));
        // redis-cli prints the setting's name and its value on separate lines, so the address is
        // searched for and not compared.
        QVERIFY(redis({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("bind")}).contains(QStringLiteral("127.0.0.1")));
    }

    // A fresh install refuses a login without its password or with another one, and takes
    // its own (MariaDB's anonymous accounts are gone too).
    void freshInstallNeedsItsPassword_data()
    {
        // The second column is what a successful login prints: the value of "select 1" for the
        // databases, the reply to PING for Redis.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("answer");
        QTest::newRow("mariadb") << "mariadb" << "1";
        QTest::newRow("postgresql") << "postgresql" << "1";
        QTest::newRow("redis") << "redis" << "PONG";
    }
    void freshInstallNeedsItsPassword()
    {
        QFETCH(QString, type);
        QFETCH(QString, answer);
        const StoredService& r = m_instances[type].record;
        const QString password = passwordOf(r);
        // One login with the given password through the client of the type; an empty one is left
        // out by the helpers.
        auto attempt = [&](const QString& pw) {
            if (type == QLatin1String("mariadb"))
                return mariadbAt(r.port, pw, QStringLiteral("select 1"));
            if (type == QLatin1String("postgresql"))
                return psqlAt(QStringLiteral("127.0.0.1"), r.port, pw, QStringLiteral("select 1"));
            return redisAt(r.port, pw, {QStringLiteral("ping")});
        };
        // The right password goes first. It proves that the server answers, so a failure further
        // down is a refusal and not a server that is down.
        QCOMPARE(attempt(password), answer);
        // Once no password at all, once the real one with an "x" in front: "abc" is tried as
        // "xabc".
        for (const QString& wrong : {QString(), QStringLiteral("x") + password}) {
            const QString got = attempt(wrong);
            // An empty text would mean that the client ended well without saying anything, which
            // is no refusal either, so it fails the check too.
            QVERIFY2(got != answer && !got.isEmpty(), qPrintable(QStringLiteral("a login with \"%1\" was taken: %2").arg(wrong, got)));
        }
        if (type == QLatin1String("mariadb")) {
            // An anonymous account in MariaDB matches any user name, so a name that was never
            // created could log in if one were left.
            const QString anonymous = mariadbAt(r.port, QString(), QStringLiteral("select 1"), QStringLiteral("nobody"));
            QVERIFY2(anonymous.startsWith(QStringLiteral("<failed")), qPrintable(anonymous));
        }
    }

    // The logins are 0600 files in a 0700 folder; the database servers' sockets lie in the
    // user's own 0700 services folder, none in /tmp, and the socket asks for the password too.
    void secretsAndSocketsArePrivate()
    {
        // Exact comparisons: a mode that is stricter than expected fails just like one that is too
        // open.
        QCOMPARE(modeOf(QDir::cleanPath(*Paths::userServicesPath())), 0700);
        QCOMPARE(modeOf(*ServiceCredentials::folder()), 0700);
        for (const Instance& i : m_instances)
            QCOMPARE(modeOf(ServiceCredentials::filePath(i.record)), 0600);

        const Instance& maria = m_instances[QStringLiteral("mariadb")];
        // Checked from both sides: the server names this path as its socket, and a socket really
        // lies there.
        const QString mariaSocket = maria.folder() + QStringLiteral("/mariadb.sock");
        QCOMPARE(mariadb(QStringLiteral("select @@socket")), mariaSocket);
        QVERIFY(isSocket(mariaSocket));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/mariadb-") + maria.record.uuidText() + QStringLiteral(".sock")));

        const Instance& pg = m_instances[QStringLiteral("postgresql")];
        // (root, no superuser, may not read the server's settings: the socket is found in F)
        QVERIFY(isSocket(pg.folder() + QStringLiteral("/.s.PGSQL.") + pg.record.port));
        // Logins over the socket follow rules of their own in pg_hba.conf, so a refusal over TCP
        // says nothing about them. Both the refusal without a password and the login with it are
        // tried.
        const QString overSocket = psqlAt(pg.folder(), pg.record.port, QString(), QStringLiteral("select 1"));
        QVERIFY2(overSocket.startsWith(QStringLiteral("<failed")), qPrintable(overSocket));
        QCOMPARE(psqlAt(pg.folder(), pg.record.port, passwordOf(pg.record), QStringLiteral("select 1")), QStringLiteral("1"));

        const Instance& cache = m_instances[QStringLiteral("redis")];
        QCOMPARE(modeOf(cache.folder() + QStringLiteral("/redis.conf")), 0600);
    }

    // A site's login (its password sits in the site's own files) reaches no file of the
    // user's through the servers, which run as the user: MariaDB writes and reads files
    // only in the service's own folder, which is no database; PostgreSQL's root is no
    // superuser, so it runs no program and reads no file of the server's.
    void siteLoginsReachNoFiles()
    {
        // The folder has to exist: in a missing one the writes below would fail for that reason
        // alone and prove nothing.
        const QString site = test::testRoot() + QStringLiteral("/parked/shop/public");
        QVERIFY(QDir().mkpath(site));
        const Instance& maria = m_instances[QStringLiteral("mariadb")];
        // The expected value ends with a slash, the form in which the server reports the folder.
        QCOMPARE(mariadb(QStringLiteral("select @@secure_file_priv")), maria.folder() + QStringLiteral("/zenk-files/"));
        // The message has to name the option. An error of another kind, such as a path that cannot
        // be written, would also leave no file but would not show that the restriction works.
        const QString written = mariadb(QStringLiteral("select '<?php echo 1;' into outfile '%1/shell.php'").arg(site));
        QVERIFY2(written.contains(QStringLiteral("secure-file-priv")), qPrintable(written));
        QVERIFY(!QFileInfo::exists(site + QStringLiteral("/shell.php")));
        // load_file() gives NULL for a file it may not read, and "is null" turns that into 1. The
        // path lies in the service's folder, but one level above zenk-files, the only place that
        // is allowed.
        QCOMPARE(mariadb(QStringLiteral("select load_file('%1/my.cnf') is null").arg(maria.folder())), QStringLiteral("1"));
        // MariaDB takes the folders in its data folder for databases, so zenk-files would be
        // listed unless the server is told to leave it out.
        QVERIFY(!mariadb(QStringLiteral("show databases")).contains(QStringLiteral("zenk-files")));
        // The opposite case: writing inside the allowed folder works. A statement that writes to a
        // file prints nothing, so success is the empty text, while a failure would begin with
        // "<failed".
        QCOMPARE(mariadb(QStringLiteral("select 1 into outfile '%1/zenk-files/kept.txt'").arg(maria.folder())), QString());
        QCOMPARE(modeOf(maria.folder() + QStringLiteral("/zenk-files")), 0700);

        // Joined into one value so that a single comparison covers both: no superuser, but allowed
        // to create databases, which the create statement further down needs.
        QCOMPARE(psql(QStringLiteral("select rolsuper::text || ',' || rolcreatedb::text from pg_roles where rolname = current_user")),
                 QStringLiteral("false,true"));
        // COPY to a program needs a superuser or a role with a special right. The missing file is
        // checked as well as the error, so the command was not run before the failure was
        // reported.
        const QString ran = psql(QStringLiteral("copy (select 1) to program 'touch %1/pwned'").arg(site));
        QVERIFY2(ran.startsWith(QStringLiteral("<failed")), qPrintable(ran));
        QVERIFY(!QFileInfo::exists(site + QStringLiteral("/pwned")));
        // A relative path is taken from the server's data folder, where postgresql.conf lies.
        const QString read = psql(QStringLiteral("select pg_read_file('postgresql.conf')"));
        QVERIFY2(read.startsWith(QStringLiteral("<failed")), qPrintable(read));
        // What a site does with its own database still works.
        QCOMPARE(psql(QStringLiteral("create database own_files")), QStringLiteral("CREATE DATABASE"));
        // (psql 15 prints every statement's result, earlier ones the last only)
        const QString own = psql(QStringLiteral("create table own_notes (t text); insert into own_notes values ('kept'); "
                                                "select t from own_notes"));
        // Only the end is compared, because the output may be "CREATE TABLE", "INSERT 0 1" and
        // "kept" on three lines or just "kept". The second condition catches a failure whose text
        // happens to end the same way.
        QVERIFY2(own.endsWith(QStringLiteral("kept")) && !own.startsWith(QStringLiteral("<failed")), qPrintable(own));
    }

    // A second server on a port that is taken is not started.
    void takenPortIsReported()
    {
        // The copy keeps the port of the Redis service, which is running at this point and holds
        // it. Only id and name are new, so the two services differ in everything but the port they
        // want.
        StoredService clash = m_instances[QStringLiteral("redis")].record;
        clash.id = QUuid::createUuid();
        clash.name = QStringLiteral("Clash");
        // Not added to a registry: the local pointer owns the service, and it goes away with the
        // test.
        auto service = clash.makeService();
        service->start();
        QVERIFY(test::waitFor([&] { return service->status() == Status::error; }, 5000));
        QVERIFY2(service->logs().contains(QStringLiteral("already in use by another program")), qPrintable(service->logs()));
        // The error has to come from a check before the launch; a server that was started and
        // failed to bind would not fit the message above.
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
        // Starts out with SQLite, so the DB_ lines checked below can only come from
        // applySelection().
        test::mustWriteFile(site + QStringLiteral("/.env"), "APP_NAME=shop\nDB_CONNECTION=sqlite\n");
        const StoredService& r = instance.record;
        // Filled by position: id, name, type, port, version and environment variables. The order
        // has to follow the fields of SiteServiceRecord.
        const SiteServiceRecord record{r.uuidText(), r.name, r.type.rawValue, r.port, r.version, r.environmentVariables()};
        QVERIFY(SiteEnvFile::applySelection(SiteEnvFile::CurrentSelection::service(r.uuidText()), SiteServiceCategory::Database, site,
                                            {record}, std::nullopt));
        const QString env = QString::fromUtf8(test::fileContents(site + QStringLiteral("/.env")));
        QVERIFY2(env.contains(QStringLiteral("DB_PORT=") + r.port), qPrintable(env));
        QVERIFY(env.contains(QStringLiteral("DB_PASSWORD=") + passwordOf(r)));

        // An empty result means success and a value is the error text, hence the negated check.
        // listDatabases() below is the other way round: it holds the list on success and the error
        // otherwise.
        const auto created = SiteServiceMutation::createDatabase(QStringLiteral("shop"), site, record);
        QVERIFY2(!created, qPrintable(created.value_or(QString())));
        const auto listed = SiteServiceMutation::listDatabases(site, record);
        QVERIFY2(listed, qPrintable(listed ? QString() : listed.error()));
        QVERIFY2(listed->contains(QStringLiteral("shop")), qPrintable(listed->join(u',')));
        // No earlier step creates "orders". That it is listed afterwards shows that this call made
        // the database and did not just write its name into the .env.
        const auto used = SiteServiceMutation::useDatabase(QStringLiteral("orders"), site, true);
        QVERIFY2(!used, qPrintable(used.value_or(QString())));
        QVERIFY(test::fileContents(site + QStringLiteral("/.env")).contains("DB_DATABASE=orders"));
        QVERIFY(SiteServiceMutation::listDatabases(site, record)->contains(QStringLiteral("orders")));

        // The page reads the site's .env and connects with PDO.
        test::mustWriteFile(site + QStringLiteral("/public/index.php"),
                            test::fileContents(test::sourceDir() + QStringLiteral("/tests/services-optional/fixtures/pdo-page.php")));
        // PHP's built-in web server serves the public folder, so the page runs without Zenk's own
        // web server.
        const quint16 webPort = test::freePort();
        QProcess web;
        web.setProcessChannelMode(QProcess::MergedChannels);
        web.start(QStringLiteral("php8.2"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(webPort), QStringLiteral("-t"),
                                             site + QStringLiteral("/public")});
        QVERIFY(web.waitForStarted(10000));
        // A started process does not listen yet. The port turning unavailable is the sign that it
        // does; a request sent earlier could be refused.
        QVERIFY(test::waitFor([&] { return !isPortAvailable(webPort); }, 10000));
        const test::ProgramOutput page = test::runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("http://127.0.0.1:%1/").arg(webPort)});
        // Ended before the result is checked: a failed check returns from the function at once,
        // and the lines after it would not run.
        web.terminate();
        web.waitForFinished(5000);
        // PDO's driver names differ from the service types: postgresql expects
        // "connected:pgsql:orders", mariadb "connected:mysql:orders".
        const QString expected = QStringLiteral("connected:%1:orders").arg(type == QLatin1String("postgresql") ? QStringLiteral("pgsql") : QStringLiteral("mysql"));
        QVERIFY2(page.text.contains(expected.toUtf8()), page.text.constData());
    }

    // The database web UI's link opens the PostgreSQL service's login form; an empty
    // password is refused, the service's own logs in.
    void databaseWebUi()
    {
        // Has to come before the web server, which serves the folder of this site.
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
        // The query begins with a question mark and the base ends with a slash, so the two can
        // simply be joined to the full link.
        QVERIFY(Adminer::query(pg).startsWith(QStringLiteral("?pgsql=127.0.0.1:") + pg.port));
        // The requests share one cookie file: the form request creates it, and each login reads
        // and updates it. Without it the login would have no session to continue.
        const QString jar = test::testRoot() + QStringLiteral("/adminer-cookies");
        // The login form the link opens, then its submission with the link's values and a
        // password.
        const test::ProgramOutput form = test::runProgram(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-c"), jar,
                                                                                    base + Adminer::query(pg)});
        QVERIFY2(form.text.contains("Adminer") || form.text.contains("Login"), form.text.left(500).constData());
        // The --data-urlencode options turn the request into a POST and escape special characters
        // in the password. -L follows the redirect after the login, so the text is that of the
        // page behind it.
        auto login = [&](const QString& password) {
            return test::runProgram(
                QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("-b"), jar, QStringLiteral("-c"), jar,
                                         QStringLiteral("--data-urlencode"), QStringLiteral("auth[driver]=pgsql"),
                                         QStringLiteral("--data-urlencode"), QStringLiteral("auth[server]=127.0.0.1:") + pg.port,
                                         QStringLiteral("--data-urlencode"), QStringLiteral("auth[username]=root"),
                                         QStringLiteral("--data-urlencode"), QStringLiteral("auth[password]=") + password,
                                         QStringLiteral("--data-urlencode"), QStringLiteral("auth[db]="), base + Adminer::query(pg)});
        };
        // The order matters: after a successful login the cookie file would hold an open session,
        // and the try without a password would start from there.
        const test::ProgramOutput refused = login(QString());
        const test::ProgramOutput taken = login(passwordOf(pg));
        web.terminate();
        web.waitForFinished(5000);
        // "shop" was created by databaseCommandsAndPhpPage. Its name on the page means that the
        // list of databases was shown, so it must not appear without the password and must appear
        // with it.
        QVERIFY2(!refused.text.contains("shop"), refused.text.left(3000).constData());
        QVERIFY2(taken.text.contains("torvane") && taken.text.contains("shop"), taken.text.left(3000).constData());
    }

    // Stopping the services ends all three servers and leaves their data; the next start
    // finds it again.
    void stopLeavesData()
    {
        // Set right before the stop, so the value can only be there afterwards if Redis wrote it
        // to disk while shutting down or before.
        QCOMPARE(redis({QStringLiteral("set"), QStringLiteral("greeting"), QStringLiteral("hello")}), QStringLiteral("OK"));
        m_manager.stopAll();
        // Both are needed: the status is what the service reports, the free port shows that no
        // server is listening any more.
        QVERIFY2(test::waitFor([&] {
            for (const Instance& i : m_instances) {
                if (i.service->status() != Status::inactive || !isPortAvailable(quint16(i.record.port.toUInt())))
                    return false;
            }
            return true;
        }, 30000), qPrintable(describe()));
        // A pid file left behind would point to a process that no longer exists, or to another one
        // that was given the same number.
        for (const Instance& i : m_instances)
            QVERIFY2(!QFileInfo::exists(i.service->pidFilePath()), qPrintable(i.record.name));
        // MariaDB keeps each database as a folder of its name, so the one created earlier can be
        // seen with the server stopped.
        QVERIFY(QFileInfo(m_instances[QStringLiteral("mariadb")].folder() + QStringLiteral("/shop")).isDir());
        QVERIFY(QFileInfo::exists(m_instances[QStringLiteral("redis")].folder() + QStringLiteral("/dump.rdb")));

        m_manager.startAll();
        QVERIFY2(allActiveAndAnswering(60000), qPrintable(describe()));
        // Split into lines, so the whole name has to match; "workshop" would not count as "shop".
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
        // Kept before the restart, as the service has a new task afterwards and the old number
        // could no longer be asked for.
        const pid_t before = running->pid();
        instance.service->restart(true);
        // The different pid is the decisive part: right after the call the old server may still be
        // active and answer, and without this condition the wait could end before anything was
        // restarted.
        QVERIFY2(test::waitFor([&] {
            const auto task = instance.service->process().task();
            return task && task->pid() != before && instance.service->status() == Status::active && answers(QStringLiteral("redis"));
        }, 30000), qPrintable(instance.service->logs().right(1500)));
        // The old process has to be gone, not just replaced in the service's records.
        QVERIFY(!test::isAlive(before));
        // The key was already in the dump written by stopLeavesData, so it survives even an end
        // that leaves Redis no time to save.
        QCOMPARE(redis({QStringLiteral("get"), QStringLiteral("greeting")}), QStringLiteral("hello"));
    }

    // A data folder of an earlier release (PostgreSQL with trust, MariaDB with a
    // password-less root and its socket in /tmp, Redis without requirepass), made here the
    // way that release made it: its next start gives it the service's password, and its
    // data is still there.
    void formerInstallIsMigrated_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("mariadb") << "mariadb";
        QTest::newRow("postgresql") << "postgresql";
        QTest::newRow("redis") << "redis";
    }
    void formerInstallIsMigrated()
    {
        QFETCH(QString, type);
        // Takes type, version and source from the installed service, but gets an id, name and port
        // of its own, so the instance the other tests use is not touched.
        StoredService record = m_instances[type].record;
        record.id = QUuid::createUuid();
        record.name = type + QStringLiteral(" of an earlier release");
        record.port = QString::number(test::freePort());
        const QString b = *record.binariesDirectory();
        const QString f = QDir::cleanPath(*record.configDirectory());
        const QString port = record.port;
        // No login may exist for the new id yet; otherwise the start below would not have to
        // create one and the test would show nothing.
        QVERIFY(!QFileInfo::exists(ServiceCredentials::filePath(record)));

        if (type == QLatin1String("mariadb")) {
            // "--datadir=." means the folder the program runs in, which is why that folder is
            // handed over as well. The "normal" method creates root without a password and lets it
            // log in over TCP, which the helper below relies on.
            const test::ProgramOutput made = test::runProgram(b + QStringLiteral("/scripts/mariadb-install-db"),
                                                              {QStringLiteral("--no-defaults"), QStringLiteral("--auth-root-authentication-method=normal"),
                                                               QStringLiteral("--datadir=.")}, f);
            QVERIFY2(made.exitCode == 0, made.text.constData());
            const QString formerSocket = QStringLiteral("/tmp/mariadb-") + record.uuidText() + QStringLiteral(".sock");
            // The %1 stands for the data folder, %2 for the binaries and %3 for the socket; %1 and
            // %2 occur twice and are replaced in both places.
            test::mustWriteFile(f + QStringLiteral("/my.cnf"),
                                QStringLiteral("[mysqld]\ndatadir=\"%1\"\nbasedir=\"%2\"\nsocket=\"%3\"\nlog-error=\"%1/error.log\"\n"
                                               "plugin-dir=\"%2/lib/plugin\"\ndisable_log_bin\nbind-address=127.0.0.1")
                                    .arg(f, b, formerSocket)
                                    .toUtf8());
            // Lives until the end of this branch. The wait for the port after the branches expects
            // the server to have ended by then.
            test::ForegroundServer former({b + QStringLiteral("/bin/mariadbd"), QStringLiteral("--defaults-file=") + f + QStringLiteral("/my.cnf"),
                                  QStringLiteral("--datadir=") + f, QStringLiteral("--port=") + port});
            QVERIFY2(test::waitFor([&] { return mariadbAt(port, QString(), QStringLiteral("select 1")) == QLatin1String("1"); }, 60000),
                     qPrintable(QString::fromUtf8(former.output())));
            // Only the last statement prints something, so "ok" alone shows that the ones before
            // it went through: the client stops at the first error.
            QCOMPARE(mariadbAt(port, QString(), QStringLiteral("create database legacy; create table legacy.notes (t text); "
                                                                "insert into legacy.notes values ('kept'); select 'ok'")),
                     QStringLiteral("ok"));
        } else if (type == QLatin1String("postgresql")) {
            const test::ProgramOutput made = test::runProgram(b + QStringLiteral("/bin/initdb"),
                                                              {QStringLiteral("-D"), f, QStringLiteral("-U"), QStringLiteral("postgres"),
                                                               QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C.UTF-8")});
            QVERIFY2(made.exitCode == 0, made.text.constData());
            // Makes sure that the starting point is the one meant: if initdb wrote another method,
            // the migration would have nothing to change.
            QVERIFY(test::fileContents(f + QStringLiteral("/pg_hba.conf")).contains("trust"));
            // An empty unix_socket_directories creates no socket at all, so this server is reached
            // over TCP only. SIGINT asks PostgreSQL for a fast shutdown, which does not wait for
            // clients to disconnect.
            test::ForegroundServer former({b + QStringLiteral("/bin/postgres"), QStringLiteral("-D"), f, QStringLiteral("-p"), port, QStringLiteral("-c"),
                                  QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"), QStringLiteral("unix_socket_directories=")},
                                 SIGINT);
            // initdb made "postgres" the only role, so the first steps use it. psqlAt() logs in as
            // root and works only after the next two commands have created that role and its
            // database.
            const QStringList asPostgres{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port, QStringLiteral("-U"),
                                         QStringLiteral("postgres")};
            QVERIFY2(test::waitFor([&] {
                return clientOutput(b + QStringLiteral("/bin/psql"), asPostgres + QStringList{QStringLiteral("-d"), QStringLiteral("postgres"),
                                                                                               QStringLiteral("-At"), QStringLiteral("-c"),
                                                                                               QStringLiteral("select 1")})
                       == QLatin1String("1");
            }, 60000), qPrintable(QString::fromUtf8(former.output())));
            // createuser and createdb print nothing when they succeed, hence the comparison with
            // an empty text.
            QCOMPARE(clientOutput(b + QStringLiteral("/bin/createuser"), asPostgres + QStringList{QStringLiteral("-s"), QStringLiteral("root")}), QString());
            QCOMPARE(clientOutput(b + QStringLiteral("/bin/createdb"), asPostgres + QStringList{QStringLiteral("torvane")}), QString());
            const QString seeded = psqlAt(QStringLiteral("127.0.0.1"), port, QString(),
                                          QStringLiteral("create table notes (t text); insert into notes values ('kept'); select 'ok'"));
            QVERIFY2(seeded.endsWith(QStringLiteral("\nok")), qPrintable(seeded));
        } else {
            // No requirepass line, so this Redis takes every client. The port and the folder come
            // from the command line, and "--daemonize no" keeps the server in the foreground as a
            // child of the test.
            test::mustWriteFile(f + QStringLiteral("/redis.conf"), "bind 127.0.0.1");
            test::ForegroundServer former({b + QStringLiteral("/bin/redis-server"), f + QStringLiteral("/redis.conf"), QStringLiteral("--port"), port,
                                  QStringLiteral("--daemonize"), QStringLiteral("no"), QStringLiteral("--dir"), f});
            QVERIFY(test::waitFor([&] { return redisAt(port, QString(), {QStringLiteral("ping")}) == QLatin1String("PONG"); }, 30000));
            QCOMPARE(redisAt(port, QString(), {QStringLiteral("set"), QStringLiteral("legacy"), QStringLiteral("kept")}), QStringLiteral("OK"));
        }
        // The new service takes over the same port and the same folder. Started while the old
        // server still ran, it would find the port in use.
        QVERIFY(test::waitFor([&] { return isPortAvailable(quint16(port.toUInt())); }, 30000));
        // A parked site bound to it by that release: the .env lines without a password.
        const QString parked = test::testRoot() + QStringLiteral("/parked");
        const QString site = parked + QStringLiteral("/legacy-") + type;
        // Lists the parked folder in the configuration, so the site below it can be found when the
        // service looks for .env files that use it.
        test::mustWriteFile(Paths::kestroConfigPath() + QStringLiteral("config.json"),
                            QStringLiteral(R"({"tld":"test","loopback":"127.0.0.1","paths":["%1"]})").arg(parked).toUtf8());
        // The lines are built from type and port only, so the password that is checked for at the
        // end must have been added by the migration.
        test::mustWriteFile(site + QStringLiteral("/.env"), ("APP_NAME=legacy\n" + SiteServiceRecord::snippet(type, port) + "\n").toUtf8());

        // Declared before the guard and so destroyed after it: the guard still finds the service
        // alive when it stops it.
        auto service = record.makeService();
        // Stopped however the checks below end: a server left running would outlive the
        // test's folders.
        const auto stopAtEnd = qScopeGuard([&] {
            service->stop();
            test::waitFor([&] { return service->status() == Status::inactive && isPortAvailable(quint16(port.toUInt())); }, 30000);
        });
        service->start();
        // Read right after start() returns, so the login has to be stored by then. Otherwise the
        // variable would hold the error text and the wait below could not succeed.
        const QString password = passwordOf(record);
        // Reads the row or key written by the former server, so one call checks both the login and
        // the data.
        auto read = [&](const QString& pw) {
            if (type == QLatin1String("mariadb"))
                return mariadbAt(port, pw, QStringLiteral("select t from legacy.notes"));
            if (type == QLatin1String("postgresql"))
                return psqlAt(QStringLiteral("127.0.0.1"), port, pw, QStringLiteral("select t from notes"));
            return redisAt(port, pw, {QStringLiteral("get"), QStringLiteral("legacy")});
        };
        // The status alone would not do: the server also has to accept the new password and still
        // hold the old data.
        QVERIFY2(test::waitFor([&] { return service->status() == Status::active && read(password) == QLatin1String("kept"); }, 120000),
                 qPrintable(statusRawValue(service->status()) + u'\n' + service->logs().right(2000) + u'\n' + read(password)));
        const QString without = read(QString());
        QVERIFY2(without != QLatin1String("kept"), "a login without the password is refused");
        // For Redis the flag is not demanded; for the two databases it has to show that the
        // password was put into the data folder.
        QVERIFY(ServiceCredentials::forService(record)->applied || type == QLatin1String("redis"));
        QVERIFY2(!service->needsInitialization(), "the step runs once");
        const QByteArray env = test::fileContents(site + QStringLiteral("/.env"));
        // The line break at the end makes the comparison cover the whole value: with password
        // "abc", a line "DB_PASSWORD=abcd" would not match.
        QVERIFY2(env.contains((type == QLatin1String("redis") ? "REDIS_PASSWORD=" : "DB_PASSWORD=") + password.toUtf8() + '\n'), env.constData());
        if (type == QLatin1String("mariadb")) {
            // The file was written by hand above with the socket in /tmp, so both conditions fail
            // unless the start rewrote that line.
            const QByteArray cnf = test::fileContents(f + QStringLiteral("/my.cnf"));
            QVERIFY2(cnf.contains("socket=\"" + f.toUtf8() + "/mariadb.sock\"") && !cnf.contains("/tmp/mariadb-"), cnf.constData());
        }
        if (type == QLatin1String("postgresql")) {
            static const QRegularExpression trustLine(QStringLiteral("^[^#]*\\btrust\\b"), QRegularExpression::MultilineOption);
            const QString hba = QString::fromUtf8(test::fileContents(f + QStringLiteral("/pg_hba.conf")));
            QVERIFY2(!trustLine.match(hba).hasMatch(), qPrintable(hba));
            // This file belongs to the setup step and has to be gone once the step is done.
            QVERIFY(!QFileInfo::exists(f + QStringLiteral("/zenk-setup-hba.conf")));
        }
    }

    // The inspector's install on a machine whose own server holds the type's default port:
    // the service takes the next free port, runs there and asks for its password.
    void installTakesTheNextFreePort()
    {
        // Port 0 lets the system pick a free port, and the socket keeps it for the whole test.
        QTcpServer held;
        QVERIFY(held.listen(QHostAddress::LocalHost, 0));
        AvailableServicePtr entry;
        for (const AvailableServicePtr& e : SystemServiceCatalogue::detect().entries) {
            if (e->type == QLatin1String("redis"))
                entry = e;
        }
        QVERIFY(entry);
        // The held port is made the entry's default, so the clash happens on every machine,
        // whether or not a Redis of its own runs there.
        entry->defaultPort = QString::number(held.serverPort());
        ServiceViewModel model;
        model.setAvailableServices({entry});
        // The callbacks write to these locals by reference, so the function must not go on to its
        // end before the installation has reported back.
        QString chosen;
        std::optional<StoredService> installed;
        std::optional<QString> error;
        // Atomic, so the wait below may read it while a callback on another thread sets it. It is
        // set last: whoever sees true also sees the two results written before it.
        std::atomic<bool> done = false;
        model.installService(
            QStringLiteral("redis"),
            [&](std::optional<StoredService> s, std::optional<QString> e) {
                installed = s;
                error = e;
                done = true;
            },
            {}, [&](const QString& port) { chosen = port; });
        QVERIFY(test::waitFor([&] { return done.load(); }, 60000));
        // On failure the message is the installer's error, or an empty text if it gave none.
        QVERIFY2(installed, qPrintable(error.value_or(QString())));
        QVERIFY(!chosen.isEmpty());
        // Three checks belong together: a port was reported, it is not the held one, and the
        // stored service carries that same port.
        QVERIFY(chosen != QString::number(held.serverPort()));
        QCOMPARE(installed->port, chosen);
        QVERIFY2(test::waitFor([&] {
            // The lookup can give null as long as the service is not registered, so the pointer is
            // tested before its status is read.
            ExtraService* running = ServiceViewModel::registeredService(*installed);
            return running && running->status() == Status::active
                   && redisAt(chosen, passwordOf(*installed), {QStringLiteral("ping")}) == QLatin1String("PONG");
        }, 30000), qPrintable(redisAt(chosen, passwordOf(*installed), {QStringLiteral("ping")})));
        QVERIFY(redisAt(chosen, QString(), {QStringLiteral("ping")}) != QLatin1String("PONG"));
        // The installed service is in the shared registry, which m_manager does not know. It is
        // stopped here so that it does not run on through the next tests.
        ServicesManager::shared().stopAll();
        QVERIFY(test::waitFor([&] { return isPortAvailable(quint16(chosen.toUInt())); }, 30000));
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
        // A positive pid reaches the main process alone and not its group, as if the server had
        // crashed. The result 0 confirms that the signal was sent.
        QCOMPARE(::kill(task->pid(), SIGKILL), 0);
        // Has to come from the service noticing the end by itself, since nobody called stop().
        QVERIFY2(test::waitFor([&] { return instance.service->status() == Status::inactive; }, 15000),
                 qPrintable(statusRawValue(instance.service->status())));
        // PostgreSQL's children end on their own once the postmaster is gone.
        QVERIFY(test::waitFor([&] { return isPortAvailable(quint16(instance.record.port.toUInt())); }, 30000));
        // Only after the port is free: a start on a taken port ends in an error, as
        // takenPortIsReported shows.
        instance.service->start();
        QVERIFY2(test::waitFor([&] { return instance.service->status() == Status::active && answers(type); }, 60000),
                 qPrintable(instance.service->logs().right(2000)));
        const QString databases = type == QLatin1String("mariadb") ? mariadb(QStringLiteral("show databases"))
                                                                   : psql(QStringLiteral("select datname from pg_database"));
        // "orders" was created in databaseCommandsAndPhpPage. Finding it shows that the server
        // recovered its folder after the kill and did not set up a new one.
        QVERIFY2(databases.split(u'\n').contains(QStringLiteral("orders")), qPrintable(databases));
    }
};

// Creates a QCoreApplication, so the processes and timers have an event loop and the test needs no
// display.
QTEST_GUILESS_MAIN(OptionalServicesE2E)
#include "tst_e2e_optional_services.moc"
