#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zenk::bench {

// The machine's load average when a measurement starts: figures taken on a busy
// machine read differently.
inline std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one.empty() ? std::string("unknown") : one + " " + five + " " + fifteen;
}

// Console output plus the items-per-second and any error of every run, keyed by its
// name's first part, so main can print ratios between runs of the same process.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string numerator, denominator, label;
        std::string numeratorUnit = "req/s";   // what the numerator's items are
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::string key = name.substr(0, name.find('/'));
            if (run.error_occurred) m_errors[key] = run.error_message.empty() ? "failed" : run.error_message;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) m_rates[key] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate(const std::string& name) const
    {
        auto it = m_rates.find(name);
        return it == m_rates.end() ? 0 : it->second;
    }

    // Runs the registered benchmarks on a worker thread while `app` serves the main
    // thread (the server under test delivers to it), then prints each ratio with both
    // figures. A ratio whose sides had errors (a failed request, a refused post) is not
    // printed: it would compare different work. False when any ratio was refused.
    bool runAndPrintRatios(QCoreApplication& app, const std::vector<Ratio>& ratios)
    {
        std::printf("load average at start: %s\n", loadAverage().c_str());
        std::fflush(stdout);
        std::thread runner([&] {
            benchmark::RunSpecifiedBenchmarks(this);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        runner.join();
        bool ok = true;
        std::printf("\n");
        for (const Ratio& r : ratios) {
            const double top = rate(r.numerator);
            const double bottom = rate(r.denominator);
            std::string refused;
            for (const std::string& side : {r.numerator, r.denominator}) {
                if (auto e = m_errors.find(side); e != m_errors.end()) refused += side + ": " + e->second + "; ";
                else if (rate(side) <= 0) refused += side + ": no measurement; ";
            }
            if (!refused.empty()) {
                std::printf("%s: no ratio, %s\n", r.label.c_str(), refused.c_str());
                ok = false;
                continue;
            }
            std::printf("%s: %.0f %s against %.0f req/s; ratio = %.3f\n", r.label.c_str(), top, r.numeratorUnit.c_str(), bottom,
                        top / bottom);
        }
        benchmark::Shutdown();
        return ok;
    }

private:
    std::map<std::string, double> m_rates;
    std::map<std::string, std::string> m_errors;
};

} // namespace zenk::bench
