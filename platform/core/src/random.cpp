/*
 * Draws uniform integers, both bounds included, from an engine seeded once per object by
 * std::random_device.
 */
#include "platform/core/random.h"

#include <cassert>

namespace platform {

Random::Random() : engine_(std::random_device{}()) {}

int Random::uniform(int low, int high) {
  assert(low <= high && "Random::uniform with an empty range");
  return std::uniform_int_distribution<int>(low, high)(engine_);
}

}  // namespace platform
