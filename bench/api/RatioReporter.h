#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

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

    // Runs the registered benchmarks on a worker thread while `app` serves the main
    // thread (the server under test delivers to it), then prints "<label>: ratio".
    void runAndPrintRatio(QCoreApplication& app, const std::string& numerator, const std::string& denominator,
                          const char* format)
    {
        std::thread runner([&] {
            benchmark::RunSpecifiedBenchmarks(this);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        runner.join();
        const double top = rate(numerator);
        const double bottom = rate(denominator);
        std::printf(format, top, bottom, bottom > 0 ? top / bottom : 0.0);
        benchmark::Shutdown();
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace zenk::bench
