#include "game/friend_input.h"

#include "game/main.h"

namespace game {

void openFriendInput(Main& /*main*/, std::function<void(const std::string&)> /*done*/) {}

}  // namespace game
