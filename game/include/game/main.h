// main: the game's entry component. It owns the game-wide state and the shared
// components (store, popup, inviteHandler), registers every screen, and runs
// the inactivity rule every frame for the rest of the run.
#pragma once

#include <memory>
#include <string>

#include "game/invite_handler.h"
#include "game/popup.h"
#include "game/save_data.h"
#include "game/state.h"
#include "platform/engine/engine.h"

namespace game {

// Frames without an update-peers message after which the room client is
// disconnected (20 s at 60 frames a second).
inline constexpr int kInactivityFrames = 1200;

inline constexpr const char* kInactivityTitle = "Houston, We Have A Problem.";
inline constexpr const char* kInactivityMessage = "You have been disconnected due to inactivity.";
inline constexpr const char* kInactivityButton = "Connect Again";

struct MainOptions {
  std::string
      startScreen;  // "" : the login screen with its cross-fade (development: any screen name)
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

  // The inactivity rule, run every frame.
  void disconnectTimer();
  // Runs when the inactivity alert closes, however it closes.
  void connectAgain();

  platform::engine::Engine& engine() { return engine_; }
  GameState& state() { return state_; }
  SaveData& saveData() { return saveData_; }
  Popup& popup() { return popup_; }
  InviteHandler& inviteHandler() { return *inviteHandler_; }

 private:
  void registerScreens();

  platform::engine::Engine& engine_;
  GameState state_;
  SaveData saveData_;
  Popup popup_;
  std::unique_ptr<InviteHandler> inviteHandler_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
