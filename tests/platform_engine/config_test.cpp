// The engine's settings and its widgets' options: each value out of range is
// named (the engine and the widgets require none: a bad one is a bug of the caller).
#include <gtest/gtest.h>

#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/native.h"
#include "platform/engine/widgets.h"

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

// Widgets and text fields require their options to pass.
TEST(WidgetOptions, ValuesOutOfRangeAreNamed) {
  const auto reasons = [](const Result<void>& checked) {
    return checked.ok() ? std::string() : checked.error().message;
  };
  ButtonOptions button;
  EXPECT_EQ(reasons(button.validate()), "");
  button.fontSize = 0;
  button.width = -1;
  EXPECT_EQ(reasons(button.validate()),
            "fontSize must be above 0, not 0; width must be at least 0, not -1");

  TableViewOptions table;
  EXPECT_EQ(reasons(table.validate()), "");
  table.height = -10;
  EXPECT_EQ(reasons(table.validate()), "height must be at least 0, not -10");

  ScrollViewOptions scroll;
  scroll.scrollHeight = 0;  // nothing to scroll is fine
  EXPECT_EQ(reasons(scroll.validate()), "");
  scroll.scrollHeight = -480;
  scroll.width = -320;
  EXPECT_EQ(reasons(scroll.validate()),
            "width must be at least 0, not -320; scrollHeight must be at least 0, not -480");

  TextFieldOptions field;
  EXPECT_EQ(reasons(field.validate()), "");
  field.fontSize = -16;
  EXPECT_EQ(reasons(field.validate()), "fontSize must be above 0, not -16");
}

}  // namespace
}  // namespace platform::engine
