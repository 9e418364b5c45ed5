// Previews rendered by the web engine from pages served on loopback, through the renderer
// program the application runs: captures in request order without overlap, one fetch for
// two requests of a key, a page that stays white recorded as a failure without a picture, a
// real page's picture with its record, and a renderer that dies failing only its capture.
// The test runs on an X server: no capture may map a window there.
#include "InspectorFixture.h"
#include "LoopbackHttpServer.h"

#include "siteswindow/inspector/SitePreviewRendererProcess.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zenk;

namespace {

// The blue block and its text keep these pages from being one flat colour, so even "/one", whose
// background is pure white, still has something to picture. The page refers to no image or script,
// so fetching the page alone completes it.
QByteArray page(const char *colour, const char *text)
{
    // Wrapping the first literal in a QByteArray is what makes the `+` chain compile, since two
    // plain char pointers cannot be added.
    return QByteArray("<!doctype html><html><head><title>p</title>"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"upgrade-insecure-requests\">"
                      "<style>body{margin:0;background:")
           + colour + ";font:48px sans-serif}div{width:600px;height:300px;background:#1040c0}</style></head><body><div>"
           + text + "</div></body></html>";
}

} // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase first and cleanup after
// each test. They share one server, one renderer and one service, so request counts and the
// request log carry over from test to test. The order test compares the whole log and therefore
// has to stay ahead of the others.
class WebPreviewTests : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    test::LoopbackHttpServer m_server;
    std::unique_ptr<test::X11WindowWatch> m_windows;
    SitePreviewRendererProcess *m_renderer = nullptr;
    SitePreviewSnapshotService *m_service = nullptr;
    // Counts up and is never reset, so two sites made for the same path still differ in name and
    // folder.
    int m_sites = 0;

    KestroSitePtr site(const QByteArray &path)
    {
        const QString name = QStringLiteral("site%1").arg(++m_sites);
        return test::makeSite(name, m_dir.path() + QLatin1Char('/') + name, m_server.base() + QString::fromLatin1(path));
    }

    // A forced capture, waited for; `done` says whether it ended in time.
    std::optional<QImage> capture(const SitePreviewRequest &r, bool &done)
    {
        // Callers may pass a flag that an earlier capture left true; without this reset the wait
        // below would end at once.
        done = false;
        std::optional<QImage> result;
        m_service->preview(r, true, [&](std::optional<QImage> image) {
            result = image;
            done = true;
        });
        // The wait's own result is dropped because `done` carries it: an empty image with `done`
        // true is a failed capture, with `done` false a capture that ran out of time.
        test::waitFor([&] { return done; }, 60000);
        return result;
    }

