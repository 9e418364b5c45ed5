// Installing, updating, checking and deleting PHP versions against the loopback
// stand-in of the download host and update API (real PHP builds: wrappers of Debian's
// php8.2), and the framework installer resource.
#include "StandinServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/PhpVersionActions.h"
#include "runtimes/PhpVersionManager.h"
#include "runtimes/TorvaneInstallerManager.h"
#include "startup/Zenk.h"
#include "services/Fpm.h"
#include "services/ServicesManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace zenk;

namespace {

// One FastCGI request (what nginx sends for a PHP page) on a pool's socket: the
// response's standard output, headers included.
QByteArray fastcgiGet(const QString& socketPath, const QString& script)
{
    // Problems come back as text in angle brackets instead of failing here, so the caller's check
    // on the content fails and prints the reason.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return "<no connection: " + socket.errorString().toUtf8() + ">";
    // Builds the 8-byte FastCGI header and appends the body: version 1, type, request id 1 in two
    // bytes, body length in two bytes, no padding, one reserved byte. A body of 300 bytes gives
    // the length bytes 1 and 44, as 1 * 256 + 44 = 300. The length field limits a body to 65535
    // bytes.
    auto record = [](quint8 type, const QByteArray& body) {
        QByteArray r;
        r.append(char(1)).append(char(type)).append(char(0)).append(char(1));
        r.append(char((body.size() >> 8) & 0xff)).append(char(body.size() & 0xff)).append(char(0)).append(char(0));
        return r + body;
    };
    // Uses the one-byte form of the lengths, which FastCGI defines for up to 127 bytes. Names and
    // values, the script's path among them, have to stay within that.
    auto pair = [](const QByteArray& name, const QByteArray& value) {
        QByteArray p;
        p.append(char(name.size())).append(char(value.size()));
        return p + name + value;
    };
    const QByteArray params = pair("SCRIPT_FILENAME", script.toUtf8()) + pair("SCRIPT_NAME", "/info.php")
                              + pair("REQUEST_METHOD", "GET") + pair("SERVER_PROTOCOL", "HTTP/1.1")
                              + pair("QUERY_STRING", "");
    // Type 1 begins the request. The body asks for the responder role (1) and leaves the flags at
    // 0, so the server closes the connection after its answer.
    socket.write(record(1, QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8)));
    socket.write(record(4, params));
    // An empty record ends the parameter stream. The empty record of type 5 below does the same
    // for standard input, as a GET has no body; without them the server would go on waiting for
    // more.
    socket.write(record(4, {}));
    socket.write(record(5, {}));
    socket.flush();

    QByteArray buffer, output;
    // Limits the whole exchange to 10 seconds, however many small pieces the answer arrives in.
    QDeadlineTimer deadline(10000);
    for (;;) {
        // Takes as many whole records as the buffer holds. One read may bring several records or
        // part of one, so a header needs its 8 bytes before it can be looked at.
        while (buffer.size() >= 8) {
            // The casts to quint8 matter because char may be signed: a length byte of 0x80 or more
            // would otherwise turn negative.
            const int length = (quint8(buffer[4]) << 8) | quint8(buffer[5]);
            const int padding = quint8(buffer[6]);
            // The body hasn't fully arrived yet, so the bytes stay in the buffer until the next
            // read.
            if (buffer.size() < 8 + length + padding)
                break;
            const quint8 type = quint8(buffer[1]);
            // Type 6 is standard output. Other types, such as 7 for standard error, are dropped
            // without a trace in the result.
            if (type == 6)
                output += buffer.mid(8, length);
            // Type 3 ends the request, and is the one way to get a result without a marker.
            if (type == 3)
                return output;
            buffer.remove(0, 8 + length + padding);
        }
        // Tested after the parsing, so records already received are used first. A closed
        // connection counts as the end only when no unread bytes are left.
        if (deadline.hasExpired() || (socket.state() != QLocalSocket::ConnectedState && !socket.bytesAvailable()))
            return output + "<incomplete>";
        // Waits in short slices so that the deadline is looked at again even when nothing arrives.
        socket.waitForReadyRead(200);
        buffer += socket.readAll();
    }
}

