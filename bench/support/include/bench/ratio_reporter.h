// Benchmarks report ratios, not absolute times: these machines are noisy, and
// only a ratio against a baseline measured in the same run holds. The reporter
// prints the usual table, then one line per ratio. With --benchmark_repetitions
// the median of the repetitions stands for a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Ratio {
  std::string label;     // what the ratio means, e.g. "frame / bare Box2D step"
  std::string measured;  // benchmark name as shown in the table, e.g. "BM_Frame"
  std::string baseline;  // the benchmark it is divided by
  std::string goal;      // e.g. "at most 5"; empty when there is none
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using Summary = std::function<void(const RatioReporter&)>;

  explicit RatioReporter(std::vector<Ratio> ratios, Summary summary = {})
      : ratios_(std::move(ratios)), summary_(std::move(summary)) {}

  // Real time per iteration in nanoseconds (the median with repetitions), by
  // the benchmark's full name ("BM_X/iterations:5") or its function name ("BM_X").
  std::optional<double> time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? std::nullopt : std::optional(it->second);
  }
  // A user counter of a benchmark (the median's with repetitions).
  std::optional<double> counter(const std::string& name, const std::string& counter) const {
    const auto it = counters_.find(name);
    if (it == counters_.end()) return std::nullopt;
    const auto c = it->second.find(counter);
    return c == it->second.end() ? std::nullopt : std::optional(c->second.value);
  }

  // Whether a benchmark reported an error (SkipWithError).
  bool anyError() const { return anyError_; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        anyError_ = true;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      for (const std::string& name : {run.run_name.str(), run.run_name.function_name}) {
        if (!median && medians_.count(name) != 0) continue;
        if (median) medians_.insert(name);
        times_[name] = run.GetAdjustedRealTime() * toNanoseconds(run.time_unit);
        counters_[name] = run.counters;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const Ratio& r : ratios_) {
      const auto a = time(r.measured), b = time(r.baseline);
      if (!a || !b || *b <= 0) continue;
      std::printf("ratio  %-58s %8.2f%s%s\n", r.label.c_str(), *a / *b,
                  r.goal.empty() ? "" : "  goal: ", r.goal.c_str());
    }
    if (summary_) summary_(*this);
    std::fflush(stdout);
  }

 private:
  static double toNanoseconds(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1;
  }

  std::vector<Ratio> ratios_;
  Summary summary_;
  std::map<std::string, double> times_;
  std::map<std::string, benchmark::UserCounters> counters_;
  std::set<std::string> medians_;
  bool anyError_ = false;
};

// The body of a benchmark program's main(): 1 when a benchmark reported an error.
inline int runBenchmarks(int argc, char** argv, std::vector<Ratio> ratios,
                         RatioReporter::Summary summary = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios), std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.anyError() ? 1 : 0;
}

}  // namespace bench
