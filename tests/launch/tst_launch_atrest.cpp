// The application binary at rest, on an X server with the xcb platform: once what it shows
// has settled, no window of it draws frames while nothing changes. Each window counts the
// frames it swaps into a trace file (a test build's hook, ZENK_FRAME_TRACE), and each check
// waits, within a limit, for a span of two seconds in which every window draws no more
// than a few.
//
// The states a user meets: six sites, three with a picture captured before, two whose
// addresses do not resolve here (their captures fail: the "Torvane" card) and a folder
// whose name cannot be an address; no helper answers, so the services fail to start; the
// Insights, mail, log, update and settings windows open beside the sites window, the
// settings on each of their panes; an empty sites folder; and the first launch, whose
// welcome screen moves while it is seen and stops while another window covers it.
// The ports are free loopback ports and the home is the test's own.

#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "sites/KestroSite.h"
#include "siteswindow/inspector/SitePreviewSnapshotService.h"
#include "tests/support/QmlWarnings.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Cover.h"
#include "tests/support/X11Windows.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSettings>
#include <QTest>

#include <memory>

using namespace zenk;

namespace {

// A change may end in a frame or two (the last turn of a fade, a caret); a window that
// keeps drawing shows dozens in the span.
constexpr int kAFewFrames = 3;
constexpr int kSpanMs = 2000;

// The frames each window has swapped, read from the trace as it grows.
class FrameTrace {
public:
    explicit FrameTrace(QString path) : m_path(std::move(path)) {}
    QString path() const { return m_path; }
    bool exists() const { return QFile::exists(m_path); }

    // Frames per native window since the last call.
    QHash<quint32, int> newFrames()
    {
        QHash<quint32, int> frames;
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return frames;
        const QByteArray added = file.readAll();
        const qsizetype end = added.lastIndexOf('\n') + 1; // a line still being written waits
        m_offset += end;
        for (const QByteArray& line : added.left(end).split('\n')) {
            const QByteArray id = line.split(' ').value(0);
            bool ok = false;
            const quint32 window = id.toUInt(&ok, 16);
            if (ok)
                ++frames[window];
        }
        return frames;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

// A picture a capture could have taken: not one flat colour.
QByteArray capturedPicture()
{
    QImage image(SitePreviewSnapshotService::captureWidth, SitePreviewSnapshotService::captureHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(80, 60, 600, 200), QColor(30, 60, 200));
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 82);
    return jpeg;
}

} // namespace

class LaunchAtRestTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::X11WindowWatch> m_windows;
    QString m_sites;

    static QDBusInterface bus()
    {
        return QDBusInterface(QStringLiteral("dev.zenk.Zenk"), QStringLiteral("/dev/zenk/Zenk"),
                              QStringLiteral("dev.zenk.Zenk"), QDBusConnection::sessionBus());
    }

    // Calls a method of the application's bus object; the error text, or empty.
    static QString call(const QString& method, const QVariantList& arguments = {})
    {
        QDBusInterface object = bus();
        const QDBusMessage reply = object.callWithArgumentList(QDBus::Block, method, arguments);
        return reply.type() == QDBusMessage::ErrorMessage ? method + QStringLiteral(": ") + reply.errorMessage() : QString();
    }