QJsonObject phpState(const QJsonObject& php)
{
    return QJsonObject{{"php", php}};
}

} // namespace

// The tests drive process-wide singletons against one server that lives for the whole run, so they
// depend on init() and cleanup() to separate them: init() resets versions, requests and notices,
// and cleanup() ends the pools and services a test left running.
class PhpInstallTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstInstallPutsEverythingInPlace();
    void installWithoutCompletionManagesFpmService();
    void failedDownloadsLeaveInstallationUntouched_data();
    void failedDownloadsLeaveInstallationUntouched();
    void updateCheck_data();
    void updateCheck();
    void updateCheckSkipsVersionsThatAreNotInstalled();
    void managerCycles();
    void deleteRemovesFilesAndState();
    void installerResource();
    void installerDownloadFailureKeepsOldFile();
    void plainHttpToOtherHostsIsRefused();

private:
    void resetVersion(const QString& version);
    bool install(PhpVersion* version, int timeoutMs = 20000);
    QList<QPair<QString, QVariantMap>> notificationsNamed(const QString& name) const;

    StandinServer m_server;
    // Filled by the connection made in initTestCase() and emptied by init(). A test that looks at
    // a second step clears it itself, so that notices of the first step aren't counted again.
    QList<QPair<QString, QVariantMap>> m_notifications;
};

void PhpInstallTest::initTestCase()
{
    // Checked up front, because a failure here stops the whole run with a clear reason instead of
    // failing one download test after another.
    QVERIFY2(QFileInfo(QStringLiteral("/usr/bin/php8.2")).isExecutable(), "php8.2 is needed for the stand-in builds");
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    m_server.exportUrls();
    // The registry is created before any version is installed: it holds no FPM service.
    QVERIFY(!ServicesManager::shared().service("FPM-8.2"));
    // As at start-up: a pool whose configuration is missing gets it from the templates.
    Zenk::installConfigWriters();
    Paths::logPath();  // made by the start-up before any pool runs; FPM logs there
    connect(&AppEvents::shared(), &AppEvents::notified, this,
            [this](const QString& name, const QVariantMap& info) { m_notifications.append({name, info}); });
}

void PhpInstallTest::init()
{
    m_notifications.clear();
    m_server.clearRequests();
    // An empty state offers no build of anything; a test sets what it needs before it acts.
    m_server.setState({});
    // The whole catalogue is reset, not just 8.2, because an update cycle asks about every
    // installed version and a leftover one would add requests.
    for (PhpVersion* version : PhpVersion::catalogue())
        resetVersion(version->version());
}

void PhpInstallTest::cleanup()
{
    // Let detached refreshes finish before the next test resets state.
    QTest::qWait(200);
    // Iterates over a copy of the list, as removeService() changes the registry during the loop.
    for (Service* service : QList<Service*>(ServicesManager::shared().services())) {
        if (service->name().startsWith("FPM-"))
            ServicesManager::shared().removeService(service->name());
    }
    // Without the privileged helper nothing stops the pools this test started: end the
    // process groups recorded in their PID files.
    const QDir pids(Paths::pidPath());
    for (const QString& name : pids.entryList({"fpm-*.pid"}, QDir::Files)) {
        const auto pid = Service::parsePidText(test::fileContents(pids.filePath(name)));
        // The limit matters because kill() gives special meaning to small numbers: 0 signals the
        // caller's own group and -1 every process the user may signal. A negative number addresses
        // a process group, and the second call covers a process that doesn't lead one.
        if (pid && *pid > 1) {
            ::kill(pid_t(-*pid), SIGKILL);
            ::kill(pid_t(*pid), SIGKILL);
        }
        // A PID file left behind would name a dead process, or later an unrelated one that got the
        // same number.
        QFile::remove(pids.filePath(name));
    }
    // A pool restarted while the old one could not be stopped has no PID file of its
    // own: end every process of this user whose command line names this test's folder.
    QTest::qWait(300);
    // Kept as bytes because the arguments in /proc/<pid>/cmdline are separated by NUL, across
    // which a byte search works.
    const QByteArray base = Paths::baseDir().toUtf8();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        // Skips entries of /proc that aren't processes, this test itself, whose command line may
        // name the folder too, and processes of other users.
        if (!isPid || pid == getpid() || QFileInfo("/proc/" + entry).ownerId() != getuid())
            continue;
        if (test::fileContents("/proc/" + entry + "/cmdline").contains(base)) {
            ::kill(-pid, SIGKILL);  // the pool's workers share the master's group
            ::kill(pid, SIGKILL);
        }
    }
}

