// The mail window at scale: 100,000 mails in the store, the window's model opened, then a
// burst of 2,000 mails stored at full speed while the model is shown. Prints the time to
// the first rows, the main thread's longest stall (a timer's lateness), the API's longest
// answer to GET /cli/status during the burst, and the resident set before, at its peak
// and 30 s after, against the targets: first rows <= 200 ms, no stall over 100 ms, status
// <= 50 ms, resident set after <= 1.2 x before.
#include "../api/BenchEnvironment.h"
#include "../api/ScaleProbe.h"
#include "api/ApiSecret.h"
#include "api/InternalAPIServer.h"
#include "capture/mail/MailViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>
#include <thread>

using namespace zenk;
using namespace zenk::bench;

namespace {

constexpr int kStored = 100000;
constexpr int kBurst = 2000;
constexpr int kSettleSeconds = 30;

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// A mail as the catcher stores it: a few kilobytes of text, HTML and source, its sender,
// recipients and headers.
StoredMail mail(int i)
{
    StoredMail m;
    m.id = QStringLiteral("id_%1").arg(i, 8, 10, QLatin1Char('0'));
    m.messageId = QStringLiteral("%1@bench.test").arg(i);
    m.mailbox = i % 10 == 0 ? QStringLiteral("Newsletter") : QStringLiteral("Default");
    m.subject = QStringLiteral("Order #%1 has shipped").arg(i);
    m.date = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
    m.text = QStringLiteral("Hello,\n\nyour order has shipped.\n").repeated(20);
    m.html = QStringLiteral("<p>Hello,</p><p>your order has shipped.</p>").repeated(20);
    m.raw = QStringLiteral("Subject: Order\r\n\r\n") + QString(3000, QLatin1Char('r'));
    m.addresses = {{QStringLiteral("shop@bench.test"), QStringLiteral("Shop"), QStringLiteral("from")},
                   {QStringLiteral("amy@bench.test"), QStringLiteral("Amy"), QStringLiteral("to")}};
    m.headers = {{QStringLiteral("Subject"), QStringLiteral("Subject: Order")},
                 {QStringLiteral("From"), QStringLiteral("From: Shop <shop@bench.test>")}};
    return m;
}

// Runs the event loop until `done` or `timeoutMs`; the time it took, or -1.
qint64 spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return t.elapsed();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const quint16 port = freePort();
    auto env = std::make_shared<BenchEnvironment>(port);
    InternalAPIServer server(env);
    server.start();
    if (server.status() != InternalAPIServer::Status::active) return 1;
    const auto secret = apisecret::read(env->baseDir());
    if (!secret) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(secret.error()));
        return 1;
    }
    // The server's own store: what it takes in, the model sees.
    const auto store = MailStore::open(env->baseDir() + QStringLiteral("/ZenkCoreData.sqlite"));
    const QString folder = env->baseDir() + QStringLiteral("/Mail/");
    QDir().mkpath(folder);

    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < kStored; ++i) {
        store->insertQueued(mail(i), {});
        if (i % 5000 == 4999) store->waitForQueued();
    }
    store->waitForQueued();
    std::printf("store filled with %d mails in %.1f s\n", kStored, fill.elapsed() / 1000.0);
    runEventsFor(2000);
    const qint64 before = residentBytes();

    StallMeter stall;
    stall.start();
    ResidentPeak peak;
    peak.start();
    MailViewModel model(store, folder);
    model.setShown(true);
    const qint64 firstRows = spinUntil([&] { return model.mails()->rowCount() > 0; }, 60000);
    const double openStall = stall.longestMs();

    StatusPoller status(port, *secret);
    status.start();
    std::atomic<bool> stored{false};
    QElapsedTimer burst;
    burst.start();
    std::thread producer([&] {
        for (int i = 0; i < kBurst; ++i) store->insertQueued(mail(kStored + i), {});
        store->waitForQueued();
        stored = true;
    });
    const qint64 caughtUp = spinUntil([&] {
        return stored && model.mails()->total() == qint64(kStored + kBurst) * 9 / 10;
    }, 120000);
    const qint64 burstMs = burst.elapsed();
    producer.join();
    status.stop();

    runEventsFor(kSettleSeconds * 1000);
    stall.stop();
    const double wholeStall = stall.longestMs();
    peak.stop();
    const qint64 after = residentBytes();

    std::printf("first rows after opening the model: %lld ms (target <= 200 ms: %s)\n", static_cast<long long>(firstRows),
                verdict(firstRows >= 0 && firstRows <= 200));
    std::printf("burst of %d mails stored and shown in %lld ms (model caught up: %s)\n", kBurst,
                static_cast<long long>(burstMs), caughtUp >= 0 ? "yes" : "NO");
    std::printf("longest main-thread stall: while opening %.1f ms, from opening through the burst and %d s after "
                "%.1f ms (target <= 100 ms: %s)\n",
                openStall, kSettleSeconds, wholeStall, verdict(wholeStall <= 100));
    printStatusAnswers(status, "the burst");
    printResidentSet(before, peak.peakBytes(), after, kSettleSeconds);
    server.stop();
    return caughtUp >= 0 && firstRows >= 0 ? 0 : 1;
}
