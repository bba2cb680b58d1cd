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

// benchmark::Initialize with these flags before the command line's own, which
// override them. A program whose ratio must hold on a busy machine asks for
// repetitions interleaved at random: ours and the reference are then measured
// across the same stretch of time, not one after the other, and the median
// decides.
inline void InitializeWithDefaults(int argc, char** argv, const std::vector<std::string>& defaults) {
    static std::vector<std::string> store;
    static std::vector<char*> args;
    store = defaults;
    args.assign(1, argv[0]);
    for (std::string& d : store) args.push_back(d.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
}

// The usual console output, plus each benchmark's time per iteration in
// seconds by name ("BM_X" or "BM_X/64", without the "repeats:N" of a
// benchmark registered with Repetitions); with repetitions the median decides.
// Real time by default; CPU time (system time included) for programs whose
// machines are often busy, so that another process taking the processor away
// does not decide.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Real, Cpu };

    explicit RatioReporter(OutputOptions options = OO_Defaults, Clock clock = Clock::Real)
        : ConsoleReporter(options), clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            benchmark::BenchmarkName n = r.run_name;
            n.repetitions.clear();
            const std::string name = n.str();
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
    double Seconds(const Run& r) const {
        // A manually timed run's time is what it measured (the CPU clock would be the reporter's own).
        const bool cpu = clock_ == Clock::Cpu && r.run_name.time_type != "manual_time";
        const double t = cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
        return t / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }

    Clock clock_;
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

} // namespace korva::bench
