#include "game/multi_room.h"

#include "game/main.h"

namespace game {

void MultiRoom::build() { setDiscardWhenHidden(true); }

// The inactivity counter stops while the room screen is up.
void MultiRoom::willShow() { main_.state().disconnectPause = true; }

void MultiRoom::didHide() {
  main_.state().disconnectPause = false;
  main_.state().disconnectTime = 0;
}

void MultiRoom::showOpponent(const std::string& /*name*/) {}

void MultiRoom::stopStageRefresh() {}

}  // namespace game
