// What every benchmark binary here prints at its end: each path's ratio to its
// floor. The reporter prints as usual and keeps each benchmark's mean CPU time.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zolt::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}
    // Keeps the average of the repetitions, or their "mean" aggregate when only
    // aggregates are reported.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            std::string key = r.run_name.function_name;
            if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
            for (const auto& [name, counter] : r.counters) counters_[key][name] = counter.value;
            auto& [sum, count] = times_[key];
            // In seconds, whatever unit the benchmark prints in.
            double seconds = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Iteration) {
                sum += seconds;
                ++count;
            } else if (r.aggregate_name == "mean") {
                sum = seconds;
                count = 1;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Mean CPU seconds per iteration of `name`, or a negative number when it did not run.
    double time_of(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() || it->second.second == 0 ? -1
                                                            : it->second.first / it->second.second;
    }

    // The last value of counter `counter` of `name`, or a negative number.
    double counter_of(const std::string& name, const std::string& counter) const {
        auto it = counters_.find(name);
        if (it == counters_.end()) return -1;
        auto c = it->second.find(counter);
        return c == it->second.end() ? -1 : c->second;
    }

private:
    std::map<std::string, std::pair<double, long>> times_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace zolt::bench
