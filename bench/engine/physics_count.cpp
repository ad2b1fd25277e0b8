// Runs N frames of the two-dot world in the engine or in the bare baseline,
// for counting instructions (repeatable where timings are noisy):
//   valgrind --tool=callgrind --toggle-collect='*runFrames*'
//            build/bench/engine/engine_physics_count engine 10000
//   and the same with "bare"; instructions a frame = Ir / N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "two_dots.h"

template <typename World>
[[gnu::noinline]] void runFrames(World& world, long frames) {
  for (long i = 0; i < frames; ++i) world.frame();
}

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "engine") != 0 && std::strcmp(argv[1], "bare") != 0)) {
    std::fprintf(stderr, "usage: %s engine|bare FRAMES\n", argv[0]);
    return 2;
  }
  const long frames = std::atol(argv[2]);
  if (std::strcmp(argv[1], "bare") == 0) {
    bench::BareTwoDots world;
    runFrames(world, frames);
  } else {
    const auto dir = std::filesystem::temp_directory_path() / "engine-physics-count";
    bench::EngineTwoDots world(dir);  // nothing is read or written there
    runFrames(world, frames);
  }
  std::printf("%s: %ld frames\n", argv[1], frames);
  return 0;
}