// Brings a version back to "not installed, build 1" in memory and in the settings. The versions
// are shared objects, so removing the files alone would leave the build and the flag of the last
// test behind.
void PhpInstallTest::resetVersion(const QString& v)
{
    PhpVersion* version = PhpVersion::find(v);
    QFile::remove(version->cliBinaryPath());
    QFile::remove(version->fpmBinaryPath());
    version->setInternalVersion(1);
    version->setInstalledVersion(std::nullopt);
    version->setUpdateAvailable(false);
    // Comes after the setters, so that nothing they may have stored under this key stays.
    UserDefaults::remove("installed_internal_" + v);
}

// Passes a completion, which leaves the FPM service to the caller, so tests using this helper
// start no pool. A timeout and a failed installation both give false.
bool PhpInstallTest::install(PhpVersion* version, int timeoutMs)
{
    // Stays empty until the completion has run, which tells "no answer yet" from the answer false.
    std::optional<bool> result;
    PhpVersionActions::install(version, [&](bool ok) { result = ok; });
    if (!test::waitFor([&] { return result.has_value(); }, timeoutMs))
        return false;
    return *result;
}

// Returns the matches in the order they were posted, so first() is the oldest since the list was
// last cleared.
QList<QPair<QString, QVariantMap>> PhpInstallTest::notificationsNamed(const QString& name) const
{
    QList<QPair<QString, QVariantMap>> found;
    for (const auto& n : m_notifications)
        if (n.first == name)
            found.append(n);
    return found;
}

