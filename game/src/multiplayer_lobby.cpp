#include "game/multiplayer_lobby.h"

#include "game/main.h"

namespace game {

void MultiplayerLobby::build() { setDiscardWhenHidden(true); }

}  // namespace game
