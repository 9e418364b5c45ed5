// Mails per second from 8 concurrent SMTP clients through the catcher into the store
// (each mail acknowledged to its client and stored by the internal API), against an
// SMTP sink that accepts and discards (python3-aiosmtpd) in the same run; prints
// catcher / sink for the first round, and the median ratio of paired rounds; then the
// sink against itself in as many paired rounds, the control: how far two identical sides
// sway on this machine in the same run. Then the syncs the catcher made per acknowledged
// mail (concurrent sessions share a group's sync), and the same comparison a second time
// with the store (the catcher's spool and the application's database) on a RAM-backed
// folder, where what is left is the protocol and the store's own work.
#include "../api/BenchEnvironment.h"
#include "api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zenk;

namespace {

constexpr int kClients = 8;
constexpr int kMailsPerClient = 150;
// The first round is the headline; the median of all rounds' ratios goes beside it.
constexpr int kPairedRounds = 5;

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// One blocking SMTP client on its own connection.
class Client {
public:
    explicit Client(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) { ::close(m_fd); m_fd = -1; }
    }
    ~Client() { if (m_fd >= 0) ::close(m_fd); }
    int reply()
    {
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 2);
                if (line.size() >= 4 && line.at(3) == '-') continue;
                return line.left(3).toInt();
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            m_buffer.append(chunk, n);
        }
    }
    bool command(const QByteArray& line, int expected)
    {
        const QByteArray bytes = line + "\r\n";
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size() && reply() == expected;
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

QByteArray message(int client, int index)
{
    QByteArray body = "From: Shop <shop@x.test>\r\nTo: dev@x.test\r\nSubject: Order " + QByteArray::number(client) + "-"
                      + QByteArray::number(index) + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                      "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray(800, 'x') + "\r\n"
                      "--b\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=order.csv\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(600, 'y').toBase64() + "\r\n--b--\r\n.";
    return body;
}

// Sends every client's mails; false when any step was refused.
bool blast(quint16 port)
{
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port);
            if (!client.ok() || client.reply() != 220 || !client.command("EHLO bench", 250)) { ok = false; return; }
            for (int i = 0; i < kMailsPerClient && ok; ++i) {
                if (!client.command("MAIL FROM:<shop@x.test>", 250) || !client.command("RCPT TO:<dev@x.test>", 250)
                    || !client.command("DATA", 354) || !client.command(message(c, i), 250))
                    ok = false;
            }
            client.command("QUIT", 221);
        });
    }
    for (auto& t : threads) t.join();
    return ok;
}

int storedCount(const QString& database)
{
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-count");
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("SELECT count(*) FROM CDMail") && q.next()) n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase("bench-count");
    return n;
}

