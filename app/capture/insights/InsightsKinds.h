#pragma once

#include "core/InsightsConfig.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zenk {

// What a unit is: a page load, a queue job, a console command (commandSkip for the
// framework's own maintenance commands), a queue worker, a test run, command-line PHP
// that did not say what it is, or unknown.
enum class InsightsKind : quint8 { web, job, command, commandSkip, worker, test, cli, unknown };

QString insightsKindRawValue(InsightsKind kind);
std::optional<InsightsKind> insightsKindFromRawValue(const QString& text);
// The word used in JSON and reports: commandSkip reports as "command".
QString insightsKindReportName(InsightsKind kind);
// The unit's kind from what its envelopes reported: the envelope's kind wins over the
// SAPI; comparisons are exact.
InsightsKind effectiveInsightsKind(const std::optional<QString>& kind, const std::optional<QString>& sapi,
                                   const std::optional<QString>& command);
bool isSkippedCommand(const QString& command);

// How completely a unit was captured when it closed.
enum class InsightsUnitState { complete, partial, incomplete };
QString insightsUnitStateRawValue(InsightsUnitState state);

// Where a source location lies; the case order is also the preference order where one
// of several places must be chosen.
enum class InsightsLocationClass { app, vendor, entry, unknown };
QString insightsLocationClassRawValue(InsightsLocationClass c);

// Lower ranks sort first: "error" 0, "warning" 1, "info" 2, anything else 3.
int severityRank(const QString& severity);
// "error" 0, "slow_request" 1, "n_plus_one" 2, "duplicate_query" 3, "slow_query" 4, else 5.
int findingKindRank(const QString& kind);

// 64-bit FNV-1a: every grouping key and fingerprint of the analysis is built from it.
constexpr quint64 fnv1aOffsetBasis = 0xcbf29ce484222325ULL;
constexpr quint64 fnv1aPrime = 0x100000001b3ULL;
// Folds the text's UTF-8 bytes into the state.
void fnv1aAppend(const QString& text, quint64& state);
void fnv1aAppendBytes(const QByteArray& bytes, quint64& state);
// Folds one byte (fields of a key are separated by a zero byte).
inline void fnv1aAppendByte(unsigned char byte, quint64& state)
{
    state = (state ^ byte) * fnv1aPrime;
}
// The state as 16 lower-case hexadecimal digits.
QString fnv1aHex(quint64 state);

// The "thresholds" member of the command-line insights answer.
QJsonObject insightsThresholdsObject(const InsightsConfig& config);

} // namespace zenk
