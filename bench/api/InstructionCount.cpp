/*
 * Prepares PHP-FPM and callgrind command lines and configurations, and reads back the instruction
 * totals callgrind leaves on disk. Nothing here starts a process: a caller starts the pools with
 * these strings, waits for their sockets, and later passes the same output prefix to the part
 * reader. That prefix and the pool names are the link between the steps, so the file names built
 * here must match the ones searched for afterwards. No state is kept between calls.
 */
#include "InstructionCount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace zenk::bench {

QString valgrindProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("valgrind"));
}

QStringList callgrindArguments(const QString& outPrefix, const QStringList& extra, const QString& program,
                               const QStringList& programArguments)
{
    // Callgrind replaces %p with the process id, so a master and the workers it forks write
    // separate files.
    QStringList args{QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=") + outPrefix + QStringLiteral(".%p")};
    // Valgrind reads options up to the program's name and hands the rest to the program, so extra
    // has to come first.
    args += extra;
    args << program;
    args += programArguments;
    return args;
}

double callgrindTotal(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    double summary = -1;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        // A "totals:" line ends the search at once, while a "summary:" line is kept as a fallback.
        // From "totals: 1200 30" the first figure, 1200, is returned.
        if (line.startsWith("totals:")) return line.mid(7).trimmed().split(' ').value(0).toDouble();
        if (line.startsWith("summary:")) summary = line.mid(8).trimmed().split(' ').value(0).toDouble();
    }
    return summary;
}

std::vector<double> callgrindParts(const QString& outPrefix, const QString& thread)
{
    const QFileInfo prefix(outPrefix);
    // pid -> part number -> file
    QMap<QString, QMap<int, QString>> byPid;
    const QStringList names =
        QDir(prefix.absolutePath()).entryList({prefix.fileName() + QStringLiteral(".*") + thread}, QDir::Files);
    for (const QString& name : names) {
        // With prefix "out" and thread "-01", "out.4242.3-01" becomes "4242.3" and then pid 4242,
        // part 3. A name without a part number, or with a thread suffix that was not asked for,
        // fails the checks below and is skipped.
        const QStringList pieces = name.mid(prefix.fileName().size() + 1).chopped(thread.size()).split(u'.');
        if (pieces.size() != 2) continue;
        bool pidOk = false, partOk = false;
        pieces[0].toLongLong(&pidOk);
        const int part = pieces[1].toInt(&partOk);
        if (pidOk && partOk) byPid[pieces[0]].insert(part, prefix.absolutePath() + u'/' + name);
    }
    QMap<int, QString> most;
    // On a tie the pid that sorts first as text stays.
    for (const auto& parts : std::as_const(byPid))
        if (parts.size() > most.size()) most = parts;
    std::vector<double> totals;
    // The integer keys put part 10 after part 2, which file name order would not. A part without a
    // total stays in the list as -1.
    for (const QString& file : std::as_const(most)) totals.push_back(callgrindTotal(file));
    return totals;
}

QString loaderPoolSettings(const QString& loader, quint16 apiPort, const QString& dataHome)
{
    return QStringLiteral("php_admin_value[auto_prepend_file] = %1\nenv[ZENK_API_PORT] = %2\nenv[XDG_DATA_HOME] = %3\n")
        .arg(loader)
        .arg(apiPort)
        .arg(dataHome);
}

QByteArray singlePoolConfig(const QString& folder, const QString& name, int workers, const QString& settings)
{
    // FPM started as root wants a user named in its pool.
    const QString user = geteuid() == 0 ? QStringLiteral("user = root\ngroup = root\n") : QString();
    return QStringLiteral("[global]\npid = %1/%2.pid\nerror_log = %1/%2.log\ndaemonize = no\n"
                          "[%2]\nlisten = %1/%2.sock\npm = static\npm.max_children = %5\n%3%4\n")
        .arg(folder, name, user, settings)
        .arg(workers)
        .toUtf8();
}

bool awaitCountedPools(const QString& folder)
{
    QElapsedTimer waited;
    waited.start();
    // These names are the ones singlePoolConfig gives its sockets, so the pools must be called
    // exactly that.
    while (!(QFile::exists(folder + QStringLiteral("/counted-with.sock"))
             && QFile::exists(folder + QStringLiteral("/counted-without.sock")))) {
        if (waited.elapsed() > 120000) {
            std::printf("Instructions per page: no count, php-fpm under callgrind made no socket\n");
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace zenk::bench