bool waitForPort(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        Client probe(port);
        if (probe.ok()) return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

// The whole comparison with the application's data (and so the store) in `dataHome`, a
// temporary folder of its own when empty.
int compare(QCoreApplication& app, const QString& dataHome)
{
    const int total = kClients * kMailsPerClient;

    // The sink: accepts every mail and discards it.
    const quint16 sinkPort = freePort();
    QProcess sink;
    sink.setProcessChannelMode(QProcess::ForwardedChannels);
    // Debian's own Python, which python3-aiosmtpd is installed for: a python3 of the
    // user's earlier on PATH (pyenv and the like) has no aiosmtpd.
    sink.start("/usr/bin/python3", {"-m", "aiosmtpd", "-n", "-l", QString("127.0.0.1:%1").arg(sinkPort), "-c", "aiosmtpd.handlers.Sink"});
    if (!sink.waitForStarted(5000) || !waitForPort(sinkPort)) {
        std::fprintf(stderr, "bench: the SMTP sink (python3-aiosmtpd) does not start\n");
        return 1;
    }

    const quint16 apiPort = freePort();
    auto env = dataHome.isEmpty() ? std::make_shared<bench::BenchEnvironment>(apiPort)
                                  : std::make_shared<bench::BenchEnvironment>(apiPort, dataHome);
    InternalAPIServer server(env);
    server.start();
    if (server.status() != InternalAPIServer::Status::active) return 1;
    const QString storage = env->baseDir() + "/Log/mail";
    const quint16 smtpPort = freePort();
    QProcess catcher;
    catcher.start(QCoreApplication::applicationDirPath() + "/mailserver",
                  {QString("--port=%1").arg(smtpPort), "--attachmentStorage=" + storage,
                   QString("--websocketPort=%1").arg(apiPort)});
    if (!catcher.waitForStarted(5000) || !waitForPort(smtpPort)) {
        std::fprintf(stderr, "bench: the mail catcher does not start\n");
        return 1;
    }
    const QString database = env->baseDir() + "/ZenkCoreData.sqlite";

    {
        QFile loadavg("/proc/loadavg");
        if (loadavg.open(QIODevice::ReadOnly))
            std::printf("load average at start: %s\n", loadavg.readAll().split(' ').mid(0, 3).join(' ').constData());
    }
    double sinkRate = 0, catcherRate = 0;
    std::vector<double> pairRatios, controlRatios;
    bool ok = true;
    std::thread runner([&] {
        // One round to the sink: mails per second.
        auto sinkRound = [&] {
            QElapsedTimer timer;
            timer.start();
            const bool sent = blast(sinkPort);
            ok = sent && ok;
            return total * 1000.0 / std::max<qint64>(1, timer.elapsed());
        };
        // One round to the catcher, until the application has stored its last mail:
        // `before` mails were in the store when it began.
        auto catcherRound = [&](int before, bool tell) {
            QElapsedTimer timer;
            timer.start();
            const bool sent = blast(smtpPort);
            ok = sent && ok;
            const qint64 acknowledged = timer.elapsed();
            if (tell) std::printf("catcher acknowledged all mails after %lld ms\n", acknowledged);
            while (storedCount(database) < before + total && timer.elapsed() < 120000) QThread::msleep(5);
            ok = ok && storedCount(database) == before + total;
            return total * 1000.0 / std::max<qint64>(1, timer.elapsed());
        };

        sinkRate = sinkRound();
        catcherRate = catcherRound(0, true);
        pairRatios.push_back(catcherRate / sinkRate);
        // More paired rounds of the same work, the side that goes first alternating: on
        // a busy machine their median says more than the one round above.
        for (int round = 1; round < kPairedRounds && ok; ++round) {
            const int before = total * round;
            double sink = 0, caught = 0;
            if (round % 2) {
                caught = catcherRound(before, false);
                sink = sinkRound();
            } else {
                sink = sinkRound();
                caught = catcherRound(before, false);
            }
            pairRatios.push_back(caught / sink);
            std::printf("paired round %d: catcher %.0f mails/s, sink %.0f mails/s, ratio %.3f\n", round + 1, caught, sink,
                        caught / sink);
        }
        for (int round = 0; round < kPairedRounds && ok; ++round) {
            const double first = sinkRound();
            const double second = sinkRound();
            controlRatios.push_back(first / second);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    catcher.terminate();
    sink.terminate();
    catcher.waitForFinished(10000);
    sink.waitForFinished(3000);
    // "Kept <n> messages in <g> groups with <s> syncs", said as it stops.
    qint64 kept = -1, groups = -1, syncs = -1;
    for (const QByteArray& line : catcher.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 9 && words[0] == "Kept" && words[2] == "messages") {
            kept = words[1].toLongLong();
            groups = words[4].toLongLong();
            syncs = words[7].toLongLong();
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench: a mail was refused or did not reach the store\n");
        return 1;
    }
    std::printf("\n%d mails from %d clients: catcher into the store %.0f mails/s; aiosmtpd sink %.0f mails/s; ratio catcher/sink = %.3f\n",
                total, kClients, catcherRate, sinkRate, sinkRate > 0 ? catcherRate / sinkRate : 0.0);
    const auto printMedian = [](const char* label, std::vector<double> ratios) {
        std::sort(ratios.begin(), ratios.end());
        const size_t middle = ratios.size() / 2;
        const double median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
        std::printf("%smedian ratio of %zu paired rounds = %.3f (lowest %.3f, highest %.3f)\n", label, ratios.size(), median,
                    ratios.front(), ratios.back());
    };
    printMedian("", pairRatios);
    printMedian("Control: aiosmtpd sink / aiosmtpd sink, ", controlRatios);
    if (kept <= 0) {
        std::fprintf(stderr, "bench: the catcher did not say how many syncs it made\n");
        return 1;
    }
    std::printf("syncs per acknowledged mail, %d clients: %lld syncs for %lld mails in %lld groups = %.3f (%.1f mails per sync)\n",
                kClients, syncs, kept, groups, double(syncs) / double(kept), double(kept) / double(std::max<qint64>(1, syncs)));
    std::printf("target: at most one sync per 4 mails at %d clients: %s\n", kClients, syncs * 4 <= kept ? "met" : "NOT met");
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--data") return compare(app, QString::fromLocal8Bit(argv[2]));
    const int onDisk = compare(app, QString());
    // The same again with the store in RAM, in a process of its own (the application's
    // stores are made once per process).
    QTemporaryDir ram(QStringLiteral("/dev/shm/zenk-bench-mail-XXXXXX"));
    if (!ram.isValid()) {
        std::fprintf(stderr, "bench: no RAM-backed folder in /dev/shm\n");
        return 1;
    }
    std::printf("\nThe same with the store on a RAM-backed folder (%s):\n", qPrintable(ram.path()));
    std::fflush(stdout);
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--data"), ram.path()});
    const bool ranInRam = again.waitForFinished(600000) && again.exitStatus() == QProcess::NormalExit && again.exitCode() == 0;
    return onDisk == 0 && ranInRam ? 0 : 1;
}
