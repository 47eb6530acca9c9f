// Shared by the benchmarks: a reporter that prints each figure beside its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

/// Console output as usual, then one line per (figure, baseline) pair with their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : _pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &r : runs)
            if (!r.error_occurred)
                _ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-58s %14s %14s %10s\n", "figure / baseline", "figure", "baseline", "ratio");
        for (const auto &[fig, base] : _pairs) {
            auto f = _ns.find(fig), b = _ns.find(base);
            if (f == _ns.end() || b == _ns.end() || b->second <= 0)
                continue;
            std::printf("%-58s %14.1f %14.1f %9.1fx\n", (fig + " / " + base).c_str(), f->second, b->second,
                        f->second / b->second);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> _pairs;
    std::map<std::string, double> _ns;
};

} // namespace benchsupport
