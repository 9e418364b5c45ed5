// The sites folder step: what Continue stores (user default, folder, parked list), the
// default folder applied when none is stored, the project count of a folder, and the
// cards' state as the user switches between them.
#include "SitesPathModel.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "sites/KestroConfig.h"
#include "tests/startup/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace zenk;

namespace {

// The home and test folders are known only at run time, so the data rows use placeholders:
// "{home}/Zenk/" becomes the home path followed by "/Zenk/". The text is taken by value because
// replace() changes it in place.
QString expand(QString text)
{
    return text.replace("{home}", QDir::homePath()).replace("{root}", test::testRoot());
}

// Keeps the order of the entries, which the comparisons of the parked list depend on.
QStringList expand(const QStringList& list)
{
    QStringList out;
    for (const QString& item : list)
        out.append(expand(item));
    return out;
}

// Writes a complete new config, so settings other than the paths are back at their defaults.
void writeParked(const QStringList& paths)
{
    KestroConfig config;
    config.paths = paths;
    test::mustWriteFile(Paths::kestroConfigPath() + "config.json", config.toJson());
}

} // namespace

class OnboardingSitesPathTest : public QObject {
    Q_OBJECT

private slots:
    // Puts each row back to a first start, with no stored folder and no parked list. A missing
    // file is fine, as the result of the removal is not used.
    void init()
    {
        UserDefaults::remove("zenk_sites_path");
        QFile::remove(Paths::kestroConfigPath() + "config.json");
    }

    // previous, useDefault, chosen and parked describe the state before Continue; parkedAfter and
    // stored are what must be there afterwards.
    void saveSitesPath_data()
    {
        QTest::addColumn<QString>("previous");  // "" for none
        QTest::addColumn<bool>("useDefault");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("parked");
        QTest::addColumn<QStringList>("parkedAfter");
        QTest::addColumn<QString>("stored");

        // Parked entries end in a slash while the stored path does not, yet the two must be
        // recognised as the same folder: the entry moves and is not added twice.
        QTest::newRow("the default folder moves to the end")
            << "" << true << "" << QStringList{"{home}/Zenk/", "/srv/other/"} << QStringList{"/srv/other/", "{home}/Zenk/"}
            << "{home}/Zenk";
        // The chosen path keeps its slash in the stored value, and the parked entry gets no second
        // one. Both the previous folder and the default leave the list, while /srv/keep/ stays.
        QTest::newRow("a previous folder gives way to a new one with its own slash")
            << "{root}/a" << false << "{root}/b/" << QStringList{"{root}/a/", "{home}/Zenk/", "/srv/keep/"}
            << QStringList{"/srv/keep/", "{root}/b/"} << "{root}/b/";
        // Choosing the current folder again leaves it in first place, unlike the first row, where
        // the default moves to the end.
        QTest::newRow("the same folder again stays once")
            << "{root}/a" << false << "{root}/a" << QStringList{"{root}/a/", "/srv/x/"} << QStringList{"{root}/a/", "/srv/x/"}
            << "{root}/a";
        QTest::newRow("other parked folders stay")
            << "" << false << "{root}/c" << QStringList{"/srv/x/"} << QStringList{"/srv/x/", "{root}/c/"} << "{root}/c";
        QTest::newRow("the default entry goes when a custom folder is chosen")
            << "" << false << "{root}/c" << QStringList{"{home}/Zenk/"} << QStringList{"{root}/c/"} << "{root}/c";
        QTest::newRow("an empty list gets the default folder")
            << "{root}/old" << true << "" << QStringList{} << QStringList{"{home}/Zenk/"} << "{home}/Zenk";
    }

    void saveSitesPath()
    {
        QFETCH(QString, previous);
        QFETCH(bool, useDefault);
        QFETCH(QString, chosen);
        QFETCH(QStringList, parked);
        // With an empty previous the key stays unset, as for a user who has not stored a folder
        // yet.
        if (!previous.isEmpty())
            UserDefaults::setValue("zenk_sites_path", expand(previous));
        writeParked(expand(parked));

        SitesPathModel::saveSitesPath(useDefault, expand(chosen));

        QFETCH(QStringList, parkedAfter);
        QFETCH(QString, stored);
        // Reads the list back from disk, so what was saved is checked and not just a value in
        // memory; the order counts too.
        QCOMPARE(KestroConfig::load(Paths::kestroConfigPath()).paths, expand(parkedAfter));
        QCOMPARE(UserDefaults::stringValue("zenk_sites_path"), std::optional<QString>(expand(stored)));
        QCOMPARE(Paths::sitesPath(), expand(stored));
        // The test does not create the chosen folder itself; it has to exist once the choice is
        // saved.
        QVERIFY2(QFileInfo(expand(stored)).isDir(), qPrintable(expand(stored)));
    }

    // Calls the function with no stored key, then again with its own result stored, and last with
    // a different folder stored.
    void theDefaultFolderIsAppliedOnlyWhenNoneIsStored()
    {
        writeParked({"/srv/x/"});
        SitesPathModel::applyDefaultSitesFolderIfUnset();
        const QString folder = QDir::homePath() + "/Zenk";
        QCOMPARE(UserDefaults::stringValue("zenk_sites_path"), std::optional<QString>(folder));
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(KestroConfig::load(Paths::kestroConfigPath()).paths, (QStringList{"/srv/x/", folder + "/"}));

        // Once stored, nothing changes: not the folder, the list or the key.
        QVERIFY(QDir(folder).removeRecursively());
        writeParked({"/srv/y/"});
        // The folder was deleted and the list replaced beforehand, so a second run of the setup
        // would be visible as a new folder or a changed list.
        SitesPathModel::applyDefaultSitesFolderIfUnset();
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(KestroConfig::load(Paths::kestroConfigPath()).paths, QStringList{"/srv/y/"});

        UserDefaults::setValue("zenk_sites_path", "/srv/mine");
        SitesPathModel::applyDefaultSitesFolderIfUnset();
        QCOMPARE(UserDefaults::stringValue("zenk_sites_path"), std::optional<QString>("/srv/mine"));
    }

