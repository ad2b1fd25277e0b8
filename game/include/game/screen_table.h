// Every screen of the game, registered with the engine from one table.
#pragma once

namespace game {

class Main;

// Registers each screen of screen_flow.h under its name.
void registerScreens(Main& main);

}  // namespace game
