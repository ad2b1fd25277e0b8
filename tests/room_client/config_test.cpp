// The room client's settings: each value out of range is named (connecting
// and recovering require none, so a bad one is a bug of the application).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "room_client/RellixConfig.h"

namespace room {
namespace {

TEST(RellixConfig, ValuesOutOfRangeAreNamed) {
  struct Case {
    std::function<void(RellixConfig&)> change;
    std::string reasons;  // "" when valid
  } cases[] = {
      {[](RellixConfig&) {}, ""},
      {[](RellixConfig& c) { c.recoveryAllowance = 8, c.pendingKeepAliveIntervalsLimit = 0; }, ""},
      {[](RellixConfig& c) { c.keepAliveInterval = 0; },
       "keepAliveInterval must be above 0, not 0"},
      {[](RellixConfig& c) { c.recoveryAllowance = -1; },
       "recoveryAllowance must be at least 0, not -1"},
      {[](RellixConfig& c) { c.pendingKeepAliveIntervalsLimit = -3; },
       "pendingKeepAliveIntervalsLimit must be at least 0, not -3"},
      {[](RellixConfig& c) { c.maxMessageBytes = 0; }, "maxMessageBytes must be above 0, not 0"},
      {[](RellixConfig& c) { c.keepAliveInterval = -6, c.maxMessageBytes = 0; },
       "keepAliveInterval must be above 0, not -6; maxMessageBytes must be above 0, not 0"},
  };
  for (const auto& c : cases) {
    RellixConfig config;
    c.change(config);
    const auto checked = config.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

}  // namespace
}  // namespace room
