// Previews rendered by the web engine from pages served on loopback: captures in request
// order without overlap, one fetch for two requests of a key, a page that stays white
// recorded as a failure without a picture, and a real page's picture with its record.
#include "InspectorFixture.h"
#include "LoopbackHttpServer.h"

#include "sites/inspector/SitePreviewSnapshotService.h"
#include "sites/inspector/web/WebSitePreviewRenderer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;

namespace {

// Renders loopback pages through the web engine and checks the order of the captures, the number
// of fetches, and the pictures and records left in the cache folder. initTestCase sets up the
// server's answers and one renderer and service for all the tests. A test turns a site into a
// request with localRequest, passes it to preview with a callback, and waits for that callback.
// The page built here carries a large blue block, unlike "/white", which has nothing to show.
QByteArray page(const char *colour, const char *text)
{
    return QByteArray("<!doctype html><html><head><title>p</title>"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"upgrade-insecure-requests\">"
                      "<style>body{margin:0;background:")
           + colour + ";font:48px sans-serif}div{width:600px;height:300px;background:#1040c0}</style></head><body><div>"
           + text + "</div></body></html>";
}

} // namespace

class WebPreviewTests : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Its list of requests grows over the whole run, so a later test has to compare counts from
    // before and after.
    test::LoopbackHttpServer m_server;
    // Renderer and service have the test object as parent, which deletes them.
    WebSitePreviewRenderer *m_renderer = nullptr;
    SitePreviewSnapshotService *m_service = nullptr;
    int m_sites = 0;

    // Each call makes a new site with its own name and folder, even for a path used before: the
    // first call gives site1, the next site2.
    KestroSitePtr site(const QByteArray &path)
    {
        const QString name = QStringLiteral("site%1").arg(++m_sites);
        return test::makeSite(name, m_dir.path() + QLatin1Char('/') + name, m_server.base() + QString::fromLatin1(path));
    }

private slots:
    void initTestCase()
    {
        // The 300 ms this answer takes is what the timing check in the first test relies on.
        m_server.answer("/one", {200, "text/html; charset=utf-8", page("#ffffff", "one"), 300});
        m_server.answer("/two", {200, "text/html; charset=utf-8", page("#fafafa", "two"), 300});
        m_server.answer("/three", {200, "text/html; charset=utf-8", page("#f0f0f0", "three"), 300});
        m_server.answer("/white", {200, "text/html; charset=utf-8", "<html><body style=\"background:#fff\"></body></html>", 0});
        m_renderer = new WebSitePreviewRenderer(this);
        m_service = new SitePreviewSnapshotService(this);
        m_service->setCacheDirectory(m_dir.path() + QStringLiteral("/previews"));
        m_service->setRenderer(m_renderer);
    }

    void capturesFollowRequestOrderWithoutOverlap()
    {
        QStringList finished;
        // The order differs from the one in which the answers were registered, so a match below
        // shows that the order of the requests was kept.
        QList<KestroSitePtr> sites{site("/three"), site("/one"), site("/two")};
        QHash<QString, QString> pathOfKey;
        for (const auto &s : sites) {
            const auto r = m_service->localRequest(*s);
            pathOfKey.insert(r.key, QUrl(s->url()).path());
            // The site is captured by copy because the loop variable is gone when the callback
            // runs. A failed QVERIFY2 leaves only the callback; the path is then not added, and
            // the wait below runs out.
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
        // The engine asks for /favicon.ico by itself, so those requests are left out.
        for (const auto &r : m_server.requests())
            if (r.path != "/favicon.ico") {
                paths << QString::fromLatin1(r.path);
                times << r.atMs;
            }
        QCOMPARE(paths, (QStringList{"/three", "/one", "/two"}));
        // If "/three" is requested at 1000 ms its answer is complete at 1300, so "/one" may not be
        // requested before that.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 300, "a capture started before the previous page was answered");
        for (const auto &r : m_server.requests())
            if (r.path != "/favicon.ico") {
                QCOMPARE(r.headers.value("user-agent"), QByteArray("ZenkApplications"));
                QCOMPARE(r.headers.value("x-zenk-internal"), QByteArray("1"));
            }
        const auto m = m_service->readMetadata(m_service->localRequest(*sites.first()).key);
        QVERIFY(m && m->capturedAt);
        QCOMPARE(m->pixelWidth, 1280);
        QCOMPARE(m->pixelHeight, 720);
        // The picture and its record are both found by the request's key, the picture as the key
        // followed by ".jpg".
        QVERIFY(QFileInfo::exists(m_service->cacheDirectory() + QLatin1Char('/') + m_service->localRequest(*sites.first()).key + QStringLiteral(".jpg")));
    }

    void twoRequestsForOneKeyFetchOnce()
    {
        const auto s = site("/one");
        const auto r = m_service->localRequest(*s);
        // The previous test has already fetched "/one", so only the difference counts.
        const int before = m_server.count("/one");
        int answers = 0;
        // Both requests are made before the event loop runs again, so the second arrives while the
        // first is still open. Each callback adds 1 only if it received a picture.
        for (int i = 0; i < 2; ++i)
            m_service->preview(r, true, [&answers](std::optional<QImage> image) { answers += image.has_value(); });
        QVERIFY(test::waitFor([&] { return answers == 2; }, 30000));
        QCOMPARE(m_server.count("/one") - before, 1);
    }

    void whitePageIsAFailureWithoutPicture()
    {
        const auto s = site("/white");
        const auto r = m_service->localRequest(*s);
        // A separate flag is needed because an empty result looks the same before the callback and
        // after a failure.
        bool done = false;
        std::optional<QImage> result;
        m_service->preview(r, true, [&](std::optional<QImage> image) {
            result = image;
            done = true;
        });
        QVERIFY(test::waitFor([&] { return done; }, 30000));
        QVERIFY(!result);
        const auto m = m_service->readMetadata(r.key);
        QVERIFY(m && m->failedAt);
        // The site is new, so this is its first failure.
        QCOMPARE(m->failureCount, 1);
        QVERIFY(!QFileInfo::exists(m_service->cacheDirectory() + QLatin1Char('/') + r.key + QStringLiteral(".jpg")));
    }
};

// The engine reads these variables when it starts, and shared OpenGL contexts must be requested
// before the application object exists. Without the sandbox flags Chromium refuses to start as
// root.
int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    WebPreviewTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_webpreview.moc"