void PhpInstallTest::firstInstallPutsEverythingInPlace()
{
    // The server offers build 5 while the version starts at 1, so the refresh after the
    // installation has a change to record.
    m_server.setState(phpState({{"8.2", QJsonObject{{"internalVersion", 5}}}}));
    PhpVersion* php = PhpVersion::find("8.2");
    QVERIFY(!php->isInstalled());
    QList<double> progress;
    std::optional<bool> result;
    PhpVersionActions::install(php, [&](bool ok) { result = ok; }, [&](double f) { progress.append(f); });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 20000));
    QVERIFY(*result);

    // Both binaries in place, executable, and really PHP.
    QVERIFY(php->isInstalled());
    QVERIFY(QFileInfo(php->cliBinaryPath()).isExecutable());
    QVERIFY(QFileInfo(php->fpmBinaryPath()).isExecutable());
    QProcess run;
    // Having PHP compute 6*7 shows that the file really runs as PHP; the scripts other tests write
    // as binaries would print nothing.
    run.start(php->cliBinaryPath(), {"-r", "echo 6*7;"});
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.readAllStandardOutput(), QByteArray("42"));
    // The downloads go to hidden temporary names in the same folder. Neither may remain once the
    // binaries are in place.
    QVERIFY(!QFile::exists(Paths::binPath() + ".php82.download"));
    QVERIFY(!QFile::exists(Paths::binPath() + ".php82-fpm.download"));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 1.0);
    QVERIFY(!php->downloading());

    // Its php.ini, with the CA bundle.
    const QString ini = Paths::phpVersionConfigPath("82") + "php.ini";
    QVERIFY2(QFile::exists(ini), qPrintable(ini));
    QVERIFY(test::fileContents(ini).contains("config/php/cacert.pem"));
    QVERIFY(QFileInfo(Paths::phpConfigPath() + "cacert.pem").size() > 0);

    // Announced once; with a completion the caller owns the FPM service.
    QCOMPARE(notificationsNamed("NewPHPVersionInstalled").size(), 1);
    QVERIFY(!ServicesManager::shared().service("FPM-8.2"));

    // The first question carries build 1; the refresh records the API's build and asks
    // again with it.
    QVERIFY(test::waitFor([&] { return php->internalVersion() == 5; }, 10000));
    // The build has to reach the settings as well as the object, as the object's value ends with
    // the process.
    QCOMPARE(UserDefaults::value("installed_internal_8.2").toLongLong(), 5);
    QVERIFY(php->installedVersion().has_value());
    QVERIFY(php->installedVersion()->startsWith("8.2."));
    QCOMPARE(UserDefaults::stringValue("installed_8.2"), php->installedVersion());
    const QStringList requests = m_server.requests();
    QVERIFY(!requests.isEmpty());
    // Checks the start and the end of the path: the version asked about and the build known so
    // far. The part between them is left open.
    QVERIFY2(requests.first().startsWith("/api/php-update/8.2/") && requests.first().endsWith("/1/"),
             qPrintable(requests.join(", ")));
    // Polled, because the second question goes out at some point after the build is recorded. Any
    // matching request will do, wherever it stands in the list.
    QVERIFY(test::waitFor([&] {
        const QStringList r = m_server.requests();
        return std::any_of(r.begin(), r.end(), [](const QString& p) {
            return p.startsWith("/api/php-update/8.2/") && p.endsWith("/5/");
        });
    }, 10000));
    // ...and the check cycle of every installed version reports.
    QVERIFY(test::waitFor([&] { return !notificationsNamed("PHPVersionUpdateAvailable").isEmpty(); }, 10000));
}

void PhpInstallTest::installWithoutCompletionManagesFpmService()
{
    m_server.setState(phpState({{"8.2", QJsonObject{{"internalVersion", 3}}}}));
    PhpVersion* php = PhpVersion::find("8.2");
    // No completion is passed, which makes the installation look after the FPM service itself.
    PhpVersionActions::install(php);
    // The notice stands in for the missing completion as the sign that the installation is
    // through.
    QVERIFY(test::waitFor([&] { return !notificationsNamed("NewPHPVersionInstalled").isEmpty(); }, 20000));
    QVERIFY(php->isInstalled());
    Service* fpm = ServicesManager::shared().service("FPM-8.2");
    QVERIFY2(fpm, "the install adds the version's FPM service");
    // php-fpm won't start its workers as root without a special option, so the running pool is
    // checked just for ordinary users; the registration checks around it hold for both.
    if (geteuid() != 0) {
        // The new pool really runs the downloaded build and listens on its socket.
        const QString socket = Paths::baseDir() + "/zenk82.sock";
        // Both conditions are needed: the status speaks for the process, and the socket file has
        // to exist before the request below can connect. The service's log is printed if either is
        // missing.
        QVERIFY2(test::waitFor([&] { return fpm->status() == Status::active && QFileInfo::exists(socket); }, 20000),
                 qPrintable(fpm->logs()));
        // A page served by the pool runs the new version with its own php.ini (read after
        // PHP's own php.ini, as a scanned file).
        const QString page = test::testRoot() + "/www/info.php";
        // PHP lists its scanned files separated by commas and line breaks, hence the explode and
        // trim. Joined with bars, and with one at the end, the page prints something like
        // "fpm-fcgi|8.2|/a/php.ini|/b/x.ini|".
        test::mustWriteFile(page, "<?php echo php_sapi_name(), '|', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, '|', "
                                  "implode('|', array_map('trim', explode(',', php_ini_scanned_files()))), '|';");
        const QByteArray response = fastcgiGet(socket, page);
        QVERIFY2(response.contains("fpm-fcgi|8.2|"), response.constData());
        // The bars on both sides make this match the whole path, not a longer one that contains
        // it.
        QVERIFY2(response.contains("|" + (Paths::phpVersionConfigPath("82") + "php.ini|").toUtf8()),
                 response.constData());
    } else {
        qInfo("php-fpm refuses to run as root: the pool itself is checked when the tests run as a user");
    }

    // An update of an installed version restarts the registered service, never adds a second.
    m_notifications.clear();
    // The first round's notice was cleared above; otherwise the wait below would end at once on
    // the old one.
    PhpVersionActions::install(php);
    QVERIFY(test::waitFor([&] { return !notificationsNamed("NewPHPVersionInstalled").isEmpty(); }, 20000));
    int count = 0;
    for (Service* service : ServicesManager::shared().services())
        count += service->name() == "FPM-8.2" ? 1 : 0;
    QCOMPARE(count, 1);
    // The same object as before: the service was kept, not removed and replaced by a new one that
    // would also give a count of 1.
    QCOMPARE(ServicesManager::shared().service("FPM-8.2"), fpm);
}

