/*
 * Builds and runs the main menu: a bar with three tabs, a ticket count, a scrolling page of match
 * buttons and a sliding friends panel. The objects are built once, while willShow() resets the tab
 * and reads the tickets again at each showing. Touch handlers act only when the finger lifts on
 * the control and the menu is still the current screen, then hand over to another screen. Creating
 * a match also sets the player's side and name in the shared game state, which the room and match
 * code read later. System events other than a resume disconnect the room client.
 */
#include "game/menu.h"

#include <charconv>
#include <cmath>
#include <string>

#include "game/friend_input.h"
#include "game/main.h"
#include "game/save_data.h"
#include "game/screen_flow.h"
#include "platform/core/trace.h"
#include "platform/engine/engine.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

namespace {

constexpr double kScrollTop = 80;
constexpr double kScrollHeight = 2000;    // the scrollable content of tab 1
constexpr double kTakeOverDistance = 10;  // vertical units before a drag on a button scrolls
constexpr double kPressedAlpha = 0.5;

// A touch that ends off the control it began on is a change of mind.
bool endedOn(const DisplayObject& control, const TouchEvent& event) {
  return control.contentBounds().contains(event.x, event.y);
}

}  // namespace

// The whole text must be a number: "50" gives 50 and "-3" gives -3, while an empty text, "50 ",
// "+5", "5.0" and a number too large for 64 bits give nothing.
std::optional<std::int64_t> parseTicketCount(std::string_view text) {
  std::int64_t count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return count;
}

void Menu::build() {
  // The menu's component loads with its first showing and stays for the run.
  engine().addSystemListener([this, alive = std::weak_ptr<int>(lifetime_)](SystemEvent event) {
    // The engine holds the listener, so it may be called after the menu has gone; the expired
    // pointer then keeps it from using this.
    if (alive.lock()) onSystemEvent(event);
  });

  view().newImage("bg2.jpg", 160, 240)->setName("menuBackground");
  buildTab1();
  buildTab2();

  // Later objects are drawn over earlier ones, so the bars are added after the tabs and cover
  // content that slides or scrolls beneath them.
  auto topBar = view().newImage("topBar.png", 160, 20);
  topBar->setScale(0.5, 0.5);
  topBar->setName("topBar");
  topBar->addTouchListener([this](const TouchEvent& event) {
    // Only the x where the finger lifts decides the tab, not where the touch began.
    if (event.phase == TouchPhase::Ended && shown()) tabTouch(event.x);
  });
  glow_ = view().newImage("glow.png", kHighlightX[0], 20);
  glow_->setScale(0.7, 0.7);
  glow_->setAlpha(0.7);
  glow_->setName("glow");
  auto coinBar = view().newImage("coinBar.png", 160, 60);
  coinBar->setScale(0.5, 0.5);
  coinBar->setName("coinBar");
  // A placeholder until readTickets() sets the count at the first showing.
  ticketLabel_ =
      view().newText({.text = "Loading...", .x = 215, .y = 60, .width = 150, .fontSize = 20});
  ticketLabel_->setName("ticketLabel");
}

void Menu::buildTab1() {
  scroll_ = view().newScrollView({.left = 0,
                                  .top = kScrollTop,
                                  .width = 320,
                                  .height = 480,
                                  .scrollHeight = kScrollHeight,
                                  .horizontalScrollDisabled = true,
                                  .hideBackground = true});
  scroll_->setName("tab1");
  Group& content = scroll_->content();

  // Only lengthens the content; drawn it would be a bare white block.
  auto filler = content.newRect(100, 500, 300, 500);
  filler->setVisible(false);
  filler->setName("filler");

  auto tournament = content.newButton({.image = "tournamentButton.png",
                                       .pressedImage = "TournamentButton2.png",
                                       .width = 270,
                                       .height = 75,
                                       .onEvent = [this](const TouchEvent& event) {
                                         // The target is tested before endedOn() dereferences it.
                                         // shown() drops a touch that ends after the menu has
                                         // already been replaced.
                                         if (event.phase == TouchPhase::Ended && event.target &&
                                             endedOn(*event.target, event) && shown()) {
                                           openLobby();
                                         }
                                       }});
  tournament->setTopLeft(25, 45);
  tournament->setName("tournamentButton");

  auto create =
      content.newButton({.image = "createButton2.png",
                         .pressedImage = "createMatchButton.png",
                         .width = 135,
                         .height = 37.5,
                         .onEvent = [this](const TouchEvent& e) { handleButtonEvent(e); }});
  create->setTopLeft(30, 120);
  create->setName("createMatchButton");

  auto offline = content.newButton({.image = "offlineMatch.png",
                                    .pressedImage = "offlineMatch2.png",
                                    .width = 135,
                                    .height = 37.5,
                                    .onEvent = [this](const TouchEvent& e) { singleTouch(e); }});
  offline->setTopLeft(160, 120);
  offline->setName("offlineMatchButton");

  auto chatRoom = content.newImage("chatRoom.png", 160, 330);
  chatRoom->setScale(0.5, 0.5);
  chatRoom->setName("chatRoom");
  // Nothing fills the chat room's list; it shows the image's own panel through.
  content
      .newTableView({.left = 50, .top = 245, .width = 220, .height = 155, .hideBackground = true})
      ->setName("chatList");
  auto getCoins = content.newImage("getCoins.png", 160, 500);
  getCoins->setScale(0.5, 0.5);
  getCoins->setName("getCoins");
}

