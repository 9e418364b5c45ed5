// The share controller against a scripted client whose behaviour each row picks: both
// addresses, an error and exit 1, a silent exit, a client that ignores SIGTERM, escape
// codes, a long preamble, and events of an earlier run.
#include "integrations/tunnel/LantaroShare.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace zenk::tunnel;
using Phase = LantaroShareController::Phase;

namespace {

const QByteArray kClient = R"PHP(<?php
pcntl_async_signals(true);
$mode = getenv('FAKE_MODE');
$ignore = $mode === 'ignore-term';
pcntl_signal(SIGTERM, function () use ($ignore) { if (!$ignore) { exit(0); } });
file_put_contents(getenv('FAKE_LOG'), implode(' ', array_slice($argv, 1)) . "\n", FILE_APPEND);
switch ($mode) {
    case 'fail': echo "Connecting…\n"; fwrite(STDERR, "\e[31mERROR\e[0m the relay refused the token\n"); exit(1);
    case 'silent-fail': exit(1);
    case 'quit': exit(0);
    case 'ansi': echo "Dashboard \e[1mhttp://127.0.0.1:9/d\e[0m\nPublic URL   \e[32mhttps://x.share.test\e[0m\n"; break;
    case 'colon': echo "Public URL: https://x.share.test\n"; break;
    case 'long': echo str_repeat('é', 5000) . "\nDashboard http://127.0.0.1:9/d\nPublic URL https://long.share.test\n"; break;
    case 'early-label': echo "Public URL https://lost.share.test\n" . str_repeat('x', 5000) . "\nDashboard http://127.0.0.1:9/d\n"; break;
    case 'split':
        echo "Dashboard http://127.0.0.1:9/d\n";
        flush();
        usleep(300000);
        echo "Public ";
        flush();
        usleep(300000);
        echo "URL https://split.share.test\n";
        break;
    default: echo "Dashboard http://127.0.0.1:9/d\nPublic URL https://x.share.test\n";
}
flush();
while (true) { usleep(100000); }
)PHP";

struct Rig {
    QTemporaryDir dir;
    bool account = true;
    bool php = true;
    std::unique_ptr<LantaroShareController> c;

    explicit Rig(const QString& mode)
    {
        QFile f(dir.filePath("lantaro"));
        f.open(QIODevice::WriteOnly);
        f.write(kClient);
        f.close();
        LantaroShareSetup s;
        s.php = [this]() -> std::optional<QString> { if (php) return QString("/usr/bin/php8.2"); return std::nullopt; };
        s.clientPath = dir.filePath("lantaro");
        s.workingFolder = dir.path();
        s.extraEnvironment = {"FAKE_MODE=" + mode, "FAKE_LOG=" + dir.filePath("argv.log")};
        s.accountConnected = [this] { return account; };
        c = std::make_unique<LantaroShareController>("http://shop.test", s);
    }
    bool alive(qint64 pid) const { return pid > 1 && ::kill(pid_t(pid), 0) == 0; }
};

} // namespace

class TestTunnelShare : public QObject {
    Q_OBJECT
private slots:
    void preconditions()
    {
        Rig noAccount("both");
        noAccount.account = false;
        noAccount.php = false;
        noAccount.c->start();
        QCOMPARE(noAccount.c->phase(), Phase::failed);
        QCOMPARE(noAccount.c->phaseText(), QStringLiteral("No Lantaro account connected."));
        QVERIFY(!noAccount.c->isProcessRunning());
        Rig noPhp("both");
        noPhp.php = false;
        noPhp.c->start();
        QCOMPARE(noPhp.c->phaseText(), QStringLiteral("Lantaro requires PHP 8.2–8.5 to be installed."));
        noPhp.c->stop();   // failed stays failed
        QCOMPARE(noPhp.c->phase(), Phase::failed);
    }

