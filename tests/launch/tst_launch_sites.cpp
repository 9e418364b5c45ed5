// The sites window of the application binary, closed and opened again as the tray opens
// it, on an X server with the xcb platform. Its sites: framework-less folders, a folder
// without any index file (served all the same) and a folder whose name cannot be an
// address. Opening the window again never makes the GUI thread wait (a test build warns
// of every such wait, and the run prints none), the application answers on the session
// bus while the window opens (no answer takes more than a few times what redrawing the
// window at a new size costs in the same run; making its content at once took several
// such redraws), and every served folder is one of the window's sites. The ports are
// free loopback ports, the home is the test's own and no helper answers.

#include "core/UserDefaults.h"
#include "tests/support/QmlWarnings.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <xcb/xcb.h>

using namespace zenk;

namespace {

QDBusInterface bus()
{
    return QDBusInterface(QStringLiteral("dev.zenk.Zenk"), QStringLiteral("/dev/zenk/Zenk"), QStringLiteral("dev.zenk.Zenk"),
                          QDBusConnection::sessionBus());
}

// Asks the window with this X id to close, as its close button does (WM_DELETE_WINDOW).
bool askToClose(quint32 id)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    const bool sent = xcb_flush(connection) > 0;
    xcb_disconnect(connection);
    return sent;
}

// Gives the window with this X id a new size, as dragging its edge does (no window
// manager runs here, so the request takes effect as it is).
bool resize(quint32 id, int width, int height)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const uint32_t size[] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    const bool sent = xcb_flush(connection) > 0;
    xcb_disconnect(connection);
    return sent;
}

// A picture of the window as the screen shows it.
QImage pictureOf(quint32 id)
{
    QImage picture;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr)) {
        if (xcb_get_image_reply_t* image = xcb_get_image_reply(
                connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, geometry->x, geometry->y,
                                          geometry->width, geometry->height, ~0U), nullptr)) {
            picture = QImage(xcb_get_image_data(image), geometry->width, geometry->height, QImage::Format_RGB32).copy();
            std::free(image);
        }
        std::free(geometry);
    }
    xcb_disconnect(connection);
    return picture;
}

// How many columns of cards a picture of the card dashboard shows: the cards' picture
// areas are the only large white surfaces (light appearance), so the x ranges where
// white is common down the picture, separated by gaps, are the columns.
int cardColumns(const QImage& picture)
{
    if (picture.isNull())
        return 0;
    const int top = picture.height() / 5;
    QList<bool> white(picture.width(), false);
    for (int x = 0; x < picture.width(); ++x) {
        int count = 0;
        for (int y = top; y < picture.height(); ++y) {
            const QRgb p = picture.pixel(x, y);
            count += qRed(p) >= 250 && qGreen(p) >= 250 && qBlue(p) >= 250;
        }
        white[x] = count > (picture.height() - top) / 6;
    }
    int columns = 0;
    for (int x = 0; x < picture.width();) {
        int end = x;
        while (end < picture.width() && white[end])
            ++end;
        if (end - x >= 150)
            ++columns;
        x = end + 1;
    }
    return columns;
}

// Round trips of a question the application answers at once, asked one after another
// from start() to stop(): each one's time, in milliseconds. An answer still on its way
// at stop() is not counted.
class BusPing {
public:
    void start()
    {
        stop();
        m_state = std::make_shared<State>();
        ask(m_state);
    }
    void stop()
    {
        if (m_state)
            m_state->running = false;
    }
    QList<qint64> times() const { return m_state ? m_state->times : QList<qint64>(); }
    qint64 longest() const
    {
        const QList<qint64> all = times();
        return all.isEmpty() ? 0 : *std::max_element(all.cbegin(), all.cend());
    }
    qint64 median() const
    {
        QList<qint64> sorted = times();
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
    }
    int count() const { return int(times().size()); }

private:
    struct State {
        bool running = true;
        QElapsedTimer clock;
        QList<qint64> times;
    };