// The group's x is where its content stands: 160 on the screen, 450 off it to
// the right; the children are placed around x 0. Off the screen it is also
// hidden, since the panel's left edge would show at the screen's right edge.
void Menu::buildTab2() {
  tab2_ = view().newGroup();
  tab2_->setPosition(kTab2Away, 0);
  tab2_->setVisible(false);
  tab2_->setName("tab2");

  auto panel = tab2_->newImage("profilebg2.png", 0, 185);
  panel->setScale(0.5, 0.5);
  panel->setName("friendsPanel");
  // A tap on the panel opens the profile; the add button, added later, lies above it and has its
  // own listener.
  panel->addTouchListener([this](const TouchEvent& event) { profileTouch(event); });

  friendList_ = tab2_->newTableView(
      {.left = -160, .top = 85, .width = 210, .height = 200, .hideBackground = true});
  friendList_->setName("menuFriendList");
  // Needs friendList_, so it comes after the list is made.
  updateFriends();

  auto add = tab2_->newImage("add.png", 5, 350);
  add->setScale(0.5, 0.5);
  add->setName("addFriendButton");
  add->addTouchListener([this](const TouchEvent& event) { addTouch(event); });
}

// Filled once, at build: friends accepted later show from the next run on.
void Menu::updateFriends() {
  // Accepted friends come first, with the pending requests below them.
  addFriendRows(*friendList_, readFriends(main_), 25);
  addFriendRows(*friendList_, pendingRequestRows(main_), 25);
}

void Menu::willShow() {
  engine().setActivityIndicator(false);
  // The menu objects outlive a showing, so the tab left open last time is put back to the first,
  // without a slide.
  showTab(1, false);
  // Read again at each showing, because a match takes a ticket and writes the new count to the
  // store.
  readTickets();
  discardOthersWhenHidden();
  // Also sent when the menu has been left in the meantime.
  after(kLobbyJoinDelayMs, [this] {
    if (room::RellixClient* client = main_.room()) client->joinLobby();
  });
}

// Three cases: a readable count is taken as it is; a missing one becomes kStartTickets; an
// unreadable one such as "12a" is traced and then also replaced by kStartTickets. In the last two
// the store is written too, so the next reader finds a valid number. The label and the game state
// end up with the same count.
void Menu::readTickets() {
  GameState& state = main_.state();
  const std::optional<std::string> text = main_.saveData().readData(kKeyTickets);
  std::optional<std::int64_t> count = text ? parseTicketCount(*text) : std::nullopt;
  if (text && !count) {
    platform::trace("menu: the stored ticket count \"" + *text +
                    "\" is not a whole number; counting from " + std::to_string(kStartTickets));
  }
  if (!count) {
    count = kStartTickets;
    main_.saveData().writeData(kKeyTickets, std::to_string(kStartTickets), "w");
  }
  state.ticketCount = count;
  ticketLabel_->setText(std::to_string(*count));
}

// Touches and delayed calls can arrive after another screen has taken over, while the menu's
// objects still exist; handlers ask this before they act.
bool Menu::shown() {
  return engine().screens().current() == kMenu;
}

// The tab must be 1, 2 or 3, since it indexes kHighlightX. Tabs 1 and 2 share one movement: the
// scroll view and the friends group slide together, one in as the other goes out.
void Menu::showTab(int tab, bool animated) {
  // Set for tab 3 as well, so that a later tap on tab 1 or 2 counts as a change even if its
  // content never left.
  currentTab_ = tab;
  glow_->setX(kHighlightX[tab - 1]);
  if (tab == 3) return;  // only the highlight moves; the last tab's content stays
  // The scroll view is 320 wide and placed by its centre: at 160 it fills 0 to 320, at -160 it
  // spans -320 to 0, just off the left edge.
  const double scrollX = tab == 1 ? 160 : -160;
  const double groupX = tab == 1 ? kTab2Away : 160;
  // A slide still running would go on pulling the content towards the tab chosen before, so both
  // are stopped before new positions are set.
  engine().cancelAnimations(*scroll_);
  engine().cancelAnimations(*tab2_);
  if (!animated) {
    scroll_->setX(scrollX);
    tab2_->setX(groupX);
    tab2_->setVisible(tab == 2);
    return;
  }
  // Shown for the slide in both directions. When tab 1 is the goal, the group has to stay visible
  // while it moves out and is hidden only on completion.
  tab2_->setVisible(true);
  engine().animate(*scroll_, {.timeMs = kTabSlideMs, .easing = Easing::OutExpo, .x = scrollX});
  engine().animate(*tab2_, {.timeMs = kTabSlideMs,
                            .easing = Easing::OutExpo,
                            .x = groupX,
                            .onComplete = [this, tab] { tab2_->setVisible(tab == 2); }});
}

