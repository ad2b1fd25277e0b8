#include "placeholder_screen.h"

#include <string>
#include <vector>

#include "game/main.h"
#include "game/screen_flow.h"

namespace game {

using namespace platform::engine;

namespace {

struct Picture {
  const char* asset;
  double x, y;
  double xScale, yScale;
  double alpha = 1;
};

// The still images of each screen, in their places, back to front: the
// background first. The screens' own controls and behaviour come with them.
std::vector<Picture> picturesOf(std::string_view screen) {
  if (screen == kLogin) {
    return {{"bg4.png", 160, 240, 1, 1},
            {"network.png", 160, 240, 1, 1},
            {"join.png", 260, 300, 0.5, 0.5},
            {"login.png", 260, 440, 0.5, 0.5}};
  }
  if (screen == kMenu) {
    // The tab-1 content sits in a scroll view whose top edge is at y 80.
    return {{"bg2.jpg", 160, 240, 1, 1},
            {"tournamentButton.png", 160, 80 + 45 + 37.5, 0.5, 0.5},
            {"createButton2.png", 30 + 67.5, 80 + 120 + 18.75, 0.5, 0.5},
            {"offlineMatch.png", 160 + 67.5, 80 + 120 + 18.75, 0.5, 0.5},
            {"chatRoom.png", 160, 80 + 330, 0.5, 0.5},
            {"topBar.png", 160, 20, 0.5, 0.5},
            {"glow.png", 42, 20, 0.7, 0.7, 0.7},
            {"coinBar.png", 160, 60, 0.5, 0.5}};
  }
  if (screen == kMultiRoom) {
    return {{"bg.png", 160, 240, 100, 100},
            {"playerInfoTile.png", 95, 130, 0.6, 0.6},
            {"playerInfoTile.png", 235, 130, 0.6, 0.6},
            {"versusTile.png", 160, 200, 0.5, 0.5},
            {"friendMatchExplanation.png", 160, 250, 0.5, 0.5},
            {"inviteHelp.png", 250, 380, 0.5, 0.5}};
  }
  if (screen == kMultiplayerLobby) {
    return {{"bg.png", 160, 240, 100, 100},
            {"quickMatch.png", 160, 80, 0.5, 0.5},
            {"customGame.png", 160, 270, 0.4, 0.4},
            {"backButton.png", 160, 450, 0.4, 0.4}};
  }
  if (screen == kMultiGame) {
    return {{"bg.png", 160, 240, 2, 2},         {"table1.png", 155, 240, 0.8, 0.8},
            {"paddle2.png", 160, 50, 0.4, 0.4}, {"paddle1.png", 160, 430, 0.4, 0.4},
            {"puck1.png", 160, 240, 0.5, 0.5},  {"tableOverlay.png", 155, 240, 0.8, 0.8}};
  }
  if (screen == kProfile) {
    return {{"bg3.png", 160, 240, 0.8, 0.5},
            {"profilebg2.png", 160, 185, 0.5, 0.5},
            {"backButton.png", 160, 455, 0.5, 0.5},
            {"add.png", 165, 350, 0.35, 0.35}};
  }
  return {};
}

class PlaceholderScreen final : public Screen {
 public:
  PlaceholderScreen(Main& main, std::string_view name) : main_(main), name_(name) {}

  void build() override {
    for (const Picture& p : picturesOf(name_)) {
      auto image = view().newImage(p.asset, p.x, p.y);
      image->setScale(p.xScale, p.yScale);
      image->setAlpha(p.alpha);
    }
    if (name_ == kLogin) setDiscardWhenHidden(true);  // never shown again in a run
    if (name_ == kMenu) {
      // The offline-match action, on a touch anywhere until the menu's own
      // controls exist; like the menu's, it responds only while gameActive.
      // The menu is never discarded and a touch-anywhere listener hears every
      // touch, so it also checks that the menu is the screen being shown.
      addTouchListener([this](const TouchEvent& event) {
        if (event.phase == TouchPhase::Ended && main_.state().gameActive &&
            engine().screens().current() == kMenu) {
          engine().screens().go(std::string(kSingleGame), flow::kMenuToSingleGame);
        }
      });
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
