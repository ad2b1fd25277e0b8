// One rendered frame of each game screen in the SDL front-end with SDL's
// software renderer, in a hidden window on the X server of DISPLAY (run it
// under Xvfb), against the frame of an empty window in the same run. The
// busiest screen's median should stay at or under 4 ms.
//   xvfb-run -a build/bench/game/bench_game_render
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ratio_reporter.h"
#include "game/main.h"
#include "game/screen_flow.h"
#include "platform/sdl/sdl_device.h"
#include "settings/BuildSettings.h"

namespace {

std::unique_ptr<platform::sdl::SdlDevice> openDevice() {
  platform::sdl::SdlConfig config;
  config.engine.assetDir = settings::kAssetDir;
  config.fonts = {.regular = settings::kFontFile, .bold = settings::kFontBoldFile};
  config.engine.documentsDir = std::filesystem::temp_directory_path() / "th-bench-render";
  config.hiddenWindow = true;
  config.softwareRenderer = true;
  config.engine.seed = 3;
  auto opened = platform::sdl::SdlDevice::open(std::move(config));
  return opened ? std::move(opened).value() : nullptr;
}

void BM_EmptyWindowFrame(benchmark::State& state) {
  auto device = openDevice();
  if (!device) return state.SkipWithError("cannot open the window");
  for (auto _ : state) device->renderOnly();
}
BENCHMARK(BM_EmptyWindowFrame)->Unit(benchmark::kMillisecond);

void BM_ScreenFrame(benchmark::State& state, std::string screen) {
  auto device = openDevice();
  if (!device) return state.SkipWithError("cannot open the window");
  game::Main main(device->engine());
  main.start({.startScreen = screen});
  // Two seconds of frames of 1/60 s each, however fast they run: entrance
  // animations (the lobby's takes 1.8 s) and transitions settle.
  for (int i = 0; i < 120; ++i) device->engine().frame();
  device->runFrame();
  for (auto _ : state) device->renderOnly();
}

void registerScreens() {
  for (std::string_view name : game::kScreenNames) {
    benchmark::RegisterBenchmark(("BM_ScreenFrame/" + std::string(name)).c_str(), BM_ScreenFrame,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerScreens();
  std::vector<bench::Ratio> ratios;
  for (std::string_view name : game::kScreenNames) {
    const std::string bench = "BM_ScreenFrame/" + std::string(name);
    ratios.push_back(
        {std::string(name) + " frame / empty window frame", bench, "BM_EmptyWindowFrame", ""});
  }
  return bench::runBenchmarks(argc, argv, ratios, [](const bench::RatioReporter& r) {
    std::string busiest;
    double most = 0;
    for (std::string_view name : game::kScreenNames) {
      const auto t = r.time("BM_ScreenFrame/" + std::string(name));
      if (t && *t > most) {
        most = *t;
        busiest = name;
      }
    }
    if (!busiest.empty()) {
      std::printf("busiest screen: %s, %.3f ms a frame (goal at most 4 ms)\n", busiest.c_str(),
                  most / 1e6);
    }
  });
}
