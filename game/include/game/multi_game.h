// multiGame: the online match. Both devices simulate the whole table in the
// same frame of coordinates; the host owns the bottom paddle, the guest the
// top one. Paddle targets go out at every touch movement, the puck's state
// every 2000 ms; the match ends, for both, when the puck leaves the table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "game/match_screen.h"
#include "platform/engine/screens.h"
#include "platform/engine/types.h"

namespace platform::engine {
class Body;
class DragJoint;
class Image;
struct TouchEvent;
}  // namespace platform::engine

namespace game {

class Main;

// The table, in content units. The playing field lies between x 35 and 295;
// each end's goal mouth runs from x 115 to 213.
inline constexpr double kPuckRadius = 20;
inline constexpr double kPaddleRadius = 37;
inline constexpr double kPuckLeftBelowY = 500;  // the puck has left through the bottom mouth
inline constexpr double kPuckLeftAboveY = -20;  // ... through the top mouth
// The guest steers the top paddle from this far below it.
inline constexpr double kGuestTouchOffset = 250;
inline constexpr double kKickMs = 1000;                // the random kick "6" after the start
inline constexpr int kKickMin = -100, kKickMax = 100;  // its velocity range, inclusive
inline constexpr double kPuckSyncMs = 2000;            // "6" and "7" with the puck's state
inline constexpr double kGlideMs = 500;                // "9": the smooth move of the puck
// Tickets a player is taken to have when neither the game nor the store knows.
inline constexpr std::int64_t kDefaultTickets = 10;

class MultiGame final : public platform::engine::Screen, public MatchScreen {
 public:
  explicit MultiGame(Main& main);
  ~MultiGame() override;

  void build() override;
  void willShow() override;
  void didShow() override;
  void willHide() override;

  // What the opponent's texts do (the match texts call these).
  bool hasPuck() const override { return hasPuck_; }
  platform::engine::Vec2 puckPosition() const override;
  void setPuckVelocity(double vx, double vy) override;
  void movePuck(double x, double y) override;
  void glidePuck(double x, double y, double durationMs) override;
  void setTopTarget(double x, double y) override;
  void setBottomTarget(double x, double y) override;
  // The host's answer to "11": deltaTime becomes the measured lag
  // (deltaOfficial), deltaTime restarts at 0, and "10" goes out again.
  void measureLag() override;
  // The end of the match, whether the puck left here or a "12" came: the
  // room left, back to the menu. A second end repeats the leave requests and
  // the change to the menu.
  void endGame() override;

  // The screen's own rules, public for tests.
  void touchEvent(const platform::engine::TouchEvent& event);
  void gameMovement();  // the per-frame step
  void syncPuck();      // "6" with the puck's velocity, then "7" with its position

  int deltaTime() const { return deltaTime_; }
  std::optional<int> deltaOfficial() const { return deltaOfficial_; }
  platform::engine::Body& ball() { return *ballBody_; }
  platform::engine::Body& topPaddle() { return *topBody_; }
  platform::engine::Body& bottomPaddle() { return *bottomBody_; }
  platform::engine::DragJoint& topJoint() { return *topJoint_; }
  platform::engine::DragJoint& bottomJoint() { return *bottomJoint_; }

 private:
  bool isHost() const;
  void send(const std::string& text);
  void kick();
  void takeTicket();
  void leaveRoom();

  Main& main_;
  std::weak_ptr<int> mainAlive_;  // the engine may discard this screen after the game has gone
  bool hasPuck_ = false;
  int deltaTime_ = 0;
  std::optional<int> deltaOfficial_;
  std::optional<platform::engine::Id> syncTimer_, touchRule_, frameStep_;
  std::shared_ptr<platform::engine::Image> ballImage_, topImage_, bottomImage_;
  std::shared_ptr<platform::engine::Body> ballBody_, topBody_, bottomBody_;
  std::shared_ptr<platform::engine::DragJoint> topJoint_, bottomJoint_;
};

}  // namespace game
