#include "game/login.h"

#include "game/main.h"

namespace game {

void Login::build() { setDiscardWhenHidden(true); }

}  // namespace game
