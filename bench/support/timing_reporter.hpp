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

    // A user counter of the benchmark, chosen as time() is.
    std::optional<double> counter(const std::string& name, const std::string& counter) const {
        const auto found = counters_.find(name);
        if (found == counters_.end()) return std::nullopt;
        const auto value = found->second.find(counter);
        if (value == found->second.end()) return std::nullopt;
        return value->second;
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
                    keep_counters(name, run);
                }
            } else if (!times_.contains(name)) {
                times_[name] = run.GetAdjustedRealTime();
                cpu_times_[name] = run.GetAdjustedCPUTime();
                keep_counters(name, run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    void keep_counters(const std::string& name, const Run& run) {
        for (const auto& [key, value] : run.counters) counters_[name][key] = value.value;
    }

    std::map<std::string, double> times_;
    std::map<std::string, double> cpu_times_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace vantro_bench
