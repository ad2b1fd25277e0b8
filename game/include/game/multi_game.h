// multiGame: the online match. Both devices simulate the whole table in the
// same frame of coordinates; the host owns the bottom paddle, the guest the
// top one. Paddle targets go out at every touch movement, the puck's state
// every 2000 ms; the match ends, for both, when the puck leaves the table.
#pragma once

#include "platform/engine/screens.h"
#include "platform/engine/types.h"

namespace game {

class Main;

class MultiGame final : public platform::engine::Screen {
 public:
  explicit MultiGame(Main& main) : main_(main) {}

  void build() override;

  // What the opponent's texts do (the match texts call these).
  // Whether the match still has a puck: from the build until the end.
  bool hasPuck() const;
  platform::engine::Vec2 puckPosition() const;
  void setPuckVelocity(double vx, double vy);
  void movePuck(double x, double y);                     // at once
  void glidePuck(double x, double y, double durationMs);  // smoothly
  void setTopTarget(double x, double y);
  void setBottomTarget(double x, double y);
  // The host's answer to "10": deltaTime becomes the measured lag
  // (deltaOfficial), deltaTime restarts at 0, and "10" goes out again.
  void measureLag();
  // The end of the match, whether the puck left here or a "12" came: the
  // room left, back to the menu. A second end repeats the leave requests and
  // the change to the menu.
  void endGame();

 private:
  Main& main_;
};

}  // namespace game
