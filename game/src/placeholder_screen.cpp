#include "placeholder_screen.h"

#include <string>

#include "game/main.h"
#include "game/screen_flow.h"

namespace game {

using namespace platform::engine;

namespace {

class PlaceholderScreen final : public Screen {
 public:
  PlaceholderScreen(Main& main, std::string_view name) : main_(main), name_(name) {}

  void build() override {
    if (name_ == kLogin) {
      view().newImage("bg4.png", 160, 240);
      view().newImage("network.png", 160, 240);
      setDiscardWhenHidden(true);  // never shown again in a run
    } else if (name_ == kMenu) {
      view().newImage("bg2.jpg", 160, 240);
      // The offline-match action, on a touch anywhere until the menu's own
      // controls exist; like the menu's, it responds only while gameActive.
      addTouchListener([this](const TouchEvent& event) {
        if (event.phase == TouchPhase::Ended && main_.state().gameActive) {
          engine().screens().go(std::string(kSingleGame), flow::kMenuToSingleGame);
        }
      });
    } else if (name_ == kMultiRoom || name_ == kMultiplayerLobby) {
      auto bg = view().newImage("bg.png", 160, 240);
      bg->setScale(100, 100);
    } else if (name_ == kMultiGame) {
      view().newImage("bg.png", 160, 240)->setScale(2, 2);
      view().newImage("table1.png", 155, 240)->setScale(0.8, 0.8);
      view().newImage("tableOverlay.png", 155, 240)->setScale(0.8, 0.8);
    } else if (name_ == kProfile) {
      view().newImage("bg3.png", 160, 240)->setScale(0.8, 0.5);
    }
  }

  void willShow() override {
    if (name_ == kMenu) discardOthersWhenHidden();
    // The inactivity counter stops while the room screen is up.
    if (name_ == kMultiRoom) main_.state().disconnectPause = true;
  }

  void didHide() override {
    if (name_ == kMultiRoom) {
      main_.state().disconnectPause = false;
      main_.state().disconnectTime = 0;
    }
  }

 private:
  Main& main_;
  std::string_view name_;
};

}  // namespace

std::unique_ptr<Screen> makePlaceholderScreen(Main& main, std::string_view name) {
  return std::make_unique<PlaceholderScreen>(main, name);
}

}  // namespace game
