// A benchmark baseline: a physics world of bodies alone, with no display
// objects, no engine and no collision reports, built at the engine's scale
// (content units, 32 units a metre) and stepped exactly as the engine steps
// its world (the engine's own body recipe: 1/60 s, the same solver
// iterations). A benchmark divides the engine's frame by BareWorld::step() of
// the same bodies to see what the engine adds.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/engine/physics.h"
#include "platform/engine/types.h"

namespace bench {

class BareWorld {
 public:
  using Vec2 = platform::engine::Vec2;
  explicit BareWorld(Vec2 gravity = {0, 0});  // units per second squared, y down
  ~BareWorld();
  BareWorld(const BareWorld&) = delete;
  BareWorld& operator=(const BareWorld&) = delete;

  // A body at (x, y) as Physics::addBody makes it (a rectangle of 0 x 0 is
  // 1 x 1: there is no object to take the size from); returns its index.
  std::size_t addBody(double x, double y, const platform::engine::BodyOptions& options);
  std::size_t addCircle(double x, double y, double radius) {
    return addBody(x, y, {.radius = radius});
  }
  void setVelocity(std::size_t index, double vx, double vy);  // units per second
  Vec2 velocity(std::size_t index) const;
  Vec2 position(std::size_t index) const;  // content units
  std::size_t bodyCount() const;
  void step();  // one 1/60 s step

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bench
