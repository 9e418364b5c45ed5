// The page widget's updater: seeding from the application's archive, the update check
// against the loopback stand-in (signed archives only), the self-check and rollback,
// and the paths it writes into the configuration.
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "desktop/StudioToolsUpdater.h"
#include "desktop/StudioToolsWidget.h"
#include "tests/runtimes/StandinServer.h"
#include "tests/studiotools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace zenk;

namespace {

// Produces the version.json content that the updater reads to learn which version an archive
// holds.
QByteArray manifest(const QString& version)
{
    return QJsonDocument(QJsonObject{{"name", "zenk-ai-widget"}, {"version", version}}).toJson();
}

// The members depend on each other in declaration order: the folder first, then the tools updater,
// then the widget updater that is built from both. Reordering them would use an object before it
// exists.
struct Fixture {
    QTemporaryDir dir;
    BundledToolUpdater tools{dir.filePath("tools"), dir.filePath("resources"), {}};
    WidgetUpdater widget{dir.filePath("widget"), dir.filePath("resources"), dir.filePath(".dev-mode"), tools};
    // The resources folder has to exist before an archive is written or copied into it, as
    // QFile::copy() does not create missing folders.
    Fixture() { QDir().mkpath(dir.filePath("resources")); }
    QString archive() const { return dir.filePath("resources/zenk-ai-widget.zip"); }
    // Writes to the same archive path each time, so a second call replaces the shipped archive the
    // way a new application release would. Changing the script alone gives different content under
    // the same version.
    void bundle(const QString& version, const QByteArray& script = "// widget\n")
    {
        // The nested vendor file is there so that a test can see that subfolders are extracted
        // too.
        test::makeZip(archive(), {{"zenk-ai.js", script}, {"version.json", manifest(version)}, {"vendor/x.js", "x"}});
    }
    // Sorted by name so it can be compared with a fixed list. A folder that was not created yet
    // gives an empty list, which the tests for refused archives rely on.
    QStringList versions() const { return QDir(dir.filePath("widget/versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }
    QString path(const QString& version) const { return dir.filePath("widget/versions/") + version; }
    // A file only this test writes: gone when the version's folder is extracted again.
    void mark(const QString& version) const
    {
        // The version's folder must already exist, because opening a file for writing does not
        // create its parent.
        QFile f(path(version) + "/marker");
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    bool marked(const QString& version) const { return QFileInfo::exists(path(version) + "/marker"); }
};

} // namespace

class WidgetUpdaterTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. The stale paths make sure that an empty path
    // seen later was really cleared by the updater and was not just the default.
    void init()
    {
        ZenkConfig::update([](ZenkConfig& c) {
            c.aiAssistant.assetPath = "/stale";
            c.aiAssistant.previousAssetPath = "/stale";
        });
    }

    void seedingFromTheApplication()
    {
        Fixture f;
        // Attached before the first seeding, so its count covers the whole test: it rises with an
        // installation and stays put when the archive is skipped.
        QSignalSpy activated(&f.widget, &WidgetUpdater::bundleActivated);

        // Nothing shipped, nothing installed: the configured paths become empty.
        f.widget.seedFromBundle();
        QVERIFY(!f.widget.loadState().active);
        QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, QString());
        QCOMPARE(ZenkConfig::load().aiAssistant.previousAssetPath, QString());

        f.bundle("1.0.0");
        f.widget.seedFromBundle();
        WidgetState state = f.widget.loadState();
        QCOMPARE(state.active, std::optional<QString>("1.0.0"));
        // The checksum of the archive is stored with the state. It is how the next seeding
        // recognises an archive it has already dealt with.
        QCOMPARE(state.seedChecksum, std::optional<QString>(sha256HexOfFile(f.archive()).value()));
        QVERIFY(QFileInfo(f.path("1.0.0") + "/vendor/x.js").isFile());
        QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, f.path("1.0.0"));
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toJsonObject(), (QJsonObject{{"type", "devtools.bundle"}, {"version", "1.0.0"}}));
        // Extraction goes through a staging folder, which must be gone once the version is in
        // place.
        QVERIFY(!QFileInfo::exists(f.dir.filePath("widget/.staging")));

        // The same archive again: nothing is extracted.
        f.mark("1.0.0");
        f.widget.seedFromBundle();
        QVERIFY(f.marked("1.0.0"));
        QCOMPARE(activated.size(), 1);

