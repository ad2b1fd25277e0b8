// The add-friend input shared by the menu, the profile and the lobby: a text
// field over a dimming overlay; when its editing is submitted or ends, the
// typed name goes to the caller and the field and the overlay are removed.
#pragma once

#include <functional>
#include <string>

namespace game {

class Main;

// Opens the input; done(typed) runs once, when its editing ends.
void openFriendInput(Main& main, std::function<void(const std::string& typed)> done);

}  // namespace game
