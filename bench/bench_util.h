#pragma once
// What every benchmark program here does at the end: keep each run's time per
// iteration and print its ratio to the reference measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korva::bench {

// The usual console output, plus each benchmark's real time per iteration in
// seconds by name ("BM_X" or "BM_X/64"); with repetitions the median decides.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    times_[name] = Seconds(r);
                    medians_.insert(name);
                }
            } else if (r.iterations > 0 && !medians_.count(name)) {
                times_[name] = Seconds(r);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool Has(const std::string& name) const { return times_.count(name) != 0; }
    // Seconds per iteration; 0 when it did not run.
    double Time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

    // "ratio <ours> / <ref> = x.xx", or "ratio <label> = x.xx"; nothing when
    // either did not run (a filter).
    void PrintRatio(const std::string& ours, const std::string& ref, const std::string& label = {}) const {
        if (!Has(ours) || !Has(ref) || Time(ref) <= 0) return;
        const std::string what = label.empty() ? ours + " / " + ref : label;
        std::printf("ratio %s = %.2f\n", what.c_str(), Time(ours) / Time(ref));
    }

private:
    static double Seconds(const Run& r) {
        return r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }

    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

} // namespace korva::bench
