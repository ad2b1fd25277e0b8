// the lobby: a custom game, back to the menu.
#pragma once

#include "platform/engine/screens.h"

namespace game {

class Main;

class MultiplayerLobby final : public platform::engine::Screen {
 public:
  explicit MultiplayerLobby(Main& main) : main_(main) {}

  void build() override;

 private:
  Main& main_;
};

}  // namespace game
