// One frame of the offline match on the headless front-end (the game's step,
// timers, input, the physics step of its world) against baselines measured in
// the same run: one bare Box2D step of the same world (two dots of radius 12,
// zero gravity, 32 units a metre, the engine's iterations), and an engine
// frame with no screen. The online match's frame (its table of nine bodies,
// two drag joints, the frame step and the sync timer; with no room client its
// texts are dropped) is set against a bare step of the same bodies. The
// figures print as ratios at the end.
#include <benchmark/benchmark.h>

#include "bench/bare_world.h"
#include "bench/ratio_reporter.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "game/main.h"
#include "game/multi_game.h"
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
  c.engine.assetDir = settings::kAssetDir;
  c.engine.documentsDir = benchDocuments();
  c.engine.seed = 11;
  return c;
}

// The same world as the offline match, in a bare physics world alone: the two
// dots, their velocities set every step as the game's frame does, one 1/60 s step.
void BM_BareBox2dStep(benchmark::State& state) {
  bench::BareWorld world;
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

// The online match's bodies in a bare world: the six borders, the puck
// crossing the table between the side walls, the paddles near their targets,
// the bottom one kept awake as the finger keeps it in the match (a bare world
// has no joints).
void BM_BareTableStep(benchmark::State& state) {
  using platform::engine::BodyType;
  bench::BareWorld world;
  struct Border {
    double x, y, width, height;
  };
  for (const Border& b :
       {Border{-15, 240, 100, 600}, Border{345, 240, 100, 600}, Border{75, 475, 80, 50},
        Border{253, 475, 80, 50}, Border{75, 0, 80, 50}, Border{253, 0, 80, 50}}) {
    world.addBody(b.x, b.y, {.type = BodyType::Static, .width = b.width, .height = b.height});
  }
  const std::size_t puck =
      world.addBody(160, 240, {.radius = 20, .density = 0.1, .friction = 0.2, .bounce = 1});
  world.addBody(160, 100, {.radius = 37, .friction = 1});
  const std::size_t bottom = world.addBody(160, 400, {.radius = 37, .friction = 1});
  world.setVelocity(puck, 300, 0);
  bool left = true;
  for (auto _ : state) {
    world.setVelocity(bottom, left ? -60 : 60, 0);
    left = !left;
    world.step();
  }
}
BENCHMARK(BM_BareTableStep);

void BM_OnlineMatchFrame(benchmark::State& state) {
  platform::headless::HeadlessDevice device(config());
  game::Main main(device.engine());
  main.state().side = game::Side::Host;
  main.start({.startScreen = "multiGame"});
  auto* screen = dynamic_cast<game::MultiGame*>(device.engine().screens().find("multiGame"));
  // A match that never ends under the benchmark: the puck goes to and fro
  // between the side walls on the centre line, clear of both paddles, and the
  // host's finger moves every frame (the touch rule, the bottom target, the text).
  screen->ball().setVelocity(300, 0);
  device.engine().input().touchDown(160, 400);
  device.step(1);
  bool left = true;
  for (auto _ : state) {
    device.engine().input().touchMove(left ? 150 : 170, 400);
    left = !left;
    // No other player sends texts here: stand in for them, or the
    // inactivity rule would end the lone match after 1200 frames.
    main.state().disconnectTime = 0;
    device.step(1);
    if (device.engine().screens().current() != "multiGame") {
      state.SkipWithError("the match ended");
      break;
    }
  }
}
BENCHMARK(BM_OnlineMatchFrame);

}  // namespace

int main(int argc, char** argv) {
  const int status =
      bench::runBenchmarks(argc, argv,
                           {{"offline-match frame / bare Box2D step", "BM_OfflineMatchFrame",
                             "BM_BareBox2dStep", "at most 5"},
                            {"offline-match frame / empty engine frame", "BM_OfflineMatchFrame",
                             "BM_EmptyEngineFrame", ""},
                            {"online-match frame / bare step of its bodies", "BM_OnlineMatchFrame",
                             "BM_BareTableStep", ""},
                            {"online-match frame / offline-match frame", "BM_OnlineMatchFrame",
                             "BM_OfflineMatchFrame", ""}});
  std::error_code ignored;
  fs::remove_all(benchDocuments(), ignored);
  return status;
}
