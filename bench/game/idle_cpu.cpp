// The windowed game idling on a screen: runs the SDL front-end at 60 frames a
// second for a few seconds and prints the process's CPU time over wall time
// (target: under 10 % of one core). Run it under Xvfb:
//   xvfb-run -a build/bench/game/bench_game_idle_cpu [seconds] [screen]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/main.h"
#include "platform/sdl/sdl_device.h"
#include "settings/BuildSettings.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const std::string screen = argc > 2 ? argv[2] : "menu";
  const auto docs = std::filesystem::temp_directory_path() / "th-bench-idle";

  platform::sdl::SdlConfig config;
  config.engine.assetDir = settings::kAssetDir;
  config.fonts = {.regular = settings::kFontFile, .bold = settings::kFontBoldFile};
  config.engine.documentsDir = docs;
  auto opened = platform::sdl::SdlDevice::open(std::move(config));
  if (!opened) {
    std::fprintf(stderr, "cannot open the window: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto device = std::move(opened).value();
  auto game = std::make_unique<game::Main>(device->engine());
  game->start({.startScreen = screen});
  // Let the start-up transition finish before measuring.
  for (int i = 0; i < 60 && device->runFrame(); ++i) device->waitForNextFrame();

  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  long frames = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() <
         seconds) {
    if (!device->runFrame()) break;
    device->waitForNextFrame();
    ++frames;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = cpuSeconds() - cpuStart;
  std::printf(
      "screen %s: %ld frames in %.2f s (%.1f fps), CPU %.3f s = %.1f %% of one core (target < 10 "
      "%%)\n",
      screen.c_str(), frames, wall, frames / wall, cpu, 100 * cpu / wall);
  game.reset();
  device.reset();
  std::error_code ignored;
  std::filesystem::remove_all(docs, ignored);
  return 0;
}
