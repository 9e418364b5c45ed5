// "Check for Updates…": the texts of each result, and the whole check against a stand-in
// feed on loopback, from the request with the device, version and build to the page the
// window offers.

#include "tests/runtimes/StandinServer.h"

#include "shell/UpdateCheckModel.h"
#include "shell/Updater.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace zenk;

namespace {

using Kind = Updater::Result::Kind;

} // namespace

class ShellUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void resultTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("linkTitle");
        QTest::addColumn<QString>("dismissTitle");

        QTest::newRow("up to date") << int(Kind::upToDate) << "1.6.0" << "" << "" << "You're up to date!"
                                    << "Zenk 1.6.0 is the newest version available." << "" << "" << "OK";
        QTest::newRow("newer, with its page")
            << int(Kind::updateAvailable) << "1.7.0" << "https://zenk.example/download" << "" << "A new version of Zenk is available!"
            << "Zenk 1.7.0 is available; you have 1.6.0. Zenk does not install updates itself: get the new version from its page."
            << "https://zenk.example/download" << "Open Download Page" << "Later";
        QTest::newRow("newer, without a page")
            << int(Kind::updateAvailable) << "1.7.0" << "" << "" << "A new version of Zenk is available!"
            << "Zenk 1.7.0 is available; you have 1.6.0. Zenk does not install updates itself: get the new version where you "
               "got this one."
            << "" << "" << "OK";
        // Only a web page is opened for the feed.
        QTest::newRow("newer, a page that is no web page")
            << int(Kind::updateAvailable) << "1.7.0" << "file:///etc/passwd" << "" << "A new version of Zenk is available!"
            << "Zenk 1.7.0 is available; you have 1.6.0. Zenk does not install updates itself: get the new version where you "
               "got this one."
            << "" << "" << "OK";
        QTest::newRow("failed") << int(Kind::failed) << "" << "" << "Connection refused" << "Update Error!"
                                << "The update check failed: Connection refused." << "" << "" << "OK";
        QTest::newRow("not configured")
            << int(Kind::notConfigured) << "" << "" << "no update feed is configured (update_feed_url, HTTPS)" << "No Update Feed"
            << "This build of Zenk checks no update feed, so it cannot tell you of new versions. Update it the way you "
               "installed it: with your package manager, or with a newer build from where you got this one. To have Zenk "
               "check a feed, set its HTTPS address as update_feed_url in Zenk's settings file, or in ZENK_UPDATE_FEED_URL."
            << "" << "" << "OK";
    }

    void resultTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, error);
        Updater::Result result{Kind(kind), version, url, error};
        const UpdateCheckModel::Texts texts = UpdateCheckModel::resultTexts(result, QStringLiteral("1.6.0"));
        QTEST(texts.title, "title");
        QTEST(texts.message, "message");
        QTEST(texts.link.toString(), "link");
        QTEST(texts.linkTitle, "linkTitle");
        QTEST(texts.dismissTitle, "dismissTitle");
    }

    void checkAgainstTheFeed()
    {
        StandinServer feed;
        QVERIFY2(feed.start(), qPrintable(feed.error()));
        qputenv("ZENK_UPDATE_FEED_URL", (feed.baseUrl() + QStringLiteral("/api/app-update")).toUtf8());
        feed.setState({{"app", QJsonObject{{"version", "1.10.0"}, {"url", "https://zenk.example/1.10"}}}});

        Updater updater(QStringLiteral("1.6.0"), QStringLiteral("42"));
        QList<QUrl> opened;
        UpdateCheckModel model(
            QStringLiteral("1.6.0"), [&updater](auto done) { updater.checkForUpdates(done); },
            [&opened](const QUrl& url) { opened << url; });

        // The window shows at once, saying the check runs.
        model.checkNow();
        QVERIFY(model.shown());
        QVERIFY(model.checking());
        QCOMPARE(model.title(), QStringLiteral("Checking for updates…"));
        QCOMPARE(model.dismissTitle(), QStringLiteral("Cancel"));
        QVERIFY(test::waitFor([&] { return !model.checking(); }, 20000));
        QCOMPARE(model.title(), QStringLiteral("A new version of Zenk is available!"));
        QCOMPARE(model.linkTitle(), QStringLiteral("Open Download Page"));
        // The feed was asked with the device, the version and the build.
        QString asked;
        for (const QString& line : feed.requests())
            if (line.startsWith(QStringLiteral("/api/app-update?"))) asked = line;
        const QUrlQuery query(asked.section(u'?', 1));
        QCOMPARE(query.queryItemValue("version"), QStringLiteral("1.6.0"));
        QCOMPARE(query.queryItemValue("build"), QStringLiteral("42"));
        QCOMPARE(query.queryItemValue("device_id"), Updater::deviceId());
        model.openLink();
        QCOMPARE(opened, QList<QUrl>{QUrl("https://zenk.example/1.10")});
        QVERIFY(!model.shown());

        feed.setState({{"app", QJsonObject{{"version", "1.6.0"}}}});
        model.checkNow();
        QVERIFY(test::waitFor([&] { return !model.checking(); }, 20000));
        QCOMPARE(model.title(), QStringLiteral("You're up to date!"));
        QCOMPARE(model.linkTitle(), QString());

        feed.setState({{"status", QJsonObject{{"/api/app-update", 500}}}});
        model.checkNow();
        QVERIFY(test::waitFor([&] { return !model.checking(); }, 20000));
        QCOMPARE(model.title(), QStringLiteral("Update Error!"));
        QVERIFY2(model.message().startsWith(QStringLiteral("The update check failed: ")), qPrintable(model.message()));

        feed.setState({{"app", QJsonObject{{"rawAnswer", "not json"}}}});
        model.checkNow();
        QVERIFY(test::waitFor([&] { return !model.checking(); }, 20000));
        QCOMPARE(model.message(), QStringLiteral("The update check failed: the update feed has no version."));
        model.dismiss();
        QVERIFY(!model.shown());
        QVERIFY(opened.size() == 1);

        // A build with no feed to ask says so, and how it is updated, rather than an error.
        qunsetenv("ZENK_UPDATE_FEED_URL");
        model.checkNow();
        QVERIFY(test::waitFor([&] { return !model.checking(); }, 20000));
        QCOMPARE(model.title(), QStringLiteral("No Update Feed"));
        QVERIFY2(model.message().startsWith(QStringLiteral("This build of Zenk checks no update feed")), qPrintable(model.message()));
        model.dismiss();
    }

    // A request while a check runs only brings the window back; the one answer ends it.
    void oneCheckAtATime()
    {
        std::function<void(const Updater::Result&)> pending;
        int checks = 0;
        UpdateCheckModel model(
            QStringLiteral("1.6.0"),
            [&](std::function<void(const Updater::Result&)> done) {
                ++checks;
                pending = std::move(done);
            },
            {});
        QSignalSpy changed(&model, &UpdateCheckModel::changed);
        model.checkNow();
        model.dismiss();
        QVERIFY(!model.shown());
        model.checkNow();
        QCOMPARE(checks, 1);
        QVERIFY(model.shown() && model.checking());
        pending({Kind::upToDate, QStringLiteral("1.6.0"), {}, {}});
        QVERIFY(!model.checking());
        QCOMPARE(model.title(), QStringLiteral("You're up to date!"));
        QCOMPARE(changed.size(), 4);
        // Nothing to open: the window stays.
        model.openLink();
        QVERIFY(model.shown());
    }
};

QTEST_GUILESS_MAIN(ShellUpdateTest)
#include "tst_shell_update.moc"
