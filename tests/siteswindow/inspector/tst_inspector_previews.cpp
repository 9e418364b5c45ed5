// Site previews: request keys, records, freshness, the view loading rule, pruning, and
// the capture queue driven through a fake renderer.
#include "InspectorFixture.h"
#include "LoopbackHttpServer.h"

#include "core/Paths.h"
#include "platform/AppEvents.h"
#include "siteswindow/inspector/SitePreviewRendererProcess.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"
#include "siteswindow/inspector/SitePreviewViewModel.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <sys/time.h>

using namespace zenk;

namespace {

QImage filled(QColor colour)
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A white page with one blue block of 400 by 200 pixels, which is 80,000 of 921,600 or roughly 9 %
// of the picture. That is enough for isBlank() to answer false, so a capture that receives this
// picture succeeds without a retry.
QImage drawn()
{
    QImage image = filled(Qt::white);
    for (int y = 100; y < 300; ++y)
        for (int x = 200; x < 600; ++x)
            image.setPixel(x, y, qRgb(20, 40, 200));
    return image;
}

// Plays pages from a table: whether the navigation succeeds, and the pictures the
// snapshots give in turn (the last one repeats). Records what it is asked to do.
class FakeRenderer : public SitePreviewRenderer
{
public:
    // Tests fill this by position, as in {true, {drawn()}, 1200}, so the order of the fields
    // matters. An empty `snapshots` list means that the page loads but no picture of it can be
    // taken.
    struct Page
    {
        bool navigates = true;
        QList<QImage> snapshots;
        int navigationMs = 5; // how long the page takes to load
    };
    QHash<QString, Page> pages; // by URL without query
    QStringList loads;          // every non-blank load, in order
    QStringList htmls;
    // start() adds one and only a load of about:blank sets it back to zero. If the service began a
    // second page before resetting the first, the count would reach 2 and maxBusy would keep that
    // peak for the test to see.
    int busy = 0;               // loads not yet reset to about:blank
    int maxBusy = 0;
    int snapshotCount = 0;

    void loadUrl(const QUrl &url) override
    {
        // The reset between captures is answered but left out of `loads`, so tests can compare
        // that list with the pages they asked for. m_current stays as it was, and the answer comes
        // from the event loop after 1 ms, well inside the reset wait.
        if (url.toString() == QLatin1String("about:blank")) {
            busy = 0;
            QTimer::singleShot(1, this, [this] { emit navigationFinished(true); });
            return;
        }
        start(url);
    }
    void loadHtml(const QString &html, const QUrl &base) override
    {
        // The base address picks the page from the table, so a page handed over as text plays by
        // the same rules as one loaded by URL. The text is kept so that a test can check what the
        // service changed in it.
        htmls << html;
        start(base);
    }
    void snapshot(std::function<void(std::optional<QImage>)> done) override
    {
        ++snapshotCount;
        // Takes pictures from the front of the list and leaves the last one in place. With {white,
        // drawn} the first call gives white, the second gives drawn, and so does each later one.
        // An address that was never inserted gets an empty default entry and so gives no picture.
        auto &page = pages[m_current];
        QImage image = page.snapshots.isEmpty() ? QImage() : page.snapshots.first();
        if (page.snapshots.size() > 1)
            page.snapshots.removeFirst();
        // The answer is given later from the event loop, never inside the call. The picture is
        // captured by value, so a test that replaces the page in the meantime does not alter an
        // answer already on its way.
        QTimer::singleShot(1, this, [done, image] { done(image.isNull() ? std::nullopt : std::optional(image)); });
    }
    // The added "/final" makes the address after loading differ from the requested one. The record
    // test can then tell that finalURL was read from the renderer and not copied from the request.
    QUrl currentUrl() const override { return QUrl(m_current + QStringLiteral("/final")); }

private:
    void start(const QUrl &url)
    {
        m_current = url.adjusted(QUrl::RemoveQuery).toString();
        loads << m_current;
        maxBusy = std::max(maxBusy, ++busy);
        // value() gives a default Page for an unknown address: it finishes loading after 5 ms and
        // then has no picture. A mistyped address in a test therefore shows up as a failed
        // capture, not as a hang.
        const Page page = pages.value(m_current);
        if (page.navigates)
            QTimer::singleShot(page.navigationMs, this, [this] { emit navigationFinished(true); });
        // A page that does not navigate stays silent: the service's wait runs out.
    }
    QString m_current;
};

// Pages over https load straight into the renderer, without the service's own fetch.
KestroSitePtr httpsSite(const QString &name, const QString &path)
{
    return test::makeSite(name, path, QStringLiteral("https://") + name + QStringLiteral(".test"));
}

// Sets access and modification time alike, in whole seconds, so that pruning by age can be tested
// without waiting. QVERIFY here returns only from this helper: a failure is recorded, but the
// calling test runs on.
void setModified(const QString &path, const QDateTime &when)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_usec = times[1].tv_usec = 0;
    QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
}

} // namespace

// Qt Test runs the private slots one after another on a single object, and a slot with a matching
// _data slot once per row. m_now, m_dir and m_serial thus carry over from test to test, so a test
// that moves the clock must move it back.
class PreviewTests : public QObject
{
    Q_OBJECT

    QDateTime m_now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
    // One temporary folder serves the whole run and is removed with the object. Tests stay apart
    // by using their own site folders and cache folders inside it.
    QTemporaryDir m_dir;

