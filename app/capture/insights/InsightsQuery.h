#pragma once

#include <QString>

#include <optional>

namespace zenk {

// What a reader of the insights asks for (GET "/cli/insights", the agents' tool).
struct InsightsQuery {
    std::optional<QString> site;
    bool all = false;
    std::optional<qint64> after;
    int limit = 20;
    bool allRequests = false;
    bool examples = false;
    std::optional<qint64> minRepeats;
    std::optional<double> slowMs;
    bool operator==(const InsightsQuery&) const = default;
};

} // namespace zenk
