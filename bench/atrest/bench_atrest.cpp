// Zenk at rest: the application binary on a private X server (OpenGL in software, as on
// any machine without a GPU driver), with six sites and no helper, so its services fail
// and the captures of the sites' pages fail. Prints the processor time the application
// process (every thread of it) uses while nothing happens, averaged over a span (30 s by
// default): with no window open, with each window open alone, and with every window open
// at once, each against the no-window figure of the same run. The target at rest is 1% of
// a core with every window open.
//
//   bench_atrest [--seconds N] [--settle N]
//
// The welcome and what's-new windows are not measured: their smoke and moving background
// are meant to move while they are seen.
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "tests/support/X11Windows.h"
#include "tests/support/XvfbDisplay.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <unistd.h>

using namespace zenk;

namespace {

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// Clock ticks on a processor so far of every thread of `pid`, or none when it is gone.
std::optional<qint64> cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command may hold spaces and parentheses: the fields start after the last ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime, stime
}

// The private session bus the application registers on.
class SessionBus {
public:
    ~SessionBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }
    QString start()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                       QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return {};
        waitFor([this] { return m_daemon.canReadLine(); }, 10000);
        return QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

private:
    QProcess m_daemon;
};

struct Window {
    QString label;
    QString title;
    std::function<void(QDBusInterface&)> open;
    int settleSeconds;
};

class Bench {
public:
    Bench(int seconds, int settle) : m_seconds(seconds), m_settle(settle) {}

    int run();

private:
    QString prepare();
    bool shown(const QString& title) { return find(title).has_value(); }
    std::optional<quint32> find(const QString& title)
    {
        for (const test::X11Window& w : m_windows->viewable())
            if (w.title == title && w.windowClass == QLatin1String("Zenk"))
                return w.id;
        return std::nullopt;
    }
    // Asks the window to close, as its close button does.
    void close(const QString& title);
    // Percent of one core over the span.
    double measure();

    int m_seconds;
    int m_settle;
    QTemporaryDir m_root;
    test::XvfbDisplay m_display;
    SessionBus m_bus;
    QString m_busAddress;
    QProcess m_app;
    std::unique_ptr<test::X11WindowWatch> m_windows;
};

