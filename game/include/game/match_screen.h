// What the other player's texts may do to a match and to the room screen.
// multiGame and multiRoom implement these and tell Main while they exist, so
// the texts reach them through a typed interface rather than by screen name.
#pragma once

#include <string>

#include "platform/engine/types.h"

namespace game {

// The online match, while its screen exists.
class MatchScreen {
 public:
  virtual ~MatchScreen() = default;

  // Whether the match still has a puck: from the build until the end.
  virtual bool hasPuck() const = 0;
  virtual platform::engine::Vec2 puckPosition() const = 0;
  virtual void setPuckVelocity(double vx, double vy) = 0;
  virtual void movePuck(double x, double y) = 0;                      // at once
  virtual void glidePuck(double x, double y, double durationMs) = 0;  // smoothly
  virtual void setTopTarget(double x, double y) = 0;
  virtual void setBottomTarget(double x, double y) = 0;
  // The host's answer to "11": the lag measured, "10" out again.
  virtual void measureLag() = 0;
  // The end of the match: the room left, back to the menu (again on a second end).
  virtual void endGame() = 0;
};

// The match room screen, while it exists.
class RoomScreen {
 public:
  virtual ~RoomScreen() = default;

  // The opponent's name and tile (the host on the guest's "1", the guest on "2").
  virtual void showOpponent(const std::string& name) = 0;
  // Stops copying stage into the status line (the match is starting).
  virtual void stopStageRefresh() = 0;
};

}  // namespace game
