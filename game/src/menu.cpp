#include "game/menu.h"

#include "game/main.h"

namespace game {

void Menu::build() {}

void Menu::willShow() { discardOthersWhenHidden(); }

}  // namespace game