        // A newer application archive replaces it and keeps it as the previous version.
        f.bundle("1.4.0");
        f.widget.seedFromBundle();
        state = f.widget.loadState();
        QCOMPARE(state.active, std::optional<QString>("1.4.0"));
        QCOMPARE(state.previous, std::optional<QString>("1.0.0"));
        // The configuration follows the state: when 1.4.0 becomes active, the path of 1.0.0 moves
        // to the previous entry.
        QCOMPARE(ZenkConfig::load().aiAssistant.previousAssetPath, f.path("1.0.0"));

        // An older one leaves the installed version alone but is remembered as judged.
        f.mark("1.4.0");
        // Versions are compared piece by piece: 1.3.9 is older than 1.4.0 because 3 is less than
        // 4, whatever follows.
        f.bundle("1.3.9");
        f.widget.seedFromBundle();
        state = f.widget.loadState();
        QCOMPARE(state.active, std::optional<QString>("1.4.0"));
        QVERIFY(f.marked("1.4.0"));
        // Storing the checksum of a refused archive as well means it need not be judged again at
        // the next start.
        QCOMPARE(state.seedChecksum, std::optional<QString>(sha256HexOfFile(f.archive()).value()));
        QCOMPARE(f.versions(), QStringList({"1.0.0", "1.4.0"}));

        // The same version as installed is installed again.
        f.bundle("1.4.0", "// rebuilt\n");
        f.widget.seedFromBundle();
        QVERIFY(!f.marked("1.4.0"));
        QCOMPARE(f.widget.loadState().active, std::optional<QString>("1.4.0"));
    }

