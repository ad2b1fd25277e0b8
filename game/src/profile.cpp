#include "game/profile.h"

#include "game/main.h"

namespace game {

void Profile::build() { setDiscardWhenHidden(true); }

}  // namespace game