// Thirds of the whole device screen, strict on both sides: a touch exactly on
// a boundary changes nothing.
void Menu::tabTouch(double x) {
  // With a width of 320 the boundaries are 105.6 and 211.2: x 100 picks tab 1, 150 tab 2 and 250
  // tab 3.
  const double width = engine().viewport().deviceContentWidth();
  int tab = 0;
  if (x < 0.33 * width) tab = 1;
  if (x > 0.33 * width && x < 0.66 * width) tab = 2;
  if (x > 0.66 * width) tab = 3;
  // A tap on the current tab is ignored, which avoids a needless slide.
  if (tab == 0 || tab == currentTab_) return;
  showTab(tab, true);
  platform::traceDetail("menu: tab " + std::to_string(tab));
}

void Menu::handleButtonEvent(const TouchEvent& event) {
  // Only vertical travel counts: a touch begun at y 200 is still a press at 210 and becomes a
  // scroll at 211. Without this hand-over, a drag that starts on the button could not move the
  // page.
  if (event.phase == TouchPhase::Moved && std::abs(event.y - event.yStart) > kTakeOverDistance) {
    scroll_->takeFocus(event);  // the button gets "cancelled"
    return;
  }
  if (event.phase == TouchPhase::Ended && event.target && endedOn(*event.target, event) &&
      shown()) {
    createMatch();
  }
}

// Only checks the tickets. The ticket itself is taken when the match screen is about to show, so a
// room that never becomes a match costs nothing.
void Menu::createMatch() {
  GameState& state = main_.state();
  if (state.ticketCount.value_or(kStartTickets) >= kLowestTicketsToPlay) {
    // Name and side are set before the screen changes: the side decides which peer texts this game
    // takes, and the name goes out in the host's reply to a guest.
    state.myUserName = state.name;
    state.side = Side::Host;
    engine().screens().go(std::string(kMultiRoom), flow::kMenuToRoom);
    return;
  }
  engine().showAlert({.title = kNotEnoughTicketsTitle,
                      .message = kNotEnoughTicketsMessage,
                      .buttons = {kNotEnoughTicketsButton}});
}

// The offline match and the profile wait while a popup covers the screen.
void Menu::singleTouch(const TouchEvent& event) {
  DisplayObject* button = event.target;
  if (!button) return;
  if (event.phase == TouchPhase::Began) button->setAlpha(kPressedAlpha);
  if (event.phase != TouchPhase::Ended && event.phase != TouchPhase::Cancelled) return;
  // Restored on a cancel as well as on a lift, before the other conditions are tested, so the
  // button cannot stay dimmed when the tap leads nowhere.
  button->setAlpha(1);
  if (event.phase == TouchPhase::Ended && endedOn(*button, event) && shown() &&
      !main_.popup().isOpen()) {
    engine().screens().go(std::string(kSingleGame), flow::kMenuToSingleGame);
  }
}

// The same press handling as singleTouch(), with the whole panel as the button.
void Menu::profileTouch(const TouchEvent& event) {
  DisplayObject* panel = event.target;
  if (!panel) return;
  if (event.phase == TouchPhase::Began) panel->setAlpha(kPressedAlpha);
  if (event.phase != TouchPhase::Ended && event.phase != TouchPhase::Cancelled) return;
  panel->setAlpha(1);
  if (event.phase == TouchPhase::Ended && endedOn(*panel, event) && shown() &&
      !main_.popup().isOpen()) {
    engine().screens().go(std::string(kProfile), flow::kMenuToProfile);
  }
}

void Menu::openLobby() {
  engine().screens().go(std::string(kMultiplayerLobby), flow::kMenuToLobby);
}

void Menu::addTouch(const TouchEvent& event) {
  platform::traceDetail(std::string("menu: add friend button ") + touchPhaseName(event.phase));
  DisplayObject* button = event.target;
  if (!button) return;
  if (event.phase == TouchPhase::Began) button->setAlpha(kPressedAlpha);
  if (event.phase == TouchPhase::Cancelled) button->setAlpha(1);
  if (event.phase != TouchPhase::Ended) return;
  button->setAlpha(1);
  // Tested after the alpha is restored, so a touch ending late still leaves the button in its
  // normal look.
  if (!shown()) return;
  // The callback runs later, when a name has been typed. It captures a pointer to Main rather than
  // this, so it does not depend on the menu.
  Main* main = &main_;
  openFriendInput(main_, [main](const std::string& typed) { sendFriendRequest(*main, typed); });
}

void Menu::onSystemEvent(SystemEvent event) {
  if (event == SystemEvent::Resume) return;  // reconnecting is left to "Connect Again"
  platform::trace(kExitTrace);
  // There may be no client yet, in which case there is nothing to disconnect.
  if (room::RellixClient* client = main_.room()) client->disconnect();
}

}  // namespace game