private slots:
    // A failed check here keeps Qt Test from running any of the tests, so a missing renderer
    // program or an X server that cannot be watched shows up once, with its cause.
    void initTestCase()
    {
        // The last field delays the answer by that many milliseconds. The order test relies on
        // these 300 ms to tell captures that wait for each other from captures that overlap.
        m_server.answer("/one", {200, "text/html; charset=utf-8", page("#ffffff", "one"), 300});
        m_server.answer("/two", {200, "text/html; charset=utf-8", page("#fafafa", "two"), 300});
        m_server.answer("/three", {200, "text/html; charset=utf-8", page("#f0f0f0", "three"), 300});
        m_server.answer("/white", {200, "text/html; charset=utf-8", "<html><body style=\"background:#fff\"></body></html>", 0});
        // Watching starts before the renderer exists, so no window it maps can be missed. An idle
        // watch would report empty lists, which cleanup would take for success.
        m_windows = std::make_unique<test::X11WindowWatch>();
        QVERIFY2(m_windows->isWatching(), qPrintable(m_windows->error()));
        const QString program = test::buildBinDir() + QStringLiteral("/zenk-preview-renderer");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        m_renderer = new SitePreviewRendererProcess(program, this);
        m_service = new SitePreviewSnapshotService(this);
        m_service->setCacheDirectory(m_dir.path() + QStringLiteral("/previews"));
        m_service->setRenderer(m_renderer);
    }

    // Whatever a test captured, nothing appeared on the display.
    void cleanup()
    {
        const QList<test::X11Window> mapped = m_windows->mapped();
        // Forgetting comes before the check because a failing QVERIFY2 leaves the function; the
        // same windows would otherwise be blamed on the next test too.
        m_windows->forgetMapped();
        QVERIFY2(mapped.isEmpty(), qPrintable(QStringLiteral("windows were mapped: ") + test::describe(mapped).join(", ")));
        const QList<test::X11Window> viewable = m_windows->viewable();
        QVERIFY2(viewable.isEmpty(), qPrintable(QStringLiteral("windows are shown: ") + test::describe(viewable).join(", ")));
    }

    void capturesFollowRequestOrderWithoutOverlap()
    {
        QStringList finished;
        // This order is neither the one the answers were registered in nor the alphabetical one,
        // so a service that sorted its queue would not pass by chance.
        QList<KestroSitePtr> sites{site("/three"), site("/one"), site("/two")};
        QHash<QString, QString> pathOfKey;
        for (const auto &s : sites) {
            const auto r = m_service->localRequest(*s);
            pathOfKey.insert(r.key, QUrl(s->url()).path());
            // All three requests are made before the event loop runs again. The callback copies
            // `s`, which keeps the site alive after its turn of the loop. A check that fails
            // inside it leaves only the callback, so `finished` stays short and the wait below
            // runs out.
            m_service->preview(r, true, [&finished, s](std::optional<QImage> image) {
                QVERIFY2(image.has_value(), qPrintable(s->url()));
                finished << QUrl(s->url()).path();
            });
        }
        QVERIFY(test::waitFor([&] { return finished.size() == 3; }, 60000));
        QCOMPARE(finished, (QStringList{"/three", "/one", "/two"}));
        // The fixture saw each page once, in that order, and each request only after the
        // previous page had been answered (its answer takes 300 ms).
        QStringList paths;
        QList<qint64> times;
        // The engine may ask for an icon by itself; such requests say nothing about the order of
        // captures.
        for (const auto &r : m_server.requests())
            if (r.path != "/favicon.ico") {
                paths << QString::fromLatin1(r.path);
                times << r.atMs;
            }
        QCOMPARE(paths, (QStringList{"/three", "/one", "/two"}));
        // If "/three" arrives at 1000 ms it is answered at 1300 ms, so "/one" may not arrive
        // before 1300. A gap under 300 ms means two captures were under way together.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 300, "a capture started before the previous page was answered");
        for (const auto &r : m_server.requests())
            if (r.path != "/favicon.ico") {
                QCOMPARE(r.headers.value("user-agent"), QByteArray("ZenkApplications"));
                QCOMPARE(r.headers.value("x-zenk-internal"), QByteArray("1"));
            }
        // Asking for the local request again gives the same key for the same site, which is how
        // the record and the picture are found after the capture.
        const auto m = m_service->readMetadata(m_service->localRequest(*sites.first()).key);
        QVERIFY(m && m->capturedAt);
        QCOMPARE(m->pixelWidth, 1280);
        QCOMPARE(m->pixelHeight, 720);
        QVERIFY(QFileInfo::exists(m_service->cacheDirectory() + QLatin1Char('/') + m_service->localRequest(*sites.first()).key + QStringLiteral(".jpg")));
    }

    void twoRequestsForOneKeyFetchOnce()
    {
        const auto s = site("/one");
        const auto r = m_service->localRequest(*s);
        // Earlier tests have fetched "/one" already, so only the difference counts.
        const int before = m_server.count("/one");
        int answers = 0;
        // Both requests are made before the loop can finish the first, so the second joins a
        // capture still pending. A callback without a picture adds 0, so `answers` reaches 2 only
        // if both got one.
        for (int i = 0; i < 2; ++i)
            m_service->preview(r, true, [&answers](std::optional<QImage> image) { answers += image.has_value(); });
        QVERIFY(test::waitFor([&] { return answers == 2; }, 30000));
        QCOMPARE(m_server.count("/one") - before, 1);
    }

    void whitePageIsAFailureWithoutPicture()
    {
        const auto r = m_service->localRequest(*site("/white"));
        bool done = false;
        const auto result = capture(r, done);
        // Checked before the result, because a capture that timed out would leave the result empty
        // as well.
        QVERIFY(done);
        QVERIFY(!result);
        const auto m = m_service->readMetadata(r.key);
        QVERIFY(m && m->failedAt);
        QCOMPARE(m->failureCount, 1);
        QVERIFY(!QFileInfo::exists(m_service->cacheDirectory() + QLatin1Char('/') + r.key + QStringLiteral(".jpg")));
    }

    // The picture is the page: its colours where the page has them, on file as well.
    void servedPageIsPictured()
    {
        // The block covers exactly the top left quarter of a 1280 by 720 picture, so the colour
        // expected at any point is known.
        m_server.answer("/colours", {200, "text/html; charset=utf-8",
                                     "<!doctype html><html><head><style>body{margin:0;background:#2a9d5c}"
                                     "div{width:640px;height:360px;background:#1040c0}</style></head>"
                                     "<body><div></div></body></html>", 0});
        const auto r = m_service->localRequest(*site("/colours"));
        bool done = false;
        const auto result = capture(r, done);
        QVERIFY(done);
        QVERIFY2(result.has_value(), "no picture of a served page");
        QCOMPARE(result->size(), QSize(1280, 720));
        QVERIFY(!SitePreviewSnapshotService::isBlank(*result));
        // Each channel may be off by 6, which absorbs small shifts from rendering and JPEG but
        // cannot confuse the two colours: their green channels are 64 and 157.
        const auto near = [](QRgb pixel, QRgb expected) {
            return std::abs(qRed(pixel) - qRed(expected)) <= 6 && std::abs(qGreen(pixel) - qGreen(expected)) <= 6
                   && std::abs(qBlue(pixel) - qBlue(expected)) <= 6;
        };
        const QRgb blue = qRgb(0x10, 0x40, 0xc0);
        const QRgb green = qRgb(0x2a, 0x9d, 0x5c);
        QVERIFY2(near(result->pixel(320, 180), blue), qPrintable(QColor(result->pixel(320, 180)).name()));
        QVERIFY2(near(result->pixel(960, 540), green), qPrintable(QColor(result->pixel(960, 540)).name()));
        // This point lies beside the block, beyond its width of 640 but within its height of 360,
        // so a block stretched across the page would be caught here.
        QVERIFY2(near(result->pixel(960, 100), green), qPrintable(QColor(result->pixel(960, 100)).name()));
        const QImage stored(m_service->cacheDirectory() + QLatin1Char('/') + r.key + QStringLiteral(".jpg"));
        QCOMPARE(stored.size(), QSize(1280, 720));
        QVERIFY(!SitePreviewSnapshotService::isBlank(stored));
        const auto m = m_service->readMetadata(r.key);
        QVERIFY(m && m->capturedAt);
        // The recorded address includes the query added to the site's own address for a preview.
        QCOMPARE(m->finalURL, std::optional<QString>(m_server.base() + QStringLiteral("/colours?zenk=preview")));
    }

    // A renderer that dies fails the capture it was on (not a wait that runs out), with no
    // picture; the next capture starts a new renderer.
    void rendererThatDiesFailsItsCaptureOnly()
    {
        m_server.answer("/stalls", {200, "text/html; charset=utf-8",
                                    "<html><body style=\"background:#c33\"><img src=\"/never\"></body></html>", 0});
        // The page's load cannot finish while its image is outstanding, so this two-minute answer
        // holds the capture open.
        m_server.answer("/never", {200, "image/png", "", 120000});
        SitePreviewSnapshotService::Timing timing;
        // Longer than the 60 seconds waited below, so a failure seen in that time comes from the
        // dead process and not from the navigation time-out.
        timing.navigationTimeout = 120000;
        m_service->setTiming(timing);
        const auto stalled = m_service->localRequest(*site("/stalls"));
        bool done = false;
        std::optional<QImage> result;
        m_service->preview(stalled, true, [&](std::optional<QImage> image) {
            result = image;
            done = true;
        });
        // The image is requested only once the page itself has been read, so the renderer is now
        // in the middle of this capture.
        QVERIFY(test::waitFor([&] { return m_server.count("/never") == 1; }, 60000));
        const qint64 pid = m_renderer->processId();
        // Must hold before the kill: a pid of 0 would send the signal to the test's own process
        // group.
        QVERIFY(pid > 0);
        // SIGKILL cannot be caught, so the renderer gets no chance to report a failure itself.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY2(test::waitFor([&] { return done; }, 60000), "the capture still waits on a renderer that died");
        QVERIFY(!result);
        const auto m = m_service->readMetadata(stalled.key);
        QVERIFY(m && m->failedAt);
        QCOMPARE(m->failureCount, 1);
        QVERIFY(!QFileInfo::exists(m_service->cacheDirectory() + QLatin1Char('/') + stalled.key + QStringLiteral(".jpg")));

        const auto next = capture(m_service->localRequest(*site("/one")), done);
        QVERIFY(done);
        QVERIFY2(next.has_value(), "no picture after the renderer was started again");
        QVERIFY(m_renderer->processId() > 0);
        // A different pid shows that a second process made the picture.
        QVERIFY(m_renderer->processId() != pid);
        m_service->setTiming({});
    }
};

int main(int argc, char **argv)
{
    // The renderer program inherits these: no sandbox (it needs root or user namespaces).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The environment is set before this line and before any renderer starts, because a child
    // process receives a copy of it at its start.
    QApplication app(argc, argv);
    WebPreviewTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_webpreview.moc"
