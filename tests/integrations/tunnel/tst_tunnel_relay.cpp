// The tunnel client's share (resources/bin/lantaro under PHP) between the stand-in relay
// and a local site: a slow page does not hold up another visitor, and an answer over the
// size limit reaches the visitor as a visible error, not cut short under its own status.
#include "tests/runtimes/StandinServer.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace zenk;

namespace {

const QString php = QStringLiteral("/usr/bin/php8.2");

// One visitor's request through the relay's public port, read to the end.
struct Visit
{
    QTcpSocket socket;
    QByteArray answer;
    QElapsedTimer clock;
    qint64 took = -1;

    Visit(quint16 port, const QByteArray &host, const QByteArray &path)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { answer += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] {
            answer += socket.readAll();
            took = clock.elapsed();
        });
        clock.start();
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.write("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    }
    bool done() const { return took >= 0; }
};

} // namespace

class TunnelRelayTest : public QObject
{
    Q_OBJECT

    StandinServer m_standin;
    QTemporaryDir m_home;
    QProcess m_site;
    QProcess m_share;
    QString m_shareOutput;
    quint16 m_publicPort = 0;
    QByteArray m_publicHost;

    QProcessEnvironment environment(quint16 sitePort) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("ZENK_LANTARO_URL", m_standin.baseUrl());
        env.insert("ZENK_HTTP_PORT", QString::number(sitePort));
        return env;
    }

private slots:
    void initTestCase()
    {
        ZENK_REQUIRE_INSTALLED(QFile::exists(php), "PHP 8.2 (scripts/setup installs php8.2-cli)");
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
        const QString client = test::sourceDir() + QStringLiteral("/resources/bin/lantaro");

        // The site: a slow page, a quick one and one over 10 MiB, served by PHP's own
        // server with workers enough to answer side by side.
        QFile router(m_home.filePath(QStringLiteral("router.php")));
        QVERIFY(router.open(QIODevice::WriteOnly));
        router.write("<?php\n"
                     "$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);\n"
                     "if ($path === '/slow') { sleep(4); echo \"slow page\\n\"; return true; }\n"
                     "if ($path === '/quick') { echo \"quick page\\n\"; return true; }\n"
                     "if ($path === '/big') { echo str_repeat('x', 11 * 1024 * 1024); return true; }\n"
                     "http_response_code(404); echo \"none\\n\"; return true;\n");
        router.close();
        const quint16 sitePort = test::freePort();
        QProcessEnvironment siteEnv = QProcessEnvironment::systemEnvironment();
        siteEnv.insert("PHP_CLI_SERVER_WORKERS", "4");
        m_site.setProcessEnvironment(siteEnv);
        // Its workers outlive a server that is told to end: it leads a process group of
        // its own, which the clean-up ends as a whole.
        m_site.start(QStringLiteral("setsid"), {php, "-n", "-S", QStringLiteral("127.0.0.1:%1").arg(sitePort), router.fileName()});
        QVERIFY(m_site.waitForStarted());
        QVERIFY(test::waitFor([&] {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), sitePort);
            return probe.waitForConnected(200);
        }, 10000));

        // The account's token, saved by the client itself; then the share.
        QProcess token;
        token.setProcessEnvironment(environment(sitePort));
        token.start(php, {"-n", client, "token", "--no-interaction"});
        token.write("standin-lantaro-token\n");
        token.closeWriteChannel();
        QVERIFY(token.waitForFinished(30000));
        QCOMPARE(token.readAllStandardOutput().trimmed(), QByteArray("Token saved."));

        m_share.setProcessEnvironment(environment(sitePort));
        m_share.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_share, &QProcess::readyRead, this, [this] { m_shareOutput += QString::fromUtf8(m_share.readAll()); });
        m_share.start(php, {"-n", client, "share", "http://shop.test", "--no-interaction"});
        static const QRegularExpression publicUrl(QStringLiteral("Public URL\\s+http://([a-z0-9]+\\.share\\.test):(\\d+)"));
        QVERIFY2(test::waitFor([&] { return publicUrl.match(m_shareOutput).hasMatch(); }, 20000), qPrintable(m_shareOutput));
        const auto match = publicUrl.match(m_shareOutput);
        m_publicHost = match.captured(1).toUtf8() + ':' + match.captured(2).toUtf8();
        m_publicPort = quint16(match.captured(2).toUInt());
    }

    void cleanupTestCase()
    {
        if (m_share.state() != QProcess::NotRunning) {
            m_share.terminate();
            if (!m_share.waitForFinished(5000))
                m_share.kill();
            m_share.waitForFinished(3000);
        }
        if (m_site.state() != QProcess::NotRunning) {
            const pid_t group = pid_t(m_site.processId());
            ::kill(-group, SIGTERM);
            if (!m_site.waitForFinished(5000))
                ::kill(-group, SIGKILL);
            m_site.waitForFinished(3000);
            QVERIFY(test::waitFor([group] { return test::processesInGroups({group}).isEmpty(); }, 5000));
        }
    }

    void aSlowPageDoesNotHoldUpAnotherVisitor()
    {
        auto slow = std::make_unique<Visit>(m_publicPort, m_publicHost, "/slow");
        QTest::qWait(300);
        auto quick = std::make_unique<Visit>(m_publicPort, m_publicHost, "/quick");
        QVERIFY2(test::waitFor([&] { return quick->done(); }, 10000), qPrintable(m_shareOutput));
        QVERIFY2(!slow->done(), "the slow page came back before the quick one");
        QVERIFY2(quick->took < 2500, qPrintable(QString::number(quick->took)));
        QVERIFY2(quick->answer.startsWith("HTTP/1.1 200") && quick->answer.endsWith("quick page\n"), quick->answer.constData());
        QVERIFY(test::waitFor([&] { return slow->done(); }, 15000));
        QVERIFY2(slow->answer.startsWith("HTTP/1.1 200") && slow->answer.endsWith("slow page\n"), slow->answer.constData());
    }

    void anAnswerOverTheLimitFailsVisibly()
    {
        auto big = std::make_unique<Visit>(m_publicPort, m_publicHost, "/big");
        QVERIFY(test::waitFor([&] { return big->done(); }, 30000));
        const QByteArray head = big->answer.left(big->answer.indexOf("\r\n\r\n"));
        QVERIFY2(big->answer.startsWith("HTTP/1.1 502"), head.constData());
        QVERIFY2(big->answer.endsWith("The site's answer was larger than the 10 MiB limit of a shared site.\n"),
                 big->answer.right(200).constData());
        QVERIFY2(test::waitFor([&] {
                     return m_shareOutput.contains(
                         QStringLiteral("GET /big: the site's answer was larger than the 10 MiB limit of a shared site; "
                                        "the visitor got 502."));
                 }),
                 qPrintable(m_shareOutput));

        // The share goes on: the next visitor is served.
        auto after = std::make_unique<Visit>(m_publicPort, m_publicHost, "/quick");
        QVERIFY(test::waitFor([&] { return after->done(); }, 10000));
        QVERIFY2(after->answer.startsWith("HTTP/1.1 200"), after->answer.constData());
    }
};

QTEST_GUILESS_MAIN(TunnelRelayTest)
#include "tst_tunnel_relay.moc"
