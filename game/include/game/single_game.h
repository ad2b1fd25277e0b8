// singleGame: the offline match. The player's red dot, steered by swipes,
// flees the computer's blue dot in a zero-gravity world walled by the
// screen's edges; the match ends, back to the menu, the moment the player's
// dot takes part in a collision (with the computer's dot or an edge).
#pragma once

#include <memory>
#include <string_view>

#include "platform/engine/screens.h"
#include "platform/engine/types.h"

namespace platform::engine {
class Body;
class Image;
struct TouchEvent;
}  // namespace platform::engine

namespace game {

class Main;

inline constexpr int kSpeed = 3;              // the base speed factor
inline constexpr int kUserSpeedFactor = 70;   // the player's dot: 3 x 70 = 210 units/s
inline constexpr int kAISpeed = kSpeed * 60;  // the computer's dot: 180 units/s
inline constexpr double kDotRadius = 12;
inline constexpr int kPlaceMinX = 60, kPlaceMaxX = 280;  // random start positions, inclusive
inline constexpr int kPlaceMinY = 60, kPlaceMaxY = 380;
inline constexpr int kDefenseDraws = 69;  // draws of 1..100 below 70 steer the computer's dot

enum class Swipe { Left, Right, Up, Down };

// The direction of a touch from start to end: the larger extent wins, equal
// extents count as vertical, and a tap (no movement) is a swipe down.
Swipe swipeDirection(platform::engine::Vec2 start, platform::engine::Vec2 end);
std::string_view swipeName(Swipe swipe);  // "swipe left", ...

// The defence step's velocity for the computer's dot at ai chasing the player at
// user: along the smaller gap (vertical when equal), towards the player; at
// equal x it goes left, at equal y up.
platform::engine::Vec2 defenseVelocity(platform::engine::Vec2 ai, platform::engine::Vec2 user);

class SingleGame final : public platform::engine::Screen {
 public:
  explicit SingleGame(Main& main) : main_(main) {}

  void build() override;
  void willShow() override;
  void didShow() override;

  // The per-frame step's two halves.
  void moveUserDot();
  void moveAIDot();
  void AIdefense();
  void AIoffense() {}  // keeps the velocity the computer's dot has
  // Sets the player's direction from a finished touch and prints its name.
  void checkSwipeDirection();
  void touchListener(const platform::engine::TouchEvent& event);

  int xDelta() const { return xDelta_; }
  int yDelta() const { return yDelta_; }
  platform::engine::Body& redDot() { return *redBody_; }
  platform::engine::Body& blueDot() { return *blueBody_; }

 private:
  void step();

  Main& main_;
  int xDelta_ = 0;
  int yDelta_ = 0;
  platform::engine::Vec2 touchStart_;
  platform::engine::Vec2 touchEnd_;
  bool touchStarted_ = false;
  std::shared_ptr<platform::engine::Image> redImage_, blueImage_;
  std::shared_ptr<platform::engine::Body> redBody_, blueBody_;
};

}  // namespace game