QString Bench::prepare()
{
    if (!m_root.isValid())
        return QStringLiteral("no temporary folder");
    const QString root = m_root.path();
    for (const char* folder : {"home", "data", "config", "cache", "state", "runtime", "tmp"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root + QStringLiteral("/state")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    qputenv("ZENK_SHARED_DIR", QFile::encodeName(root + QStringLiteral("/shared")));
    qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
    qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(root + QStringLiteral("/no-helper.sock")));
    qputenv("ZENK_UPDATE_FEED_URL", QStringLiteral("http://127.0.0.1:%1/feed").arg(freePort()).toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    if (qEnvironmentVariableIsEmpty("ZENK_RESOURCES"))
        qputenv("ZENK_RESOURCES", QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zenk")));

    const QString sites = root + QStringLiteral("/Sites");
    for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon", "My Shop"}) {
        const QString folder = sites + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/public");
        QDir().mkpath(folder);
        QFile index(folder + QStringLiteral("/index.php"));
        if (!index.open(QIODevice::WriteOnly) || index.write("<?php echo 'hello';\n") < 0)
            return QStringLiteral("cannot write ") + index.fileName();
    }
    UserDefaults::setValue(QStringLiteral("zenk_sites_path"), sites);
    UserDefaults::setValue(QStringLiteral("onboarding_completed"), true);
    // Every folder is a card, whether or not a framework is found in it.
    UserDefaults::setValue(QStringLiteral("show_sites_without_driver"), true);
    for (const char* key : {"zenk_http_port", "zenk_https_port", "zenk_dns_port", "devtools_port"})
        UserDefaults::setValue(QLatin1String(key), freePort());
    const quint16 api = freePort(), smtp = freePort();
    ZenkConfig::update([api, smtp](ZenkConfig& config) {
        config.apiPort = api;
        config.smtpPort = smtp;
    });

    const auto display = m_display.start(root, QStringLiteral("1440x900x24"));
    if (!display)
        return QStringLiteral("Xvfb: ") + display.error();
    m_busAddress = m_bus.start();
    if (m_busAddress.isEmpty())
        return QStringLiteral("dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    m_windows = std::make_unique<test::X11WindowWatch>();
    if (!m_windows->isWatching())
        return m_windows->error();
    return {};
}

void Bench::close(const QString& title)
{
    const auto id = find(title);
    if (!id)
        return;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = *id;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, *id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    xcb_disconnect(connection);
    waitFor([&] { return !shown(title); }, 10000);
}

double Bench::measure()
{
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const auto before = cpuTicks(m_app.processId());
    pause(m_seconds * 1000);
    const auto after = cpuTicks(m_app.processId());
    if (!before || !after)
        return -1;
    return 100.0 * double(*after - *before) / double(ticksPerSecond) / double(m_seconds);
}

int Bench::run()
{
    if (const QString error = prepare(); !error.isEmpty()) {
        std::fprintf(stderr, "bench_atrest: %s\n", qPrintable(error));
        return 1;
    }
    m_app.setProcessChannelMode(QProcess::MergedChannels);
    m_app.setStandardOutputFile(m_root.path() + QStringLiteral("/zenk.log"));
    m_app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Zenk"), {});
    if (!m_app.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_atrest: Zenk did not start: %s\n", qPrintable(m_app.errorString()));
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("bench"));
    const bool up = waitFor([&] {
        return m_app.state() != QProcess::Running
               || bus.interface()->isServiceRegistered(QStringLiteral("dev.zenk.Zenk"));
    }, 60000) && m_app.state() == QProcess::Running;
    if (!up || !waitFor([this] { return shown(QStringLiteral("Applications")); }, 60000)) {
        std::fprintf(stderr, "bench_atrest: Zenk did not come up (its output: %s/zenk.log)\n", qPrintable(m_root.path()));
        return 1;
    }
    QDBusInterface zenk(QStringLiteral("dev.zenk.Zenk"), QStringLiteral("/dev/zenk/Zenk"), QStringLiteral("dev.zenk.Zenk"), bus);
    const auto invoke = [](const QString& method, const QVariantList& arguments = {}) {
        return [method, arguments](QDBusInterface& object) { object.callWithArgumentList(QDBus::Block, method, arguments); };
    };
    const QString alpha = m_root.path() + QStringLiteral("/Sites/alpha");
    const QList<Window> windows{
        {QStringLiteral("Applications"), QStringLiteral("Applications"), invoke(QStringLiteral("OpenSites"), {QVariantMap()}), m_settle},
        {QStringLiteral("Insights"), QStringLiteral("Insights"), invoke(QStringLiteral("OpenDumps")), m_settle},
        {QStringLiteral("Mails"), QStringLiteral("Mails"), invoke(QStringLiteral("OpenMails")), m_settle},
        {QStringLiteral("Logs"), QStringLiteral("Logs"), invoke(QStringLiteral("Logs"), {alpha}), m_settle},
        {QStringLiteral("Settings (General)"), QStringLiteral("Settings"), invoke(QStringLiteral("OpenSettings"), {QStringLiteral("general")}), m_settle},
        // The AI pane waits up to 30 s for the AI engine, which this run does not start.
        {QStringLiteral("Settings (AI)"), QStringLiteral("Settings"), invoke(QStringLiteral("OpenSettings"), {QStringLiteral("ai")}), std::max(m_settle, 35)},
        {QStringLiteral("Software Update"), QStringLiteral("Software Update"), invoke(QStringLiteral("CheckForUpdates")), m_settle},
    };

    // The captures of the sites' pages fail and the services give up first.
    pause(m_settle * 1000);
    close(QStringLiteral("Applications"));
    pause(3000);
    std::printf("Zenk at rest, processor time of the application process averaged over %d s\n", m_seconds);
    std::printf("(OpenGL in software on a virtual X server; six sites, no helper)\n\n");
    const double baseline = measure();
    std::printf("%-22s %8.2f%% of a core  (resolution %.2f%%)\n", "no window", baseline,
                100.0 / double(sysconf(_SC_CLK_TCK)) / double(m_seconds));
    std::fflush(stdout);
    // One clock tick of the span, in percent of a core: below it the figures are noise.
    const double resolution = 100.0 / double(sysconf(_SC_CLK_TCK)) / double(m_seconds);
    const auto report = [baseline, resolution](const QString& label, double percent) {
        const QString ratio = baseline >= resolution ? QStringLiteral("%1x the no-window figure").arg(percent / baseline, 0, 'f', 2)
                                                      : QStringLiteral("no-window figure below the resolution");
        std::printf("%-22s %8.2f%% of a core  (%+.2f points; %s)\n", qPrintable(label), percent, percent - baseline,
                    qPrintable(ratio));
        std::fflush(stdout);
    };
    double worst = 0;
    for (const Window& window : windows) {
        window.open(zenk);
        waitFor([&] { return shown(window.title); }, 30000);
        pause(window.settleSeconds * 1000);
        const double percent = measure();
        report(window.label, percent);
        worst = std::max(worst, percent);
        close(window.title);
        pause(2000);
    }
    for (const Window& window : windows)
        if (window.label != QLatin1String("Settings (AI)"))
            window.open(zenk);
    pause(std::max(m_settle, 35) * 1000);
    const double all = measure();
    report(QStringLiteral("every window at once"), all);
    std::printf("\ntarget: at most 1%% of a core with every window open: %s\n", all <= 1.0 ? "met" : "NOT met");

    ::kill(pid_t(m_app.processId()), SIGTERM);
    if (!m_app.waitForFinished(60000))
        m_app.kill();
    return all <= 1.0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 30;
    int settle = 15;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--seconds"))
            seconds = std::max(1, arguments.at(i + 1).toInt());
        else if (arguments.at(i) == QLatin1String("--settle"))
            settle = std::max(1, arguments.at(i + 1).toInt());
    }
    Bench bench(seconds, settle);
    return bench.run();
}