void PhpInstallTest::failedDownloadsLeaveInstallationUntouched_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<bool>("closedHost");
    // The two 404 rows cover either half of the pair. Whichever download succeeds, its file must
    // not replace the old one, or the CLI and FPM would come from different builds.
    QTest::newRow("HTTP 404 for the FPM binary") << QJsonObject{{"missing", QJsonArray{"fpm"}}} << false;
    QTest::newRow("HTTP 404 for the CLI binary") << QJsonObject{{"missing", QJsonArray{"cli"}}} << false;
    QTest::newRow("checksum does not match") << QJsonObject{{"badChecksum", true}} << false;
    // The entry is empty because nothing is wrong with the build here; the failure comes from the
    // address alone.
    QTest::newRow("download host unreachable") << QJsonObject{} << true;
}

void PhpInstallTest::failedDownloadsLeaveInstallationUntouched()
{
    QFETCH(QJsonObject, entry);
    QFETCH(bool, closedHost);
    PhpVersion* php = PhpVersion::find("8.2");
    // An earlier installation that must survive.
    test::mustWriteFile(php->cliBinaryPath(), "#!/bin/sh\necho old cli\n", test::ownerExecutable);
    // The two old scripts differ in their text, so swapping them would be noticed as well as
    // replacing them.
    test::mustWriteFile(php->fpmBinaryPath(), "#!/bin/sh\necho old fpm\n", test::ownerExecutable);
    m_server.setState(phpState({{"8.2", entry}}));
    const QByteArray savedUrl = qgetenv("ZENK_PHP_DOWNLOAD_URL");
    // Nothing listens on a port just found free, so the connection is refused at once instead of
    // running into a timeout.
    if (closedHost)
        qputenv("ZENK_PHP_DOWNLOAD_URL", QStringLiteral("http://127.0.0.1:%1").arg(test::freePort()).toUtf8());

    const bool ok = install(php);
    // Restored before the first check. A failing check leaves the function, and the following rows
    // would then still use the closed port.
    qputenv("ZENK_PHP_DOWNLOAD_URL", savedUrl);

    QVERIFY(!ok);
    QCOMPARE(test::fileContents(php->cliBinaryPath()), QByteArray("#!/bin/sh\necho old cli\n"));
    QCOMPARE(test::fileContents(php->fpmBinaryPath()), QByteArray("#!/bin/sh\necho old fpm\n"));
    // QDir::Hidden is needed to see the temporary names, which begin with a dot; without it the
    // list would be empty whatever was left behind.
    const QStringList leftovers = QDir(Paths::binPath()).entryList({"*.download"}, QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(", ")));
    QVERIFY(!php->downloading());
    QVERIFY(!php->downloadingCli());
    QVERIFY(notificationsNamed("NewPHPVersionInstalled").isEmpty());
    QVERIFY(!ServicesManager::shared().service("FPM-8.2"));
}

