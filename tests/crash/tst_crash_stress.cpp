// The application under the load that once made it crash: while the mail catcher takes and
// hands on a large queue of mails and pages of a site post dumps, every service is killed
// and restarted again and again as the tray's "Restart" does it, a studio page connects and
// leaves, and a second Zenk of the same user (another home) starts against the same helper
// and ends, while another program of the user takes nginx and dnsmasq through the helper.
// The desktop's notices are shown by a notification server and the new mails' are opened.
// The application lives through all of it, leaves no crash report, still answers, and every
// mail the catcher acknowledged reaches its store. Built with ZENK_SANITIZE, any report of
// the sanitizers ends the application and fails the test.

#include "core/Paths.h"
#include "core/ZenkConfig.h"
#include "platform/CrashReport.h"
#include "platform/helperproto/Routes.h"
#include "platform/helperproto/XPCClient.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <cstdio>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <csignal>

using namespace zenk;

namespace {

constexpr int kRounds = 8;
constexpr int kMails = 1200;

// A studio page's token for `site`, signed with the studio key as the page's minter does.
QByteArray pageToken(const QByteArray& key, const QString& origin, const QString& site)
{
    const double expires = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 30;
    const QByteArray body = QJsonDocument(QJsonObject{{"origin", origin}, {"site", site}, {"expires", expires}})
                                .toJson(QJsonDocument::Compact)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return body + '.' + QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256).toHex();
}

} // namespace

// The desktop's notification server on the test's session bus: it shows every notice; the
// user clicks every 25th ("default", which opens what it is about) and the rest close.
// QtTest cuts a failure's message short; the whole account of what the application and
// the helper said goes to standard error, and only when the check fails.
#define STRESS_VERIFY(condition)                                                    \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fputs(qPrintable(diagnostics() + QLatin1Char('\n')), stderr);      \
            QVERIFY2(false, #condition);                                            \
        }                                                                           \
    } while (false)

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    int shown = 0;
    int clicked = 0;
    QStringList titles;

    bool start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
               && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& title, const QString&, const QStringList& actions,
                const QVariantMap&, int)
    {
        const uint id = ++m_next;
        ++shown;
        titles << title;
        if (actions.contains(QStringLiteral("default"))) {
            QTimer::singleShot(10, this, [this, id] {
                ++clicked;
                emit ActionInvoked(id, QStringLiteral("default"));
                emit NotificationClosed(id, 2);
            });
        } else {
            QTimer::singleShot(50, this, [this, id] { emit NotificationClosed(id, 1); });
        }
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_next = 0;
};

class CrashStressTest : public QObject {
    Q_OBJECT

    test::HelperProcess m_helper;
    NotificationServer m_notifications;
    test::AppProcess m_app;
    test::RunPorts m_ports;
    QStringList m_services;

    QString diagnostics()
    {
        QString text = m_app.diagnostics(20000);
        // A crash report the application left says where it died.
        const QString folder = QDir::cleanPath(Paths::logPath());
        for (const QString& name : QDir(folder).entryList({crash::reportNamePattern()}, QDir::Files))
            text += QStringLiteral("\n") + name + QStringLiteral(":\n")
                    + QString::fromUtf8(test::fileContents(folder + QLatin1Char('/') + name));
        return text + QStringLiteral("\nhelper:\n") + m_helper.output().right(4000);
    }

    QJsonObject status()
    {
        const test::ProgramOutput out = test::fetchCli(m_ports.api, QStringLiteral("/cli/status"));
        return out.exitCode == 0 && out.text.startsWith("HTTP/1.1 200") ? test::jsonBody(out.text) : QJsonObject();
    }

    int storedMails()
    {
        const test::ProgramOutput out = test::fetchCli(m_ports.api, QStringLiteral("/cli/mailboxes"));
        const qsizetype body = out.text.indexOf("\r\n\r\n");
        if (out.exitCode != 0 || !out.text.startsWith("HTTP/1.1 200") || body < 0)
            return -1;
        int count = 0;
        for (const QJsonValue& box : QJsonDocument::fromJson(out.text.mid(body + 4)).array())
            count += box.toObject().value(QStringLiteral("count")).toInt();
        return count;
    }

