// Stand-ins for the screens that are not built yet: each shows its background
// image and keeps the screen-flow rules that the rest of the game relies on.
#pragma once

#include <memory>
#include <string_view>

#include "platform/engine/screens.h"

namespace game {

class Main;

std::unique_ptr<platform::engine::Screen> makePlaceholderScreen(Main& main, std::string_view name);

}  // namespace game
