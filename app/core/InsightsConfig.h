#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace zenk {

// The request-insights thresholds, stored under "insights" in config/zenk.json.
// Each key is read on its own and falls back to its default when it is absent, of the
// wrong type or out of range, so a bad value never costs the rest of the file.
struct InsightsConfig {
    qint64 nPlusOneMinRepeats = 3;   // below 2 → 3
    qint64 duplicateMinRepeats = 3;  // below 2 → 3
    double slowQueryMs = 100;        // must be > 0 and finite
    double slowRequestMs = 1000;     // must be > 0 and finite

    // Lenient reader: anything that is not an object gives the defaults.
    static InsightsConfig fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const InsightsConfig&) const = default;
};

} // namespace zenk
