/*
 * Checks where the application keeps its folders and settings, and that they are closed to other
 * users, by working on real files in a scratch environment. initTestCase redirects the data and
 * shared folders through environment variables before the first call to Paths, and the later tests
 * build their expected paths from the two members it fills. The mode checks go through modeOf,
 * which looks at the entry itself and not at a link's target. The tests run in one process on the
 * same folders, so what one leaves behind is seen by the next.
 */
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/SaveFile.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

using Getter = QString (*)();
// Lets a test table hold a function pointer in a column. Since Getter is a plain pointer, the
// lambdas in the table can't capture anything.
Q_DECLARE_METATYPE(Getter)

namespace {

// The ways a file or folder gets made in filesMadeUnderTheBaseFolderAreTheUsersOnly. The table
// carries the value as an int and the test casts it back.
enum class Writer { saveToFile, qfile, stdio, child, sqlite, mkpath };

// The permission bits of what is at `path` (not following a link), -1 when nothing is.
mode_t modeOf(const QString& path)
{
    // The mask keeps the setuid, setgid and sticky bits along with the permissions. mode_t(-1) has
    // bits outside 07777, so it equals no real mode, and its group and other bits are set, so a
    // missing entry can't pass as private either.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace

// QtTest runs the slots in the order they are declared, after initTestCase. Tests that change the
// sites setting, XDG_CONFIG_HOME or the mode of {shared} put them back at their end, because later
// tests use the same ones.
class PathsTest : public QObject {
    Q_OBJECT

    QString m_base;    // expected {base}
    QString m_shared;  // expected {shared}

private slots:
    void initTestCase()
    {
        // Files and folders are made as under a usual umask, which leaves them open to
        // group and others.
        ::umask(022);
        // The base folder must work with a space in its path (users' XDG folders may
        // have one).
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Application Support");
        // The variable must be set before anything calls Paths, since the base folder is created
        // along with the shared instance. The given folder is extended and not replaced, so the
        // test stays inside the scratch area it was started with.
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        m_base = dataHome + QStringLiteral("/Zenk");
        m_shared = qEnvironmentVariable("ZENK_SHARED_DIR") + QStringLiteral("/services dir");
        qputenv("ZENK_SHARED_DIR", m_shared.toUtf8());
        // Shows that the folder checked below is made by Paths and is not left from before.
        QVERIFY(!QFileInfo::exists(m_base));

        QCOMPARE(Paths::baseDir(), m_base);
        QVERIFY2(QFileInfo(m_base).isDir(), "the base folder is created with the shared instance");
        // With the umask of 022 a plain mkdir would give 0755, so 0700 shows that the mode is set
        // on purpose.
        QCOMPARE(modeOf(m_base), mode_t(0700));
        QVERIFY(!Paths::userName().isEmpty());
    }

    // The getters that can refuse are wrapped with value_or, so a refusal becomes an empty text
    // and fails the comparison with the expected path. {base}, {shared} and {uid} are filled in by
    // the test function.
    void foldersAreCreatedAndStable_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QString>("expected");  // relative to {base}, or absolute with {shared}
        const QString b = QStringLiteral("{base}/");
        const QString s = QStringLiteral("{shared}/");
        QTest::newRow("binPath") << Getter(&Paths::binPath) << b + "bin/";
        QTest::newRow("binDirectoryURL") << Getter(&Paths::binDirectoryURL) << b + "bin/";
        QTest::newRow("binURL(named)") << Getter([] { return Paths::binURL(QStringLiteral("php84")); }) << b + "bin/php84/";
        QTest::newRow("binTools") << Getter(&Paths::binTools) << b + "bin/tools/";
        QTest::newRow("binToolsPath") << Getter(&Paths::binToolsPath) << b + "bin/tools/";
        QTest::newRow("binScripts") << Getter(&Paths::binScripts) << b + "bin/scripts/";
        QTest::newRow("configRootPath") << Getter(&Paths::configRootPath) << b + "config/";
        QTest::newRow("configPath(named)") << Getter([] { return Paths::configPath(QStringLiteral("mail")); }) << b + "config/mail/";
        QTest::newRow("kestroConfigPath") << Getter(&Paths::kestroConfigPath) << b + "config/kestro/";
        QTest::newRow("kestroNginxPath") << Getter(&Paths::kestroNginxPath) << b + "config/kestro/Nginx/";
        QTest::newRow("kestroCertificatesPath") << Getter(&Paths::kestroCertificatesPath) << b + "config/kestro/Certificates/";
        QTest::newRow("nginxConfigPath") << Getter(&Paths::nginxConfigPath) << b + "config/nginx/";
        QTest::newRow("fpmConfigPath") << Getter(&Paths::fpmConfigPath) << b + "config/fpm/";
        QTest::newRow("phpConfigPath") << Getter(&Paths::phpConfigPath) << b + "config/php/";
        QTest::newRow("phpVersionConfigPath") << Getter([] { return Paths::phpVersionConfigPath(QStringLiteral("85")); }) << b + "config/php/85/";
        QTest::newRow("servicesConfigPath") << Getter(&Paths::servicesConfigPath) << b + "config/services/";
        QTest::newRow("dnsmasqConfigPath") << Getter(&Paths::dnsmasqConfigPath) << b + "config/dnsmasq/";
        QTest::newRow("certificatesConfigPath") << Getter(&Paths::certificatesConfigPath) << b + "config/certificates/";
        QTest::newRow("nvmConfigPath") << Getter(&Paths::nvmConfigPath) << b + "config/nvm/";
        QTest::newRow("logPath") << Getter(&Paths::logPath) << b + "Log/";
        QTest::newRow("mailLogPath") << Getter(&Paths::mailLogPath) << b + "Log/mail/";
        QTest::newRow("pidPath") << Getter(&Paths::pidPath) << b + ".pid/";
        QTest::newRow("devtoolsDataPath") << Getter(&Paths::devtoolsDataPath) << b + "devtools/";
        QTest::newRow("aiWidgetPath") << Getter(&Paths::aiWidgetPath) << b + "zenk-ai-widget/";
        QTest::newRow("sharedServicesPath") << Getter(&Paths::sharedServicesPath) << s;
        QTest::newRow("userServicesPath") << Getter([] { return Paths::userServicesPath().value_or(QString()); }) << s + "{uid}/";
        QTest::newRow("sharedServicePath(named)")
            << Getter([] { return Paths::sharedServicePath(QStringLiteral("mysql")).value_or(QString()); }) << s + "{uid}/mysql/";
        QTest::newRow("typesenseDataPath") << Getter([] { return Paths::typesenseDataPath().value_or(QString()); })
                                           << s + "{uid}/typesense/data/";
    }

    void foldersAreCreatedAndStable()
    {
        QFETCH(Getter, getter);
        QFETCH(QString, expected);
        expected.replace(QStringLiteral("{base}"), m_base)
            .replace(QStringLiteral("{shared}"), m_shared)
            .replace(QStringLiteral("{uid}"), QString::number(::getuid()));

        // The loop over the levels starts without the trailing slash. For config/php/85/ it visits
        // config/php/85, config/php and config, then stops at {base}, which no longer starts with
        // {base} plus a slash. Folders outside {base} skip the loop.
        const QString first = getter();
        QCOMPARE(first, expected);
        QVERIFY(first.endsWith(QLatin1Char('/')));
        QVERIFY2(QFileInfo(first).isDir(), qPrintable(first + " is not a folder"));
        // Every level made under {base} is the user's alone.
        for (QString level = first.chopped(1); level.startsWith(m_base + QLatin1Char('/')); level = QFileInfo(level).path())
            QCOMPARE(modeOf(level), mode_t(0700));
        // A second call finds the folder and returns the same text.
        QCOMPARE(getter(), first);
        // Callers append file names directly.
        QFile file(first + QStringLiteral("probe.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.remove());
    }

    // Whatever makes a file or folder under {base} (the application, a library, a child
    // process), it is the user's alone.
    void filesMadeUnderTheBaseFolderAreTheUsersOnly_data()
    {
        QTest::addColumn<int>("writer");
        QTest::addColumn<QString>("path");  // relative to {base}
        QTest::newRow("saved atomically") << int(Writer::saveToFile) << "config/zenk.json";
        QTest::newRow("appended by QFile") << int(Writer::qfile) << "Log/usage-events.jsonl";
        QTest::newRow("stdio log file") << int(Writer::stdio) << "Log/Zenk_Debug.log";
        QTest::newRow("pid file of a child process") << int(Writer::child) << ".pid/nginx.pid";
        QTest::newRow("SQLite database with its -wal and -shm") << int(Writer::sqlite) << "SitePreviews/cache.sqlite";
        QTest::newRow("folders made by mkpath") << int(Writer::mkpath) << "QtWebEngine/Default/Cache";
    }
    // Nothing here goes through Paths, so the privacy has to come from {base} itself. A default
    // access list on a folder is handed down to what is made inside it and takes the place of the
    // umask, so the 022 from initTestCase doesn't open these files.
    void filesMadeUnderTheBaseFolderAreTheUsersOnly()
    {
        QFETCH(int, writer);
        QFETCH(QString, path);
        const QString full = m_base + QLatin1Char('/') + path;
        QVERIFY(QDir().mkpath(QFileInfo(full).path()));
        QStringList made{full};
        const QString connection = QStringLiteral("paths-sqlite");
        switch (Writer(writer)) {
        case Writer::saveToFile:
            QVERIFY(saveToFile(full, "{}"));
            break;
        case Writer::qfile: {
            QFile file(full);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
            file.write("{}\n");
            break;
        }
        case Writer::stdio: {
            FILE* file = std::fopen(QFile::encodeName(full).constData(), "a+");
            QVERIFY(file);
            std::fclose(file);
            break;
        }
        case Writer::child:
            // The argument after the script text becomes $0 in sh -c. The path contains a space,
            // and passing it this way saves quoting it inside the script.
            QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo 42 > \"$0\""), full}), 0);
            break;
        // The block ends the life of db and q, but the named connection stays open. SQLite removes
        // the -wal and -shm files when the last connection closes, so it must stay open until
        // their modes have been checked.
        case Writer::sqlite: {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(full);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE preview (site TEXT)")));
            made << full + QStringLiteral("-wal") << full + QStringLiteral("-shm");
            break;
        }
        case Writer::mkpath:
            QVERIFY(QDir().mkpath(full));
            break;
        }
        // Adds the folders between the file and {base}, which mkpath made, so they are checked as
        // well.
        for (QString level = QFileInfo(full).path(); level.startsWith(m_base + QLatin1Char('/')); level = QFileInfo(level).path())
            made << level;
        for (const QString& entry : std::as_const(made)) {
            QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
            // Only the group's and others' bits count, so 0600 files and 0700 folders both pass.
            // The message shows the mode in octal.
            QVERIFY2(!(modeOf(entry) & 077), qPrintable(QStringLiteral("%1 has mode %2").arg(entry).arg(modeOf(entry), 0, 8)));
        }
        // Passing false fetches the connection without opening it. For the other writers there is
        // no such connection, and both calls then do nothing. The temporary is gone by the end of
        // this line, as removeDatabase expects no object to be using the connection.
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }

    // An install of an earlier version: {base} 0755, its files 0644. The start takes the
    // group's and others' access away, and never adds any.
    void anOlderInstallIsMadePrivateOnStart_data()
    {
        // In these rows the mode after the start is the mode before it with the lowest six bits
        // cleared: 0755 becomes 0700, 0604 becomes 0600, and 0400 stays 0400. The owner's bits are
        // kept, so a tool stays executable and a read-only key stays read-only.
        QTest::addColumn<QString>("path");  // relative to {base}; a trailing "/" for a folder
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("the base folder") << "" << 0755 << 0700;
        QTest::newRow("the store") << "ZenkCoreData.sqlite" << 0644 << 0600;
        QTest::newRow("the store's wal") << "ZenkCoreData.sqlite-wal" << 0644 << 0600;
        QTest::newRow("the store's shm") << "ZenkCoreData.sqlite-shm" << 0644 << 0600;
        QTest::newRow("an attachment") << "Log/mail/1a2b/invoice.pdf" << 0644 << 0600;
        QTest::newRow("a mail's folder") << "Log/mail/1a2b/" << 0755 << 0700;
        QTest::newRow("a kept mail") << "Log/mail/.spool/0001.eml" << 0640 << 0600;
        QTest::newRow("a log anyone may write") << "Log/Zenk_Debug.log" << 0666 << 0600;
        QTest::newRow("a pid file") << ".pid/nginx.pid" << 0644 << 0600;
        QTest::newRow("an installed tool") << "bin/tools/mailserver" << 0755 << 0700;
        QTest::newRow("a web cache folder") << "QtWebEngine/Default/" << 0755 << 0700;
        QTest::newRow("only others may read") << "config/zenk.json" << 0604 << 0600;
        QTest::newRow("already private") << "config/api-secret" << 0600 << 0600;
        QTest::newRow("read-only key") << "config/kestro/CA/ZenkCASelfSigned.key" << 0400 << 0400;
    }
    // Files of earlier rows stay in place, already narrowed by the calls made for them. The two
    // rows that expect no change depend on this, because the returned count covers whatever was
    // changed under {base}, not just this row's entry.
    void anOlderInstallIsMadePrivateOnStart()
    {
        QFETCH(QString, path);
        QFETCH(int, before);
        QFETCH(int, after);
        const QString full = m_base + QLatin1Char('/') + path;
        // An empty path means {base} itself, so it is handled like a folder.
        if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(full));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(full).path()));
            QVERIFY(saveToFile(full, "older"));
        }
        // New entries under {base} come out private, so the older, wider mode has to be set by
        // hand. The next check makes sure that it took hold.
        QCOMPARE(::chmod(QFile::encodeName(full).constData(), mode_t(before)), 0);
        QCOMPARE(modeOf(full), mode_t(before));
        const int changed = Paths::makeBaseDirPrivate();
        QCOMPARE(modeOf(full), mode_t(after));
        QVERIFY(before == after ? changed == 0 : changed >= 1);
        // A second run finds nothing left to narrow, so starting again and again changes nothing.
        QCOMPARE(Paths::makeBaseDirPrivate(), 0);
    }

    // What links point at, and the sites folder should the user keep it inside {base}, are
    // the user's own and keep their modes.
    void startLeavesLinkedFilesAndTheSitesFolderAlone()
    {
        // The project lies outside {base} and is reached only through the links made below. A walk
        // that followed them would turn its 0755 folder into 0700.
        const QString outside = test::testRoot() + QStringLiteral("/project");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(saveToFile(outside + QStringLiteral("/index.php"), "<?php"));
        QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(outside + QStringLiteral("/index.php")).constData(), 0644), 0);
        const QString links = Paths::kestroConfigPath() + QStringLiteral("Sites/");
        QVERIFY(QDir().mkpath(links));
        QVERIFY(QFile::link(outside, links + QStringLiteral("project")));
        QVERIFY(QFile::link(outside + QStringLiteral("/index.php"), links + QStringLiteral("index.php")));

        const QString sites = m_base + QStringLiteral("/Sites");
        QVERIFY(QDir().mkpath(sites + QStringLiteral("/shop")));
        QVERIFY(saveToFile(sites + QStringLiteral("/shop/index.php"), "<?php"));
        // What is made under {base} starts private, so these modes must be opened by hand before
        // the test can show that they are left alone.
        for (const QString& entry : {sites, sites + QStringLiteral("/shop")})
            QCOMPARE(::chmod(QFile::encodeName(entry).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(sites + QStringLiteral("/shop/index.php")).constData(), 0644), 0);
        // The setting has to be stored before the call: it is what marks this folder, among the
        // others under {base}, as the user's sites.
        UserDefaults::setValue(QStringLiteral("zenk_sites_path"), sites);

        Paths::makeBaseDirPrivate();
        // Removed before the checks, so that a failing one, which leaves the function at once,
        // doesn't pass the setting on to later tests.
        UserDefaults::remove(QStringLiteral("zenk_sites_path"));
        QCOMPARE(modeOf(outside), mode_t(0755));
        QCOMPARE(modeOf(outside + QStringLiteral("/index.php")), mode_t(0644));
        QCOMPARE(modeOf(sites), mode_t(0755));
        QCOMPARE(modeOf(sites + QStringLiteral("/shop")), mode_t(0755));
        QCOMPARE(modeOf(sites + QStringLiteral("/shop/index.php")), mode_t(0644));
        // Without the setting this folder is ordinary content of {base}, so it is deleted before
        // another start would narrow it.
        QVERIFY(QDir(sites).removeRecursively());
    }

    // A folder an earlier version made had no default access list: after the start, what
    // is made in it is the user's alone as well.
    void foldersOfAnOlderInstallKeepNewFilesPrivate()
    {
        const QString folder = m_base + QStringLiteral("/devtools/older");
        QVERIFY(QDir().mkpath(folder));
        const QByteArray bytes = QFile::encodeName(folder);
        // Dropping the default access list and setting 0755 rebuilds a folder as an earlier
        // install left it. The umask counts again in it: before.json is made with 0666 less 022,
        // which is 0644.
        QCOMPARE(::acl_delete_def_file(bytes.constData()), 0);
        QCOMPARE(::chmod(bytes.constData(), 0755), 0);
        QVERIFY(saveToFile(folder + QStringLiteral("/before.json"), "{}"));
        QCOMPARE(modeOf(folder + QStringLiteral("/before.json")), mode_t(0644));
        Paths::makeBaseDirPrivate();
        QVERIFY(saveToFile(folder + QStringLiteral("/after.json"), "{}"));
        // Narrowing the existing entries would not be enough for this check. after.json is made
        // later, so the folder must have been given a default access list again.
        QCOMPARE(modeOf(folder + QStringLiteral("/after.json")), mode_t(0600));
        QCOMPARE(modeOf(folder + QStringLiteral("/before.json")), mode_t(0600));
    }

    // Sixteen threads ask for folders that no earlier test has made, so several may try to create
    // the same level at once. Finding that another thread was faster must count as success.
    void concurrentFirstCallsAllSucceed()
    {
        std::vector<std::thread> threads;
        // The threads only count errors, and the checks follow after the join. A failing QCOMPARE
        // inside a thread would return from the lambda alone and not from the test.
        std::atomic<int> wrong = 0;
        const QString expected = m_base + QStringLiteral("/config/php/74/");
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&] {
                if (Paths::phpVersionConfigPath(QStringLiteral("74")) != expected
                    || Paths::shared().configPath(QStringLiteral("race/deep/folder")).isEmpty())
                    ++wrong;
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
        QVERIFY(QFileInfo(expected).isDir());
        QVERIFY(QFileInfo(m_base + QStringLiteral("/config/race/deep/folder")).isDir());
    }

    void userServicesFolderIsTheUsersOwn_data()
    {
        // What stands at {shared}/{uid} before the call (another user may have put it
        // there: {shared} is open to everyone), and whether it is used.
        QTest::addColumn<QString>("state");
        // A piece of the expected error text. Comparing it makes sure that a folder is refused for
        // the reason the row is about, and not for some other one.
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("missing: created") << "missing" << "";
        QTest::newRow("own folder, 0700") << "own 0700" << "";
        QTest::newRow("own folder, group may read") << "own 0750" << "gives group or others access";
        QTest::newRow("own folder, everyone may read") << "own 0755" << "gives group or others access";
        QTest::newRow("symbolic link to an own folder") << "link" << "symbolic link";
        QTest::newRow("a file") << "file" << "not a folder";
        QTest::newRow("another user's folder") << "other user" << "belongs to uid";
        QTest::newRow("shared folder writable by others") << "open parent" << "other users may rename";
        // In a sticky folder only the owner of an entry, the owner of the folder or root may
        // rename or remove that entry. Others can't swap the user's folder for their own, so the
        // open mode is accepted here.
        QTest::newRow("shared folder writable by others, sticky") << "sticky parent" << "";
    }

    void userServicesFolderIsTheUsersOwn()
    {
        QFETCH(QString, state);
        QFETCH(QString, refusal);
        // cleanPath drops the trailing slash, so the paths below can add their own.
        const QString shared = QDir::cleanPath(Paths::sharedServicesPath());
        const QString path = shared + QLatin1Char('/') + QString::number(::getuid());
        const QString elsewhere = shared + QStringLiteral("/elsewhere");
        const QByteArray local = QFile::encodeName(path);
        // Brings {shared} back to a known state whatever stood there, so steps that don't apply
        // may fail unnoticed. A link has to be removed first, because removeRecursively on its
        // path would empty the folder it points at. An empty folder of another user can be removed
        // because that takes write access to {shared}, not to the folder.
        auto clear = [&] {
            QFile::remove(path); // a file or a link
            QDir(path).removeRecursively();
            ::rmdir(local.constData()); // another user's empty folder: ours to unlink
            QDir(elsewhere).removeRecursively();
            ::chmod(QFile::encodeName(shared).constData(), 0755);
        };
        // Earlier tests have already created {uid} and folders in it, so the state must be cleared
        // before it is built. The "missing" row needs nothing more.
        clear();
        // The mode is part of the state's name: for "own 0750", mid(4) gives "0750", which is read
        // as octal. The parent rows keep the folder itself at 0700, so only the mode of {shared}
        // can decide the outcome.
        if (state.startsWith(QLatin1String("own")) || state.endsWith(QLatin1String("parent"))) {
            QVERIFY(::mkdir(local.constData(), 0700) == 0);
            if (state.startsWith(QLatin1String("own")))
                QVERIFY(::chmod(local.constData(), mode_t(state.mid(4).toUInt(nullptr, 8))) == 0);
            if (state == QLatin1String("open parent"))
                QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
            if (state == QLatin1String("sticky parent"))
                QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        } else if (state == QLatin1String("link")) {
            // The link's target is the user's own 0700 folder and would be accepted in its own
            // right, so the refusal must come from the link.
            QVERIFY(::mkdir(QFile::encodeName(elsewhere).constData(), 0700) == 0);
            QVERIFY(QFile::link(elsewhere, path));
        } else if (state == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("other user")) {
            QVERIFY2(test::canRunAsRoot(), "this case needs root (or password-less sudo) to make another user's folder");
            // Only root can give a folder to another user. rootCommand returns the program and its
            // arguments in one list, which is split below for QProcess.
            const QStringList install = test::rootCommand(
                {QStringLiteral("install"), QStringLiteral("-d"), QStringLiteral("-o"), QStringLiteral("nobody"),
                 QStringLiteral("-m"), QStringLiteral("0700"), path});
            QCOMPARE(QProcess::execute(install.first(), install.mid(1)), 0);
        }

        const auto folder = Paths::userServicesPath();
        // Asked for in refused states too: a service folder must not be handed out when the folder
        // above it is refused.
        const auto service = Paths::sharedServicePath(QStringLiteral("redis"));
        if (refusal.isEmpty()) {
            // error() may only be read when there is no value, and the message can be built even
            // if the check passes, hence the condition.
            QVERIFY2(folder.has_value(), qPrintable(folder ? QString() : folder.error()));
            QCOMPARE(*folder, path + QLatin1Char('/'));
            struct stat st {};
            // lstat looks at the entry itself, so a link to a folder would fail the S_ISDIR check.
            QVERIFY(::lstat(local.constData(), &st) == 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_uid, ::getuid());
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
            QVERIFY(service.has_value());
            QCOMPARE(*service, path + QStringLiteral("/redis/"));
            QVERIFY(QFileInfo(*service).isDir());
        } else {
            QVERIFY(!folder.has_value());
            QVERIFY2(folder.error().contains(refusal), qPrintable(folder.error()));
            QVERIFY(!service.has_value());
            // Nothing was created through what stands there.
            QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/redis")));
            // Looked at only where {uid} is a real folder of this user. Another user's 0700 folder
            // can't be searched, so a missing entry would prove nothing there; for a link, the
            // check of its target above does this job.
            if (state.startsWith(QLatin1String("own")) || state == QLatin1String("open parent"))
                QVERIFY(!QFileInfo::exists(path + QStringLiteral("/redis")));
        }
        clear();
    }

    // configPath returns its text even when the folder can't be made, and leaves the file in the
    // way untouched. A returned path is therefore no proof that the folder exists, unlike
    // userServicesPath, which reports a refusal.
    void aFileInTheWayStillGivesThePath()
    {
        QFile blocker(m_base + QStringLiteral("/config/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QCOMPARE(Paths::configPath(QStringLiteral("blocked")), m_base + QStringLiteral("/config/blocked/"));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

    // sitesPath only works out the path, while ensureSitesDirectory also creates the folder. The
    // check between the two calls depends on that order. The stored setting is removed first so
    // that the default applies.
    void sitesPathDefaultsToHomeAndIsNotCreated()
    {
        UserDefaults::remove(QStringLiteral("zenk_sites_path"));
        const QString expected = qEnvironmentVariable("HOME") + QStringLiteral("/Zenk");
        QCOMPARE(Paths::sitesPath(), expected);
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(Paths::ensureSitesDirectory(), expected);
        QVERIFY(QFileInfo(expected).isDir());
    }

    void sitesPathComesFromUserDefaults()
    {
        // The tilde is stored as written and expanded when the path is read. Passing nullopt below
        // means the configured folder, while an explicit path takes its place.
        UserDefaults::setValue(QStringLiteral("zenk_sites_path"), QStringLiteral("~/Code/My Sites"));
        const QString expected = qEnvironmentVariable("HOME") + QStringLiteral("/Code/My Sites");
        QCOMPARE(Paths::sitesPath(), expected);
        // The store is the INI file every helper shares.
        QVERIFY(QFileInfo(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Zenk/Zenk.conf")).isFile());
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(Paths::ensureSitesDirectory(std::nullopt), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // An explicit path is created as given; an existing one is left alone.
        const QString other = qEnvironmentVariable("HOME") + QStringLiteral("/elsewhere/sites");
        QCOMPARE(Paths::ensureSitesDirectory(other), other);
        QVERIFY(QFileInfo(other).isDir());
        QCOMPARE(Paths::ensureSitesDirectory(other), other);
        UserDefaults::remove(QStringLiteral("zenk_sites_path"));
    }

    void userDefaultsReadBackTypes()
    {
        UserDefaults::setValue(QStringLiteral("onboarding_completed"), true);
        QVERIFY(UserDefaults::boolValue(QStringLiteral("onboarding_completed")));
        // Reads through a newly made object, so the value must have reached the shared store. An
        // INI file holds text, which is why the bool is read back with toBool().
        auto fresh = userDefaults();
        QCOMPARE(fresh->value(QStringLiteral("onboarding_completed")).toBool(), true);
        // A key that was never set gives the fallback, which is false unless the caller passes
        // another one.
        QVERIFY(!UserDefaults::boolValue(QStringLiteral("never_set")));
        QVERIFY(UserDefaults::boolValue(QStringLiteral("never_set"), true));
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.4"));
        QCOMPARE(UserDefaults::stringValue(QStringLiteral("activeVersion")), std::optional<QString>(QStringLiteral("8.4")));
        QCOMPARE(UserDefaults::stringValue(QStringLiteral("missing_key")), std::nullopt);
    }

    // The preferences file is the user's alone, like the rest: made 0600 in a 0700 folder
    // under a usual umask, an earlier install's 0644 file and 0755 folder narrowed with
    // their keys kept, and made 0600 again should it be removed while the application runs.
    void preferencesAreTheUsersOnly()
    {
        // Kept so that the variable can be put back at the end. Changing it in the middle of the
        // process works only because UserDefaults finds its file anew from the variable, as the
        // check of path() below shows.
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        QTemporaryDir fresh;
        qputenv("XDG_CONFIG_HOME", (fresh.path() + "/config home").toUtf8());
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.3"));
        const QString made = fresh.path() + "/config home/Zenk/Zenk.conf";
        QCOMPARE(UserDefaults::path(), made);
        QCOMPARE(modeOf(made), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(made).absolutePath()), mode_t(0700));
        QVERIFY(QFile::remove(made));
        // The folder is still there but the file is gone, so this write has to create it again,
        // and again with 0600.
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.4"));
        QCOMPARE(modeOf(made), mode_t(0600));
        QCOMPARE(UserDefaults::stringValue(QStringLiteral("activeVersion")), std::optional<QString>("8.4"));

        QTemporaryDir older;
        const QString folder = older.path() + "/Zenk";
        // The umask of 022 takes nothing away from 0755, so the folder gets exactly this mode.
        QVERIFY(::mkdir(QFile::encodeName(folder).constData(), 0755) == 0);
        QFile file(folder + "/Zenk.conf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nactiveVersion=8.1\n");
        file.close();
        QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0644) == 0);
        qputenv("XDG_CONFIG_HOME", older.path().toUtf8());
        // Reading is enough to narrow an older install: the modes checked next have changed before
        // anything is written. The old key must still be found.
        QCOMPARE(UserDefaults::stringValue(QStringLiteral("activeVersion")), std::optional<QString>("8.1"));
        QCOMPARE(modeOf(file.fileName()), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
        // A write may put a new file in place of the old one, so the mode is checked once more
        // afterwards.
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.2"));
        QCOMPARE(modeOf(file.fileName()), mode_t(0600));
        qputenv("XDG_CONFIG_HOME", before);
    }

    void bundledResourcesFollowTheResourcesFolder()
    {
        const QString resources = QDir::cleanPath(qEnvironmentVariable("ZENK_RESOURCES"));
        // With the variable unset, the expected paths below would all start at the root folder, so
        // this stops the test early.
        QVERIFY(!resources.isEmpty());
        QCOMPARE(Paths::resourcesDir(), resources);
        QCOMPARE(Paths::dumpLoaderPath(), resources + QStringLiteral("/kestro/dump-loader.php"));
        QCOMPARE(Paths::kestroServerScriptPath(), resources + QStringLiteral("/kestro/server.php"));
        // Only the joined text is compared; whether such a file exists isn't checked.
        QCOMPARE(Paths::bundledResourcePath(QStringLiteral("nginx-x86_64")), resources + QStringLiteral("/nginx-x86_64"));
    }

    // Only "~" alone or followed by a slash is replaced. "~bob/x", which a shell would take for
    // another user's home, stays as plain text.
    void expandTilde_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString home = qEnvironmentVariable("HOME");
        QTest::newRow("tilde alone") << "~" << home;
        QTest::newRow("tilde slash") << "~/Zenk" << home + "/Zenk";
        QTest::newRow("other user form kept") << "~bob/x" << "~bob/x";
        QTest::newRow("absolute kept") << "/srv/sites" << "/srv/sites";
    }
    void expandTilde()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Paths::expandTilde(input), expected);
    }

    void installFileReplacesAndMakesExecutable()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("tool source"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho new\n");
        file.close();
        // The source is made non-executable, so the 0755 checked at the end can't have been copied
        // from it.
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        const QString folder = dir.filePath(QStringLiteral("bin dir/nested"));
        // Missing folder is created.
        Filesystem::installFile(source, folder, QStringLiteral("zenk"));
        const QString target = folder + QStringLiteral("/zenk");
        QVERIFY(QFileInfo(target).isFile());

        // An existing file (read-only, different content) is replaced.
        QFile old(target);
        // A normal user can't open a 0400 file for writing, so the install has to replace the file
        // and not write into it.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
        QFile again(source);
        QVERIFY(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
        again.write("#!/bin/sh\necho newer\n");
        again.close();
        Filesystem::installFile(source, folder, QStringLiteral("zenk"));
        // The object was set up before the second install but is opened only now, so it reads the
        // file that stands at the path afterwards.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("#!/bin/sh\necho newer\n"));

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
    }

    // A missing source must not leave an empty or partial target behind.
    void installFileWithMissingSourceDoesNothing()
    {
        QTemporaryDir dir;
        Filesystem::installFile(dir.filePath(QStringLiteral("absent")), dir.path(), QStringLiteral("x"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    }
};

// A QCoreApplication is enough for these tests, which use files, processes and SQLite but no
// windows.
QTEST_GUILESS_MAIN(PathsTest)
#include "tst_paths.moc"
