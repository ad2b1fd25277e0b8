// One frame of the offline match on the headless front-end (the game's step,
// timers, input, the physics step of its world) against a baseline measured in
// the same run: an engine frame with no screen at all. The figures print as
// ratios at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "game/main.h"
#include "game/single_game.h"
#include "platform/headless/headless.h"
#include "settings/BuildSettings.h"

namespace {

namespace fs = std::filesystem;

fs::path benchDocuments() {
  return fs::temp_directory_path() / "th-bench-game";
}

platform::headless::HeadlessConfig config() {
  platform::headless::HeadlessConfig c;
  c.assetDir = settings::kAssetDir;
  c.documentsDir = benchDocuments();
  c.seed = 11;
  return c;
}

void BM_EmptyEngineFrame(benchmark::State& state) {
  platform::headless::HeadlessDevice device(config());
  for (auto _ : state) device.step(1);
}
BENCHMARK(BM_EmptyEngineFrame);

void BM_OfflineMatchFrame(benchmark::State& state) {
  platform::headless::HeadlessDevice device(config());
  game::Main main(device.engine());
  main.start({.startScreen = "singleGame"});
  auto* screen = dynamic_cast<game::SingleGame*>(device.engine().screens().find("singleGame"));
  // A running match that never ends under the benchmark: the computer's dot
  // shadows the player's column 300 units away.
  screen->redDot().setPosition(160, 60);
  screen->blueDot().setPosition(160, 360);
  device.step(1);
  for (auto _ : state) {
    device.step(1);
    if (device.engine().screens().current() != "singleGame") {
      state.SkipWithError("the match ended");
      break;
    }
  }
}
BENCHMARK(BM_OfflineMatchFrame);

// Prints each run as usual, then the ratio of every benchmark to the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times_.find("BM_EmptyEngineFrame");
    if (base == times_.end() || base->second <= 0) return;
    for (const auto& [name, time] : times_) {
      if (name == base->first) continue;
      std::printf("ratio %s / %s = %.2f\n", name.c_str(), base->first.c_str(), time / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(benchDocuments(), ignored);
  return 0;
}
