#pragma once

#include <QString>
#include <QStringList>

namespace zenk {

struct LevelCount;

// The viewer's vocabulary of log levels. Names are compared upper-cased, so "error",
// "Error" and "ERROR" are one level; any name outside the table ranks last and is gray.
//
//   rank  level      colour   error or worse
//   0     EMERGENCY  red      yes
//   1     ALERT      red      yes
//   2     CRITICAL   red      yes
//   3     ERROR      red      yes
//   4     WARNING    orange
//   5     NOTICE     blue
//   6     INFO       blue
//   7     DEBUG      gray
//   8     other      gray
int levelRank(const QString& level);

// The colour name of a level ("red", "orange", "blue", "gray"); views map the name to the
// palette's colour.
QString levelColor(const QString& level);

// ERROR, CRITICAL, ALERT or EMERGENCY: what the jump to the next error looks for.
bool isErrorOrWorse(const QString& level);

// Each word's first letter upper case, the rest lower case: "ERROR" and "error" → "Error".
QString capitalizedLevel(const QString& level);

// Orders level counts by rank, then by name in ascending text order.
bool levelCountBefore(const LevelCount& a, const LevelCount& b);

// The levels a minimum level stands for, upper-cased and in ascending text order: a level
// of the table with every level ranked above it ("error" → ALERT, CRITICAL, EMERGENCY,
// ERROR), any other name only itself ("deprecated" → DEPRECATED), "" none.
QStringList levelsAtLeast(const QString& level);

} // namespace zenk
