// The offline match's world, two dots of radius 12 at zero gravity, once in
// the engine (headless, each dot a rectangle object) and once in the bare
// baseline; each frame both set the dots' velocities the way the match does
// (the computer's dot held, the player's sliding left and right).
#pragma once

#include <filesystem>
#include <memory>

#include "bench/bare_world.h"
#include "platform/headless/headless.h"

namespace bench {

class BareTwoDots {
 public:
  BareTwoDots() : red_(world_.addCircle(160, 60, 12)), blue_(world_.addCircle(160, 360, 12)) {}
  void frame() {
    world_.setVelocity(red_, 0, 0);
    world_.setVelocity(blue_, left_ ? -180 : 180, 0);
    left_ = !left_;
    world_.step();
  }

 private:
  BareWorld world_;
  std::size_t red_, blue_;
  bool left_ = true;
};

class EngineTwoDots {
 public:
  explicit EngineTwoDots(const std::filesystem::path& dir)
      : device_({.engine = {.assetDir = dir, .documentsDir = dir}}) {
    auto& e = device_.engine();
    e.physics().start();
    red_ = e.physics().addBody(*e.overlay().newRect(160, 60, 24, 24), {.radius = 12});
    blue_ = e.physics().addBody(*e.overlay().newRect(160, 360, 24, 24), {.radius = 12});
  }
  void frame() {
    red_->setVelocity(0, 0);
    blue_->setVelocity(left_ ? -180 : 180, 0);
    left_ = !left_;
    device_.step(1);  // the whole engine frame, physics included
  }

 private:
  platform::headless::HeadlessDevice device_;
  std::shared_ptr<platform::engine::Body> red_, blue_;
  bool left_ = true;
};

}  // namespace bench