    static bool waitForBus(test::AppProcess& app)
    {
        return test::waitFor([&] {
            return !app.isRunning()
                   || QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("dev.zenk.Zenk"));
        }, 60000) && app.isRunning();
    }

    // The application's windows on screen now, with their titles as they are now (a
    // window may be named after it is mapped).
    QHash<quint32, QString> titles()
    {
        QHash<quint32, QString> names;
        for (const test::X11Window& w : m_windows->viewable())
            if (w.windowClass == QLatin1String("Zenk"))
                names.insert(w.id, w.title);
        return names;
    }

    bool mapped(const QString& title)
    {
        return test::waitFor([&] { return titles().values().contains(title); }, 60000);
    }
    // A picture of the window as the screen shows it, for review, in the build's
    // test-output folder.
    void savePicture(const QString& title, const QString& file)
    {
        const auto id = titles().key(title);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
        if (geometry) {
            xcb_get_image_reply_t* image = xcb_get_image_reply(
                connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, geometry->x, geometry->y,
                                          geometry->width, geometry->height, ~0U), nullptr);
            if (image) {
                const QImage picture(xcb_get_image_data(image), geometry->width, geometry->height, QImage::Format_RGB32);
                const QString folder = qEnvironmentVariable("ZENK_BUILD_DIR") + QStringLiteral("/test-output/launch_atrest");
                QDir().mkpath(folder);
                picture.copy().save(folder + QLatin1Char('/') + file);
                std::free(image);
            }
            std::free(geometry);
        }
        xcb_disconnect(connection);
    }

    // The environment of a launch in a home of its own (nothing of an earlier launch: a
    // first launch, or a new sites folder) with this run's free ports and `preferences`.
    bool ownHome(const QString& name, const QVariantMap& preferences, QProcessEnvironment& environment)
    {
        environment = QProcessEnvironment::systemEnvironment();
        const QString home = test::testRoot() + QLatin1Char('/') + name;
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString folder = home + QLatin1Char('/') + QLatin1String(variable);
            if (!QDir().mkpath(folder))
                return false;
            environment.insert(QLatin1String(variable), folder);
        }
        const auto moved = [&environment](const char* variable, const QString& file) {
            return environment.value(QLatin1String(variable)) + file.mid(qEnvironmentVariable(variable).size());
        };
        const QString ports = moved("XDG_DATA_HOME", ZenkConfig::filePath());
        test::mustWriteFile(ports, test::fileContents(ZenkConfig::filePath()));
        QSettings own(moved("XDG_CONFIG_HOME", UserDefaults::path()), QSettings::IniFormat);
        for (const char* key : {"zenk_http_port", "zenk_https_port", "zenk_dns_port", "devtools_port"})
            own.setValue(QLatin1String(key), UserDefaults::value(QLatin1String(key)));
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
            own.setValue(it.key(), it.value());
        own.sync();
        return own.status() == QSettings::NoError && QFile::exists(ports);
    }

    // What the X server shows now, for a message.
    QString shownNow()
    {
        return QStringLiteral("\nshown: ") + test::describe(m_windows->viewable()).join(QStringLiteral(", "));
    }

    static QString describe(const QHash<quint32, int>& frames, const QHash<quint32, QString>& names)
    {
        QStringList parts;
        for (auto it = frames.cbegin(); it != frames.cend(); ++it)
            parts << QStringLiteral("\"%1\" %2").arg(names.value(it.key(), QString::number(it.key(), 16))).arg(it.value());
        parts.sort();
        return parts.join(QStringLiteral(", "));
    }

    // Waits up to `limitMs` for a span in which no window draws more than a few frames.
    // Empty when one came; else the frames of the last span, by window.
    QString settle(FrameTrace& trace, int limitMs)
    {
        QDeadlineTimer deadline(limitMs);
        trace.newFrames();
        QString last;
        do {
            QTest::qWait(kSpanMs);
            const QHash<quint32, int> frames = trace.newFrames();
            bool quiet = true;
            for (int count : frames)
                quiet = quiet && count <= kAFewFrames;
            if (quiet)
                return {};
            last = describe(frames, titles());
        } while (!deadline.hasExpired());
        return QStringLiteral("frames in the last %1 ms: ").arg(kSpanMs) + last;
    }

    test::AppProcess* launch(test::AppProcess& app, const QString& tracePath,
                             QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        if (!tracePath.isEmpty())
            environment.insert(QStringLiteral("ZENK_FRAME_TRACE"), tracePath);
        m_windows->forgetMapped();
        return app.start({}, environment) ? &app : nullptr;
    }

    // Six sites: three that have a captured picture, two whose captures fail, and one
    // folder whose name cannot be an address.
    void parkSixSites()
    {
        m_sites = test::testRoot() + QStringLiteral("/Six Sites");
        for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon", "My Shop"})
            test::mustWriteFile(m_sites + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/public/index.php"),
                                 "<?php echo 'hello';\n");
        UserDefaults::setValue(QStringLiteral("zenk_sites_path"), m_sites);
        UserDefaults::setValue(QStringLiteral("onboarding_completed"), true);
    }

    // Puts a captured picture in the preview cache for each named site, under the key the
    // application makes from the address and folder it reports for the site.
    QString capturePicturesOf(const QStringList& names)
    {
        test::AppProcess app;
        if (!launch(app, {}) || !waitForBus(app))
            return QStringLiteral("the application did not come up") + app.diagnostics(4000);
        QDBusInterface object = bus();
        const QDBusReply<QString> reply = object.call(QDBus::Block, QStringLiteral("GetSites"));
        app.quit();
        if (!reply.isValid())
            return QStringLiteral("GetSites: ") + reply.error().message();
        const QJsonArray sites = QJsonDocument::fromJson(reply.value().toUtf8()).array();
        SitePreviewSnapshotService service;
        const QByteArray picture = capturedPicture();
        int written = 0;
        for (const QJsonValue& value : sites) {
            const QJsonObject site = value.toObject();
            if (!names.contains(site.value(QStringLiteral("site")).toString()))
                continue;
            KestroSite::Fields fields;
            fields.site = site.value(QStringLiteral("site")).toString();
            fields.url = site.value(QStringLiteral("url")).toString();
            fields.path = site.value(QStringLiteral("path")).toString();
            const QString key = service.localRequest(KestroSite(fields)).key;
            SitePreviewMetadata record;
            record.kind = QStringLiteral("local");
            record.rendererVersion = SitePreviewSnapshotService::rendererVersion;
            record.capturedAt = referenceSeconds(QDateTime::currentDateTimeUtc());
            record.pixelWidth = SitePreviewSnapshotService::captureWidth;
            record.pixelHeight = SitePreviewSnapshotService::captureHeight;
            test::mustWriteFile(service.cacheDirectory() + QLatin1Char('/') + key + QStringLiteral(".jpg"), picture);
            service.writeMetadata(record, key);
            ++written;
        }
        return written == names.size() ? QString() : QStringLiteral("GetSites named %1 of the sites: %2")
                                                         .arg(written).arg(reply.value());
    }

