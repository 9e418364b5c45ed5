#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace zenk::bench {

// Instruction counts taken with valgrind's callgrind. A count does not sway with other
// work on the machine the way CPU time does, so it is the figure that decides on a busy
// machine; it runs some fifty times slower, so it counts a few pages only.

// valgrind on PATH, or empty.
QString valgrindProgram();

// The arguments that run `program` under callgrind, writing "<outPrefix>.<pid>" and one
// numbered part per dump; `extra` goes before the program (for example
// "--dump-before=php_request_startup", which makes one part per PHP request).
QStringList callgrindArguments(const QString& outPrefix, const QStringList& extra, const QString& program,
                               const QStringList& programArguments);

// The parts one process wrote for "<outPrefix>.<pid>.<n>", in the order of n: the
// instructions each holds. Of several processes, the one that wrote the most parts (an
// FPM pool's one worker, not its master). Empty when there is none. With `thread` (for
// example "-01", callgrind's --separate-threads), only that thread's files
// "<outPrefix>.<pid>.<n><thread>".
std::vector<double> callgrindParts(const QString& outPrefix, const QString& thread = {});

// A pool's settings that prepend the loader to its pages and point it at the API on
// apiPort, with the secret and settings under dataHome.
QString loaderPoolSettings(const QString& loader, quint16 apiPort, const QString& dataHome);

// A PHP-FPM configuration of its own with one static pool `name` of `workers` workers,
// whose socket, pid file and log lie in `folder`; `settings` go into the pool. Under
// root the pool runs as root.
QByteArray singlePoolConfig(const QString& folder, const QString& name, int workers, const QString& settings);

// Waits for the sockets of the pools "counted-with" and "counted-without" in folder: a
// pool under callgrind is ready once its socket is there (a probe's request would be a
// counted part too). False, with the reason printed, after two minutes.
bool awaitCountedPools(const QString& folder);

// The total of one callgrind file ("totals:" or "summary:"), -1 when it has none.
double callgrindTotal(const QString& file);

double median(std::vector<double> values);

} // namespace zenk::bench
