// Mails per second kept durably by the catcher's spool alone (no SMTP, no application):
// 8 threads, 150 mails each, of the size the catcher bench sends. Groups written over a
// log readied ahead against groups appended to a log, in the same run; prints the first
// round's ratio, the median of paired rounds (the side that goes first alternating),
// and the median of appended against appended as the control of how far two identical
// sides sway on this disk.
#include "Spool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zenk::mailserver;

namespace {

constexpr int kThreads = 8;
constexpr int kMailsPerThread = 150;
constexpr int kPairedRounds = 7;

QByteArray mailBody(int thread, int index)
{
    return "From: Shop <shop@x.test>\r\nTo: dev@x.test\r\nSubject: Order " + QByteArray::number(thread) + "-"
           + QByteArray::number(index) + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray(800, 'x') + "\r\n"
           "--b\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=order.csv\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(600, 'y').toBase64() + "\r\n--b--\r\n";
}

// Mails per second; 0 when a mail could not be kept.
double keepRound(bool readyAhead)
{
    QTemporaryDir dir(QStringLiteral("/var/tmp/zenk-bench-spool-XXXXXX"));
    Spool spool(dir.path() + QStringLiteral("/.spool"));
    spool.setReadyAhead(readyAhead);
    spool.waitForReadiedLog();
    std::atomic<int> busy{kThreads};
    spool.setBusySenders([&busy] { return busy.load(); });
    std::atomic<bool> ok{true};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kMailsPerThread; ++i) {
                ReceivedMessage m;
                m.id = Spool::newId();
                m.received = QDateTime::currentDateTimeUtc();
                m.mailFrom = QStringLiteral("shop@x.test");
                m.rcptTo = {QStringLiteral("dev@x.test")};
                m.raw = mailBody(t, i);
                if (!spool.keep(m)) ok = false;
            }
            --busy;
        });
    }
    for (auto& t : threads) t.join();
    const qint64 ns = std::max<qint64>(1, timer.nsecsElapsed());
    return ok ? kThreads * kMailsPerThread * 1e9 / double(ns) : 0.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<double> ratios, control;
    double firstReadied = 0, firstAppended = 0;
    for (int r = 0; r < kPairedRounds; ++r) {
        double readied = 0, appended = 0;
        if (r % 2) {
            appended = keepRound(false);
            readied = keepRound(true);
        } else {
            readied = keepRound(true);
            appended = keepRound(false);
        }
        const double again = keepRound(false);
        if (readied <= 0 || appended <= 0 || again <= 0) {
            std::fprintf(stderr, "bench: the spool could not keep a mail\n");
            return 1;
        }
        if (r == 0) {
            firstReadied = readied;
            firstAppended = appended;
        }
        ratios.push_back(readied / appended);
        control.push_back(again / appended);
        std::printf("paired round %d: readied %.0f mails/s, appended %.0f mails/s, ratio %.3f; appended again %.0f mails/s\n",
                    r + 1, readied, appended, readied / appended, again);
    }
    std::printf("\n%d mails from %d threads kept: readied log %.0f mails/s; appended log %.0f mails/s; ratio readied/appended = %.3f\n",
                kThreads * kMailsPerThread, kThreads, firstReadied, firstAppended, firstReadied / firstAppended);
    std::printf("median ratio of %zu paired rounds = %.3f (lowest %.3f, highest %.3f); control appended/appended median = %.3f\n",
                ratios.size(), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(control));
    return 0;
}
