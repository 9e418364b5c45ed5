/*
 * Declares the text builders that turn measured values into the title and hint of a finding. They
 * are free functions without shared state, and the caller decides which title and hint belong
 * together. An optional via or lazy argument that is absent means the cause is not known, and the
 * hint then rests on the table and verb.
 */
#pragma once

#include "capture/dumps/DumpPayloadBatch.h"
#include "capture/insights/InsightsKinds.h"

#include <QString>

#include <optional>

namespace zenk {

// The fixed English titles and hints of findings. Durations go through
// formatMilliseconds, statement and message shapes are clipped to 200 scalars.

QString shortClassNameOf(const QString& className);

QString nPlusOneTitle(qint64 count, const QString& shape);
QString duplicateTitle(qint64 count, const QString& shape, qsizetype places);
QString slowQueryTitle(qint64 count, double slowestMs, const QString& shape);
QString connectionSetupTitle(double ms, const QString& shape);
QString logTitle(const QString& level, const QString& messageFingerprint, const std::optional<QString>& exceptionClass);
QString statusTitle(qint64 status);
QString failedJobTitle(const QString& jobClass, const QString& exceptionClass);
QString slowRequestTitle(double elapsedMs, double databaseMs, double httpMs, double applicationMs);

// Returns nothing for a verb without advice; the finding then has no hint.
std::optional<QString> nPlusOneHint(const std::optional<QString>& via, const std::optional<QString>& lazy,
                                    const QString& verb, const QString& table, InsightsKind kind);
QString duplicateHint(const std::optional<QString>& via, const std::optional<QString>& lazy, const QString& verb,
                      const QString& table, qint64 count, InsightsKind kind);
QString slowQueryHint();
QString platformCoreHint();
QString connectionSetupHint(const QString& connection);
QString logHint(const QString& level, bool hasExceptionClass);
QString statusHint();
QString failedJobHint(const std::optional<DumpRequestEnvelope::Job>& job);
QString jobRetryHint(const std::optional<DumpRequestEnvelope::Job>& job);
// The shares are expected in milliseconds, as is elapsedMs. coldStart adds a caution in front and
// leaves the choice of explanation unchanged.
QString slowRequestHint(bool coldStart, double elapsedMs, double databaseMs, qint64 queryCount, double httpMs,
                        double applicationMs);

} // namespace zenk
