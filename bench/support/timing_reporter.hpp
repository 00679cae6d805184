// A console reporter that also keeps each benchmark's time, so a benchmark
// program can print ratios between runs of the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

namespace vantro_bench {

class TimingReporter : public benchmark::ConsoleReporter {
public:
    // Real time per iteration, in the benchmark's time unit, by name
    // ("name" or "name/arg"): the median when the benchmark has repetitions,
    // else its one run.
    std::optional<double> time(const std::string& name) const {
        const auto found = times_.find(name);
        if (found == times_.end()) return std::nullopt;
        return found->second;
    }

    // CPU time of the benchmark's thread per iteration, chosen as time() is:
    // steadier than real time on a loaded machine, for single-threaded work.
    std::optional<double> cpu_time(const std::string& name) const {
        const auto found = cpu_times_.find(name);
        if (found == cpu_times_.end()) return std::nullopt;
        return found->second;
    }

    const std::map<std::string, double>& times() const { return times_; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    times_[name] = run.GetAdjustedRealTime();
                    cpu_times_[name] = run.GetAdjustedCPUTime();
                }
            } else if (!times_.contains(name)) {
                times_[name] = run.GetAdjustedRealTime();
                cpu_times_[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> cpu_times_;
};

}  // namespace vantro_bench
