// The distribution's PHP offered as installed versions: linked into the bin folder
// under the product's names, never over a downloaded build, gone with the package.

#include "runtimes/PhpVersion.h"
#include "runtimes/SystemPhpVersions.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace zenk;

class ShellSystemPhpTest : public QObject {
    Q_OBJECT

private:
    QString m_root;
    QString m_usrBin;
    QString m_usrSbin;
    QString m_bin;

    void package(const QString& version)
    {
        QVERIFY(test::writeFile(m_usrBin + "/php" + version, "#!/bin/sh\n", test::executableByAll));
        QVERIFY(test::writeFile(m_usrSbin + "/php-fpm" + version, "#!/bin/sh\n", test::executableByAll));
    }

private slots:
    void init()
    {
        static int round = 0;
        m_root = test::testRoot() + "/systemphp-" + QString::number(++round);
        m_usrBin = m_root + "/usr/bin";
        m_usrSbin = m_root + "/usr/sbin";
        m_bin = m_root + "/bin/";
        QVERIFY(QDir().mkpath(m_bin));
    }

    void onlyCompletePairsOfCatalogueVersionsCount()
    {
        package("8.4");
        package("8.2");
        QVERIFY(test::writeFile(m_usrBin + "/php8.3", "#!/bin/sh\n", test::executableByAll));  // no FPM
        QVERIFY(test::writeFile(m_usrBin + "/php9.9", "#!/bin/sh\n", test::executableByAll));
        QVERIFY(test::writeFile(m_usrSbin + "/php-fpm9.9", "#!/bin/sh\n", test::executableByAll));
        QVERIFY(test::writeFile(m_usrBin + "/php8.1", "not executable"));
        QVERIFY(test::writeFile(m_usrSbin + "/php-fpm8.1", "not executable"));
        const auto builds = SystemPhpVersions::available(m_usrBin, m_usrSbin);
        QCOMPARE(builds.size(), 2);
        QCOMPARE(builds.at(0), (SystemPhpVersions::Build{"8.4", m_usrBin + "/php8.4", m_usrSbin + "/php-fpm8.4"}));
        QCOMPARE(builds.at(1).version, QString("8.2"));
    }

    void buildsAreLinkedUnderTheProductsNames()
    {
        package("8.2");
        const QStringList served = SystemPhpVersions::linkInto(m_bin, SystemPhpVersions::available(m_usrBin, m_usrSbin),
                                                               m_usrBin, m_usrSbin);
        QCOMPARE(served, QStringList{"8.2"});
        QCOMPARE(QFileInfo(m_bin + "php82").symLinkTarget(), m_usrBin + "/php8.2");
        QCOMPARE(QFileInfo(m_bin + "php82-fpm").symLinkTarget(), m_usrSbin + "/php-fpm8.2");
        // Again: nothing changes.
        QCOMPARE(SystemPhpVersions::linkInto(m_bin, SystemPhpVersions::available(m_usrBin, m_usrSbin), m_usrBin, m_usrSbin),
                 QStringList{"8.2"});
    }

    void aDownloadedBuildWins()
    {
        package("8.2");
        QVERIFY(test::writeFile(m_bin + "php82", "downloaded", test::executableByAll));
        QVERIFY(test::writeFile(m_bin + "php82-fpm", "downloaded", test::executableByAll));
        QVERIFY(SystemPhpVersions::linkInto(m_bin, SystemPhpVersions::available(m_usrBin, m_usrSbin), m_usrBin, m_usrSbin)
                    .isEmpty());
        QVERIFY(!QFileInfo(m_bin + "php82").isSymLink());
        QCOMPARE(test::fileContents(m_bin + "php82"), QByteArray("downloaded"));
    }

    void aRemovedPackageTakesItsLinksAlong()
    {
        package("8.2");
        SystemPhpVersions::linkInto(m_bin, SystemPhpVersions::available(m_usrBin, m_usrSbin), m_usrBin, m_usrSbin);
        QVERIFY(QFile::link("/elsewhere/php", m_bin + "php74"));  // someone else's link stays
        QFile::remove(m_usrBin + "/php8.2");
        QVERIFY(SystemPhpVersions::linkInto(m_bin, SystemPhpVersions::available(m_usrBin, m_usrSbin), m_usrBin, m_usrSbin)
                    .isEmpty());
        QVERIFY(!QFileInfo(m_bin + "php82").isSymLink());
        QVERIFY(!QFileInfo(m_bin + "php82-fpm").isSymLink());
        QVERIFY(QFileInfo(m_bin + "php74").isSymLink());
    }

    void theMachinesPhpIsAnInstalledVersion()
    {
        // The real bin folder and the real packages (php8.2 on Debian 12).
        const auto builds = SystemPhpVersions::available();
        QVERIFY2(!builds.isEmpty(), "no /usr/bin/php8.x with /usr/sbin/php-fpm8.x (scripts/setup installs php8.2)");
        const QStringList served = SystemPhpVersions::linkIntoBinFolder();
        QCOMPARE(served.first(), builds.first().version);
        PhpVersion* version = PhpVersion::find(served.first());
        QVERIFY(version && version->isInstalled());
        QCOMPARE(defaultPhpVersion(), builds.first().version);
        QVERIFY(SystemPhpVersions::isSystemBuild(served.first()));
    }
};

QTEST_GUILESS_MAIN(ShellSystemPhpTest)
#include "tst_shell_systemphp.moc"