void PhpInstallTest::updateCheck_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<bool>("expected");
    // init() puts the version at build 1. The offered 9 is newer, while 1 in the next row is the
    // same build and so no update.
    QTest::newRow("newer build") << QJsonObject{{"internalVersion", 9}} << true;
    QTest::newRow("same build") << QJsonObject{{"internalVersion", 1}} << false;
    // From here on the rows send a raw answer in place of a regular one. Whatever can't be read as
    // a real Boolean has to count as "no update", not as an error that leaves the completion
    // uncalled.
    QTest::newRow("answer is not JSON") << QJsonObject{{"rawAnswer", "<html>oops</html>"}} << false;
    QTest::newRow("JSON without the flag") << QJsonObject{{"rawAnswer", "{\"version\":\"8.2.1\"}"}} << false;
    QTest::newRow("flag that is not a Boolean") << QJsonObject{{"rawAnswer", "{\"updateAvailable\":\"yes\"}"}} << false;
}

void PhpInstallTest::updateCheck()
{
    QFETCH(QJsonObject, entry);
    QFETCH(bool, expected);
    PhpVersion* php = PhpVersion::find("8.2");
    // Both files have to exist, since a version that isn't installed is skipped without a request.
    // They needn't be real PHP for this check.
    test::mustWriteFile(php->cliBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    test::mustWriteFile(php->fpmBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    m_server.setState(phpState({{"8.2", entry}}));
    php->setUpdateAvailable(!expected);  // the check must set the flag either way

    std::optional<bool> result;
    PhpVersionActions::checkForUpdates(php, [&](bool value) { result = value; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 10000));
    QCOMPARE(*result, expected);
    QCOMPARE(php->updateAvailable(), expected);
}

void PhpInstallTest::updateCheckSkipsVersionsThatAreNotInstalled()
{
    PhpVersion* php = PhpVersion::find("8.3");
    php->setUpdateAvailable(true);
    std::optional<bool> result;
    PhpVersionActions::checkForUpdates(php, [&](bool value) { result = value; });
    // Checked without waiting: for a version that isn't installed the completion runs before
    // checkForUpdates() returns.
    QVERIFY(result.has_value());
    QCOMPARE(*result, false);
    // The completion gets false, but the flag set above stays: skipping a version doesn't write to
    // it.
    QCOMPARE(php->updateAvailable(), true);
    // Gives a request sent by mistake time to reach the server before the list is looked at.
    QTest::qWait(100);
    QVERIFY(m_server.requests().isEmpty());
}

void PhpInstallTest::managerCycles()
{
    PhpVersionManager& manager = PhpVersionManager::shared();

    // Nothing installed: no request, one notification with false.
    std::optional<bool> result;
    manager.checkForUpdates([&](bool value) { result = value; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 5000));
    QCOMPARE(*result, false);
    auto posted = notificationsNamed("PHPVersionUpdateAvailable");
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().second.value("updateAvailable").toBool(), false);
    QVERIFY(m_server.requests().isEmpty());

    // Two installed versions, one with a newer build: true, each asked once.
    for (const QString& v : QStringList{QStringLiteral("8.4"), QStringLiteral("8.2")}) {
        PhpVersion* php = PhpVersion::find(v);
        test::mustWriteFile(php->cliBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
        test::mustWriteFile(php->fpmBinaryPath(), "#!/bin/sh\n", test::ownerExecutable);
    }
    // 8.2 already has the offered build 4, while 8.4 is still at 1 and is offered 6. One newer
    // build among several versions has to be enough for the combined answer true.
    PhpVersion::find("8.2")->setInternalVersion(4);
    m_server.setState(phpState({{"8.4", QJsonObject{{"internalVersion", 6}}}, {"8.2", QJsonObject{{"internalVersion", 4}}}}));
    m_notifications.clear();
    // Without the reset the wait would end at once with the answer of the first cycle.
    result.reset();
    manager.checkForUpdates([&](bool value) { result = value; });
    QVERIFY(test::waitFor([&] { return result.has_value(); }, 10000));
    QCOMPARE(*result, true);
    posted = notificationsNamed("PHPVersionUpdateAvailable");
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().second.value("updateAvailable").toBool(), true);
    QVERIFY(PhpVersion::find("8.4")->updateAvailable());
    QVERIFY(!PhpVersion::find("8.2")->updateAvailable());
    // One request for each of the two installed versions; the cycle before had added none.
    QCOMPARE(m_server.requests().size(), 2);

    // Starting twice keeps one timer and runs two cycles; stopping drops the timer.
    m_notifications.clear();
    manager.startUpdateChecks();
    // A QPointer turns null when its object is deleted, so the check further down can accept a
    // first timer that was either deleted or just stopped.
    QPointer<QTimer> first = manager.timer();
    manager.startUpdateChecks();
    QVERIFY(manager.timer());
    // One day in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000.
    QCOMPARE(manager.timer()->interval(), 86'400'000);
    QVERIFY(manager.timer()->isActive());
    // Neither notice can come from the timer, which first fires after a day, so both starts ran a
    // cycle right away.
    QVERIFY(test::waitFor([&] { return notificationsNamed("PHPVersionUpdateAvailable").size() == 2; }, 10000));
    QVERIFY(test::waitFor([&] { return first.isNull() || !first->isActive(); }, 1000));
    // Counts active timers alone, because a stopped one may remain a child of the manager until
    // its deletion is carried out.
    int activeTimers = 0;
    for (QTimer* timer : manager.findChildren<QTimer*>())
        activeTimers += timer->isActive() ? 1 : 0;
    QCOMPARE(activeTimers, 1);
    manager.stopUpdateChecks();
    QVERIFY(!manager.timer());
}

void PhpInstallTest::deleteRemovesFilesAndState()
{
    m_server.setState(phpState({{"8.2", QJsonObject{{"internalVersion", 3}}}}));
    PhpVersion* php = PhpVersion::find("8.2");
    QVERIFY(install(php));
    // The refresh goes on after the installation has reported success. Deleting before it is
    // through would let it record a build for a version that is gone.
    QVERIFY(test::waitFor([&] { return php->internalVersion() == 3; }, 10000));
    // Raised by hand, as otherwise the check that deletion clears it would prove nothing.
    php->setUpdateAvailable(true);
    const QString folder = Paths::phpVersionConfigPath("82");
    QVERIFY(QFile::exists(folder + "php.ini"));

    bool called = false;
    PhpVersionActions::remove(php, [&] { called = true; });
    // Holds without a wait: remove() calls its completion before it returns.
    QVERIFY(called);
    QVERIFY(!php->isInstalled());
    QVERIFY(!QFile::exists(php->cliBinaryPath()));
    QVERIFY(!QFile::exists(php->fpmBinaryPath()));
    QVERIFY(!QFile::exists(folder + "php.ini"));
    QVERIFY(!php->installedVersion());
    // Both the version text and the build number have to leave the settings, or a later
    // installation would start from the build of the deleted one.
    QVERIFY(!UserDefaults::contains("installed_8.2"));
    QVERIFY(!UserDefaults::contains("installed_internal_8.2"));
    QVERIFY(!php->updateAvailable());

    // Not installed: only the completion.
    called = false;
    // 8.1 was cleared by init() and is not installed here. The completion still runs, so a caller
    // waiting for it isn't left hanging.
    PhpVersionActions::remove(PhpVersion::find("8.1"), [&] { called = true; });
    QVERIFY(called);
}

void PhpInstallTest::installerResource()
{
    UserDefaults::remove("installed_resource_torvane");
    UserDefaults::remove("installed_resource_internal_torvane");
    TorvaneInstallerManager& manager = TorvaneInstallerManager::shared();
    // The manager is a singleton that may hold values from earlier on. Reading the settings again
    // after the keys are removed brings it to its defaults, build 1 and version 5.13.0.
    manager.reloadSettings();
    QCOMPARE(manager.internalVersion(), qint64(1));
    QCOMPARE(manager.version(), QString("5.13.0"));
    // The build number is sent as the text "7" and has to arrive as the number 7.
    m_server.setState({{"torvane", QJsonObject{{"version", "5.14.1"}, {"internalVersion", "7"}}}});

    std::optional<bool> available;
    manager.checkForUpdates([&](bool value) { available = value; });
    QVERIFY(test::waitFor([&] { return available.has_value(); }, 10000));
    QVERIFY(*available);
    QVERIFY(manager.updateAvailable());
    QCOMPARE(m_server.requests().first(), QString("/api/resource-update/torvane/1/"));

    std::optional<bool> downloaded;
    manager.download([&](bool ok) { downloaded = ok; });
    QVERIFY(test::waitFor([&] { return downloaded.has_value(); }, 10000));
    QVERIFY(*downloaded);
    const QString installer = Paths::binPath() + "torvane";
    QVERIFY(QFileInfo(installer).isExecutable());
    QVERIFY(test::fileContents(installer).contains("5.14.1"));
    QCOMPARE(UserDefaults::stringValue("installed_resource_torvane"), std::optional<QString>("5.14.1"));
    QCOMPARE(UserDefaults::value("installed_resource_internal_torvane").toString(), QString("7"));
    QCOMPARE(manager.internalVersion(), qint64(7));
    // The download is followed by another check, now with the new build, before the completion
    // runs. The server offers that same build 7, so the flag drops again.
    QCOMPARE(m_server.requests().last(), QString("/api/resource-update/torvane/7/"));
    QVERIFY(!manager.updateAvailable());
    QVERIFY(!manager.downloading());
}

void PhpInstallTest::installerDownloadFailureKeepsOldFile()
{
    const QString installer = Paths::binPath() + "torvane";
    // Has its own recognisable text, so the checks below can tell that the file was left alone and
    // not just that one exists.
    test::mustWriteFile(installer, "#!/bin/sh\necho shipped\n", test::ownerExecutable);
    TorvaneInstallerManager& manager = TorvaneInstallerManager::shared();
    // The status 500 makes the download itself fail, although the entry describes a newer build.
    m_server.setState({{"torvane", QJsonObject{{"version", "5.15.0"}, {"internalVersion", "9"}, {"status", 500}}}});
    std::optional<bool> downloaded;
    manager.download([&](bool ok) { downloaded = ok; });
    QVERIFY(test::waitFor([&] { return downloaded.has_value(); }, 10000));
    QVERIFY(!*downloaded);
    QVERIFY(!manager.downloading());
    QCOMPARE(test::fileContents(installer), QByteArray("#!/bin/sh\necho shipped\n"));

    // A body that is not the published build is refused as well.
    m_server.setState({{"torvane", QJsonObject{{"version", "5.15.0"}, {"internalVersion", "9"}, {"badChecksum", true}}}});
    // Empties the false of the first attempt, so the wait really covers the second one.
    downloaded.reset();
    manager.download([&](bool ok) { downloaded = ok; });
    QVERIFY(test::waitFor([&] { return downloaded.has_value(); }, 10000));
    QVERIFY(!*downloaded);
    QCOMPARE(test::fileContents(installer), QByteArray("#!/bin/sh\necho shipped\n"));
}

void PhpInstallTest::plainHttpToOtherHostsIsRefused()
{
    PhpVersion* php = PhpVersion::find("8.2");
    const QByteArray saved = qgetenv("ZENK_PHP_DOWNLOAD_URL");
    // Names ending in .invalid are reserved and don't resolve, so no outside server is contacted
    // even if the refusal stopped working.
    qputenv("ZENK_PHP_DOWNLOAD_URL", "http://download.example.invalid");
    const bool ok = install(php);
    qputenv("ZENK_PHP_DOWNLOAD_URL", saved);
    QVERIFY(!ok);
    QVERIFY(!php->isInstalled());
    for (const QString& request : m_server.requests())
        QVERIFY2(!request.startsWith("/8.2/"), "nothing may be fetched from the refused host");
}

QTEST_GUILESS_MAIN(PhpInstallTest)
#include "tst_phpinstall.moc"
