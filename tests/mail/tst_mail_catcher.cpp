// The catcher program against a real internal API: SMTP conversations over TCP, mails
// in the store, nothing acknowledged ever lost (API away, catcher killed, API gone
// mid-burst), STARTTLS, and the sendmail entry point.
#include "../api/ApiServerFixture.h"
#include "tests/support/ForeignConnections.h"
#include "tests/support/ForeignListener.h"
#include "Spool.h"
#include "tests/support/TestProcesses.h"

#include <QProcess>
#include <QStringEncoder>
#include <QSslSocket>
#include <QTcpSocket>

#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zenk;
using namespace zenk::test;

namespace {

struct Catcher {
    QProcess process;
    quint16 port = 0;

    bool start(const QString& storage, quint16 apiPort, const QStringList& extra = {})
    {
        port = freePort();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(buildBinDir() + "/mailserver",
                      QStringList{QString("--port=%1").arg(port), "--attachmentStorage=" + storage,
                                  QString("--websocketPort=%1").arg(apiPort)}
                          + extra);
        if (!process.waitForStarted(5000)) return false;
        return waitFor([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        }, 5000);
    }
    void kill()
    {
        if (process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    ~Catcher()
    {
        process.terminate();
        if (!process.waitForFinished(3000)) kill();
    }
};

// An SMTP client that collects the codes of complete replies.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(3000) && replies(1).value(0) == 220;
    }
    QList<int> codes() const
    {
        QList<int> out;
        for (const QByteArray& line : received.split('\n')) {
            if (line.size() >= 4 && line.at(3) == ' ') out.append(line.left(3).toInt());
        }
        return out;
    }
    // Waits until `count` replies (counted from the start) have arrived.
    QList<int> replies(int count, int timeoutMs = 10000)
    {
        waitFor([&] {
            socket.waitForReadyRead(20);
            received += socket.readAll();
            return codes().size() >= count;
        }, timeoutMs);
        return codes();
    }
    QList<int> send(const QByteArray& bytes, int totalReplies)
    {
        socket.write(bytes);
        socket.flush();
        return replies(totalReplies);
    }
};

QByteArray transaction(const QString& subject, const QByteArray& body = "hello\r\n")
{
    return "MAIL FROM:<php@shop.test>\r\nRCPT TO:<dev@x.test>\r\nDATA\r\nFrom: php@shop.test\r\nTo: dev@x.test\r\nSubject: "
           + subject.toUtf8() + "\r\n\r\n" + body + ".\r\n";
}

QStringList storedSubjects(InternalAPIServer& server)
{
    QStringList out;
    for (const StoredMail& m : server.mailStore().fetch()) out.append(m.subject.value_or(QString()));
    out.sort();
    return out;
}

QStringList spoolFiles(const QString& storage)
{
    return QDir(storage + "/.spool").entryList({"*.eml"}, QDir::Files);
}

// The messages in the spool's logs (those of a log not all delivered yet included).
int spooledMessages(const QString& storage)
{
    int n = 0;
    for (const QString& name : spoolFiles(storage)) {
        QFile log(storage + "/.spool/" + name);
        if (!log.open(QIODevice::ReadOnly)) continue;
        if (const auto records = mailserver::Spool::parseRecords(log.readAll())) n += int(records->size());
    }
    return n;
}

} // namespace

