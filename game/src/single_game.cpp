#include "game/single_game.h"

#include <cmath>
#include <string>

#include "game/main.h"
#include "game/screen_flow.h"
#include "platform/core/trace.h"
#include "platform/engine/engine.h"

namespace game {

using namespace platform::engine;

// The axis with the longer travel decides; a tie counts as vertical, and no travel at all gives
// Down. From (100, 200) to (40, 220) the distances are 60 and 20, so the result is Left.
Swipe swipeDirection(Vec2 start, Vec2 end) {
  const double horizontal = std::abs(start.x - end.x);
  const double vertical = std::abs(start.y - end.y);
  if (horizontal > vertical) return start.x > end.x ? Swipe::Left : Swipe::Right;
  return start.y > end.y ? Swipe::Up : Swipe::Down;
}

std::string_view swipeName(Swipe swipe) {
  switch (swipe) {
    case Swipe::Left:
      return "swipe left";
    case Swipe::Right:
      return "swipe right";
    case Swipe::Up:
      return "swipe up";
    case Swipe::Down:
      return "swipe down";
  }
  // Reached only by a value that is none of the enumerators, so that every path returns a name.
  return "swipe down";
}

// Closes the smaller of the two gaps first, moving along one axis only; equal gaps choose the
// vertical. With ai at (100, 100) and user at (130, 300), 30 is less than 200, so the result is
// (kAISpeed, 0).
Vec2 defenseVelocity(Vec2 ai, Vec2 user) {
  const double dx = std::abs(ai.x - user.x);
  const double dy = std::abs(ai.y - user.y);
  if (dx < dy) return {user.x > ai.x ? double(kAISpeed) : -double(kAISpeed), 0};
  return {0, user.y > ai.y ? double(kAISpeed) : -double(kAISpeed)};
}

namespace {

// The screen's four edges, as bodies just outside the content area: the dots
// stay where the player can see them, and the player's dot touching an edge
// ends the match as touching the computer's dot does. Without them one swipe
// sends the dot off the screen for good, and the match never ends.
struct Edge {
  const char* name;
  double x, y, width, height;
};
constexpr double kEdgeDepth = 40;
constexpr Edge kEdges[] = {
    {"edge.left", -kEdgeDepth / 2, kContentHeight / 2, kEdgeDepth, kContentHeight + 2 * kEdgeDepth},
    {"edge.right", kContentWidth + kEdgeDepth / 2, kContentHeight / 2, kEdgeDepth,
     kContentHeight + 2 * kEdgeDepth},
    {"edge.top", kContentWidth / 2, -kEdgeDepth / 2, kContentWidth + 2 * kEdgeDepth, kEdgeDepth},
    {"edge.bottom", kContentWidth / 2, kContentHeight + kEdgeDepth / 2,
     kContentWidth + 2 * kEdgeDepth, kEdgeDepth},
};

}  // namespace

void SingleGame::build() {
  setDiscardWhenHidden(true);
  Physics& physics = engine().physics();
  physics.setGravity(0, 0);
  physics.start();

  for (const Edge& edge : kEdges) {
    auto rect = view().newRect(edge.x, edge.y, edge.width, edge.height);
    rect->setName(edge.name);
    rect->setVisible(false);
    physics.addBody(*rect, {.type = BodyType::Static});
  }

  view().newImage("bg.png", 160, 240)->setScale(2, 2);
  view().newImage("border.png", 160, 240)->setScale(0.5, 0.5);
  // The player's dot is drawn above the computer's.
  blueImage_ = view().newImage("blueDot.png");
  blueImage_->setScale(0.3, 0.3);
  blueImage_->setName("blueDot");
  redImage_ = view().newImage("redDot.png");
  redImage_->setScale(0.3, 0.3);
  redImage_->setName("redDot");

  // Engine defaults for density, friction and bounce; the radius stays 12 whatever the drawn size.
  blueBody_ = physics.addBody(*blueImage_, {.radius = kDotRadius});
  redBody_ = physics.addBody(*redImage_, {.radius = kDotRadius});
  redBody_->setCollisionListener([this](const Collision&) {
    // Each report asks for the menu; once it is showing, further asks do nothing.
    engine().screens().go(std::string(kMenu), flow::kImmediate);
  });
}

void SingleGame::willShow() {
  platform::Random& random = engine().random();
  // Each draw is its own statement because the order in which call arguments are evaluated is not
  // fixed; this way a given random sequence gives the same layout.
  const int redX = random.uniform(kPlaceMinX, kPlaceMaxX);
  const int redY = random.uniform(kPlaceMinY, kPlaceMaxY);
  const int blueX = random.uniform(kPlaceMinX, kPlaceMaxX);
  const int blueY = random.uniform(kPlaceMinY, kPlaceMaxY);
  redBody_->setPosition(redX, redY);
  blueBody_->setPosition(blueX, blueY);
}

void SingleGame::didShow() {
  addFrameListener([this] { step(); });
  addTouchListener([this](const TouchEvent& event) { touchListener(event); });
}

void SingleGame::step() {
  moveUserDot();
  moveAIDot();
}

void SingleGame::moveUserDot() {
  // Set again on each frame, so the last swipe keeps its effect until the next one, even after
  // something else has changed the body's velocity.
  redBody_->setVelocity(xDelta_ * kUserSpeedFactor, yDelta_ * kUserSpeedFactor);
}

void SingleGame::moveAIDot() {
  // Drawn afresh on each frame, so the computer may change its mode from one frame to the next; 69
  // still defends, 70 does not.
  if (engine().random().uniform(1, 100) < 70) {
    AIdefense();
  } else {
    AIoffense();
  }
}

void SingleGame::AIdefense() {
  const Vec2 v = defenseVelocity(blueBody_->position(), redBody_->position());
  blueBody_->setVelocity(v.x, v.y);
}

void SingleGame::touchListener(const TouchEvent& event) {
  if (event.phase == TouchPhase::Began) {
    touchStart_ = {event.x, event.y};
    touchStarted_ = true;
  } else if (event.phase == TouchPhase::Ended) {
    // A touch that began before this screen listened starts where the engine saw it begin.
    if (!touchStarted_) touchStart_ = {event.xStart, event.yStart};
    touchEnd_ = {event.x, event.y};
    // Forgets this start, so that an end without its own beginning takes the engine's start and
    // not a stale one.
    touchStarted_ = false;
    checkSwipeDirection();
  } else if (event.phase == TouchPhase::Cancelled) {
    touchStarted_ = false;
  }
}

void SingleGame::checkSwipeDirection() {
  const Swipe swipe = swipeDirection(touchStart_, touchEnd_);
  switch (swipe) {
    case Swipe::Left:
      xDelta_ = -kSpeed, yDelta_ = 0;
      break;
    case Swipe::Right:
      xDelta_ = kSpeed, yDelta_ = 0;
      break;
    case Swipe::Up:
      xDelta_ = 0, yDelta_ = -kSpeed;
      break;
    case Swipe::Down:
      xDelta_ = 0, yDelta_ = kSpeed;
      break;
  }
  platform::traceDetail(swipeName(swipe));
}

}  // namespace game
