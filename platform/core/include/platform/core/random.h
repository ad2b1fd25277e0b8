// Uniformly drawn whole numbers, seedable so that tests can repeat a run.
#pragma once

#include <cstdint>
#include <random>

namespace platform {

class Random {
 public:
  Random();  // seeded from the system's random source
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  void seed(std::uint64_t seed) { engine_.seed(seed); }
  // A whole number from low to high inclusive, each equally likely.
  int uniform(int low, int high);

 private:
  std::mt19937_64 engine_;
};

}  // namespace platform
