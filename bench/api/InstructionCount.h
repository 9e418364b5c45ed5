#pragma once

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
// FPM pool's one worker, not its master). Empty when there is none.
std::vector<double> callgrindParts(const QString& outPrefix);

// The total of one callgrind file ("totals:" or "summary:"), -1 when it has none.
double callgrindTotal(const QString& file);

double median(std::vector<double> values);

} // namespace zenk::bench