    static void ask(const std::shared_ptr<State>& state)
    {
        if (!state->running)
            return;
        state->clock.start();
        QDBusInterface object = bus();
        auto* watcher = new QDBusPendingCallWatcher(
            object.asyncCall(QStringLiteral("GetAppStateValue"), QStringLiteral("keepDumpsOnTop")));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state, watcher] {
            watcher->deleteLater();
            if (!state->running)
                return;
            state->times << state->clock.elapsed();
            QTimer::singleShot(10, [state] { ask(state); });
        });
    }

    std::shared_ptr<State> m_state;
};

// How many times as long as redrawing the window at a new size opening it may keep the
// application from answering. Sliced, the longest wait while it opens was 0.4 to 1.8 such
// redraws in the runs here; made at once, its content kept the application waiting for
// 4 to 11 of them.
constexpr qint64 kRedraws = 4;

} // namespace

class LaunchSitesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::X11WindowWatch> m_windows;
    QString m_sites;

    std::optional<test::X11Window> shown(const QString& title)
    {
        for (const test::X11Window& w : m_windows->viewable())
            if (w.windowClass == QLatin1String("Zenk") && w.title == title)
                return w;
        return std::nullopt;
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
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));
        qputenv("ZENK_UPDATE_FEED_URL", QStringLiteral("http://127.0.0.1:%1/feed").arg(test::freePort()).toUtf8());

        m_sites = test::testRoot() + QStringLiteral("/Sites");
        for (const char* name : {"alpha", "beta", "gamma", "delta"})
            test::mustWriteFile(m_sites + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/index.php"), "<?php echo 'hi';\n");
        QVERIFY(QDir().mkpath(m_sites + QStringLiteral("/plain/assets"))); // no index file at all
        QVERIFY(QDir().mkpath(m_sites + QStringLiteral("/my site")));
        UserDefaults::setValue(QStringLiteral("zenk_sites_path"), m_sites);
        UserDefaults::setValue(QStringLiteral("onboarding_completed"), true);
    }

    void reopenedWindowNeverBlocksAndListsWhatIsServed()
    {
        test::AppProcess app;
        QVERIFY2(app.start(), qPrintable(app.errorString()));
        const auto diagnostics = [&] { return app.diagnostics(6000); };
        QVERIFY2(test::waitFor([&] {
            return !app.isRunning() || QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("dev.zenk.Zenk"));
        }, 60000) && app.isRunning(), qPrintable(diagnostics()));
        QVERIFY2(test::waitFor([&] { return shown(QStringLiteral("Applications")).has_value(); }, 60000), qPrintable(diagnostics()));

        // Every served folder is a site the application reports, as the window lists them.
        QDBusInterface object = bus();
        const QDBusReply<QString> sites = object.call(QDBus::Block, QStringLiteral("GetSites"));
        QVERIFY2(sites.isValid(), qPrintable(sites.error().message()));
        QStringList names;
        for (const QJsonValue& site : QJsonDocument::fromJson(sites.value().toUtf8()).array())
            names << site.toObject().value(QStringLiteral("site")).toString();
        // (Zenk's own sites are listed beside them.)
        for (const char* name : {"alpha", "beta", "delta", "gamma", "my site", "plain"})
            QVERIFY2(names.contains(QLatin1String(name)), qPrintable(names.join(QStringLiteral(", "))));

        const QString folder = qEnvironmentVariable("ZENK_BUILD_DIR") + QStringLiteral("/test-output/launch_sites");
        QDir().mkpath(folder);
        QTest::qWait(3000); // what the first opening starts settles
        // Six sites: the recent applications in three columns (once the cards are made).
        QImage picture;
        const auto threeColumns = [&] {
            const std::optional<test::X11Window> window = shown(QStringLiteral("Applications"));
            picture = window ? pictureOf(window->id) : QImage();
            return cardColumns(picture) == 3;
        };
        QVERIFY2(test::waitFor(threeColumns, 20000), qPrintable(QStringLiteral("%1 columns").arg(cardColumns(picture))));
        picture.save(folder + QStringLiteral("/applications-first.png"));
        BusPing idle;
        idle.start();
        QTest::qWait(1500);
        idle.stop();
        QVERIFY(idle.count() > 10);

        // What a full redraw of the window costs on this machine now: resized a few times
        // (each size lays out every card again and draws a whole frame), then given its
        // size back.
        BusPing redrawing;
        {
            const std::optional<test::X11Window> window = shown(QStringLiteral("Applications"));
            QVERIFY(window);
            const QSize size = picture.size();
            redrawing.start();
            for (int step = 0; step < 8; ++step) {
                QVERIFY(step % 2 ? resize(window->id, size.width(), size.height())
                                 : resize(window->id, size.width() - 60 - 20 * step, size.height() - 80));
                QTest::qWait(400);
            }
            redrawing.stop();
            QVERIFY(redrawing.count() > 10);
        }

        // Closed with its close button, then opened again from the tray, three times.
        for (int round = 1; round <= 3; ++round) {
            const std::optional<test::X11Window> window = shown(QStringLiteral("Applications"));
            QVERIFY(window);
            // Asked again every few seconds: a request that reaches the window before it
            // handles the window manager's messages is not seen.
            QElapsedTimer asked;
            asked.start();
            QVERIFY(askToClose(window->id));
            const bool closed = test::waitFor([&] {
                if (asked.elapsed() > 3000) {
                    askToClose(window->id);
                    asked.restart();
                }
                return !shown(QStringLiteral("Applications"));
            }, 30000);
            QVERIFY2(closed, qPrintable(diagnostics()));
            QTest::qWait(500);
            BusPing opening;
            opening.start();
            QElapsedTimer opened;
            opened.start();
            const QString failure = [&] {
                const QDBusMessage reply = bus().call(QDBus::Block, QStringLiteral("OpenSites"));
                return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
            }();
            const qint64 answered = opened.elapsed();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY2(test::waitFor([&] { return shown(QStringLiteral("Applications")).has_value(); }, 30000), qPrintable(diagnostics()));
            QTest::qWait(2000);
            opening.stop();
            qInfo("opening %d: answered in %lld ms; longest answer %lld ms while the window opened (median %lld, "
                  "%d answers), %lld ms while it was redrawn at new sizes, at rest longest %lld ms, median %lld", round,
                  answered, opening.longest(), opening.median(), opening.count(), redrawing.longest(), idle.longest(),
                  idle.median());
            // The window's content is made in slices while the application goes on
            // answering: no single wait while it opens comes near what making all of it
            // at once took (several full redraws).
            QVERIFY2(opening.longest() <= kRedraws * std::max(redrawing.longest(), idle.longest()),
                     qPrintable(QStringLiteral("opening %1: an answer took %2 ms while the window opened, %3 ms while "
                                               "it was redrawn at new sizes")
                                    .arg(round).arg(opening.longest()).arg(redrawing.longest())));
            const QStringList warnings = test::qmlWarnings(app.output());
            QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("opening %1:\n").arg(round) + warnings.join(QLatin1Char('\n'))));
            // The same three columns as at the first opening.
            const bool same = test::waitFor(threeColumns, 20000);
            picture.save(folder + QStringLiteral("/applications-reopened-%1.png").arg(round));
            QVERIFY2(same, qPrintable(QStringLiteral("opening %1: %2 columns").arg(round).arg(cardColumns(picture))));
        }

        QVERIFY2(app.quit(), qPrintable(diagnostics()));
        const QStringList warnings = test::qmlWarnings(app.output());
        QVERIFY2(warnings.isEmpty(), qPrintable(QStringLiteral("QML warnings:\n") + warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(LaunchSitesTest)
#include "tst_launch_sites.moc"