    // Gives each test a service of its own with an empty cache, a clock the test controls and
    // waits of milliseconds. The service gets a plain pointer to the renderer, so callers declare
    // the renderer first: locals are destroyed in reverse order and the service goes before it.
    std::unique_ptr<SitePreviewSnapshotService> makeService(SitePreviewRenderer *renderer, int blankRetryWindow = 250)
    {
        auto service = std::make_unique<SitePreviewSnapshotService>();
        service->setCacheDirectory(m_dir.path() + QStringLiteral("/cache-") + QString::number(++m_serial));
        // The lambda reads m_now at each call instead of keeping a copy, so a test ages records
        // just by changing m_now after the service was made.
        service->setClock([this] { return m_now; });
        SitePreviewSnapshotService::Timing t;
        // The waits are in milliseconds. A fake page loads in 5 ms by default, so 400 ms is
        // reached only by pages that never answer, and a blank page is looked at again every 40 ms
        // until the retry window closes.
        t.navigationTimeout = 400;
        t.settle = 10;
        t.blankRetryWindow = blankRetryWindow;
        t.blankRetryDelay = 40;
        t.resetTimeout = 200;
        service->setTiming(t);
        service->setRenderer(renderer);
        return service;
    }
    // Counts up with each makeService() call, giving cache-1, cache-2 and so on. Data rows of one
    // test therefore never find the files that an earlier row wrote.
    int m_serial = 0;

    // The shared service the views use, with a cache folder of its own, short waits and
    // `renderer` (none for no renderer).
    SitePreviewSnapshotService &sharedService(const QString &folder, SitePreviewRenderer *renderer,
                                              int navigationTimeout = 400)
    {
        // This object lives as long as the process, so whatever is set here stays for the tests
        // that follow. Callers pass a folder name of their own and set the renderer back to null
        // before their local renderer is destroyed. No clock is set, so m_now has no effect on
        // this service.
        auto &shared = SitePreviewSnapshotService::shared();
        shared.setCacheDirectory(m_dir.path() + QLatin1Char('/') + folder);
        SitePreviewSnapshotService::Timing t;
        t.navigationTimeout = navigationTimeout;
        t.settle = 10;
        t.blankRetryWindow = 100;
        t.blankRetryDelay = 20;
        t.resetTimeout = 200;
        shared.setTiming(t);
        shared.setRenderer(renderer);
        return shared;
    }

    // Turns the callback into a return value by running the event loop for up to 5 s. An empty
    // result can mean a failed capture or no answer in time; pass `done` to tell them apart, as it
    // becomes true only when the callback ran.
    static std::optional<QImage> await(SitePreviewSnapshotService &service, const SitePreviewRequest &r, bool force,
                                       bool *done = nullptr)
    {
        std::optional<QImage> result;
        bool finished = false;
        service.preview(r, force, [&](std::optional<QImage> image) {
            result = image;
            finished = true;
        });
        test::waitFor([&] { return finished; }, 5000);
        if (done)
            *done = finished;
        return result;
    }

private slots:
    void keyIsStableAndFollowsUrlAndPath()
    {
        SitePreviewSnapshotService service;
        auto a = test::makeSite(QStringLiteral("blog"), m_dir.path() + QStringLiteral("/blog"));
        auto moved = test::makeSite(QStringLiteral("blog"), m_dir.path() + QStringLiteral("/elsewhere/blog"));
        const auto r1 = service.localRequest(*a);
        QCOMPARE(r1.kind, QStringLiteral("local"));
        // A SHA-256 digest has 32 bytes, so its hexadecimal form has 64 characters. The other
        // tests use made-up keys of the same length.
        QCOMPARE(r1.key.size(), 64);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(r1.key).hasMatch());
        QCOMPARE(service.localRequest(*a).key, r1.key);
        // The address is the same for both sites and only the folder differs, so this fails if the
        // path ever drops out of the key.
        QVERIFY(service.localRequest(*moved).key != r1.key);
        // Spells out the exact text behind the key: a fixed prefix, the address without the
        // preview query, and the site's path. Changing the prefix, the order or the separators
        // gives each site a new key, and pictures cached under the old keys are no longer found.
        const QByteArray text = "desktop-preview-v4|http://blog.test|" + a->path().toUtf8();
        QCOMPARE(r1.key, QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(r1.url, QStringLiteral("http://blog.test?zenk=preview"));
    }

