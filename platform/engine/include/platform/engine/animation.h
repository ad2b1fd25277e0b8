// Value animation of a display object's x, y, xScale, yScale and alpha.
#pragma once

#include <functional>
#include <optional>

namespace platform::engine {

enum class Easing { Linear, InExpo, OutExpo };

// The eased fraction of an animation at progress t (0..1); exact at 0 and 1.
double ease(Easing easing, double t);

// The platform's standard duration of an animation.
inline constexpr double kDefaultAnimationMs = 500;

// Targets left absent are not animated. The values start from what the object
// has when the delay has run out.
struct AnimateOptions {
  double timeMs = kDefaultAnimationMs;
  double delayMs = 0;
  Easing easing = Easing::Linear;
  std::optional<double> x{}, y{}, xScale{}, yScale{}, alpha{};
  std::function<void()> onComplete{};  // not called when cancelled or the object is removed
};

}  // namespace platform::engine
