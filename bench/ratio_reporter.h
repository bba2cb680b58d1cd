#pragma once
// Console table plus each run's time per iteration, for the ratio lines that
// the benchmark programs print after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korva::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // in the run's time unit
    std::map<std::string, benchmark::TimeUnit> units;
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
                units[r.benchmark_name()] = r.time_unit;
            }
    }
    // Time per iteration in milliseconds, or a negative value when the run is missing.
    double Ms(const std::string& name) const {
        const auto it = times.find(name);
        if (it == times.end()) return -1;
        return it->second * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
               benchmark::GetTimeUnitMultiplier(units.at(name));
    }
    void Ratio(const std::string& a, const std::string& b) const {
        const double ta = Ms(a), tb = Ms(b);
        if (ta >= 0 && tb > 0) std::printf("ratio %s / %s = %.2f\n", a.c_str(), b.c_str(), ta / tb);
    }
};

} // namespace korva::bench
