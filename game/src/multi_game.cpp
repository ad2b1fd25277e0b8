#include "game/multi_game.h"

#include "game/main.h"

namespace game {

void MultiGame::build() { setDiscardWhenHidden(true); }

bool MultiGame::hasPuck() const { return false; }
platform::engine::Vec2 MultiGame::puckPosition() const { return {}; }
void MultiGame::setPuckVelocity(double, double) {}
void MultiGame::movePuck(double, double) {}
void MultiGame::glidePuck(double, double, double) {}
void MultiGame::setTopTarget(double, double) {}
void MultiGame::setBottomTarget(double, double) {}
void MultiGame::measureLag() {}
void MultiGame::endGame() {}

}  // namespace game