class TestMailCatcher : public QObject {
    Q_OBJECT

private slots:
    void conversationsStoreTheirMails()
    {
        ApiServerFixture f;
        const QString storage = f.env->mailLogPath();
        Catcher catcher;
        QVERIFY(catcher.start(storage, f.port, {"--maxMessageSize=2048"}));

        Client pipelined;
        QVERIFY(pipelined.open(catcher.port));
        QCOMPARE(pipelined.send("EHLO c\r\n" + transaction("pipelined") + "QUIT\r\n", 7), (QList<int>{220, 250, 250, 250, 354, 250, 221}));

        Client stuffed;
        QVERIFY(stuffed.open(catcher.port));
        QCOMPARE(stuffed.send("HELO c\r\n" + transaction("stuffed", "..first\r\n..\r\n"), 6),
                 (QList<int>{220, 250, 250, 250, 354, 250}));

        Client bareLf;
        QVERIFY(bareLf.open(catcher.port));
        QCOMPARE(bareLf.send("HELO c\nMAIL FROM:<a@x>\nRCPT TO:<b@x>\nDATA\nSubject: bare\n\nline\n.\n", 6),
                 (QList<int>{220, 250, 250, 250, 354, 250}));

        Client tooLarge;
        QVERIFY(tooLarge.open(catcher.port));
        QCOMPARE(tooLarge.send("EHLO c\r\nMAIL FROM:<a@x> SIZE=4096\r\n" + transaction("large", QByteArray(3000, 'x') + "\r\n"), 7),
                 (QList<int>{220, 250, 552, 250, 250, 354, 552}));

        Client reset;
        QVERIFY(reset.open(catcher.port));
        QCOMPARE(reset.send("EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\nRSET\r\n" + transaction("after reset"), 9),
                 (QList<int>{220, 250, 250, 250, 250, 250, 250, 354, 250}));

        QVERIFY2(waitFor([&] { return storedSubjects(*f.server).size() == 4; }, 10000), qPrintable(catcher.process.readAll()));
        QCOMPARE(storedSubjects(*f.server), (QStringList{"after reset", "bare", "pipelined", "stuffed"}));
        for (const StoredMail& m : f.server->mailStore().fetch()) {
            if (m.subject == QString("stuffed")) QCOMPARE(*m.text, QString(".first\n.\n"));
            if (m.subject == QString("bare")) QVERIFY(m.raw->contains("Subject: bare\r\n\r\nline\r\n"));
        }
        QVERIFY(waitFor([&] { return spoolFiles(storage).isEmpty(); }, 30000));
    }

    // A message in 8-bit Latin-1 that declares no charset, as PHP's mail() often sends
    // it, arrives as text ("Köln"), and its raw form keeps every byte that was sent.
    void undeclaredLatin1ArrivesAsTextWithItsRawBytes()
    {
        ApiServerFixture f;
        Catcher catcher;
        QVERIFY(catcher.start(f.env->mailLogPath(), f.port));
        const QByteArray message = "From: php@shop.test\r\nTo: dev@x.test\r\nSubject: Gr\xfc\xdf" "e aus K\xf6ln\r\n"
                                   "Content-Type: text/plain\r\n\r\nDein Paket ist in K\xf6ln.\r\n";
        Client client;
        QVERIFY(client.open(catcher.port));
        QCOMPARE(client.send("EHLO c\r\nMAIL FROM:<php@shop.test>\r\nRCPT TO:<dev@x.test>\r\nDATA\r\n" + message + ".\r\n", 6)
                     .count(250),
                 4);
        QVERIFY2(waitFor([&] { return storedSubjects(*f.server).size() == 1; }, 10000), qPrintable(catcher.process.readAll()));
        const StoredMail stored = f.server->mailStore().fetch().first();
        QCOMPARE(*stored.subject, QString::fromUtf8("Gr\u00fc\u00dfe aus K\u00f6ln"));
        QCOMPARE(*stored.text, QString::fromUtf8("Dein Paket ist in K\u00f6ln.\n"));
        QStringEncoder windows1252("windows-1252");
        QCOMPARE(QByteArray(windows1252.encode(*stored.raw)), message);
    }

