// The logs tool on a generated 100 MB log: time to the first page (the first reading of
// the file, which builds its level index, and a later one) and to a search, against
// `tail -n 100` and `grep -c` on the same file in the same run; then the same in paired
// rounds (first readings each without an index) with their medians, and a control of
// two identical sides (grep -c against grep -c).
//
// Then the page as the log viewer reads it on a first reading: the page before its counts
// (counts=later, no index), and the read that counts the file after it, in paired rounds
// beside a tail -n 100 with their medians and a tail / tail control.
//
// Usage: bench_logs [megabytes, default 100] [rounds, default 5] [php, default php8.2 on PATH]
// Prints the median milliseconds of each and the ratios tool / baseline.

#include "capture/logs/LogsTool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zenk;

namespace {

// Framework-format entries: mostly one line, every 40th an exception with a trace; every
// 1000th carries the word the search looks for.
qint64 writeLog(const QString& path, qint64 bytes, int* needles)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    const QDateTime start = QDateTime::fromString("2026-01-01T00:00:00", Qt::ISODate);
    qint64 written = 0;
    int entries = 0;
    QByteArray buffer;
    while (written < bytes) {
        const QByteArray when = start.addSecs(entries / 10).toString("yyyy-MM-dd HH:mm:ss").toLatin1();
        const QByteArray marker = entries % 1000 == 999 ? "NeedleMarker " : "";
        QByteArray entry;
        if (entries % 40 == 3)
            entry = "[" + when + "] local.ERROR: " + marker + "Job " + QByteArray::number(entries)
                    + " failed {\"exception\":\"[object] (RuntimeException(code: 0): failed at /srv/app/Job.php:42)\n"
                      "[stacktrace]\n#0 /srv/app/vendor/q/Worker.php(10): Job->handle()\n#1 {main}\n\"} \n";
        else
            entry = "[" + when + "] local.INFO: " + marker + "Processed order " + QByteArray::number(entries)
                    + " {\"order\":" + QByteArray::number(entries) + "}\n";
        if (!marker.isEmpty())
            ++*needles;
        buffer += entry;
        written += entry.size();
        ++entries;
        if (buffer.size() > (1 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    return written;
}

double milliseconds(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QByteArray runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args.at(1).toLongLong() : 100;
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 5;
    const QString php = args.size() > 3 ? args.at(3) : QStandardPaths::findExecutable("php8.2");
    if (php.isEmpty()) {
        std::fprintf(stderr, "bench_logs: no php8.2 on PATH (give the PHP binary as the third argument)\n");
        return 1;
    }

    QTemporaryDir root;
    // The tool keeps its level index under the cache folder: a private one for this run.
    qputenv("XDG_CACHE_HOME", (root.path() + "/cache").toUtf8());
    const QString site = root.path() + "/site";
    const QString path = site + "/storage/logs/torvane.log";
    QDir().mkpath(QFileInfo(path).absolutePath());
    int needles = 0;
    const qint64 size = writeLog(path, megabytes * 1024 * 1024, &needles);
    std::printf("log: %.1f MB, %d entries carry the search word\n", double(size) / 1048576.0, needles);

    LogsToolProcess tool(QString(), 600000);
    const LogReadRequest firstPage{site, "storage/logs/torvane.log", 1, 100, QString(), QString(), std::nullopt};
    const LogReadRequest search{site, "storage/logs/torvane.log", 1, 100, QStringLiteral("needlemarker"), QString(), std::nullopt};

    LogPage page;
    const double cold = milliseconds([&] { page = tool.readLog(firstPage, php); });
    if (page.entries.size() != 100) {
        std::fprintf(stderr, "bench_logs: the first page held %lld entries\n", qlonglong(page.entries.size()));
        return 1;
    }
    std::vector<double> warm, searches, tails, greps;
    for (int i = 0; i < rounds; ++i) {
        warm.push_back(milliseconds([&] { page = tool.readLog(firstPage, php); }));
        searches.push_back(milliseconds([&] { page = tool.readLog(search, php); }));
        if (page.total != needles) {
            std::fprintf(stderr, "bench_logs: the search found %lld of %d entries\n", qlonglong(page.total), needles);
            return 1;
        }
        tails.push_back(milliseconds([&] { runProgram("tail", {"-n", "100", path}); }));
        greps.push_back(milliseconds([&] { runProgram("grep", {"-c", "-i", "needlemarker", path}); }));
    }
    const double tail = median(tails);
    const double grep = median(greps);
    const double warmPage = median(warm);
    const double searchTime = median(searches);
    std::printf("first page, first reading (builds the index): %8.1f ms   tail -n 100: %6.1f ms   ratio %.1f\n", cold, tail,
                tail > 0 ? cold / tail : 0.0);
    std::printf("first page, later readings:                   %8.1f ms   tail -n 100: %6.1f ms   ratio %.1f\n", warmPage, tail,
                tail > 0 ? warmPage / tail : 0.0);
    std::printf("search:                                       %8.1f ms   grep -c:     %6.1f ms   ratio %.1f\n", searchTime, grep,
                grep > 0 ? searchTime / grep : 0.0);

    // Paired rounds: each first reading (its index removed before it) beside a tail, each
    // search beside a grep -c, the side that goes first alternating; the median of the
    // pairs' ratios, and grep -c against itself as the control of two identical sides.
    std::vector<double> colds, coldRatios, searchRatios, controlRatios;
    const QString index = root.path() + "/cache/Zenk/logs";
    for (int i = 0; i < rounds; ++i) {
        double first = 0, tailTime = 0, found = 0, grepTime = 0, grepAgain = 0;
        const auto firstReading = [&] {
            QDir(index).removeRecursively();
            first = milliseconds([&] { page = tool.readLog(firstPage, php); });
            if (page.entries.size() != 100) first = -1;
        };
        const auto tailRound = [&] { tailTime = milliseconds([&] { runProgram("tail", {"-n", "100", path}); }); };
        const auto searchRound = [&] {
            found = milliseconds([&] { page = tool.readLog(search, php); });
            if (page.total != needles) found = -1;
        };
        const auto grepRound = [&] { grepTime = milliseconds([&] { runProgram("grep", {"-c", "-i", "needlemarker", path}); }); };
        if (i % 2) {
            tailRound();
            firstReading();
            grepRound();
            searchRound();
        } else {
            firstReading();
            tailRound();
            searchRound();
            grepRound();
        }
        grepAgain = milliseconds([&] { runProgram("grep", {"-c", "-i", "needlemarker", path}); });
        if (first < 0 || found < 0) {
            std::fprintf(stderr, "bench_logs: a paired round read a wrong page\n");
            return 1;
        }
        colds.push_back(first);
        coldRatios.push_back(first / tailTime);
        searchRatios.push_back(found / grepTime);
        controlRatios.push_back(grepAgain / grepTime);
    }
    std::printf("paired rounds (%d): first page, first reading median %.1f ms (goal <= 250 ms), median ratio to tail -n 100 %.1f;"
                " search / grep -c median ratio %.2f (goal <= 1.5); control grep -c / grep -c median ratio %.2f\n",
                rounds, median(colds), median(coldRatios), median(searchRatios), median(controlRatios));

    // The viewer's first reading: the page first (its index removed before it), then the
    // read that counts the file; beside each a tail -n 100, the side that goes first
    // alternating, and tail against tail as the control.
    LogReadRequest pageFirst = firstPage;
    pageFirst.countsLater = true;
    std::vector<double> shown, counted, shownRatios, tailControls;
    for (int i = 0; i < rounds; ++i) {
        double pageTime = 0, countTime = 0, tailTime = 0, tailAgain = 0;
        bool right = true;
        const auto viewerRound = [&] {
            QDir(index).removeRecursively();
            pageTime = milliseconds([&] { page = tool.readLog(pageFirst, php); });
            right = right && page.entries.size() == 100 && page.countsPending && page.hasNextPage;
            countTime = milliseconds([&] { page = tool.readLog(firstPage, php); });
            right = right && page.entries.size() == 100 && !page.countsPending && page.total > 100;
        };
        const auto tailRound = [&] { tailTime = milliseconds([&] { runProgram("tail", {"-n", "100", path}); }); };
        if (i % 2) {
            tailRound();
            viewerRound();
        } else {
            viewerRound();
            tailRound();
        }
        tailAgain = milliseconds([&] { runProgram("tail", {"-n", "100", path}); });
        if (!right) {
            std::fprintf(stderr, "bench_logs: the page before its counts, or the counts after it, came out wrong\n");
            return 1;
        }
        shown.push_back(pageTime);
        counted.push_back(pageTime + countTime);
        shownRatios.push_back(pageTime / tailTime);
        tailControls.push_back(tailAgain / tailTime);
    }
    std::printf("first page shown, first reading (before its counts): %8.1f ms   tail -n 100: %6.1f ms   ratio %.1f\n",
                shown.front(), tail, tail > 0 ? shown.front() / tail : 0.0);
    std::printf("paired rounds (%d): first page shown, first reading median %.1f ms (goal <= 250 ms), median ratio to tail -n 100 %.1f;"
                " counts there median %.1f ms after the start; control tail -n 100 / tail -n 100 median ratio %.2f\n",
                rounds, median(shown), median(shownRatios), median(counted), median(tailControls));
    return 0;
}