    void countsProjectFolders_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("status");
        const QStringList skipped = {"node_modules", "vendor", ".git", ".idea", ".vscode", ".hidden"};
        QTest::newRow("two served among the skipped") << skipped + QStringList{"shop", "blog"} << 2 << "2 projects detected";
        QTest::newRow("one served") << skipped + QStringList{"shop"} << 1 << "1 project detected";
        // A count of 0 gives an empty status and not "0 projects detected".
        QTest::newRow("none served") << skipped << 0 << "";
    }

    void countsProjectFolders()
    {
        QFETCH(QStringList, folders);
        QFETCH(int, count);
        // Static, so it keeps counting across data rows: each row gets its own folder (count-1,
        // count-2 and so on), and the projects of one row do not add to the next.
        static int round = 0;
        const QString root = test::testRoot() + QString("/count-%1").arg(++round);
        // The skipped folders get an index.php as well, so they are left out because of their
        // names and not for lack of content.
        for (const QString& name : folders)
            test::mustWriteFile(root + "/" + name + "/index.php", "<?php echo 1;");
        test::mustWriteFile(root + "/notes.txt", "a plain file");
        // The real drivers decide which folders are projects.
        QCOMPARE(SitesPathModel::countSites(root, SitesPathModel::kestroDetector()), count);
        QTEST(SitesPathModel::countText(count), "status");

        // Through the step: detecting, then the count.
        SitesPathModel model(false, {});
        // Stands in for the dialog and answers at once with the prepared folder.
        model.setFolderChooser([root] { return std::optional<QString>(root); });
        model.selectCustomFolder();
        model.chooseFolder();
        // No event loop runs between chooseFolder() and this check, so the count must still be
        // pending; it arrives during the wait below.
        QVERIFY(model.isDetectingSites());
        QCOMPARE(model.statusText(), QString("Detecting sites..."));
        QTRY_VERIFY(!model.isDetectingSites());
        QCOMPARE(model.detectedSitesCount(), count);
        QTEST(model.statusText(), "status");
    }

    void anUnreadableFolderCountsNothingAndSaysWhy()
    {
        StdoutCapture capture;
        const int count = SitesPathModel::countSites(test::testRoot() + "/no such folder", SitesPathModel::kestroDetector());
        // Read before the checks, so that a failure can show what was printed.
        const QByteArray said = capture.text();
        QCOMPARE(count, 0);
        QVERIFY2(said.contains("Error reading directory contents: "), said.constData());
    }

    // Follows one model through the cards: custom without a folder, custom with one, back to the
    // default, and custom again until Continue goes through.
    void theCardsKeepOrDropTheCustomFolder()
    {
        int continued = 0;
        int chooserCalls = 0;
        std::optional<QString> answer;
        SitesPathModel model(false, [&] { ++continued; });
        model.setSiteDetector([](const QString&, const QString&) { return true; });
        // Captures answer by reference, so the test can change the dialog's reply between calls.
        // Empty stands for a cancelled dialog.
        model.setFolderChooser([&] {
            ++chooserCalls;
            return answer;
        });
        bool migrated = false;
        // Replaces the migration with a flag, which shows whether Continue got that far.
        model.setMigration([&](bool) { migrated = true; });
        QCOMPARE(model.sitesPath(), QDir::homePath() + "/Zenk");
        QVERIFY(model.useDefaultPath());

        // The custom card with the default path shows no folder and no status.
        model.selectCustomFolder();
        QCOMPARE(model.folderText(), QString("No folder selected"));
        QVERIFY(!model.showsStatusRow());
        QCOMPARE(model.detectedSitesCount(), 0);

        // Continue without a folder asks for one and stays; a cancelled dialog changes nothing.
        model.continueTapped();
        QCOMPARE(chooserCalls, 1);
        QCOMPARE(continued, 0);
        QVERIFY(!migrated);
        // On the custom card without a choice the path is empty and no longer the default one.
        QCOMPARE(model.sitesPath(), QString());

        const QString chosen = test::testRoot() + "/custom sites";
        answer = chosen;
        model.chooseFolder();
        QCOMPARE(model.folderText(), chosen);
        QTRY_VERIFY(!model.isDetectingSites());
        // Back to the default and to the custom card again: the custom choice is gone.
        model.selectDefaultFolder();
        QCOMPARE(model.sitesPath(), QDir::homePath() + "/Zenk");
        model.selectCustomFolder();
        QCOMPARE(model.folderText(), QString("No folder selected"));

        // The folder has to be picked again, because switching to the default card dropped the
        // first choice.
        model.chooseFolder();
        QTRY_VERIFY(!model.isDetectingSites());
        model.continueTapped();
        // The earlier tap without a folder must not have counted, so the total is one.
        QCOMPARE(continued, 1);
        QVERIFY(migrated);
        QCOMPARE(UserDefaults::stringValue("zenk_sites_path"), std::optional<QString>(chosen));
        // The test only names this folder and does not create it; it must exist after Continue.
        QVERIFY(QFileInfo(chosen).isDir());
    }
};

QTEST_GUILESS_MAIN(OnboardingSitesPathTest)
#include "tst_onboarding_sitespath.moc"