private slots:
    void initTestCase()
    {
        const QString missing = test::missingProgram({test::AppProcess::executable()});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus");
        m_windows = std::make_unique<test::X11WindowWatch>();
        QVERIFY2(m_windows->isWatching(), qPrintable(m_windows->error()));
        test::useFreePorts();
        // A helper socket set by hand is used as it is: nothing answers there, so the
        // services fail to start.
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));
        // The update check asks a port where nothing listens, and says so at once.
        qputenv("ZENK_UPDATE_FEED_URL", QStringLiteral("http://127.0.0.1:%1/feed").arg(test::freePort()).toUtf8());
    }

    // The welcome screen's smoke and background move for as long as the window is seen,
    // and only then. A first launch, in a home of its own.
    void welcomeScreenMovesOnlyWhileSeen()
    {
        // Said outright: a helper installed on this machine would otherwise count as an
        // onboarding done before.
        QProcessEnvironment environment;
        QVERIFY(ownHome(QStringLiteral("first-launch"), {{QStringLiteral("onboarding_completed"), false}}, environment));
        FrameTrace trace(test::testRoot() + QStringLiteral("/frames-welcome.txt"));
        test::AppProcess app;
        QVERIFY2(launch(app, trace.path(), environment), qPrintable(app.errorString()));
        QVERIFY2(mapped(QStringLiteral("Zenk")), qPrintable(shownNow() + app.diagnostics()));
        const auto framesInASpan = [&] {
            trace.newFrames();
            QTest::qWait(kSpanMs);
            int total = 0;
            for (int count : trace.newFrames())
                total += count;
            return total;
        };
        int moving = 0;
        QVERIFY2(test::waitFor([&] { return (moving = framesInASpan()) > 10; }, 60000),
                 qPrintable(QStringLiteral("the welcome screen does not move: %1 frames in the last span").arg(moving)));

        test::X11Cover cover;
        QVERIFY2(cover.cover(), qPrintable(cover.error()));
        QTest::qWait(500);
        const int covered = framesInASpan();
        QVERIFY2(covered <= kAFewFrames, qPrintable(QStringLiteral("%1 frames while covered").arg(covered)));

        cover.uncover();
        int uncovered = 0;
        QVERIFY2(test::waitFor([&] { return (uncovered = framesInASpan()) > 10; }, 30000),
                 qPrintable(QStringLiteral("the welcome screen stays still once uncovered: %1 frames in the last span").arg(uncovered)
                            + shownNow()));
        QVERIFY2(app.quit(), qPrintable(app.diagnostics(4000)));
    }

    void everyWindowDrawsNothingOnceSettled()
    {
        parkSixSites();
        const QString captured = capturePicturesOf({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")});
        QVERIFY2(captured.isEmpty(), qPrintable(captured));

        FrameTrace trace(test::testRoot() + QStringLiteral("/frames-windows.txt"));
        test::AppProcess app;
        QVERIFY2(launch(app, trace.path()), qPrintable(app.errorString()));
        QVERIFY2(waitForBus(app), qPrintable(app.diagnostics(4000)));
        QVERIFY2(mapped(QStringLiteral("Applications")), qPrintable(app.diagnostics(4000)));
        // The sites window alone first, before the others are laid over it.
        QString moving = settle(trace, 60000);
        QVERIFY2(moving.isEmpty(), qPrintable(moving + app.diagnostics(4000)));
        savePicture(QStringLiteral("Applications"), QStringLiteral("applications.png"));

        for (const QString& failure : {call(QStringLiteral("OpenDumps")), call(QStringLiteral("OpenMails")),
                                       call(QStringLiteral("Logs"), {m_sites + QStringLiteral("/alpha")}),
                                       call(QStringLiteral("OpenSettings"), {QStringLiteral("general")}),
                                       call(QStringLiteral("CheckForUpdates"))})
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QStringList windows{QStringLiteral("Applications"), QStringLiteral("Insights"), QStringLiteral("Mails"),
                                  QStringLiteral("Logs"), QStringLiteral("Settings"), QStringLiteral("Software Update")};
        for (const QString& title : windows)
            QVERIFY2(mapped(title), qPrintable(QStringLiteral("no window \"%1\"").arg(title) + app.diagnostics(4000)));

        // Every window drew what it shows: the trace sees each of them.
        QVERIFY2(trace.exists(), "the application writes no frame trace (a build without -DZENK_TEST_BUILD=ON?)");
        QHash<quint32, int> drawn;
        QVERIFY(test::waitFor([&] {
            const QHash<quint32, int> frames = trace.newFrames();
            for (auto it = frames.cbegin(); it != frames.cend(); ++it)
                drawn[it.key()] += it.value();
            QStringList seen;
            for (auto it = drawn.cbegin(); it != drawn.cend(); ++it)
                seen << titles().value(it.key());
            for (const QString& title : windows)
                if (!seen.contains(title))
                    return false;
            return true;
        }, 30000));

        // The captures of the sites that do not resolve fail, the services fail, the pages
        // load: within a minute every window is still.
        moving = settle(trace, 60000);
        QVERIFY2(moving.isEmpty(), qPrintable(moving + app.diagnostics(4000)));

        // Each settings pane in turn; the AI pane gives up on an engine that does not
        // answer within its own limit.
        for (const char* pane : {"php", "services", "about", "ai"}) {
            QVERIFY2(call(QStringLiteral("OpenSettings"), {QString::fromLatin1(pane)}).isEmpty(), pane);
            QTest::qWait(500);
            moving = settle(trace, 60000);
            QVERIFY2(moving.isEmpty(), qPrintable(QStringLiteral("pane %1: ").arg(QLatin1String(pane)) + moving));
        }

        QVERIFY2(app.quit(), qPrintable(app.diagnostics(4000)));
        const QStringList warnings = test::qmlWarnings(app.output());
        QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("QML warnings:\n") + warnings.join(QLatin1Char('\n'))));
    }

    void emptySitesFolderDrawsNothingOnceSettled()
    {
        const QString sites = test::testRoot() + QStringLiteral("/No Sites");
        QVERIFY(QDir().mkpath(sites));
        QProcessEnvironment environment;
        QVERIFY(ownHome(QStringLiteral("empty"), {{QStringLiteral("zenk_sites_path"), sites},
                                                   {QStringLiteral("onboarding_completed"), true}}, environment));

        FrameTrace trace(test::testRoot() + QStringLiteral("/frames-empty.txt"));
        test::AppProcess app;
        QVERIFY2(launch(app, trace.path(), environment), qPrintable(app.errorString()));
        QVERIFY2(mapped(QStringLiteral("Applications")), qPrintable(app.diagnostics(4000)));
        QVERIFY(test::waitFor([&] { return !trace.newFrames().isEmpty(); }, 30000));
        const QString moving = settle(trace, 60000);
        QVERIFY2(moving.isEmpty(), qPrintable(moving + app.diagnostics(4000)));
        savePicture(QStringLiteral("Applications"), QStringLiteral("applications-empty.png"));
        QVERIFY2(app.quit(), qPrintable(app.diagnostics(4000)));
    }

};

QTEST_GUILESS_MAIN(LaunchAtRestTest)
#include "tst_launch_atrest.moc"
