// The engine's own settings: each value out of range is named (an Engine
// requires none, so a bad one is a bug of the code that builds it).
#include <gtest/gtest.h>

#include <string>

#include "platform/engine/engine.h"

namespace platform::engine {
namespace {

TEST(EngineConfig, ValuesOutOfRangeAreNamed) {
  struct Case {
    int width, height;
    std::string reasons;  // "" when valid
  } cases[] = {
      {320, 480, ""},
      {1, 1, ""},
      {0, 480, "pixelWidth must be above 0, not 0"},
      {320, -480, "pixelHeight must be above 0, not -480"},
      {-1, 0, "pixelWidth must be above 0, not -1; pixelHeight must be above 0, not 0"},
  };
  for (const auto& c : cases) {
    EngineConfig config;
    config.pixelWidth = c.width;
    config.pixelHeight = c.height;
    const auto checked = config.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

}  // namespace
}  // namespace platform::engine
