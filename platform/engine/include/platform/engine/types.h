// Small value types shared by the engine's headers: points, colours, bounds,
// the ids of cancellable registrations and the content area's constants.
#pragma once

#include <cstdint>

namespace platform::engine {

// The logical content area: 320 x 480 units, x to the right, y down, 60 frames a second.
inline constexpr double kContentWidth = 320;
inline constexpr double kContentHeight = 480;
inline constexpr double kFramesPerSecond = 60;
inline constexpr double kFrameMs = 1000.0 / kFramesPerSecond;

struct Vec2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Components 0..1.
struct Color {
  double r = 1;
  double g = 1;
  double b = 1;
  double a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// An axis-aligned box in content units (left/top corner and size).
struct Bounds {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool contains(double x, double y) const {
    return x >= left && x <= left + width && y >= top && y <= top + height;
  }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

enum class Align { Left, Center, Right };

// Identifies a timer, listener or animation for Engine::cancel; unique over the
// whole run (0 is never issued, so it can mean "none").
using Id = std::uint64_t;

}  // namespace platform::engine