    void previewUrl_data()
    {
        // Pins the rules for the query: existing zenk items are dropped however many there are,
        // other items stay, and the new item goes last. No slash is added after a bare host, and
        // text that is no URL still gets the item appended.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("older preview item replaced at the end")
            << "http://a.test/?zenk=old&a=1" << "http://a.test/?a=1&zenk=preview";
        QTest::newRow("no query") << "https://shop.test" << "https://shop.test?zenk=preview";
        QTest::newRow("repeated items all go") << "http://a.test/x?zenk=1&zenk=2" << "http://a.test/x?zenk=preview";
        QTest::newRow("not a URL") << "not a url" << "not a url?zenk=preview";
    }
    void previewUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(SitePreviewSnapshotService::previewURL(input), expected);
    }

    void needsRefresh_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("expected");
        // Must be the same moment as the starting value of m_now, because the service compares
        // these records with that clock. The rows around one day are only a second apart, so even
        // a small difference would flip them.
        const double now = referenceSeconds(QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc()));
        // Builds a record whose only varying parts are the renderer version and the capture time.
        // Leaving the time empty describes a site whose captures have failed so far.
        const auto rec = [](int version, std::optional<double> captured) {
            SitePreviewMetadata m;
            m.kind = QStringLiteral("local");
            m.rendererVersion = version;
            m.capturedAt = captured;
            m.pixelWidth = 1280;
            m.pixelHeight = 720;
            return QJsonDocument(m.toJson()).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("no record") << QByteArray() << true;
        QTest::newRow("not JSON") << QByteArray("{broken") << true;
        QTest::newRow("missing pixelWidth") << QByteArray(R"({"kind":"local","rendererVersion":4,"failureCount":0,"pixelHeight":0,"capturedAt":1})") << true;
        // Age alone would call this record fresh. It is refreshed because version 3 is not the
        // current version 4, so raising the version renews pictures however recent they are.
        QTest::newRow("older renderer, one minute old") << rec(3, now - 60) << true;
        QTest::newRow("failure only") << rec(4, std::nullopt) << true;
        // Pins the edge of the limit: an age of 86,400 s is still fresh and 86,401 s is not, so
        // the comparison is "older than" and not "at least".
        QTest::newRow("exactly one day") << rec(4, now - 86400) << false;
        QTest::newRow("one day and a second") << rec(4, now - 86401) << true;
        QTest::newRow("fresh") << rec(4, now - 10) << false;
    }
    void needsRefresh()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, expected);
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        const QString key(64, QLatin1Char('a'));
        // The first row has no content and skips the write, so the service meets a cache without a
        // file. The name is the key plus .json, the same name the service reads.
        if (!record.isEmpty())
            test::mustWriteFile(service->cacheDirectory() + QLatin1Char('/') + key + QStringLiteral(".json"), record);
        QCOMPARE(service->needsRefresh(key), expected);
    }

    // Makes one good capture and then records two failures 100 s apart. A failure may only touch
    // the failure fields: the count goes 0, 1, 2 and failedAt takes the later time, while
    // capturedAt, finalURL and the size still describe the picture on disk.
    void failuresKeepTheLastSuccess()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        auto site = httpsSite(QStringLiteral("shop"), m_dir.path() + QStringLiteral("/shop"));
        const auto r = service->localRequest(*site);
        renderer.pages.insert(QStringLiteral("https://shop.test"), {true, {drawn()}});
        QVERIFY(await(*service, r, true).has_value());
        const auto success = service->readMetadata(r.key);
        QVERIFY(success && success->capturedAt);
        QCOMPARE(success->failureCount, 0);
        QCOMPARE(success->pixelWidth, 1280);
        QCOMPARE(success->pixelHeight, 720);
        QCOMPARE(success->finalURL, std::optional<QString>(QStringLiteral("https://shop.test/final")));
        QVERIFY(QFileInfo::exists(service->cacheDirectory() + QLatin1Char('/') + r.key + QStringLiteral(".jpg")));
        QVERIFY(!success->failedAt);

        m_now = m_now.addSecs(100);
        service->recordFailure(r);
        m_now = m_now.addSecs(100);
        service->recordFailure(r);
        const auto after = service->readMetadata(r.key);
        QVERIFY(after);
        QCOMPARE(after->failureCount, 2);
        QCOMPARE(after->capturedAt, success->capturedAt);
        QCOMPARE(after->finalURL, success->finalURL);
        QCOMPARE(after->pixelWidth, 1280);
        QCOMPARE(after->failedAt, std::optional<double>(referenceSeconds(m_now)));
        // Takes back the two steps of 100 s, since later tests share m_now.
        m_now = m_now.addSecs(-200);
    }

    void failureHoldsCapturesOff_data()
    {
        // Pins the pause after a failure at 1800 s, half an hour. One second earlier the request
        // is answered without a picture and the renderer is not used; at exactly 1800 s a capture
        // runs again.
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("captures");
        QTest::newRow("1799 s") << 1799 << false;
        QTest::newRow("1800 s") << 1800 << true;
    }
    void failureHoldsCapturesOff()
    {
        QFETCH(int, secondsAgo);
        QFETCH(bool, captures);
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        auto site = httpsSite(QStringLiteral("hold"), m_dir.path() + QStringLiteral("/hold"));
        renderer.pages.insert(QStringLiteral("https://hold.test"), {true, {drawn()}});
        const auto r = service->localRequest(*site);
        // Writes the failure record by hand, which sets its age exactly without a real failed
        // capture. There is no picture beside it, which is the case in which the pause applies.
        SitePreviewMetadata m;
        m.kind = QStringLiteral("local");
        m.rendererVersion = 4;
        m.failedAt = referenceSeconds(m_now) - secondsAgo;
        m.failureCount = 1;
        service->writeMetadata(m, r.key);
        bool finished = false;
        std::optional<QImage> image;
        // loadPreview() is the call that respects the pause. preview() with force set does not:
        // the renderer program test further down captures twice in a row at the same clock time.
        service->loadPreview(*site, [&](std::optional<QImage> i) {
            image = i;
            finished = true;
        });
        QVERIFY(test::waitFor([&] { return finished; }));
        QCOMPARE(image.has_value(), captures);
        QCOMPARE(renderer.loads.size(), captures ? 1 : 0);
    }

    void staleImageIsShownAndRefreshedInBackground()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        auto site = httpsSite(QStringLiteral("stale"), m_dir.path() + QStringLiteral("/stale"));
        renderer.pages.insert(QStringLiteral("https://stale.test"), {true, {drawn()}});
        const auto r = service->localRequest(*site);
        QVERIFY(await(*service, r, true).has_value());
        QCOMPARE(renderer.loads.size(), 1);
        // A failure next to an image does not stop the refresh; only the age counts.
        service->recordFailure(r);
        // One second past the limit of a day, so the cached picture counts as stale but can still
        // be shown.
        m_now = m_now.addSecs(86401);
        bool finished = false;
        service->loadPreview(*site, [&](std::optional<QImage> i) { finished = i.has_value(); });
        // Checked before the event loop runs again, so the callback must have been called inside
        // loadPreview() itself. The capture that follows in the background is then seen through
        // isInFlight().
        QVERIFY(finished); // the cached image at once
        QVERIFY(service->isInFlight(r.key));
        QVERIFY(test::waitFor([&] { return !service->isInFlight(r.key); }));
        // The first load came from the forced capture and the second from the background refresh.
        QCOMPARE(renderer.loads.size(), 2);
        // Puts the shared clock back for the tests that follow.
        m_now = m_now.addSecs(-86401);
    }

    void sameKeyJoinsTheRunningCapture()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        auto site = httpsSite(QStringLiteral("one"), m_dir.path() + QStringLiteral("/one"));
        renderer.pages.insert(QStringLiteral("https://one.test"), {true, {drawn()}});
        const auto r = service->localRequest(*site);
        int answers = 0;
        // Both requests are made before the event loop runs, so the first capture cannot have
        // finished when the second arrives. Only answers with a picture are counted: reaching 2
        // with a single load shows that both callers were served by one capture.
        for (int i = 0; i < 2; ++i)
            service->preview(r, true, [&](std::optional<QImage> image) { answers += image.has_value(); });
        QVERIFY(test::waitFor([&] { return answers == 2; }));
        QCOMPARE(renderer.loads.size(), 1);
    }

    void capturesRunOneAtATimeInRequestOrder()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        QStringList order;
        QStringList expected;
        // The names are deliberately out of alphabetical order, so a queue sorted by name or key
        // would not pass by luck. All three requests are waiting before the event loop starts the
        // work.
        for (const char *name : {"c", "a", "b"}) {
            const QString n = QString::fromLatin1(name);
            auto site = httpsSite(n, m_dir.path() + QLatin1Char('/') + n);
            renderer.pages.insert(QStringLiteral("https://") + n + QStringLiteral(".test"), {true, {drawn()}});
            expected << QStringLiteral("https://") + n + QStringLiteral(".test");
            service->preview(service->localRequest(*site), true, [&order, n](std::optional<QImage>) { order << n; });
        }
        QVERIFY(test::waitFor([&] { return order.size() == 3; }));
        QCOMPARE(order, (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(renderer.loads, expected);
        // Stays at 1 only if the service resets the renderer to about:blank after each capture
        // before it loads the next page.
        QCOMPARE(renderer.maxBusy, 1);
    }

    void flatPageFailsAfterRetriesAndWritesNoPicture()
    {
        FakeRenderer renderer;
        // A window long enough for several retries even on a busy machine.
        auto service = makeService(&renderer, 2000);
        auto site = httpsSite(QStringLiteral("white"), m_dir.path() + QStringLiteral("/white"));
        renderer.pages.insert(QStringLiteral("https://white.test"), {true, {filled(Qt::white)}});
        const auto r = service->localRequest(*site);
        bool done = false;
        QVERIFY(!await(*service, r, true, &done).has_value());
        QVERIFY(done);
        // A 2000 ms window with 40 ms between tries leaves room for up to about 50 looks. Asking
        // for only 3 keeps the test from depending on the speed of the machine.
        QVERIFY(renderer.snapshotCount >= 3); // retried within the window
        const auto m = service->readMetadata(r.key);
        QVERIFY(m && m->failedAt);
        QCOMPARE(m->failureCount, 1);
        // A failure with no earlier success leaves the size at 0, so the record does not claim a
        // picture that is not on disk.
        QCOMPARE(m->pixelWidth, 0);
        QVERIFY(!QFileInfo::exists(service->cacheDirectory() + QLatin1Char('/') + r.key + QStringLiteral(".jpg")));
    }

    void pageThatRendersLateSucceedsOnARetry()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer, 2000); // the retry must fit even on a busy machine
        auto site = httpsSite(QStringLiteral("late"), m_dir.path() + QStringLiteral("/late"));
        renderer.pages.insert(QStringLiteral("https://late.test"), {true, {filled(Qt::white), drawn()}});
        QVERIFY(await(*service, service->localRequest(*site), true).has_value());
        // Exactly two: the white picture led to a retry, and the drawn one ended the capture at
        // once without using up the rest of the window.
        QCOMPARE(renderer.snapshotCount, 2);
    }

    void navigationThatNeverEndsRecordsAFailure()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        auto site = httpsSite(QStringLiteral("hang"), m_dir.path() + QStringLiteral("/hang"));
        // The page never reports that it finished, so the capture ends when the navigation wait of
        // 400 ms runs out. No snapshot may be asked for, because nothing is known to have loaded.
        renderer.pages.insert(QStringLiteral("https://hang.test"), {false, {}});
        const auto r = service->localRequest(*site);
        QVERIFY(!await(*service, r, true).has_value());
        QCOMPARE(service->readMetadata(r.key)->failureCount, 1);
        QCOMPARE(renderer.snapshotCount, 0);
    }

    void invalidatingARunningCaptureRecordsAFailure()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        // The values follow the order navigationTimeout, settle, blankRetryWindow,
        // blankRetryDelay, resetTimeout. Only settle differs from makeService(), 150 ms instead of
        // 10, which leaves a gap between the load and the snapshot in which invalidate() can
        // strike.
        auto t = SitePreviewSnapshotService::Timing{400, 150, 250, 40, 200};
        service->setTiming(t);
        auto site = httpsSite(QStringLiteral("gone"), m_dir.path() + QStringLiteral("/gone"));
        renderer.pages.insert(QStringLiteral("https://gone.test"), {true, {drawn()}});
        const auto r = service->localRequest(*site);
        bool finished = false;
        std::optional<QImage> image;
        service->preview(r, true, [&](std::optional<QImage> i) {
            image = i;
            finished = true;
        });
        QVERIFY(test::waitFor([&] { return renderer.loads.size() == 1; }));
        service->invalidate(*site);
        // The key is free as soon as invalidate() returns, while the waiting caller is answered
        // afterwards with no picture. The snapshot that was due after the settle time must not be
        // taken.
        QVERIFY(!service->isInFlight(r.key));
        QVERIFY(test::waitFor([&] { return finished; }));
        QVERIFY(!image);
        QCOMPARE(renderer.snapshotCount, 0);
        QCOMPARE(service->readMetadata(r.key)->failureCount, 1);
    }

    // For http the service fetches the page itself and passes the text to loadHtml(). The
    // directive must go because it makes a browser ask for the page's http resources over https,
    // which a local site on plain http may not serve.
    void plainHttpPagesLoseTheUpgradeDirective()
    {
        test::LoopbackHttpServer server;
        server.answer("/", {200, "text/html; charset=utf-8",
                            "<html><head><meta http-equiv=\"Content-Security-Policy\" "
                            "content=\"upgrade-insecure-requests\"></head><body>Hi</body></html>", 0});
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        auto site = test::makeSite(QStringLiteral("plain"), m_dir.path() + QStringLiteral("/plain"), server.base());
        renderer.pages.insert(server.base(), {true, {drawn()}});
        QVERIFY(await(*service, service->localRequest(*site), true).has_value());
        QCOMPARE(renderer.htmls.size(), 1);
        QVERIFY(!renderer.htmls.first().contains(QStringLiteral("upgrade-insecure-requests")));
        QVERIFY(renderer.htmls.first().contains(QStringLiteral("<body>Hi</body>")));
        // One fetch per capture, and it carries the two headers by which the receiving side can
        // recognise a preview request.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().headers.value("user-agent"), QByteArray("ZenkApplications"));
        QCOMPARE(server.requests().first().headers.value("x-zenk-internal"), QByteArray("1"));
    }

    void isBlank_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("blank");
        QTest::newRow("white") << filled(Qt::white) << true;
        QTest::newRow("flat grey") << filled(QColor(120, 120, 120)) << true;
        QTest::newRow("transparent reads as white") << filled(Qt::transparent) << true;
        // The right half differs from the left by +4 in red and -4 in green. Still blank, so a
        // difference of 4 in a channel, in either direction, is tolerated.
        QImage nearly = filled(QColor(200, 200, 200));
        for (int y = 0; y < 720; ++y)
            for (int x = 640; x < 1280; ++x)
                nearly.setPixel(x, y, qRgb(204, 196, 200));
        QTest::newRow("within 4") << nearly << true;
        // Here only blue differs, 210 against 200, and that is enough to count as drawn. A single
        // channel outside the tolerance decides, not the average of the three.
        QImage off = filled(QColor(200, 200, 200));
        for (int y = 0; y < 720; ++y)
            for (int x = 640; x < 1280; ++x)
                off.setPixel(x, y, qRgb(200, 200, 210));
        QTest::newRow("blue 10 off") << off << false;
        QTest::newRow("drawn page") << drawn() << false;
    }
    void isBlank()
    {
        QFETCH(QImage, image);
        QFETCH(bool, blank);
        QCOMPARE(SitePreviewSnapshotService::isBlank(image), blank);
    }

    // Covers each pruning rule with one file or pair. Local entries go when no listed site has
    // their key, entries of kind "url" go by age, a picture can go while its record stays, and a
    // file that is not named like a cache entry goes too.
    void prune()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        const QString folder = service->cacheDirectory() + QLatin1Char('/');
        auto kept = test::makeSite(QStringLiteral("kept"), m_dir.path() + QStringLiteral("/kept"));
        const QString keptKey = service->localRequest(*kept).key;
        const QString orphan(64, QLatin1Char('b'));
        const QString urlYoung(64, QLatin1Char('c'));
        const QString urlOld(64, QLatin1Char('d'));
        const auto record = [](const char *kind) {
            return QByteArray("{\"kind\":\"") + kind
                   + "\",\"rendererVersion\":4,\"failureCount\":0,\"pixelWidth\":0,\"pixelHeight\":0}";
        };
        test::mustWriteFile(folder + keptKey + ".json", record("local"));
        test::mustWriteFile(folder + keptKey + ".jpg", "jpg");
        test::mustWriteFile(folder + orphan + ".json", record("local"));
        test::mustWriteFile(folder + orphan + ".jpg", "jpg");
        test::mustWriteFile(folder + urlYoung + ".json", record("url"));
        test::mustWriteFile(folder + urlOld + ".json", record("url"));
        test::mustWriteFile(folder + "stray.png", "x");
        // Ages come from file times, which the system sets from the real clock, so the service
        // must use that clock here instead of the fixed m_now. It is held at one value so that 29
        // and 31 days stay exact.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        service->setClock([now] { return now; });
        setModified(folder + urlOld + ".json", now.addDays(-31));
        setModified(folder + urlYoung + ".json", now.addDays(-29));
        setModified(folder + keptKey + ".jpg", now.addDays(-31)); // this key's picture is too old

        bool finished = false;
        service->prune({kept}, [&] { finished = true; });
        QVERIFY(test::waitFor([&] { return finished; }));
        QVERIFY(QFileInfo::exists(folder + keptKey + ".json"));
        QVERIFY(!QFileInfo::exists(folder + keptKey + ".jpg"));
        QVERIFY(!QFileInfo::exists(folder + orphan + ".json"));
        QVERIFY(!QFileInfo::exists(folder + orphan + ".jpg"));
        QVERIFY(QFileInfo::exists(folder + urlYoung + ".json"));
        QVERIFY(!QFileInfo::exists(folder + urlOld + ".json"));
        QVERIFY(!QFileInfo::exists(folder + "stray.png"));
    }

    void emptyListPrunesOnlyAfterAReadableConfiguration()
    {
        FakeRenderer renderer;
        auto service = makeService(&renderer);
        const QString folder = service->cacheDirectory() + QLatin1Char('/');
        const QString local(64, QLatin1Char('e'));
        test::mustWriteFile(folder + local + ".json",
                            R"({"kind":"local","rendererVersion":4,"failureCount":0,"pixelWidth":0,"pixelHeight":0})");
        const QString config = Paths::kestroConfigPath() + QStringLiteral("config.json");
        QFile::remove(config);
        bool finished = false;
        // An empty site list has two possible meanings: there are no sites, or the load failed.
        // Without a configuration file the second cannot be ruled out, so nothing may be deleted,
        // yet the callback must still come.
        service->pruneAfterLoad({}, [&] { finished = true; });
        QVERIFY(test::waitFor([&] { return finished; }));
        QVERIFY2(QFileInfo::exists(folder + local + ".json"), "a failed load must not empty the cache");

        test::mustWriteFile(config, R"({"tld":"test","loopback":"127.0.0.1","paths":[]})");
        // Must be cleared before the second call; otherwise the wait below would end at once on
        // the answer to the first.
        finished = false;
        service->pruneAfterLoad({}, [&] { finished = true; });
        QVERIFY(test::waitFor([&] { return finished; }));
        QVERIFY(!QFileInfo::exists(folder + local + ".json"));
    }

    // A name that matches no loaded site still has to clear its cache. The service builds a site
    // from the usual folder and address for that name, so the key comes out as it would for a real
    // site there, with the name's capital letter kept.
    void invalidateByNameFallsBackToThePlaceholder()
    {
        auto &service = SitePreviewSnapshotService::shared();
        const QString name = QStringLiteral("Nowhere");
        auto placeholder = service.placeholderSite(name);
        QCOMPARE(placeholder->path(), Paths::sitesPath() + QStringLiteral("/Nowhere"));
        QCOMPARE(placeholder->url(), QStringLiteral("http://Nowhere.test"));
        const QString key = service.localRequest(*placeholder).key;
        // The content does not matter here, only that a file exists under the key and is gone
        // after the call.
        test::mustWriteFile(service.cacheDirectory() + QLatin1Char('/') + key + ".json", "{}");
        QVariantMap info;
        QString posted;
        auto c = QObject::connect(&AppEvents::shared(), &AppEvents::notified, [&](const QString &n, const QVariantMap &u) {
            posted = n;
            info = u;
        });
        service.invalidateSiteNamed(name);
        // The handler writes to local variables, so it has to be disconnected before they go out
        // of scope; AppEvents::shared() outlives this test.
        QObject::disconnect(c);
        QVERIFY(!QFileInfo::exists(service.cacheDirectory() + QLatin1Char('/') + key + ".json"));
        QCOMPARE(posted, QStringLiteral("SitePreviewInvalidated"));
        QCOMPARE(info.value(QStringLiteral("site")).toString(), name);
    }

    // The renderer program runs apart: when it cannot start, or ends before it serves, the
    // capture fails as soon as that is known (not when the navigation wait runs out) and
    // leaves no picture; the next capture tries the program again.
    void rendererProgramThatDoesNotServeFailsTheCapture_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/zenk-preview-renderer");
        QTest::newRow("ends at once") << QStringLiteral("/bin/false");
    }
    void rendererProgramThatDoesNotServeFailsTheCapture()
    {
        QFETCH(QString, program);
        SitePreviewRendererProcess renderer(program);
        auto service = makeService(&renderer);
        SitePreviewSnapshotService::Timing t;
        // Twice as long as the 60 s the test is ready to wait. If the failure came only from the
        // navigation wait running out, the test would give up first, so passing shows that the end
        // of the program itself was noticed.
        t.navigationTimeout = 120000;
        service->setTiming(t);
        auto site = httpsSite(QStringLiteral("unrendered"), m_dir.path() + QStringLiteral("/unrendered"));
        const auto r = service->localRequest(*site);
        // The second round checks that one failed start does not rule out the next, and that
        // failures add up: the count must be 1 and then 2. A processId of -1 after each round
        // means that no program is left running.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            bool done = false;
            std::optional<QImage> image;
            service->preview(r, true, [&](std::optional<QImage> i) {
                image = i;
                done = true;
            });
            QVERIFY2(test::waitFor([&] { return done; }, 60000), "the capture waits on a renderer that does not run");
            QVERIFY(!image);
            const auto m = service->readMetadata(r.key);
            QVERIFY(m && m->failedAt);
            QCOMPARE(m->failureCount, attempt);
            QVERIFY(!QFileInfo::exists(service->cacheDirectory() + QLatin1Char('/') + r.key + QStringLiteral(".jpg")));
            QCOMPARE(renderer.processId(), qint64(-1));
        }
    }

    // ---- the preview views' state ----
    void viewWithoutCapturesNeverSpins()
    {
        FakeRenderer renderer;
        auto &shared = SitePreviewSnapshotService::shared();
        shared.setCacheDirectory(m_dir.path() + QStringLiteral("/shared-a"));
        shared.setRenderer(&renderer);
        auto site = httpsSite(QStringLiteral("nocap"), m_dir.path() + QStringLiteral("/nocap"));
        SitePreviewViewModel view(site, false, false, false);
        QStringList pictures;
        // Collects the picture at each change and not just at the end, so a spinner that appears
        // for a moment and vanishes again is caught as well.
        connect(&view, &SitePreviewViewModel::changed, this, [&] { pictures << view.picture(); });
        view.appear();
        QTest::qWait(50);
        QVERIFY(!pictures.contains(QStringLiteral("placeholder")));
        QCOMPARE(view.picture(), QStringLiteral("static"));
        QCOMPARE(view.caption(), QStringLiteral("Torvane"));
        QVERIFY(renderer.loads.isEmpty());
        // The service outlives this test but the renderer is a local variable, so the pointer has
        // to be cleared before the function returns.
        shared.setRenderer(nullptr);
    }

    void viewLoadsReactsToItsOwnInvalidationAndRegenerates()
    {
        FakeRenderer renderer;
        auto &shared = sharedService(QStringLiteral("shared-b"), &renderer);
        auto site = httpsSite(QStringLiteral("live"), m_dir.path() + QStringLiteral("/live"));
        renderer.pages.insert(QStringLiteral("https://live.test"), {true, {drawn()}});
        SitePreviewViewModel view(site, true, true, true);
        view.appear();
        QCOMPARE(view.picture(), QStringLiteral("placeholder")); // nothing cached: the spinner
        QVERIFY(test::waitFor([&] { return view.picture() == QLatin1String("image"); }));
        QVERIFY(!view.imageSource().isEmpty());
        QCOMPARE(renderer.loads.size(), 1);

        // Another site's invalidation, or one without a text "site", changes nothing.
        AppEvents::shared().notify(QStringLiteral("SitePreviewInvalidated"), {{QStringLiteral("site"), QStringLiteral("other")}});
        // The value is a number, so it names no site. The view has to ignore it, not convert it to
        // text or treat it as a message for all sites.
        AppEvents::shared().notify(QStringLiteral("SitePreviewInvalidated"), {{QStringLiteral("site"), 42}});
        QCOMPARE(view.picture(), QStringLiteral("image"));
        QCOMPARE(renderer.loads.size(), 1);

        view.setHovering(true);
        QVERIFY(view.showsRefreshButton());
        // The spinner replaces the picture straight away, even though a good one was showing. The
        // button is dimmed to 0.55 while the capture runs and returns to 1.0 once the new picture
        // is there, which takes a second load.
        view.regenerate();
        QCOMPARE(view.picture(), QStringLiteral("placeholder"));
        QCOMPARE(view.refreshOpacity(), 0.55);
        QVERIFY(test::waitFor([&] { return view.picture() == QLatin1String("image"); }));
        QCOMPARE(renderer.loads.size(), 2);
        QCOMPARE(view.refreshOpacity(), 1.0);

        // A failed capture leaves the driver fallback, not a spinner.
        renderer.pages.insert(QStringLiteral("https://live.test"), {true, {filled(Qt::white)}});
        view.regenerate();
        QVERIFY(test::waitFor([&] { return view.picture() == QLatin1String("driver"); }));
        shared.setRenderer(nullptr);
    }

    // Once the spinner stops without a picture the view says why, from what the capture
    // met (or from the record of an earlier run's failure, which holds captures off).
    void viewSaysWhyThereIsNoPreview_data()
    {
        // One row per cause, each with its own sentence. The navigation wait is 400 ms, so "within
        // 1 s" shows that a short wait is reported as a full second and not as 0 s.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("reason");
        QTest::newRow("never loads") << "hang" << "No preview: the page did not load within 1 s";
        QTest::newRow("stays blank") << "blank" << "No preview: the page stayed blank";
        QTest::newRow("gives no picture") << "nopicture" << "No preview: no picture of the page could be taken";
        QTest::newRow("no renderer") << "norenderer" << "No preview: no page renderer is available";
        QTest::newRow("failed in an earlier run")
            << "heldoff" << "No preview: the last capture failed; another is tried 30 minutes after it";
    }
    void viewSaysWhyThereIsNoPreview()
    {
        QFETCH(QString, page);
        QFETCH(QString, reason);
        FakeRenderer renderer;
        // Each row has its own cache folder; otherwise the failure recorded by one row could hold
        // off the capture of another.
        auto &shared = sharedService(QStringLiteral("why-") + page, page == QLatin1String("norenderer") ? nullptr : &renderer);
        auto site = httpsSite(page, m_dir.path() + QStringLiteral("/") + page);
        const QString url = QStringLiteral("https://") + page + QStringLiteral(".test");
        if (page == QLatin1String("hang"))
            renderer.pages.insert(url, {false, {}});
        else if (page == QLatin1String("blank"))
            renderer.pages.insert(url, {true, {filled(Qt::white)}});
        else
            renderer.pages.insert(url, {true, {}});
        if (page == QLatin1String("heldoff")) {
            SitePreviewMetadata m;
            m.kind = QStringLiteral("local");
            m.rendererVersion = SitePreviewSnapshotService::rendererVersion;
            // Dated from the real time because the shared service is not given the test clock. One
            // minute ago lies well inside the 30 minutes during which no new capture is tried.
            m.failedAt = referenceSeconds(QDateTime::currentDateTimeUtc().addSecs(-60));
            m.failureCount = 1;
            shared.writeMetadata(m, shared.localRequest(*site).key);
        }

        SitePreviewViewModel view(site, true, false, false);
        view.appear();
        QVERIFY(test::waitFor([&] { return !view.isLoadingPreview(); }, 10000));
        QCOMPARE(view.picture(), QStringLiteral("static"));
        QCOMPARE(view.reason(), reason);
        // In these two rows the reason is known before any page is opened, so the renderer must
        // stay unused. In the other three the reason can only come from a real attempt.
        QCOMPARE(renderer.loads.isEmpty(), page == QLatin1String("heldoff") || page == QLatin1String("norenderer"));
        shared.setRenderer(nullptr);
    }

    // The spinner never outlasts the time limit: a capture that has not finished (one
    // waiting behind other sites' captures, say) ends the spinner with the reason, and
    // the picture still shows when it comes. A regenerate starts over without the reason.
    void viewSpinnerEndsAtTheTimeLimit()
    {
        FakeRenderer renderer;
        auto &shared = sharedService(QStringLiteral("shared-limit"), &renderer, 5000);
        auto site = httpsSite(QStringLiteral("slow"), m_dir.path() + QStringLiteral("/slow"));
        // The times are staggered: the view gives up after 200 ms, the page loads after 1200 ms
        // and the service waits up to 5000 ms. The capture is thus late for the view but still
        // succeeds.
        renderer.pages.insert(QStringLiteral("https://slow.test"), {true, {drawn()}, 1200});

        SitePreviewViewModel view(site, true, true, true);
        view.setTimeLimit(200);
        QElapsedTimer clock;
        clock.start();
        view.appear();
        QCOMPARE(view.picture(), QStringLiteral("placeholder"));
        QVERIFY(test::waitFor([&] { return view.picture() != QLatin1String("placeholder"); }, 5000));
        // The page needs at least 1200 ms, so a spinner that ends before 1000 ms can only have
        // been ended by the time limit.
        QVERIFY2(clock.elapsed() < 1000, "the spinner waited for the capture instead of the time limit");
        QCOMPARE(view.picture(), QStringLiteral("driver"));
        QVERIFY(!view.isLoadingPreview());
        QCOMPARE(view.reason(), QStringLiteral("No preview: the capture did not finish within 1 s"));

        // Reaching the limit does not cancel the capture. When its picture arrives it replaces the
        // fallback, and the reason has to vanish with it.
        QVERIFY(test::waitFor([&] { return view.picture() == QLatin1String("image"); }, 10000));
        QCOMPARE(view.reason(), QString());

        view.setHovering(true);
        view.regenerate();
        QCOMPARE(view.picture(), QStringLiteral("placeholder"));
        QCOMPARE(view.reason(), QString());
        QVERIFY(test::waitFor([&] { return !view.isLoadingPreview(); }, 5000));
        // The second capture can still be loading here, because the spinner ended at 200 ms and
        // the page takes 1200 ms. The service must let go of the renderer before it is destroyed.
        shared.setRenderer(nullptr);
    }

    // A folder whose name cannot be an address has no page to capture: no capture is
    // asked for and no spinner turns; the fallback shows at once with the sentence the
    // lists show (why, and the name to rename it to) and no framework's caption, also
    // where a picture of it was kept from before.
    void viewOfASiteWithoutAnAddressSaysWhyAtOnce_data()
    {
        QTest::addColumn<bool>("capturing");
        QTest::addColumn<bool>("driverFallback");
        QTest::newRow("dashboard card") << true << false;
        QTest::newRow("inspector") << true << true;
        QTest::newRow("no captures") << false << false;
    }
    void viewOfASiteWithoutAnAddressSaysWhyAtOnce()
    {
        QFETCH(bool, capturing);
        QFETCH(bool, driverFallback);
        FakeRenderer renderer;
        // The two flags appear as 1 or 0, giving for example "no-address-1-0", so each row has a
        // folder of its own.
        auto &shared = sharedService(QStringLiteral("no-address-%1-%2").arg(capturing).arg(driverFallback), &renderer);
        KestroSite::Fields fields;
        fields.site = QStringLiteral("my site");
        fields.path = m_dir.path() + QStringLiteral("/my site/");
        fields.phpVersion = QStringLiteral("8.2");
        QDir().mkpath(fields.path);
        auto site = std::make_shared<KestroSite>(fields);
        QVERIFY(site->url().isEmpty());
        QDir().mkpath(shared.cacheDirectory());
        // Plants a picture under the key this site would have, to prove that the view leaves it
        // alone. The cache folder is created just before because saving an image does not create
        // missing folders.
        QVERIFY(drawn().save(shared.cacheDirectory() + QLatin1Char('/') + shared.localRequest(*site).key + QStringLiteral(".jpg"), "JPG"));

        SitePreviewViewModel view(site, capturing, driverFallback, false);
        QStringList pictures;
        connect(&view, &SitePreviewViewModel::changed, this, [&] { pictures << view.picture(); });
        view.appear();
        // A fixed wait, since the test is that nothing happens: there is no event to wait for, and
        // a late spinner or load needs time to show itself.
        QTest::qWait(100);
        QVERIFY2(!pictures.contains(QStringLiteral("placeholder")), qPrintable(pictures.join(u',')));
        QVERIFY(!view.isLoadingPreview());
        QCOMPARE(view.picture(), driverFallback ? QStringLiteral("driver") : QStringLiteral("static"));
        // The space is what makes the name unusable, and the suggestion puts "-" in its place: "my
        // site" becomes "my-site".
        QCOMPARE(view.reason(), QStringLiteral("No address: \"my site\" can't be a web address (only letters a-z, "
                                               "digits, \"-\" and \"_\"). Rename the folder to \"my-site\"."));
        if (!driverFallback)
            QCOMPARE(view.caption(), QString());
        QVERIFY(renderer.loads.isEmpty());
        shared.setRenderer(nullptr);
    }

    // The preview exists only while the hero is visible: none at first, one after showing, none
    // after hiding, and one again after the next show. Callers should ask preview() each time and
    // be ready for null.
    void heroMakesItsPreviewOnlyOnScreen()
    {
        auto site = httpsSite(QStringLiteral("hero"), m_dir.path() + QStringLiteral("/hero"));
        HeroSitePreview hero(site);
        QVERIFY(!hero.preview());
        hero.setVisible(true);
        auto *first = hero.preview();
        QVERIFY(first);
        hero.setVisible(false);
        QVERIFY(!hero.preview());
        hero.setVisible(true);
        QVERIFY(hero.preview());
    }
};

int main(int argc, char **argv)
{
    // Has to come before the QGuiApplication, which picks its platform plugin while it is
    // constructed. With "offscreen" the tests run without a display, and a value already set in
    // the environment is replaced.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    PreviewTests tests;
    // The application object must exist by now, because the timers and waits in the tests need its
    // event loop. The result is the number of failed tests, so zero means success to the caller.
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_previews.moc"
