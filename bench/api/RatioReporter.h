#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace zenk::bench {

// Console output plus the items-per-second of every run, keyed by its name's
// first part, so main can print a ratio between two runs of the same process.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) {
                const std::string name = run.benchmark_name();
                m_rates[name.substr(0, name.find('/'))] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate(const std::string& name) const
    {
        auto it = m_rates.find(name);
        return it == m_rates.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace zenk::bench
