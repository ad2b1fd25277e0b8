/*
 * Shows the player's friends and pending requests, with a button that adds a friend and one that
 * returns to the menu. The rows are filled once, in build, from what is stored then. Both buttons
 * are plain images, so their touch handlers dim them while pressed and restore them when the touch
 * is over.
 */
#include "game/profile.h"

#include <string>

#include "controls.h"
#include "game/friend_input.h"
#include "game/main.h"
#include "game/screen_flow.h"
#include "platform/core/trace.h"
#include "platform/engine/engine.h"

namespace game {

using namespace platform::engine;

namespace {

// Alpha while pressed; the handlers put it back to 1 when the touch ends or is cancelled.
constexpr double kAddPressedAlpha = 0.5;
constexpr double kBackPressedAlpha = 0.3;
constexpr double kFaintAlpha = 0.1;

}  // namespace

void Profile::build() {
  setDiscardWhenHidden(true);
  auto background = view().newImage("bg3.png", 160, 240);
  background->setScale(0.8, 0.5);
  background->setName("profileBackground");
  auto panel = view().newImage("profilebg2.png", 160, 185);
  panel->setScale(0.5, 0.5);
  panel->setName("profilePanel");
  auto back = view().newImage("backButton.png", 160, 455);
  back->setScale(0.5, 0.5);
  back->setName("profileBackButton");
  back->addTouchListener([this](const TouchEvent& e) { backTouch(e); });
  auto add = view().newImage("add.png", 165, 350);
  add->setScale(0.35, 0.35);
  add->setName("profileAddButton");
  add->addTouchListener([this](const TouchEvent& e) { addTouch(e); });

  // Rows without a touch action.
  friendList_ = view().newTableView(
      {.left = 0, .top = 95, .width = 210, .height = 185, .hideBackground = true});
  friendList_->setName("profileFriendList");
  const std::vector<std::string> friends = readFriends(main_);
  for (const std::string& name : friends) platform::traceDetail("profile: friend " + name);
  addFriendRows(*friendList_, friends, 25);
  // Pending requests follow the friends in the same table.
  addFriendRows(*friendList_, pendingRequestRows(main_), 25);

  auto left = view().newRect(75, 130, 50, 25);
  left->setAlpha(kFaintAlpha);
  left->setName("profileLeftRect");
  auto right = view().newRect(225, 130, 110, 25);
  right->setAlpha(kFaintAlpha);
  right->setName("profileRightRect");
  right->addTouchListener([](const TouchEvent& e) {
    platform::traceDetail(std::string("profile: friends header ") + touchPhaseName(e.phase));
  });
}

void Profile::addTouch(const TouchEvent& event) {
  platform::traceDetail(std::string("profile: add friend button ") + touchPhaseName(event.phase));
  DisplayObject* button = event.target;
  // The work below goes through the touched object, so an event without one is dropped.
  if (!button) return;
  if (event.phase == TouchPhase::Began) button->setAlpha(kAddPressedAlpha);
  if (event.phase == TouchPhase::Cancelled) button->setAlpha(1);
  // Cancelled and Ended both restore the button, but Ended alone goes on to the name input.
  if (event.phase != TouchPhase::Ended) return;
  button->setAlpha(1);
  // Captured in place of this, because the screen may be discarded while the input is open.
  Main* main = &main_;
  openFriendInput(main_, [main](const std::string& typed) { sendFriendRequest(*main, typed); });
}

void Profile::backTouch(const TouchEvent& event) {
  DisplayObject* button = event.target;
  if (!button) return;
  if (event.phase == TouchPhase::Began) button->setAlpha(kBackPressedAlpha);
  if (event.phase != TouchPhase::Ended && event.phase != TouchPhase::Cancelled) return;
  button->setAlpha(1);
  // A cancelled touch has had its alpha restored above; leaving still depends on endedOn.
  if (endedOn(event)) engine().screens().go(std::string(kMenu), flow::kProfileBackToMenu);
}

}  // namespace game
