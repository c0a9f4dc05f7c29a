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

private:
    std::map<std::string, std::pair<double, long>> times_;
};

}  // namespace zolt::bench