    // Eight sessions sending at once, each waiting for every reply as a mailer does: the
    // catcher groups their messages, so they share syncs (every group synced, fewer groups
    // than mails), and each mail acknowledged with 250 is in the spool's logs once the
    // catcher has stopped (the application is away: nothing left them). How many mails
    // share a sync depends on how quickly the sessions come back, so the figure itself
    // (at most one sync per four mails at eight clients) is bench_mail_catcher's to print.
    void concurrentSessionsShareSyncsAndKeepEveryAcknowledgedMail()
    {
        ApiServerFixture f(false);
        const QString storage = f.env->mailLogPath();
        Catcher catcher;
        QVERIFY(catcher.start(storage, f.port));
        constexpr int sessions = 8, mails = 30;
        std::atomic<int> acknowledged{0};
        std::vector<std::thread> senders;
        for (int c = 0; c < sessions; ++c) {
            senders.emplace_back([&, c] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(catcher.port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    ::close(fd);
                    return;
                }
                QByteArray buffer;
                const auto reply = [&]() -> int {
                    while (true) {
                        const qsizetype end = buffer.indexOf("\r\n");
                        if (end >= 0) {
                            const QByteArray line = buffer.left(end);
                            buffer.remove(0, end + 2);
                            if (line.size() >= 4 && line.at(3) == '-') continue;
                            return line.left(3).toInt();
                        }
                        char chunk[4096];
                        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                        if (n <= 0) return 0;
                        buffer.append(chunk, n);
                    }
                };
                const auto command = [&](const QByteArray& line) {
                    const QByteArray bytes = line + "\r\n";
                    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size() ? reply() : 0;
                };
                if (reply() == 220 && command("EHLO c") == 250) {
                    for (int i = 0; i < mails; ++i) {
                        if (command("MAIL FROM:<php@shop.test>") != 250 || command("RCPT TO:<dev@x.test>") != 250
                            || command("DATA") != 354)
                            break;
                        const QByteArray subject = "session " + QByteArray::number(c) + " mail " + QByteArray::number(i);
                        if (command("From: php@shop.test\r\nTo: dev@x.test\r\nSubject: " + subject + "\r\n\r\n"
                                    + QByteArray(1500, 'x') + "\r\n.") != 250)
                            break;
                        ++acknowledged;
                    }
                    command("QUIT");
                }
                ::close(fd);
            });
        }
        for (std::thread& s : senders) s.join();
        QCOMPARE(acknowledged.load(), sessions * mails);
        // Stopped the orderly way, it says what keeping cost.
        catcher.process.terminate();
        QVERIFY(catcher.process.waitForFinished(10000));
        const QByteArray said = catcher.process.readAll();
        const QRegularExpression line("Kept (\\d+) messages in (\\d+) groups with (\\d+) syncs");
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(said));
        QVERIFY2(m.hasMatch(), said.constData());
        qInfo("%s", qPrintable(m.captured(0)));
        const qint64 kept = m.captured(1).toLongLong(), groups = m.captured(2).toLongLong(), syncs = m.captured(3).toLongLong();
        QCOMPARE(kept, qint64(sessions * mails));
        QVERIFY2(syncs >= groups, said.constData());
        QVERIFY2(groups < kept, said.constData());
        QCOMPARE(spooledMessages(storage), sessions * mails);
    }

    // Stopped in order while connected to the application and in the middle of delivering
    // a burst: the delivery's socket says it is disconnected as it goes, after the
    // delivery's timers and queues are gone, and conversions still run on workers that
    // read the spool. It ends in order (the sanitizer build reports any use of what is
    // gone as a "runtime error" or an AddressSanitizer report), and the next catcher
    // delivers every acknowledged mail.
    void stoppedWhileDeliveringEndsInOrderAndLosesNothing()
    {
        ApiServerFixture f(true);
        const QString storage = f.env->mailLogPath();
        auto catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        Client client;
        QVERIFY(client.open(catcher->port));
        constexpr int mails = 150;
        QByteArray burst = "EHLO c\r\n";
        for (int i = 0; i < mails; ++i) burst += transaction(QString("delivering %1").arg(i, 3, 10, QChar('0')));
        QCOMPARE(client.send(burst, 2 + mails * 4).count(250), 1 + mails * 3);
        QVERIFY(waitFor([&] { return !storedSubjects(*f.server).isEmpty(); }, 20000));
        catcher->process.terminate();
        QVERIFY(catcher->process.waitForFinished(10000));
        const QByteArray said = catcher->process.readAll();
        QCOMPARE(catcher->process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(catcher->process.exitCode() == 0, said.constData());
        QVERIFY2(!said.contains("runtime error") && !said.contains("AddressSanitizer"), said.constData());
        catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        QVERIFY2(waitFor([&] { return storedSubjects(*f.server).size() == mails && spoolFiles(storage).isEmpty(); }, 30000),
                 qPrintable(QString::number(storedSubjects(*f.server).size())));
        QCOMPARE(storedSubjects(*f.server).first(), QString("delivering 000"));
        QCOMPARE(storedSubjects(*f.server).last(), QString("delivering %1").arg(mails - 1));
    }

    void keptWhileTheApplicationIsAwayAndAfterAKill()
    {
        ApiServerFixture f(false);   // not started: the application is not there
        const QString storage = f.env->mailLogPath();
        auto catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        Client client;
        QVERIFY(client.open(catcher->port));
        QByteArray burst = "EHLO c\r\n";
        for (int i = 0; i < 20; ++i) burst += transaction(QString("kept %1").arg(i, 2, 10, QChar('0')));
        const QList<int> codes = client.send(burst, 2 + 20 * 4);
        QCOMPARE(codes.count(250), 1 + 20 * 3);
        QCOMPARE(spooledMessages(storage), 20);
        // Killed before it could deliver anything: the kept mails survive.
        catcher->kill();
        catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        f.server->start();
        QVERIFY2(waitFor([&] { return storedSubjects(*f.server).size() == 20; }, 20000), qPrintable(catcher->process.readAll()));
        QVERIFY(waitFor([&] { return spoolFiles(storage).isEmpty(); }, 30000));
        QTest::qWait(300);
        QCOMPARE(storedSubjects(*f.server).size(), 20);
        QCOMPARE(storedSubjects(*f.server).first(), QString("kept 00"));
    }

    // A catcher killed while it wrote a message leaves "<id>.tmp" behind, never
    // acknowledged: the next catcher removes it and delivers what it had acknowledged.
    void aKilledCatchersHalfWrittenMessageGoesAndItsKeptMailArrives()
    {
        ApiServerFixture f(false);
        const QString storage = f.env->mailLogPath();
        auto catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        Client client;
        QVERIFY(client.open(catcher->port));
        QCOMPARE(client.send("EHLO c\r\n" + transaction("acknowledged"), 6).count(250), 4);
        catcher->kill();
        const QString leftover = storage + "/.spool/" + mailserver::Spool::newId() + ".tmp";
        QFile half(leftover);
        QVERIFY(half.open(QIODevice::WriteOnly));
        half.write("{\"id\":\"x\"}\nFrom: php@shop.test\r\nSubject: never acknowl");
        QVERIFY(half.flush());
        QVERIFY(half.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-5), QFileDevice::FileModificationTime));
        half.close();

        catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        f.server->start();
        QVERIFY2(waitFor([&] { return storedSubjects(*f.server) == QStringList{"acknowledged"}; }, 15000),
                 qPrintable(catcher->process.readAll()));
        QVERIFY(waitFor([&] { return spoolFiles(storage).isEmpty(); }, 30000));
        QVERIFY2(!QFile::exists(leftover), qPrintable(leftover));
    }

    // Another user holding the API's port while the application is away gets neither the
    // secret nor a mail: the catcher keeps them and delivers once the port is Zenk's.
    void onlyThisUsersApiGetsTheSecretAndTheMails()
    {
        ApiServerFixture f(false);
        const auto secret = apisecret::loadOrCreate(f.env->baseDir());
        QVERIFY(secret);
        const QString storage = f.env->mailLogPath();
        ForeignListener foreign;
        QVERIFY2(foreign.start(f.port), qPrintable(foreign.error()));
        Catcher catcher;
        QVERIFY(catcher.start(storage, f.port));
        Client client;
        QVERIFY(client.open(catcher.port));
        QCOMPARE(client.send("EHLO c\r\n" + transaction("password reset"), 6).count(250), 4);
        QCOMPARE(spoolFiles(storage).size(), 1);
        // Either the catcher says why it waits, or it has written to the listener.
        QByteArray said;
        waitFor([&] {
            said += catcher.process.readAll();
            return said.contains("held by another user") || foreign.connections() > 0;
        }, 10000);
        QTest::qWait(300);
        QVERIFY2(!foreign.received().contains(*secret), "the listener of another user received the API secret");
        QCOMPARE(foreign.connections(), 0);
        QVERIFY2(said.contains(QStringLiteral("127.0.0.1:%1 is held by another user (uid %2)").arg(f.port).arg(foreign.uid()).toUtf8()),
                 said.constData());
        QCOMPARE(spoolFiles(storage).size(), 1);

        foreign.stop();
        f.server->start();
        QVERIFY2(waitFor([&] { return storedSubjects(*f.server) == QStringList{"password reset"}; }, 15000),
                 qPrintable(catcher.process.readAll()));
        QVERIFY(waitFor([&] { return spoolFiles(storage).isEmpty(); }, 30000));
    }

    void applicationGoneMidBurstLosesAndDuplicatesNothing()
    {
        auto f = std::make_unique<ApiServerFixture>();
        const QString storage = f->env->mailLogPath();
        Catcher catcher;
        QVERIFY(catcher.start(storage, f->port));
        Client client;
        QVERIFY(client.open(catcher.port));
        QByteArray burst = "EHLO c\r\n";
        for (int i = 0; i < 40; ++i) burst += transaction(QString("burst %1").arg(i));
        client.socket.write(burst);
        waitFor([&] { return f->server->mailStore().fetch().size() >= 5; }, 10000);
        // The application goes away in the middle of the burst and comes back.
        auto env = f->env;
        f->server.reset();
        QCOMPARE(client.replies(2 + 40 * 4, 20000).count(250), 1 + 40 * 3);
        // The catcher is killed as well and comes back with the application on a new
        // port: it resends what was never answered, and the store keeps one of each.
        catcher.kill();
        env->config.apiPort = freePort();
        auto server = std::make_unique<InternalAPIServer>(env);
        server->start();
        QCOMPARE(server->status(), InternalAPIServer::Status::active);
        Catcher restarted;
        QVERIFY(restarted.start(storage, quint16(env->config.apiPort)));
        QVERIFY2(waitFor([&] { return server->mailStore().fetch().size() == 40 && spoolFiles(storage).isEmpty(); }, 30000),
                 qPrintable(QString::number(server->mailStore().fetch().size())));
        QVERIFY(waitFor([&] { return spoolFiles(storage).isEmpty(); }, 30000));
        QTest::qWait(500);
        QCOMPARE(server->mailStore().fetch().size(), 40);
        server.reset();
        f.reset();
    }

    // Several clients send at once, so their mails share the catcher's groups; the
    // catcher is killed in the middle of the burst. Every mail a client heard 250 for is
    // stored with its attachment once the next catcher has delivered what it kept, and
    // no mail is stored twice.
    void catcherKilledMidBurstLosesAndDuplicatesNothing()
    {
        ApiServerFixture f;
        const QString storage = f.env->mailLogPath();
        auto catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        constexpr int clients = 4, mails = 60;
        auto subjectOf = [](int c, int i) { return QString("client %1 mail %2").arg(c).arg(i, 2, 10, QChar('0')); };
        auto attachmentOf = [](const QString& subject) { return ("attachment of " + subject).toUtf8().repeated(200); };
        std::vector<std::unique_ptr<Client>> senders;
        for (int c = 0; c < clients; ++c) {
            auto client = std::make_unique<Client>();
            QVERIFY(client->open(catcher->port));
            QByteArray burst = "EHLO c\r\n";
            for (int i = 0; i < mails; ++i) {
                const QString subject = subjectOf(c, i);
                burst += "MAIL FROM:<php@shop.test>\r\nRCPT TO:<dev@x.test>\r\nDATA\r\nFrom: php@shop.test\r\nTo: dev@x.test\r\n"
                         "Subject: " + subject.toUtf8() + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                         "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: text/plain\r\n"
                         "Content-Disposition: attachment; filename=a.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                         + attachmentOf(subject).toBase64() + "\r\n--b--\r\n.\r\n";
            }
            client->socket.write(burst);
            senders.push_back(std::move(client));
        }
        // The messages a client heard 250 for: its replies come in order, four per mail
        // after the greeting and EHLO.
        auto acknowledged = [](const Client& client) {
            const QList<int> codes = client.codes();
            int n = 0;
            while (2 + 4 * n + 3 < codes.size() && codes.at(2 + 4 * n + 3) == 250) ++n;
            return n;
        };
        auto allAcknowledged = [&] {
            int n = 0;
            for (const auto& c : senders) n += acknowledged(*c);
            return n;
        };
        QVERIFY(waitFor([&] {
            for (auto& c : senders) {
                c->socket.waitForReadyRead(2);
                c->received += c->socket.readAll();
            }
            return allAcknowledged() >= clients * mails / 4;
        }, 30000));
        catcher->kill();
        for (auto& c : senders) {
            c->socket.waitForDisconnected(3000);
            c->received += c->socket.readAll();
        }
        QStringList expected;
        for (int c = 0; c < clients; ++c) {
            for (int i = 0; i < acknowledged(*senders.at(size_t(c))); ++i) expected.append(subjectOf(c, i));
        }
        QVERIFY2(expected.size() < clients * mails, "the catcher was not killed in the middle of the burst");

        catcher = std::make_unique<Catcher>();
        QVERIFY(catcher->start(storage, f.port));
        QVERIFY2(waitFor([&] { return spoolFiles(storage).isEmpty(); }, 30000), qPrintable(catcher->process.readAll()));
        QTest::qWait(300);
        QStringList stored;
        for (const StoredMail& m : f.server->mailStore().fetch()) {
            const QString subject = m.subject.value_or(QString());
            stored.append(subject);
            QCOMPARE(m.attachments.size(), 1);
            QFile attachment(m.attachments.first().storedFilename);
            QVERIFY2(attachment.open(QIODevice::ReadOnly), qPrintable(attachment.fileName()));
            QCOMPARE(attachment.readAll(), attachmentOf(subject));
        }
        QStringList once = stored;
        once.removeDuplicates();
        QCOMPARE(stored.size(), once.size());
        for (const QString& subject : std::as_const(expected)) QVERIFY2(stored.contains(subject), qPrintable(subject + " was lost"));
    }

    void connectionsBeyondTheLimitAreTurnedAway()
    {
        ApiServerFixture f;
        Catcher catcher;
        QVERIFY(catcher.start(f.env->mailLogPath(), f.port, {"--maxConnections=2"}));
        // The start-up probe's connection may still be closing.
        QTest::qWait(200);
        Client first, second, third;
        QVERIFY(first.open(catcher.port));
        QVERIFY(second.open(catcher.port));
        third.socket.connectToHost(QHostAddress::LocalHost, catcher.port);
        QVERIFY(third.socket.waitForConnected(3000));
        QCOMPARE(third.replies(1), QList<int>{421});
        QVERIFY(third.socket.waitForDisconnected(3000) || third.socket.state() == QAbstractSocket::UnconnectedState);
        // A slot that frees up is taken again.
        QCOMPARE(first.send("QUIT\r\n", 2).last(), 221);
        first.socket.waitForDisconnected(3000);
        QTest::qWait(100);
        Client fourth;
        QVERIFY(fourth.open(catcher.port));
    }

    // Another local account opens far more idle connections than the catcher keeps:
    // its own share fills, and this user's mail still gets in.
    void anotherUsersIdleConnectionsLeaveRoomForTheUsersMail()
    {
        ApiServerFixture f;
        Catcher catcher;
        QVERIFY(catcher.start(f.env->mailLogPath(), f.port));
        ForeignConnections foreign;
        QVERIFY2(foreign.open(catcher.port, 200), qPrintable(foreign.error()));
        QVERIFY(foreign.uid() != ::geteuid());
        // It holds connections (the catcher took some), but not every place of the 64.
        QVERIFY2(foreign.held() > 0 && foreign.held() <= 16, qPrintable(QString::number(foreign.held())));
        for (int i = 0; i < 3; ++i) {
            Client mine;
            QVERIFY2(mine.open(catcher.port), mine.received.constData());
            QCOMPARE(mine.send("EHLO shop.test\r\n" + transaction(QStringLiteral("while crowded %1").arg(i)), 6).last(), 250);
        }
        QVERIFY(waitFor([&] { return storedSubjects(*f.server).size() == 3; }, 10000));
    }

    void startTlsAndAuthMailbox()
    {
        ApiServerFixture f;
        Catcher catcher;
        QVERIFY(catcher.start(f.env->mailLogPath(), f.port));
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHost("127.0.0.1", catcher.port);
        QVERIFY(socket.waitForConnected(3000));
        auto readReply = [&](const QByteArray& code) {
            QByteArray got;
            waitFor([&] {
                socket.waitForReadyRead(20);
                got += socket.readAll();
                return got.contains(code + ' ');
            }, 5000);
            return got;
        };
        QVERIFY(readReply("220").startsWith("220"));
        socket.write("EHLO c\r\n");
        QVERIFY(readReply("250").contains("STARTTLS"));
        socket.write("STARTTLS\r\n");
        QVERIFY(readReply("220").contains("Ready to start TLS"));
        socket.startClientEncryption();
        QVERIFY2(socket.waitForEncrypted(5000), qPrintable(socket.errorString()));
        socket.write("EHLO c\r\n");
        QVERIFY(!readReply("250").contains("STARTTLS"));
        socket.write("AUTH PLAIN " + QByteArray("\0Shop App\0pw", 12).toBase64() + "\r\n");
        QVERIFY(readReply("235").contains("235"));
        socket.write(transaction("over tls"));
        QVERIFY(readReply("354").contains("354"));
        QVERIFY(waitFor([&] { return f.server->mailStore().fetch().size() == 1; }, 10000));
        QCOMPARE(*f.server->mailStore().fetch().first().mailbox, QString("Shop App"));
    }

    void sendmailEntryPoint()
    {
        ApiServerFixture f;
        Catcher catcher;
        QVERIFY(catcher.start(f.env->mailLogPath(), f.port));
        QProcess sendmail;
        sendmail.start(buildBinDir() + "/zenk-sendmail", {QString("--port=%1").arg(catcher.port), "-t", "-i"});
        QVERIFY(sendmail.waitForStarted());
        sendmail.write("To: Amy <amy@x.test>\nCc: cc@x.test\nBcc: hidden@x.test\nFrom: app@shop.test\nSubject: via mail()\n\n.dot line\nbye\n");
        sendmail.closeWriteChannel();
        QVERIFY(sendmail.waitForFinished(10000));
        QCOMPARE(sendmail.exitCode(), 0);
        QVERIFY(waitFor([&] { return f.server->mailStore().fetch().size() == 1; }, 10000));
        const StoredMail m = f.server->mailStore().fetch().first();
        QCOMPARE(*m.subject, QString("via mail()"));
        QCOMPARE(*m.text, QString(".dot line\nbye\n"));
        QVERIFY(!m.raw->contains("hidden@x.test"));
        QStringList addresses;
        for (const auto& a : m.addresses) addresses.append(a.type + ":" + a.address);
        QCOMPARE(addresses, (QStringList{"to:amy@x.test", "toCC:cc@x.test", "from:app@shop.test"}));

        // Nobody listening: try again later (EX_TEMPFAIL); no recipient: usage.
        QProcess down;
        down.start(buildBinDir() + "/zenk-sendmail", {QString("--port=%1").arg(freePort()), "-t"});
        down.write("To: a@x.test\nSubject: x\n\nx\n");
        down.closeWriteChannel();
        QVERIFY(down.waitForFinished(10000));
        QCOMPARE(down.exitCode(), 75);
        QProcess nobody;
        nobody.start(buildBinDir() + "/zenk-sendmail", {QString("--port=%1").arg(catcher.port), "-t"});
        nobody.write("Subject: x\n\nx\n");
        nobody.closeWriteChannel();
        QVERIFY(nobody.waitForFinished(10000));
        QCOMPARE(nobody.exitCode(), 64);
    }
};

QTEST_GUILESS_MAIN(TestMailCatcher)
#include "tst_mail_catcher.moc"
