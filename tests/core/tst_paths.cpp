#include "core/Paths.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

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
        QTest::newRow("sharedServicePath(named)") << Getter([] { return Paths::sharedServicePath(QStringLiteral("mysql")); }) << s + "mysql/";
        QTest::newRow("typesenseDataPath") << Getter(&Paths::typesenseDataPath) << s + "typesense/data/";
    }

    void foldersAreCreatedAndStable()
    {
        QFETCH(Getter, getter);
        QFETCH(QString, expected);
        expected.replace(QStringLiteral("{base}"), m_base).replace(QStringLiteral("{shared}"), m_shared);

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
