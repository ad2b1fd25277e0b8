// One frame of the offline match on the headless front-end (the game's step,
// timers, input, the physics step of its world) against baselines measured in
// the same run: one bare Box2D step of the same world (two dots of radius 12,
// zero gravity, 32 units a metre, the engine's iterations), and an engine
// frame with no screen. The figures print as ratios at the end.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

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

// The same world as the offline match, in Box2D alone: the two dots, their
// velocities set every step as the game's frame does, one 1/60 s step.
void BM_BareBox2dStep(benchmark::State& state) {
  constexpr float kUnitsPerMetre = 32;
  b2World world(b2Vec2(0, 0));
  auto dot = [&](float x, float y) {
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position.Set(x / kUnitsPerMetre, y / kUnitsPerMetre);
    b2Body* body = world.CreateBody(&def);
    b2CircleShape circle;
    circle.m_radius = 12 / kUnitsPerMetre;
    b2FixtureDef fixture;
    fixture.shape = &circle;
    fixture.density = 1;
    fixture.friction = 0.3f;
    fixture.restitution = 0.2f;
    body->CreateFixture(&fixture);
    return body;
  };
  b2Body* red = dot(160, 60);
  b2Body* blue = dot(160, 360);
  bool left = true;
  for (auto _ : state) {
    red->SetLinearVelocity(b2Vec2(0, 0));
    blue->SetLinearVelocity(b2Vec2((left ? -180 : 180) / kUnitsPerMetre, 0));
    left = !left;
    world.Step(1.0f / 60, 8, 3);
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

// Prints each run as usual, then the ratio of every benchmark to the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the mean stands for the benchmark.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("BM_OfflineMatchFrame", "BM_BareBox2dStep", "target at most 5");
    ratio("BM_OfflineMatchFrame", "BM_EmptyEngineFrame", "the game's and the physics' share");
  }

 private:
  void ratio(const std::string& name, const std::string& base, const char* note) {
    const auto a = times_.find(name), b = times_.find(base);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("ratio %s / %s = %.2f (%s)\n", name.c_str(), base.c_str(), a->second / b->second,
                note);
  }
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
