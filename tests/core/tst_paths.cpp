#include "core/Paths.h"
#include "core/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

using Getter = QString (*)();
Q_DECLARE_METATYPE(Getter)

class PathsTest : public QObject {
    Q_OBJECT

    QString m_base;    // expected {base}
    QString m_shared;  // expected {shared}

private slots:
    void initTestCase()
    {
        // The base folder must work with a space in its path (users' XDG folders may
        // have one).
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Application Support");
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        m_base = dataHome + QStringLiteral("/Zenk");
        m_shared = qEnvironmentVariable("ZENK_SHARED_DIR") + QStringLiteral("/services dir");
        qputenv("ZENK_SHARED_DIR", m_shared.toUtf8());
        QVERIFY(!QFileInfo::exists(m_base));

        QCOMPARE(Paths::baseDir(), m_base);
        QVERIFY2(QFileInfo(m_base).isDir(), "the base folder is created with the shared instance");
        QVERIFY(!Paths::userName().isEmpty());
    }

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

        const QString first = getter();
        QCOMPARE(first, expected);
        QVERIFY(first.endsWith(QLatin1Char('/')));
        QVERIFY2(QFileInfo(first).isDir(), qPrintable(first + " is not a folder"));
        // A second call finds the folder and returns the same text.
        QCOMPARE(getter(), first);
        // Callers append file names directly.
        QFile file(first + QStringLiteral("probe.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.remove());
    }

    void concurrentFirstCallsAllSucceed()
    {
        std::vector<std::thread> threads;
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
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("missing: created") << "missing" << "";
        QTest::newRow("own folder, 0700") << "own 0700" << "";
        QTest::newRow("own folder, group may read") << "own 0750" << "gives group or others access";
        QTest::newRow("own folder, everyone may read") << "own 0755" << "gives group or others access";
        QTest::newRow("symbolic link to an own folder") << "link" << "symbolic link";
        QTest::newRow("a file") << "file" << "not a folder";
        QTest::newRow("another user's folder") << "other user" << "belongs to uid";
        QTest::newRow("shared folder writable by others") << "open parent" << "other users may rename";
        QTest::newRow("shared folder writable by others, sticky") << "sticky parent" << "";
    }

    void userServicesFolderIsTheUsersOwn()
    {
        QFETCH(QString, state);
        QFETCH(QString, refusal);
        const QString shared = QDir::cleanPath(Paths::sharedServicesPath());
        const QString path = shared + QLatin1Char('/') + QString::number(::getuid());
        const QString elsewhere = shared + QStringLiteral("/elsewhere");
        const QByteArray local = QFile::encodeName(path);
        auto clear = [&] {
            QFile::remove(path); // a file or a link
            QDir(path).removeRecursively();
            ::rmdir(local.constData()); // another user's empty folder: ours to unlink
            QDir(elsewhere).removeRecursively();
            ::chmod(QFile::encodeName(shared).constData(), 0755);
        };
        clear();
        if (state.startsWith(QLatin1String("own")) || state.endsWith(QLatin1String("parent"))) {
            QVERIFY(::mkdir(local.constData(), 0700) == 0);
            if (state.startsWith(QLatin1String("own")))
                QVERIFY(::chmod(local.constData(), mode_t(state.mid(4).toUInt(nullptr, 8))) == 0);
            if (state == QLatin1String("open parent"))
                QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
            if (state == QLatin1String("sticky parent"))
                QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        } else if (state == QLatin1String("link")) {
            QVERIFY(::mkdir(QFile::encodeName(elsewhere).constData(), 0700) == 0);
            QVERIFY(QFile::link(elsewhere, path));
        } else if (state == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (state == QLatin1String("other user")) {
            QVERIFY2(test::canRunAsRoot(), "this case needs root (or password-less sudo) to make another user's folder");
            const QStringList install = test::rootCommand(
                {QStringLiteral("install"), QStringLiteral("-d"), QStringLiteral("-o"), QStringLiteral("nobody"),
                 QStringLiteral("-m"), QStringLiteral("0700"), path});
            QCOMPARE(QProcess::execute(install.first(), install.mid(1)), 0);
        }

        const auto folder = Paths::userServicesPath();
        const auto service = Paths::sharedServicePath(QStringLiteral("redis"));
        if (refusal.isEmpty()) {
            QVERIFY2(folder.has_value(), qPrintable(folder ? QString() : folder.error()));
            QCOMPARE(*folder, path + QLatin1Char('/'));
            struct stat st {};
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
            if (state.startsWith(QLatin1String("own")) || state == QLatin1String("open parent"))
                QVERIFY(!QFileInfo::exists(path + QStringLiteral("/redis")));
        }
        clear();
    }

    void aFileInTheWayStillGivesThePath()
    {
        QFile blocker(m_base + QStringLiteral("/config/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QCOMPARE(Paths::configPath(QStringLiteral("blocked")), m_base + QStringLiteral("/config/blocked/"));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }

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
        auto fresh = userDefaults();
        QCOMPARE(fresh->value(QStringLiteral("onboarding_completed")).toBool(), true);
        QVERIFY(!UserDefaults::boolValue(QStringLiteral("never_set")));
        QVERIFY(UserDefaults::boolValue(QStringLiteral("never_set"), true));
        UserDefaults::setValue(QStringLiteral("activeVersion"), QStringLiteral("8.4"));
        QCOMPARE(UserDefaults::stringValue(QStringLiteral("activeVersion")), std::optional<QString>(QStringLiteral("8.4")));
        QCOMPARE(UserDefaults::stringValue(QStringLiteral("missing_key")), std::nullopt);
    }

    void bundledResourcesFollowTheResourcesFolder()
    {
        const QString resources = QDir::cleanPath(qEnvironmentVariable("ZENK_RESOURCES"));
        QVERIFY(!resources.isEmpty());
        QCOMPARE(Paths::resourcesDir(), resources);
        QCOMPARE(Paths::dumpLoaderPath(), resources + QStringLiteral("/kestro/dump-loader.php"));
        QCOMPARE(Paths::kestroServerScriptPath(), resources + QStringLiteral("/kestro/server.php"));
        QCOMPARE(Paths::bundledResourcePath(QStringLiteral("nginx-x86_64")), resources + QStringLiteral("/nginx-x86_64"));
    }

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
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        const QString folder = dir.filePath(QStringLiteral("bin dir/nested"));
        // Missing folder is created.
        Filesystem::installFile(source, folder, QStringLiteral("zenk"));
        const QString target = folder + QStringLiteral("/zenk");
        QVERIFY(QFileInfo(target).isFile());

        // An existing file (read-only, different content) is replaced.
        QFile old(target);
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
        QFile again(source);
        QVERIFY(again.open(QIODevice::WriteOnly | QIODevice::Truncate));
        again.write("#!/bin/sh\necho newer\n");
        again.close();
        Filesystem::installFile(source, folder, QStringLiteral("zenk"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("#!/bin/sh\necho newer\n"));

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
    }

    void installFileWithMissingSourceDoesNothing()
    {
        QTemporaryDir dir;
        Filesystem::installFile(dir.filePath(QStringLiteral("absent")), dir.path(), QStringLiteral("x"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    }
};

QTEST_GUILESS_MAIN(PathsTest)
#include "tst_paths.moc"
