// The mail window at scale: 100,000 mails in the store, the window's model opened, then a
// burst of 2,000 mails delivered at full speed while the model is shown, from a process of
// its own over the socket the mail catcher delivers on. Prints the time to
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
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <cstdio>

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

// The same mail as the catcher delivers it to the API: a "mail" frame on "/ws".
QString mailFrame(int i)
{
    const StoredMail m = mail(i);
    const QJsonObject data{
        {"id", m.id.value_or(QString())}, {"date", ""}, {"date_formatted", m.date->toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'+0000'"))},
        {"subject", m.subject.value_or(QString())}, {"html", m.html.value_or(QString())},
        {"text", m.text.value_or(QString())}, {"textAsHtml", ""}, {"raw", m.raw.value_or(QString())},
        {"recipients", QJsonArray{QJsonObject{{"address", "amy@bench.test"}, {"name", "Amy"}}}},
        {"recipientsCC", QJsonArray()},
        {"senders", QJsonArray{QJsonObject{{"address", "shop@bench.test"}, {"name", "Shop"}}}},
        {"headers", QJsonArray{QJsonObject{{"key", "Subject"}, {"line", "Subject: Order"}},
                               QJsonObject{{"key", "From"}, {"line", "From: Shop <shop@bench.test>"}}}},
        {"attachments", QJsonArray()}, {"mailbox", m.mailbox.value_or(QString())},
        {"messageId", "<" + m.messageId.value_or(QString()) + ">"}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "mail"},
                                                       {"data", QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))}})
                                 .toJson(QJsonDocument::Compact));
}

// The burst, in a process of its own: the catcher's socket delivers the mails at full
// speed and the load waits for the answer that each is stored, while it polls the status
// route as the command-line tool does.
int runBurst(const LoadArguments& load)
{
    StatusPoller status(load.port, load.secret);
    status.start();
    QWebSocket socket;
    int stored = 0, rejected = 0;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
        if (type == QLatin1String("mailStored")) ++stored;
        if (type == QLatin1String("mailRejected")) ++rejected;
    });
    QObject::connect(&socket, &QWebSocket::connected, [&] {
        for (int i = 0; i < kBurst; ++i) socket.sendTextMessage(mailFrame(kStored + i));
    });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(load.port)));
    request.setRawHeader(apisecret::headerName, load.secret);
    socket.open(request);
    QElapsedTimer t;
    t.start();
    while (stored + rejected < kBurst && t.elapsed() < 120000) {
        if (socket.state() == QAbstractSocket::UnconnectedState && t.elapsed() > 10000) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    status.stop();
    reportLoad("stored", stored);
    reportLoad("rejected", rejected);
    reportStatusAnswers(status);
    return stored == kBurst ? 0 : 1;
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
    if (const auto load = loadArguments(argc, argv)) return load->phase == QLatin1String("burst") ? runBurst(*load) : 2;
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

    QElapsedTimer burst;
    burst.start();
    LoadProcess delivery;
    const bool started = delivery.start(QStringLiteral("burst"), port, *secret);
    const qint64 caughtUp = started ? spinUntil([&] {
        return !delivery.running() && model.mails()->total() == qint64(kStored + kBurst) * 9 / 10;
    }, 120000) : -1;
    const qint64 burstMs = burst.elapsed();
    const bool delivered = delivery.wait(10000) && int(delivery.number("stored")) == kBurst;

    runEventsFor(kSettleSeconds * 1000);
    stall.stop();
    const double wholeStall = stall.longestMs();
    peak.stop();
    const qint64 after = residentBytes();

    std::printf("first rows after opening the model: %lld ms (target <= 200 ms: %s)\n", static_cast<long long>(firstRows),
                verdict(firstRows >= 0 && firstRows <= 200));
    std::printf("burst of %d mails delivered, stored and shown in %lld ms (%d stored; model caught up: %s)\n", kBurst,
                static_cast<long long>(burstMs), int(delivery.number("stored")), caughtUp >= 0 ? "yes" : "NO");
    std::printf("longest main-thread stall: while opening %.1f ms, from opening through the burst and %d s after "
                "%.1f ms (target <= 100 ms: %s)\n",
                openStall, kSettleSeconds, wholeStall, verdict(wholeStall <= 100));
    printStatusAnswers(delivery, "the burst");
    printResidentSet(before, peak.peakBytes(), after, kSettleSeconds);
    server.stop();
    return caughtUp >= 0 && firstRows >= 0 && delivered ? 0 : 1;
}
