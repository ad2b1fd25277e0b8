// multiplayerLobby: a custom game (the room screen as host) and the way back
// to the menu. Built afresh on every visit; its banner and back button come in
// with an entrance animation. The join image stays invisible, as do the title
// and the create image.
#pragma once

#include <memory>

#include "platform/engine/screens.h"

namespace platform::engine {
class Button;
class Image;
struct TouchEvent;
}  // namespace platform::engine

namespace game {

class Main;

class MultiplayerLobby final : public platform::engine::Screen {
 public:
  explicit MultiplayerLobby(Main& main) : main_(main) {}

  void build() override;
  void willShow() override;

  // Custom game: the room screen as host.
  void customGame();
  // The join path, for when the join image is made visible: the add-friend
  // input, then the room screen as guest of the last accepted invitation.
  void joinTouch(const platform::engine::TouchEvent& event);

 private:
  void raiseBackButton();

  Main& main_;
  std::shared_ptr<platform::engine::Image> banner_, create_, join_;
  std::shared_ptr<platform::engine::Button> backButton_;
};

}  // namespace game
