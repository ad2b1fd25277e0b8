/*
 * Shows the lobby, where the player starts a custom game as host or, through the join image,
 * enters as guest. Both ways write the side and a name into the shared game state and then go to
 * the room screen, which reads them as it appears. The entrance is a chain of animations in which
 * each step starts the next from its onComplete.
 */
#include "game/multiplayer_lobby.h"

#include <string>

#include "controls.h"
#include "game/friend_input.h"
#include "game/main.h"
#include "game/screen_flow.h"
#include "platform/core/number_text.h"
#include "platform/engine/engine.h"

namespace game {

using namespace platform::engine;

void MultiplayerLobby::build() {
  setDiscardWhenHidden(true);
  placeImage(view(), "bg.png", 160, 240, 100, "lobbyBackground");
  banner_ = placeImage(view(), "quickMatch.png", 160, -100, 0.5, "quickMatch");

  auto custom =
      view().newButton({.image = "customGame.png", .onEvent = [this](const TouchEvent& e) {
                          if (endedOn(e)) customGame();
                        }});
  custom->setScale(0.4, 0.4);
  custom->setPosition(160, 270);
  custom->setName("customGameButton");

  auto back = view().newButton({.image = "backButton.png", .onEvent = [this](const TouchEvent& e) {
                                  if (!endedOn(e)) return;
                                  engine().screens().go(std::string(kMenu), flow::kLobbyBackToMenu);
                                }});
  back->setScale(0.4, 0.4);
  back->setPosition(160, 550);
  back->setName("lobbyBackButton");

  // Never seen: fully transparent, so they take no touches either.
  placeImage(view(), "friendstitle.png", 160, 40, 0.5, "friendsTitle")->setAlpha(0);
  create_ = placeImage(view(), "createButton.png", 160, 340, 0.4, "createImage");
  create_->setAlpha(0);
  join_ = placeImage(view(), "joinButton.png", 160, 340, 0.4, "joinImage");
  join_->setAlpha(0);
  join_->addTouchListener([this](const TouchEvent& e) { joinTouch(e); });
  backButton_ = back;
}

// The banner drops in and settles; once it has dropped, the back button rises
// from below the screen (the create image's growth times the wait).
void MultiplayerLobby::willShow() {
  // The chain starts from these places, so they are set again at each show.
  banner_->setPosition(160, -100);
  backButton_->setPosition(160, 550);
  Engine& e = engine();
  // Counted from the start, the banner goes from -100 to 130 by 300 ms and back up to 80 by 600,
  // while the create image grows from 0.4 to 0.7 by 700. The back button then leaves 550,
  // overshoots to 410 by 1300 and settles at 450 by 1800.
  e.animate(*banner_, {.timeMs = 300, .easing = Easing::InExpo, .y = 130, .onComplete = [this] {
                         Engine& en = engine();
                         en.animate(*banner_, {.timeMs = 300, .easing = Easing::OutExpo, .y = 80});
                         en.animate(*create_, {.timeMs = 400,
                                               .xScale = 0.7,
                                               .yScale = 0.7,
                                               .onComplete = [this] { raiseBackButton(); }});
                       }});
}

void MultiplayerLobby::raiseBackButton() {
  engine().animate(*backButton_,
                   {.timeMs = 600, .easing = Easing::InExpo, .y = 410, .onComplete = [this] {
                      engine().animate(*backButton_,
                                       {.timeMs = 500, .easing = Easing::OutExpo, .y = 450});
                    }});
}

void MultiplayerLobby::customGame() {
  GameState& state = main_.state();
  state.myUserName = state.name;
  // Set before go: the room screen's willShow makes a room or joins one by this value.
  state.side = Side::Host;
  engine().screens().go(std::string(kMultiRoom), flow::kLobbyToRoom);
}

// The typed name finds no room: the guest goes to the room of the last
// accepted invitation (whatRoomToJoin as it stands, possibly none).
void MultiplayerLobby::joinTouch(const TouchEvent& event) {
  if (!endedOn(event)) return;
  // The callback holds Main, not this screen, which is discarded when hidden.
  Main* main = &main_;
  openFriendInput(main_, [main](const std::string&) {
    GameState& state = main->state();
    // The guest's room screen shows myLoggedUserName, so this number is not the name seen there.
    state.myUserName = platform::numberText(main->engine().clock().processorSeconds());
    state.side = Side::Guest;
    main->engine().screens().go(std::string(kMultiRoom), flow::kLobbyToRoom);
  });
}

}  // namespace game