    // The tray's "Restart": every service process killed at once, then each service started
    // again, here through the application's bus methods.
    void restartAllServices(bool kill)
    {
        if (kill)
            test::killProcessesOfBase(5000);
        // Plain method calls: an interface object would introspect the application, and Qt
        // D-Bus keeps the class it builds from that for the life of the connection.
        for (const QString& name : m_services) {
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("dev.zenk.Zenk"), QStringLiteral("/dev/zenk/Zenk"),
                                                              QStringLiteral("dev.zenk.Zenk"),
                                                              kill ? QStringLiteral("StartService") : QStringLiteral("RestartService"));
            call << name;
            QDBusConnection::sessionBus().asyncCall(call);
        }
    }

    // A studio page opens its socket and goes away without a goodbye. True when it was
    // let in.
    bool studioPageComesAndGoes()
    {
        const QByteArray key = test::fileContents(Paths::configPath(QStringLiteral("studio-auth")) + QStringLiteral("key"));
        if (key.isEmpty())
            return false;
        const QString origin = QStringLiteral("http://demo.test");
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("site"), QStringLiteral("demo"));
        query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(pageToken(key, origin, QStringLiteral("demo"))));
        QNetworkRequest request(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/ai/ws?%2").arg(m_ports.api).arg(query.toString(QUrl::FullyEncoded))));
        request.setRawHeader("Origin", origin.toUtf8());
        QWebSocket page;
        int frames = 0;
        QObject::connect(&page, &QWebSocket::textMessageReceived, [&frames] { ++frames; });
        page.open(request);
        const bool connected = test::waitFor([&] { return page.state() == QAbstractSocket::ConnectedState; }, 5000);
        test::waitFor([&] { return frames > 0; }, 1000);
        page.abort();
        return connected;
    }

    // A second Zenk of this user from another home: it finds the first through the helper,
    // says so and ends.
    bool secondZenkComesAndGoes(QString& said)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString other = test::testRoot() + QStringLiteral("/second-home");
        environment.insert(QStringLiteral("HOME"), other);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.insert(QLatin1String(name), other + QLatin1Char('/') + QLatin1String(name));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        test::AppProcess second;
        if (!second.start({}, environment))
            return false;
        const bool ended = test::waitFor([&] { return !second.isRunning(); }, 60000);
        said = QString::fromUtf8(second.output());
        return ended && second.process().exitStatus() == QProcess::NormalExit && second.process().exitCode() == 0;
    }

    // Another program of the user stops the application's nginx and dnsmasq through the
    // helper, as a second Zenk that took them over would.
    void anotherProgramTakesTheServices()
    {
        XPCClient other(m_helper.socketPath());
        for (const char* name : {"Nginx", "DNSMasq"})
            other.sendSync(stopMonitoredProcessRoute,
                           MonitorProcessCommandMessage::standardCommand({QString::fromLatin1(name), QString(), "/", {}}), 10000);
    }

