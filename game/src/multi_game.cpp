#include "game/multi_game.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "game/main.h"
#include "game/match_texts.h"
#include "game/screen_flow.h"
#include "platform/core/json.h"
#include "platform/core/trace.h"
#include "platform/engine/engine.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

namespace {

// The borders: static rectangles that only the physics sees.
struct Border {
  // The positions are centres. The left wall at x -15, 100 wide, ends at 35, and the right wall
  // begins at 295. The blocks of each end leave a gap from 115 to 213, the opening through which
  // the puck can leave.
  const char* name;
  double x, y, width, height;
};
constexpr Border kBorders[] = {
    {"leftWall", -15, 240, 100, 600},     {"rightWall", 345, 240, 100, 600},
    {"bottomLeftBlock", 75, 475, 80, 50}, {"bottomRightBlock", 253, 475, 80, 50},
    {"topLeftBlock", 75, 0, 80, 50},      {"topRightBlock", 253, 0, 80, 50},
};

constexpr Vec2 kTopPaddleStart{160, 50}, kBottomPaddleStart{160, 430};
constexpr Vec2 kPuckStart{160, 240};
// The targets lie closer to the middle than the paddles' starting places, so the joints draw the
// paddles inwards at once: the top one from y 50 towards 100, the bottom one from 430 towards 400.
constexpr Vec2 kTopTargetStart{160, 100}, kBottomTargetStart{160, 400};

// Paddles keep the engine's density and bounce.
constexpr BodyOptions kPuckBody{
    .radius = kPuckRadius, .density = 0.1, .friction = 0.2, .bounce = 1};
constexpr BodyOptions kPaddleBody{.radius = kPaddleRadius, .friction = 1};

// The host's own paddle follows its finger softly; the guest's copy of it
// follows the host's messages more tightly.
constexpr DragJointOptions kBottomJointOnHost{
    .frequencyHz = 1, .dampingRatio = 1, .maxForce = 1000};
constexpr DragJointOptions kBottomJointOnGuest{
    .frequencyHz = 3, .dampingRatio = 1, .maxForce = 1000};

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits followed by anything else are refused, and so is an empty text, for which from_chars
  // reports an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

MultiGame::MultiGame(Main& main) : main_(main), mainAlive_(main.alive()) {}

MultiGame::~MultiGame() {
  if (!mainAlive_.expired() && main_.matchScreen() == this) main_.setMatchScreen(nullptr);
}

bool MultiGame::isHost() const {
  return main_.state().side == Side::Host;
}

void MultiGame::build() {
  main_.setMatchScreen(this);
  setDiscardWhenHidden(true);
  Physics& physics = engine().physics();
  physics.setGravity(0, 0);
  physics.start();

  // Beneath the background, so that only the table image shows them.
  for (const Border& b : kBorders) {
    auto rect = view().newRect(b.x, b.y, b.width, b.height);
    rect->setName(b.name);
    rect->setVisible(false);
    physics.addBody(*rect, {.type = BodyType::Static});
  }

  view().newImage("bg.png", 160, 240)->setScale(2, 2);
  auto table = view().newImage("table1.png", 155, 240);
  table->setScale(0.8, 0.8);
  table->setName("table");

  ballImage_ = view().newImage("puck1.png", kPuckStart.x, kPuckStart.y);
  ballImage_->setScale(0.5, 0.5);
  ballImage_->setName("ball");
  topImage_ = view().newImage("paddle2.png", kTopPaddleStart.x, kTopPaddleStart.y);
  topImage_->setScale(0.4, 0.4);
  topImage_->setName("topPaddle");
  bottomImage_ = view().newImage("paddle1.png", kBottomPaddleStart.x, kBottomPaddleStart.y);
  bottomImage_->setScale(0.4, 0.4);
  bottomImage_->setName("bottomPaddle");

  auto overlay = view().newImage("tableOverlay.png", 155, 240);
  overlay->setScale(0.8, 0.8);
  overlay->setName("tableOverlay");

  ballBody_ = physics.addBody(*ballImage_, kPuckBody);
  topBody_ = physics.addBody(*topImage_, kPaddleBody);
  bottomBody_ = physics.addBody(*bottomImage_, kPaddleBody);
  bottomJoint_ = physics.newDragJoint(*bottomBody_, kBottomTargetStart.x, kBottomTargetStart.y,
                                      isHost() ? kBottomJointOnHost : kBottomJointOnGuest);
  topJoint_ = physics.newDragJoint(*topBody_, kTopTargetStart.x, kTopTargetStart.y);
  hasPuck_ = true;
}

void MultiGame::willShow() {
  deltaTime_ = 0;
  main_.state().disconnectTime = 0;
  after(kKickMs, [this] { kick(); });
  takeTicket();

  topBody_->setPosition(kTopPaddleStart.x, kTopPaddleStart.y);
  topBody_->setVelocity(0, 0);
  bottomBody_->setPosition(kBottomPaddleStart.x, kBottomPaddleStart.y);
  bottomBody_->setVelocity(0, 0);
  ballBody_->setPosition(kPuckStart.x, kPuckStart.y);
  ballBody_->setVelocity(0, 0);
  topJoint_->setTarget(kTopTargetStart.x, kTopTargetStart.y);
  bottomJoint_->setTarget(kBottomTargetStart.x, kBottomTargetStart.y);

  if (!isHost()) send(texts::updatePeersText(texts::kGuestSide, texts::kTop));
  syncTimer_ = every(kPuckSyncMs, 0, [this] { syncPuck(); });
  touchRule_ = addTouchListener([this](const TouchEvent& event) { touchEvent(event); });
  frameStep_ = addFrameListener([this] { gameMovement(); });
}

void MultiGame::didShow() {
  deltaTime_ = 0;
  send(std::string(texts::kLagPing));
}

void MultiGame::willHide() {
  if (syncTimer_) cancel(*syncTimer_);
  syncTimer_.reset();
}

void MultiGame::kick() {
  platform::Random& random = engine().random();
  const int vx = random.uniform(kKickMin, kKickMax);
  const int vy = random.uniform(kKickMin, kKickMax);
  // The velocity goes out as a text only; this side's own body is not touched here.
  send(texts::updatePeersText(texts::kPuckVelocity, {double(vx), double(vy)}));
}

// The store's count when the game has none yet; a store without a readable
// count stands for a new player's tickets, as on the menu.
void MultiGame::takeTicket() {
  GameState& state = main_.state();
  if (!state.ticketCount) {
    const auto stored = main_.saveData().readData(kKeyTickets);
    // An unreadable text counts like a missing one. The count is then reduced and stored: a stored
    // "7" becomes 6.
    state.ticketCount = stored ? wholeNumber(*stored).value_or(kDefaultTickets) : kDefaultTickets;
  }
  *state.ticketCount -= 1;
  main_.saveData().writeData(kKeyTickets, std::to_string(*state.ticketCount), "w");
}

void MultiGame::touchEvent(const TouchEvent& event) {
  if (event.phase != TouchPhase::Moved) return;
  if (isHost()) {
    setBottomTarget(event.x, event.y);
    send(texts::updatePeersText(texts::kHostTarget, {event.x, event.y}));
  } else {
    // The guest's target lies above the finger by a fixed offset. The shifted y is also the one
    // sent, so both sides pull the top paddle to the same point.
    const double y = event.y - kGuestTouchOffset;
    setTopTarget(event.x, y);
    send(texts::updatePeersText(texts::kGuestTarget, {event.x, y}));
  }
}

void MultiGame::gameMovement() {
  // Counts frames since the last reset; measureLag() takes its result from it.
  ++deltaTime_;
  const double y = ballBody_->position().y;
  if (y > kPuckLeftBelowY || y < kPuckLeftAboveY) {
    // Sent before endGame(), which leaves the room. Nothing may follow endGame() here, since it
    // ends with the change of screen.
    send(std::string(texts::kPuckLeft));
    endGame();
  }
}

// The received numbers are checked, so the puck's state is always finite;
// should it ever not be, nothing outside the number text form goes out.
void MultiGame::syncPuck() {
  const Vec2 v = ballBody_->velocity();
  const Vec2 p = ballBody_->position();
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(p.x) || !std::isfinite(p.y)) {
    platform::trace("multiGame: the puck's state is not finite; not sent");
    return;
  }
  send(texts::updatePeersText(texts::kPuckVelocity, {v.x, v.y}));
  send(texts::updatePeersText(texts::kPuckPosition, {p.x, p.y}));
}

