/*
 * Holds what lasts for the whole run and drives it from frame listeners. start registers the
 * screens, shows the first one and adds two steps per frame: the inactivity count and the polling
 * of the cloud client. The cloud client, the room client and the listeners are made on first
 * demand and then kept. The room client advances only through gameLoop, which also watches whether
 * its server can be reached.
 */
#include "game/main.h"

#include "cloud_client/OrvaneAPI.h"
#include "game/match_screen.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "game/screen_table.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

Main::Main(Engine& engine)
    : engine_(engine),
      saveData_(engine.documents(), engine.credentials()),
      popup_(engine, state_) {}

// The engine may outlive the game (tests) or be torn down first (the device
// runner): the registrations check the lifetime token instead of being cancelled.
Main::~Main() = default;

void Main::start(const MainOptions& options) {
  options_ = options;
  state_.disconnectTime = 0;
  state_.disconnectPause = true;
  inviteHandler_ = std::make_unique<InviteHandler>();
  registerScreens(*this);

  std::string first(kLogin);
  Transition transition = flow::kStartToLogin;
  if (!options.startScreen.empty()) {
    if (isScreenName(options.startScreen)) {
      first = options.startScreen;
      transition = flow::kImmediate;
    } else {
      platform::trace("main: no screen named \"" + options.startScreen +
                      "\"; starting at the login screen");
    }
  }
  engine_.screens().go(first, transition);
  engine_.setStatusBarHidden(true);
  engine_.addFrameListener([this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.lock()) disconnectTimer();
  });
  // The cloud client's answers arrive on this thread, polled once a frame.
  engine_.addFrameListener([this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.lock() && orvane_) orvane_->poll();
  });
}

void Main::loadCloudClient() {
  // Making a second client would leave state_.userService pointing into the destroyed first one.
  if (orvane_) return;
  orvane_ = std::make_unique<cloud::OrvaneAPI>(options_.services.cloud, engine_.clock());
  // Both clients are initialised with the same pair of keys, taken from the room settings.
  orvane_->initialize(options_.services.room.apiKey, options_.services.room.secretKey);
  state_.userService = &orvane_->buildUserService();
}

// A second login initialises the same client again: its connection under way
// stays, and the listeners registered with it stay too.
room::RellixClient& Main::startRoomClient() {
  const room::RellixConfig& services = options_.services.room;
  if (!state_.rellixClient)
    state_.rellixClient = std::make_shared<room::RellixClient>(services, engine_.clock());
  room::RellixClient& client = *state_.rellixClient;
  client.initialize(services.apiKey, services.secretKey);
  client.config().lookup_host = services.lookup_host;
  client.config().lookup_port = services.lookup_port;
  client.config().rellix_port = services.rellix_port;
  return client;
}

RellixListeners& Main::loadListeners() {
  if (!listeners_) {
    listeners_ = std::make_unique<RellixListeners>(*this);
    // Only the call that creates the listeners registers them, so a repeated login does not
    // register them twice.
    if (room::RellixClient* client = room()) listeners_->registerWith(*client);
  }
  return *listeners_;
}

void Main::gameLoop() {
  const std::int64_t frame = engine_.frameCount();
  // Each login adds a frame listener that calls this. After two logins it is called twice in frame
  // 500, and the second call returns here, so the client still loops once per frame.
  if (frame == lastLoopFrame_) return;
  lastLoopFrame_ = frame;
  if (room::RellixClient* client = room()) {
    client->Loop();
    watchReachability(*client);
  }
}

// Shows an alert once the server has been out of reach for kUnreachableAlertMs without a break. A
// moment without a reported problem restarts the wait, but only a real connection permits another
// alert, so a client that keeps trying and failing does not repeat it.
void Main::watchReachability(const room::RellixClient& client) {
  const std::optional<std::string> why = client.unreachable();
  if (!why) {
    unreachableSinceMs_.reset();
    if (client.connectionState() == room::RellixConnectionState::CONNECTED) {
      unreachableTold_ = false;
    }
    return;
  }
  const double now = engine_.clock().monotonicMs();
  if (!unreachableSinceMs_) unreachableSinceMs_ = now;
  if (unreachableTold_ || now - *unreachableSinceMs_ < kUnreachableAlertMs) return;
  unreachableTold_ = true;
  platform::trace("main: the room server cannot be reached (" + *why + "); still trying");
  engine_.showAlert(
      {.title = kUnreachableTitle, .message = kUnreachableMessage, .buttons = {"Ok"}});
}

void Main::sendUpdatePeers(std::string_view text) {
  room::RellixClient* client = room();
  if (!client) return;
  // A text the client drops (not connected) comes back from nobody.
  if (client->connectionState() == room::RellixConnectionState::CONNECTED) {
    // Noted before the send, so the entry is there when the text comes back.
    ownEchoes_.sent(text, engine_.clock().monotonicMs());
  }
  client->sendUpdatePeers(text);
}

void Main::disconnectTimer() {
  // Without a puck in play the count is held at zero, so waiting time is not charged to the next
  // match.
  if (!matchScreen_ || !matchScreen_->hasPuck()) {
    state_.disconnectTime = 0;
    return;
  }
  // The limit itself is still allowed: if it were 100, counts 1 to 100 would return here and 101
  // would end the match.
  if (++state_.disconnectTime <= kInactivityFrames) return;
  state_.disconnectTime = 0;
  // With listeners loaded, the match ends by the same route as when the other player leaves;
  // without them the screen is told directly.
  if (listeners_) {
    listeners_->matchTexts().otherPlayerLeft();
  } else {
    matchScreen_->endGame();
  }
}

}  // namespace game
