// One frame of the offline match on the headless front-end (the game's step,
// timers, input, the physics step of its world) against baselines measured in
// the same run: one bare Box2D step of the same world (two dots of radius 12,
// zero gravity, 32 units a metre, the engine's iterations), and an engine
// frame with no screen. The figures print as ratios at the end.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "game/main.h"
#include "game/single_game.h"
#include "platform/engine/bare_world.h"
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

// The same world as the offline match, in a bare physics world alone: the two
// dots, their velocities set every step as the game's frame does, one 1/60 s step.
void BM_BareBox2dStep(benchmark::State& state) {
  platform::engine::BareWorld world;
  const std::size_t red = world.addCircle(160, 60, 12);
  const std::size_t blue = world.addCircle(160, 360, 12);
  bool left = true;
  for (auto _ : state) {
    world.setVelocity(red, 0, 0);
    world.setVelocity(blue, left ? -180 : 180, 0);
    left = !left;
    world.step();
  }
}
BENCHMARK(BM_BareBox2dStep);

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

}  // namespace

int main(int argc, char** argv) {
  const int status =
      bench::runBenchmarks(argc, argv,
                           {{"offline-match frame / bare Box2D step", "BM_OfflineMatchFrame",
                             "BM_BareBox2dStep", "at most 5"},
                            {"offline-match frame / empty engine frame", "BM_OfflineMatchFrame",
                             "BM_EmptyEngineFrame", ""}});
  std::error_code ignored;
  fs::remove_all(benchDocuments(), ignored);
  return status;
}
