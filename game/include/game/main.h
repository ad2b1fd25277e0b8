// main: the game's entry component. It owns the game-wide state and the shared
// components (store, popup, inviteHandler, and, once they are loaded, the cloud
// client, the room client and its listeners), registers every screen, polls
// both clients every frame and runs the inactivity rule every frame for the
// rest of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/OrvaneConfig.h"
#include "game/invite_handler.h"
#include "game/own_echoes.h"
#include "game/popup.h"
#include "game/save_data.h"
#include "game/state.h"
#include "platform/engine/engine.h"
#include "room_client/RellixConfig.h"

namespace cloud {
class OrvaneAPI;
}
namespace room {
class RellixClient;
}

namespace game {

class RellixListeners;

class MatchScreen;
class RoomScreen;

// Frames of a running online match without a text from the other player
// after which the other player is taken to have left (20 s at 60 frames a
// second).
inline constexpr int kInactivityFrames = 1200;

inline constexpr double kUnreachableAlertMs = 3000;
inline constexpr const char* kUnreachableTitle = "No Connection";
inline constexpr const char* kUnreachableMessage =
    "The game server cannot be reached. The game keeps trying.";

// Where the two services are, and the key pair: the clients' configs, handed
// in by the game's executable (its build settings, or what its command line
// says); tests and the end-to-end run point them at services on free ports.
// The game reads no build settings of its own.
struct ServiceEndpoints {
  // The key pair (apiKey, secretKey; the cloud client signs with it too), the
  // room server (rellix_host until a lookup names it, rellix_port for TCP and
  // UDP) and its lookup service (lookup_host, lookup_port).
  room::RellixConfig room{};
  cloud::OrvaneConfig cloud{};  // the REST and custom-code URLs
};

struct MainOptions {
  std::string
      startScreen;  // "" : the login screen with its cross-fade (development: any screen name)
  ServiceEndpoints services{};
};

class Main {
 public:
  explicit Main(platform::engine::Engine& engine);
  ~Main();
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  // Start-up, once: counter 0 and paused, inviteHandler loaded, the first
  // screen shown, the status bar hidden, the inactivity rule installed.
  void start(const MainOptions& options = {});

  // The inactivity rule, run every frame: it counts only while an online
  // match runs (the other player's texts set it back to 0); on every other
  // screen the room client's connection is left alone.
  void disconnectTimer();

  platform::engine::Engine& engine() { return engine_; }
  GameState& state() { return state_; }
  SaveData& saveData() { return saveData_; }
  Popup& popup() { return popup_; }
  InviteHandler& inviteHandler() { return *inviteHandler_; }
  const ServiceEndpoints& services() const { return options_.services; }

  // The cloud client, made when the login screen's component is loaded (once
  // per run): initialised with the key pair and pointed at the cloud service;
  // its user service goes into state().userService. Null before.
  cloud::OrvaneAPI* orvane() { return orvane_.get(); }
  void loadCloudClient();

  // The room client (state().rellixClient): null until the first successful login.
  room::RellixClient* room() { return state_.rellixClient.get(); }
  // The room client on the engine's clock, made on the first call, then
  // (again at every call) initialised with the key pair and pointed at the
  // lookup service.
  room::RellixClient& startRoomClient();

  // The match-making listeners, loaded once per run at the first successful
  // login; null before.
  RellixListeners* listeners() { return listeners_.get(); }
  // Loads the component and registers its listeners with the room client, once.
  RellixListeners& loadListeners();

  // Every update-peers text this game sends goes out here, so that the room
  // server's echo of it can be told from the other player's texts.
  void sendUpdatePeers(std::string_view text);
  OwnEchoes& ownEchoes() { return ownEchoes_; }

  // The match and room screens while they exist (they say so themselves).
  MatchScreen* matchScreen() { return matchScreen_; }
  void setMatchScreen(MatchScreen* screen) { matchScreen_ = screen; }
  RoomScreen* roomScreen() { return roomScreen_; }
  void setRoomScreen(RoomScreen* screen) { roomScreen_ = screen; }

  // The per-frame polling step of the room client (gameLoop). Every successful
  // login installs a hook that calls it; however many hooks there are, Loop
  // runs at most once a frame. A room server or lookup service that cannot be
  // reached for kUnreachableAlertMs is told to the player, once per outage.
  void gameLoop();

  // Expires when the game is destroyed: callbacks that the engine or a client
  // may call after that (timers, HTTP answers) check it first.
  std::weak_ptr<int> alive() const { return lifetime_; }

 private:
  platform::engine::Engine& engine_;
  MainOptions options_{};
  GameState state_;
  SaveData saveData_;
  Popup popup_;
  std::unique_ptr<InviteHandler> inviteHandler_;
  std::unique_ptr<cloud::OrvaneAPI> orvane_;
  std::unique_ptr<RellixListeners> listeners_;
  OwnEchoes ownEchoes_;
  MatchScreen* matchScreen_ = nullptr;
  RoomScreen* roomScreen_ = nullptr;
  std::int64_t lastLoopFrame_ = -1;
  void watchReachability(const room::RellixClient& client);
  std::optional<double> unreachableSinceMs_;
  bool unreachableTold_ = false;  // the engine frame in which Loop last ran
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