    // mode -> the phase reached and its text, and the dashboard seen
    void outputs_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("dashboard");
        QTest::newRow("both") << "both" << int(Phase::running) << "https://x.share.test" << "http://127.0.0.1:9/d";
        QTest::newRow("ansi") << "ansi" << int(Phase::running) << "https://x.share.test" << "http://127.0.0.1:9/d";
        QTest::newRow("split line") << "split" << int(Phase::running) << "https://split.share.test" << "http://127.0.0.1:9/d";
        QTest::newRow("long preamble, non-ASCII") << "long" << int(Phase::running) << "https://long.share.test" << "http://127.0.0.1:9/d";
        QTest::newRow("error, exit 1") << "fail" << int(Phase::failed) << "Connecting…\nERROR the relay refused the token" << "";
        QTest::newRow("silent exit 1") << "silent-fail" << int(Phase::failed) << "lantaro share exited with code 1." << "";
        QTest::newRow("exit 0") << "quit" << int(Phase::idle) << "" << "";
    }
    void outputs()
    {
        QFETCH(QString, mode);
        QFETCH(int, phase);
        QFETCH(QString, text);
        QFETCH(QString, dashboard);
        Rig rig(mode);
        rig.c->start();
        QCOMPARE(rig.c->phase(), Phase::starting);
        rig.c->start();   // no second client
        QTRY_VERIFY_WITH_TIMEOUT(int(rig.c->phase()) == phase, 10000);
        QCOMPARE(rig.c->phaseText(), text);
        if (!dashboard.isEmpty()) QTRY_COMPARE(rig.c->dashboardURL(), std::optional<QString>(dashboard));
        QFile log(rig.dir.filePath("argv.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("share http://shop.test --no-interaction\n"));   // after the client path
        rig.c->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c->isProcessRunning(), 10000);
        if (phase == int(Phase::running)) QTRY_COMPARE(rig.c->phase(), Phase::idle);
        QVERIFY(!rig.c->dashboardURL());
    }

    void labelsNotRecognised()
    {
        for (const QString mode : {"colon", "early-label"}) {
            Rig rig(mode);
            rig.c->start();
            QTest::qWait(800);
            QCOMPARE(rig.c->phase(), Phase::starting);
            rig.c->stop();
            QTRY_COMPARE_WITH_TIMEOUT(rig.c->phase(), Phase::idle, 10000);
        }
        QCOMPARE(LantaroShareController::firstURL("Public URL", "Public URL  http://a.b\x1b[0m tail"), std::optional<QString>("http://a.b"));
        QCOMPARE(LantaroShareController::firstURL("Public URL", "Public URL ftp://a.b"), std::optional<QString>());
    }

    void ignoresTerm()
    {
        Rig rig("ignore-term");
        rig.c->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.c->phase(), Phase::running, 10000);
        const qint64 pid = rig.c->processId();
        QElapsedTimer timer;
        timer.start();
        rig.c->stop();
        QCOMPARE(rig.c->phase(), Phase::stopping);
        QTest::qWait(800);
        QVERIFY(rig.alive(pid));   // still in its grace period
        QTRY_COMPARE_WITH_TIMEOUT(rig.c->phase(), Phase::idle, 10000);
        QVERIFY(timer.elapsed() >= LantaroShareController::kStopGraceMs - 100);
        QVERIFY(!rig.alive(pid));
    }

    // A new run ignores everything the previous run's client still sends.
    void lateEventsOfAnOldRun()
    {
        Rig rig("split");
        rig.c->start();
        QTRY_VERIFY(rig.c->dashboardURL().has_value());
        rig.c->stop();   // before the public address comes
        QTRY_COMPARE_WITH_TIMEOUT(rig.c->phase(), Phase::idle, 10000);
        QTest::qWait(700);   // the old client would have printed its address by now
        QCOMPARE(rig.c->phase(), Phase::idle);
        QVERIFY(!rig.c->dashboardURL());
        rig.c->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.c->phase(), Phase::running, 10000);
        rig.c->stop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.c->phase(), Phase::idle, 10000);
    }

    void managerKillsAtQuit()
    {
        Rig a("ignore-term");
        Rig b("ignore-term");
        QList<Rig*> rigs{&a, &b};
        LantaroManager manager([&](const QString& path, QObject*) {
            return rigs.at(path == "/a" ? 0 : 1)->c.get();
        });
        QCOMPARE(manager.controller("/a"), a.c.get());
        QCOMPARE(manager.controller("/a"), a.c.get());
        manager.controller("/b")->start();
        manager.controller("/a")->start();
        QTRY_VERIFY_WITH_TIMEOUT(a.c->phase() == Phase::running && b.c->phase() == Phase::running, 10000);
        const qint64 pa = a.c->processId(), pb = b.c->processId();
        QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit");
        QTRY_VERIFY_WITH_TIMEOUT(!a.alive(pa) && !b.alive(pb), 1500);   // no grace period
    }
};

QTEST_GUILESS_MAIN(TestTunnelShare)
#include "tst_tunnel_share.moc"