private slots:
    void initTestCase()
    {
        const auto helper = test::startHelperAsRoot(
            m_helper, {test::AppProcess::executable(), "nginx", "dnsmasq", "php-fpm8.2", "php8.2", "curl", "python3"});
        QVERIFY2(helper, helper ? "" : qPrintable(helper.error()));
        m_ports = test::useFreePorts();
        // Each page posts a few dumps through the loader.
        const QString sites = test::parkDemoSite(
            "<?php for ($i = 0; $i < 5; $i++) { dump(['page' => $_GET['n'] ?? 0, 'dump' => $i]); } echo 'dumped';");
        QVERIFY(!sites.isEmpty());
        // Dumps captured and the studio on, as a user who uses both has them.
        QJsonObject config = QJsonDocument::fromJson(test::fileContents(ZenkConfig::filePath())).object();
        config.insert(QStringLiteral("dumps"), true);
        config.insert(QStringLiteral("studio"), true);
        test::mustWriteFile(ZenkConfig::filePath(), QJsonDocument(config).toJson());

        QVERIFY2(m_notifications.start(), "the notification server could not take its name on the session bus");
        QVERIFY2(m_app.start(), qPrintable(m_app.errorString()));
        QJsonObject report;
        STRESS_VERIFY(test::waitFor([&] {
            report = status();
            return !m_app.isRunning() || test::serviceStatus(report, QStringLiteral("Mails")) == QLatin1String("active");
        }, 90000) && m_app.isRunning());
        for (const QJsonValue& service : report.value(QStringLiteral("services")).toArray())
            m_services << service.toObject().value(QStringLiteral("name")).toString();
        QVERIFY2(m_services.contains(QStringLiteral("Nginx")) && m_services.contains(QStringLiteral("Mails")),
                 qPrintable(m_services.join(QStringLiteral(", "))));
    }

    void theApplicationLivesThroughRestartsUnderLoad()
    {
        // The catcher's queue: the application stops answering for a while (stopped, as a
        // machine under load or asleep leaves it) while the mails arrive, so the catcher
        // acknowledges and keeps them all; the restart that follows kills it, and its next
        // run hands the whole kept queue on while everything below goes on.
        const pid_t app = pid_t(m_app.pid());
        QCOMPARE(::kill(app, SIGSTOP), 0);
        QProcess mails;
        mails.start(QStringLiteral("python3"), {QStringLiteral(ZENK_STRESS_SEND_MAILS), QString::number(m_ports.smtp),
                                                QString::number(kMails), QStringLiteral("240")});
        const bool sent = mails.waitForFinished(300000);
        ::kill(app, SIGCONT);
        QVERIFY2(sent, "the mails were not all sent");
        const QByteArray senderSaid = mails.readAllStandardOutput();
        QVERIFY2(mails.exitCode() == 0, senderSaid.right(2000).constData());
        const int accepted = int(senderSaid.count("stress-"));
        QCOMPARE(accepted, kMails);
        const int storedBefore = storedMails();
        QVERIFY2(storedBefore < accepted, qPrintable(QStringLiteral("%1 stored before the restart").arg(storedBefore)));

        // Pages of the site posting dumps all along.
        QProcess pages;
        pages.start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("for i in $(seq 1 600); do curl -s -o /dev/null --max-time 5 --resolve demo.test:%1:127.0.0.1 "
                                    "\"http://demo.test:%1/?n=$i\"; done")
                         .arg(m_ports.http)});
        QVERIFY2(pages.waitForStarted(10000), qPrintable(pages.errorString()));

        int studioVisits = 0;
        int secondLaunches = 0;
        for (int round = 0; round < kRounds; ++round) {
            restartAllServices(round % 2 == 0);
            QTest::qWait(1500);
            QVERIFY2(m_app.isRunning(), qPrintable(QStringLiteral("round %1, after the restart").arg(round) + diagnostics()));

            if (studioPageComesAndGoes())
                ++studioVisits;
            QVERIFY2(m_app.isRunning(), qPrintable(QStringLiteral("round %1, after the studio page").arg(round) + diagnostics()));

            if (round % 3 == 1) {
                anotherProgramTakesTheServices();
                QString said;
                const bool ended = secondZenkComesAndGoes(said);
                QVERIFY2(ended && said.contains(QStringLiteral("Zenk is already running for this user")), qPrintable(said));
                ++secondLaunches;
                QVERIFY2(m_app.isRunning(), qPrintable(QStringLiteral("round %1, after the second Zenk").arg(round) + diagnostics()));
            }
            QTest::qWait(2000);
            QVERIFY2(m_app.isRunning(), qPrintable(QStringLiteral("round %1").arg(round) + diagnostics()));
        }
        QVERIFY2(studioVisits > 0, "no studio page was let in");
        QVERIFY(secondLaunches > 0);

        // The services once more, and then the queue drains into the store.
        restartAllServices(false);
        int stored = -1;
        const bool drained = test::waitFor([&] {
            stored = storedMails();
            return !m_app.isRunning() || stored >= accepted;
        }, 240000);
        STRESS_VERIFY(m_app.isRunning());
        QVERIFY2(drained, qPrintable(QStringLiteral("%1 of %2 acknowledged mails stored").arg(stored).arg(accepted) + diagnostics()));
        qInfo("%d mails stored before the restart, %d after; %d studio visits; %d second launches; %d notices shown, "
              "%d clicked",
              storedBefore, stored, studioVisits, secondLaunches, m_notifications.shown, m_notifications.clicked);
        qInfo("notices: %s", qPrintable(m_notifications.titles.join(QStringLiteral(" | "))));
        // The new mails' notices were shown and opened during the queue.
        QVERIFY2(m_notifications.clicked > 0, qPrintable(m_notifications.titles.join(QStringLiteral(" | "))));

        pages.kill();
        pages.waitForFinished(5000);

        // Still whole: it answers, left no crash report and no sanitizer spoke.
        STRESS_VERIFY(!status().isEmpty());
        STRESS_VERIFY(QDir(Paths::logPath()).entryList({crash::reportNamePattern()}, QDir::Files).isEmpty());
        const QByteArray out = m_app.output();
        STRESS_VERIFY(!out.contains("ERROR: AddressSanitizer") && !out.contains("runtime error:"));
    }

    void quittingEndsEveryService()
    {
        STRESS_VERIFY(m_app.quit(60000));
        QCOMPARE(m_app.process().exitStatus(), QProcess::NormalExit);
        QSet<qint64> left;
        test::waitFor([&] {
            left = test::processesOfBase(Paths::baseDir());
            return left.isEmpty();
        }, 20000);
        QVERIFY2(left.isEmpty(), qPrintable(test::describeProcesses(left) + diagnostics()));
    }

    void cleanupTestCase()
    {
        m_app.kill(5000);
        test::killProcessesOfBase();
        m_helper.stop();
    }
};

QTEST_GUILESS_MAIN(CrashStressTest)
#include "tst_crash_stress.moc"
