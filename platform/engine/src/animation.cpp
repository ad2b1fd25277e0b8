#include "platform/engine/animation.h"

#include <algorithm>
#include <cmath>

namespace platform::engine {

// Exponential easing in the usual form: 2^(10(t-1)) in, 1 - 2^(-10t) out,
// pinned to exactly 0 and 1 at the ends.
double ease(Easing easing, double t) {
  t = std::clamp(t, 0.0, 1.0);
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  switch (easing) {
    case Easing::Linear:
      return t;
    case Easing::InExpo:
      return std::pow(2.0, 10.0 * (t - 1.0));
    case Easing::OutExpo:
      return 1.0 - std::pow(2.0, -10.0 * t);
  }
  return t;
}

}  // namespace platform::engine