    // The archive the build packs from the studio pages installs, with the entry the
    // updater checks and the loader the served pages load.
    void theShippedWidgetSeeds()
    {
        Fixture f;
        QVERIFY2(QFile::copy(QStringLiteral(ZENK_WIDGET_ARCHIVE), f.archive()), ZENK_WIDGET_ARCHIVE);
        f.widget.seedFromBundle();
        // The expected version is read from the source manifest, so a new widget release needs no
        // change here.
        QFile manifestFile(QStringLiteral(ZENK_SOURCE_DIR "/resources/studio-widget/version.json"));
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        const QString version = QJsonDocument::fromJson(manifestFile.readAll()).object().value("version").toString();
        // toString() gives an empty string for a missing or non-text value, so this stops the test
        // with a clear cause before the comparison below.
        QVERIFY(!version.isEmpty());
        QCOMPARE(f.widget.loadState().active, std::optional<QString>(version));
        for (const char* file : {"zenk-ai.js", "loader.js", "index.html", "token.php"})
            QVERIFY2(QFileInfo(f.path(version) + "/" + file).isFile(), file);
        QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, f.path(version));
    }

    void unusableArchivesAreNotInstalled_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("versionJson");
        // Each row but the last has an entry script and a faulty version.json. The last one has a
        // good manifest and lacks the script, so either file alone is not enough.
        QTest::newRow("number version") << QByteArray("x") << QByteArray(R"({"version": 2})");
        QTest::newRow("pre-release") << QByteArray("x") << QByteArray(R"({"version": "2.0-beta"})");
        QTest::newRow("empty piece") << QByteArray("x") << QByteArray(R"({"version": "1..2"})");
        QTest::newRow("trailing dot") << QByteArray("x") << QByteArray(R"({"version": "1.2."})");
        QTest::newRow("not JSON") << QByteArray("x") << QByteArray("1.2.0");
        QTest::newRow("no entry file") << QByteArray() << manifest("1.2.0");
    }
    void unusableArchivesAreNotInstalled()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, versionJson);
        Fixture f;
        QMap<QString, QByteArray> entries{{"version.json", versionJson}};
        // An empty script means that the entry is left out of the archive, not that it is added
        // with no content.
        if (!script.isEmpty())
            entries.insert("zenk-ai.js", script);
        test::makeZip(f.archive(), entries);
        f.widget.seedFromBundle();
        // A refused archive must leave no trace: no active version, no version folder and no
        // staging folder.
        QVERIFY(!f.widget.loadState().active);
        QVERIFY(f.versions().isEmpty());
        QVERIFY(!QFileInfo::exists(f.dir.filePath("widget/.staging")));
    }

    void brokenActiveVersionIsRolledBack()
    {
        Fixture f;
        f.bundle("1.0.0");
        f.widget.seedFromBundle();
        f.bundle("1.1.0");
        f.widget.seedFromBundle();
        // Deleting the entry file damages the active version while its folder and the saved state
        // still claim that it is installed.
        QVERIFY(QFile::remove(f.path("1.1.0") + "/zenk-ai.js"));
        QVERIFY(QFile::remove(f.archive()));  // nothing to reseed from: only the self-check acts
        f.widget.seedFromBundle();
        WidgetState state = f.widget.loadState();
        QCOMPARE(state.active, std::optional<QString>("1.0.0"));
        // 1.0.0 has moved from previous to active, so nothing is left behind it, and the second
        // failure below has no version to return to.
        QVERIFY(!state.previous);
        // The broken version is remembered as rejected and its folder is removed, so it is neither
        // used nor offered again as a fallback.
        QCOMPARE(state.rejected, QStringList({"1.1.0"}));
        QCOMPARE(f.versions(), QStringList({"1.0.0"}));
        QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, f.path("1.0.0"));
        QCOMPARE(ZenkConfig::load().aiAssistant.previousAssetPath, QString());

        // Nothing left to go back to: both paths are cleared.
        QVERIFY(QFile::remove(f.path("1.0.0") + "/zenk-ai.js"));
        // Calls the self-check directly this time; above it ran as part of seeding.
        f.widget.verifyActiveWidget();
        QVERIFY(!f.widget.loadState().active);
        QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, QString());
    }

    void pagesRunningAnOlderBundleAreTold()
    {
        Fixture f;
        // With nothing installed there is no version to compare the page's with, so no message is
        // produced.
        QVERIFY(!f.widget.bundleMessageFor("1.0.0"));
        f.bundle("1.2.0");
        f.widget.seedFromBundle();
        // 1.1.9 is older than 1.2.0, so the page receives the same kind of message that an
        // activation announces. A page already on 1.2.0 gets none.
        QCOMPARE(f.widget.bundleMessageFor("1.1.9"), std::optional(QJsonObject{{"type", "devtools.bundle"}, {"version", "1.2.0"}}));
        QVERIFY(!f.widget.bundleMessageFor("1.2.0"));
        QFile marker(f.dir.filePath(".dev-mode"));
        // Opening for writing creates the file, and its existence is what counts. From here on the
        // updater reports no installed bundle, so even an old page is left alone.
        QVERIFY(marker.open(QIODevice::WriteOnly));
        QVERIFY(!f.widget.installedBundleVersion());
        QVERIFY(!f.widget.bundleMessageFor("1.1.9"));
    }

    void updatesFromTheStandIn_data()
    {
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<bool>("installs");
        // The change is laid over an otherwise good release entry, so an empty object means a
        // correct release and each other row differs in one point.
        QTest::newRow("signed and matching") << QJsonObject{} << "2.0.0" << true;
        QTest::newRow("bad signature") << QJsonObject{{"badSignature", true}} << "2.0.0" << false;
        // A null value removes the key from the entry, which leaves the release without a
        // signature.
        QTest::newRow("unsigned") << QJsonObject{{"signingKey", QJsonValue()}} << "2.0.0" << false;
        QTest::newRow("bad checksum") << QJsonObject{{"badChecksum", true}} << "2.0.0" << false;
        QTest::newRow("no checksum") << QJsonObject{{"checksum", false}} << "2.0.0" << false;
        // The entry announces 2.0.1 while the manifest inside says 2.0.0. Signature and checksum
        // are left untouched, so the mismatch itself must be what refuses it.
        QTest::newRow("archive of another version") << QJsonObject{} << "2.0.1" << false;
    }
    void updatesFromTheStandIn()
    {
        QFETCH(QJsonObject, change);
        QFETCH(QString, announced);
        QFETCH(bool, installs);
        StandinServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        UserDefaults::setValue("zenk_api_base_url", server.baseUrl());
        Fixture f;
        // A version has to be installed first, since checkForUpdate() sends no request when there
        // is none.
        f.bundle("1.0.0");
        f.widget.seedFromBundle();
        const WidgetState before = f.widget.loadState();

        QDir().mkpath(f.dir.filePath("release"));
        QFile script(f.dir.filePath("release/zenk-ai.js"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("// 2.0.0\n");
        // Closing writes out buffered data, so the release folder is complete on disk before it is
        // used for the check.
        script.close();
        QFile version(f.dir.filePath("release/version.json"));
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write(manifest("2.0.0"));
        version.close();
        QJsonObject entry{{"version", announced}, {"internalVersion", 7}, {"sourceDir", f.dir.filePath("release")},
                          {"signingKey", test::signingKeyPem}};
        for (auto it = change.begin(); it != change.end(); ++it) {
            // Distinguishes taking a key away from giving it another value, which a plain insert
            // of null would not do.
            if (it.value().isNull())
                entry.remove(it.key());
            else
                entry.insert(it.key(), it.value());
        }
        server.setState({{"tools", QJsonObject{{"zenk-devtools-widget", entry}}}});
        // Created after seeding, so the activation of 1.0.0 is not counted and one signal means
        // the downloaded version.
        QSignalSpy activated(&f.widget, &WidgetUpdater::bundleActivated);

        // A refused release counts as a failed check, so the return value equals the expected
        // installation in each row.
        QCOMPARE(f.widget.checkForUpdate(), installs);
        QVERIFY(!QFileInfo::exists(f.dir.filePath("widget/.staging")));
        const WidgetState after = f.widget.loadState();
        if (installs) {
            QCOMPARE(after.active, std::optional<QString>("2.0.0"));
            QCOMPARE(after.previous, std::optional<QString>("1.0.0"));
            QCOMPARE(after.remoteInternalVersion, 7);
            QCOMPARE(f.versions(), QStringList({"1.0.0", "2.0.0"}));
            QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, f.path("2.0.0"));
            QCOMPARE(activated.size(), 1);
        } else {
            // The whole state is compared, including the internal number. A refused archive
            // therefore does not count as received, and the version in use keeps working.
            QCOMPARE(after, before);
            QCOMPARE(f.versions(), QStringList({"1.0.0"}));
            QCOMPARE(ZenkConfig::load().aiAssistant.assetPath, f.path("1.0.0"));
            QCOMPARE(activated.size(), 0);
        }
        UserDefaults::remove("zenk_api_base_url");
    }

    void checksThatAskNothingOrChangeNothing()
    {
        StandinServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        UserDefaults::setValue("zenk_api_base_url", server.baseUrl());
        // An empty state means the server knows no widget, which the 404 case below depends on.
        server.setState({});
        Fixture f;
        // Starts the request list empty, so that "no request" can be checked as an empty list.
        server.clearRequests();

        // Nothing installed: no request.
        QVERIFY(f.widget.checkForUpdate());
        QVERIFY(server.requests().isEmpty());
        f.bundle("1.0.0");
        f.widget.seedFromBundle();

        // Dev mode: no request.
        QFile marker(f.dir.filePath(".dev-mode"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        QVERIFY(f.widget.checkForUpdate());
        QVERIFY(server.requests().isEmpty());
        // Ends dev mode; otherwise the following checks would also succeed without asking the
        // server.
        QVERIFY(QFile::remove(f.dir.filePath(".dev-mode")));

        // Unknown to the endpoint (404): a successful check.
        QVERIFY(f.widget.checkForUpdate());
        // The 0 in the path is the internal number known so far, as no update has been seen yet.
        QCOMPARE(server.requests(), QStringList({"/api/resource-update/zenk-devtools-widget/0/"}));

        // An older release only moves the internal number; a rejected one is not fetched.
        server.setState({{"tools", QJsonObject{{"zenk-devtools-widget",
                                                QJsonObject{{"version", "0.9.0"}, {"internalVersion", 3},
                                                            {"sourceDir", f.dir.path()}}}}}});
        QVERIFY(f.widget.checkForUpdate());
        // The release is older than 1.0.0 and is not installed, but its number is stored.
        QCOMPARE(f.widget.loadState().remoteInternalVersion, 3);
        QCOMPARE(f.widget.loadState().active, std::optional<QString>("1.0.0"));
        WidgetState state = f.widget.loadState();
        state.rejected = {"3.0.0"};
        // Set back to zero so that the next request has the same path as the first one, and 3.0.0
        // is offered as something new.
        state.remoteInternalVersion = 0;
        f.widget.saveState(state);
        server.setState({{"tools", QJsonObject{{"zenk-devtools-widget",
                                                QJsonObject{{"version", "3.0.0"}, {"internalVersion", 9},
                                                            {"sourceDir", f.dir.path()}, {"signingKey", test::signingKeyPem}}}}}});
        server.clearRequests();
        QVERIFY(f.widget.checkForUpdate());
        // A single entry in the list shows that the archive was not downloaded: the rejected
        // version is recognised from the answer alone.
        QCOMPARE(server.requests(), QStringList({"/api/resource-update/zenk-devtools-widget/0/"}));
        QCOMPARE(f.widget.loadState().active, std::optional<QString>("1.0.0"));

        // A transport failure is a failed check.
        UserDefaults::setValue("zenk_api_base_url", QString("http://127.0.0.1:%1").arg(test::freePort()));
        QVERIFY(!f.widget.checkForUpdate());
        UserDefaults::remove("zenk_api_base_url");
    }
};

// One test class needs no hand-written main. This variant creates a QCoreApplication, so the test
// runs without a display.
QTEST_GUILESS_MAIN(WidgetUpdaterTest)
#include "tst_studiotools_widget.moc"