Vec2 MultiGame::puckPosition() const {
  return ballBody_->position();
}

void MultiGame::setPuckVelocity(double vx, double vy) {
  if (hasPuck_) ballBody_->setVelocity(vx, vy);
}

void MultiGame::movePuck(double x, double y) {
  if (!hasPuck_) return;
  // A glide still running would move the image on, and the body would follow it away from the new
  // position.
  engine().cancelAnimations(*ballImage_);
  ballBody_->setPosition(x, y);
}

// The image glides and the body follows it frame by frame (the physics takes
// a moved object's position before each step).
void MultiGame::glidePuck(double x, double y, double durationMs) {
  if (!hasPuck_) return;
  engine().cancelAnimations(*ballImage_);
  engine().animate(*ballImage_, {.timeMs = durationMs, .x = x, .y = y});
}

void MultiGame::setTopTarget(double x, double y) {
  topJoint_->setTarget(x, y);
}

void MultiGame::setBottomTarget(double x, double y) {
  bottomJoint_->setTarget(x, y);
}

void MultiGame::measureLag() {
  deltaOfficial_ = deltaTime_;
  deltaTime_ = 0;
  platform::traceDetail("lag: " + std::to_string(*deltaOfficial_) + " frames");
  send(std::string(texts::kLagPing));
}

void MultiGame::endGame() {
  if (hasPuck_) platform::trace("match ended");
  hasPuck_ = false;
  engine().cancelAnimations(*ballImage_);
  GameState& state = main_.state();
  state.disconnectPause = false;
  state.disconnectTime = 0;
  if (touchRule_) cancel(*touchRule_);
  if (frameStep_) cancel(*frameStep_);
  touchRule_.reset();
  frameStep_.reset();
  leaveRoom();
  engine().physics().pause();
  // Last: the screen is discarded once the menu has replaced it.
  engine().screens().go(std::string(kMenu), flow::kImmediate);
}

// Unsubscribe, leave and delete, one right after the other; the listeners
// chain the further leave and delete requests. The room server's ids are
// decimal texts and go back as they came.
void MultiGame::leaveRoom() {
  room::RellixClient* client = main_.room();
  const auto& room = main_.state().what_room;
  // With no client or no room there is nothing to leave, and endGame() simply goes on to the menu.
  if (client == nullptr || !room) return;
  const platform::Json id(*room);
  client->unsubscribeRoom(id);
  client->leaveRoom(id);
  client->deleteRoom(id);
}

void MultiGame::send(const std::string& text) {
  main_.sendUpdatePeers(text);
}

}  // namespace game
