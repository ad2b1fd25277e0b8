// The main menu: its layout, the tickets, the tab bar, the create-match rule,
// the other screens it leads to, the add-friend input, the lobby join after
// each showing and the system-event rule.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "game/friend_input.h"
#include "game/menu.h"
#include "game/screen_flow.h"
#include "game_fixture.h"
#include "platform/core/trace.h"

namespace {

using gametest::GameRun;
using gametest::LocalServices;
using gametest::TempDir;
using platform::engine::Bounds;
using platform::engine::DisplayObject;
using platform::engine::Image;

// Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
// text is on disk before the next line of the test runs.
void writeDoc(const TempDir& docs, const std::string& file, const std::string& text) {
  std::ofstream(docs.path() / file, std::ios::binary) << text;
}

// Keeps a missing file apart from an empty one: the first gives nullopt, the second an empty
// string. Both files are opened in binary mode, so the bytes compare exactly as written.
std::optional<std::string> readDoc(const TempDir& docs, const std::string& file) {
  std::ifstream in(docs.path() / file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Needs the menu to be built, since the result of the cast is dereferenced without a check.
game::Menu& menuOf(GameRun& run) {
  return *dynamic_cast<game::Menu*>(run.engine().screens().find("menu"));
}

// Throws on a miss, so callers get a reference and need no null check. The exception ends the
// whole test, where a fatal assertion in a helper would leave only the helper.
DisplayObject& object(GameRun& run, const std::string& name) {
  DisplayObject* o = run.device().find(name);
  if (o == nullptr) throw std::runtime_error("no object named " + name);
  return *o;
}

// Centre of an object's drawn box, where a finger would tap it.
std::pair<double, double> centreOf(GameRun& run, const std::string& name) {
  // Taken from the drawn box and not from x and y, so it does not depend on the object's anchor or
  // on the group it sits in. The create-match button, with the box 30, 200, 135, 37.5, is tapped
  // at 97.5, 218.75.
  const Bounds b = object(run, name).contentBounds();
  return {b.left + b.width / 2, b.top + b.height / 2};
}

void tapOn(GameRun& run, const std::string& name) {
  const auto [x, y] = centreOf(run, name);
  run.device().tap(x, y);
}

// Compared with a small tolerance, because scaling and nested positions leave rounding errors in
// the last digits.
void expectBounds(const Bounds& actual, const Bounds& expected) {
  EXPECT_NEAR(actual.left, expected.left, 1e-6);
  EXPECT_NEAR(actual.top, expected.top, 1e-6);
  EXPECT_NEAR(actual.width, expected.width, 1e-6);
  EXPECT_NEAR(actual.height, expected.height, 1e-6);
}

// A higher index is drawn later and so lies on top. Only direct children of the view are searched.
// A miss returns 0 after recording a failure, so the test fails even if the comparison using that
// 0 happens to hold.
std::size_t stackIndex(const platform::engine::Group& view, const std::string& name) {
  for (std::size_t i = 0; i < view.numChildren(); ++i) {
    if (view.child(i)->name() == name) return i;
  }
  ADD_FAILURE() << name << " is not a child of the view";
  return 0;
}

TEST(MenuLayout, ImagesControlsAndStacking) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  struct Picture {
    const char* name;
    const char* asset;
    double x, y, scale, alpha;
  };
  // Tab-1 content is placed in the scroll view, whose top edge is at y 80.
  const Picture pictures[] = {
      {"menuBackground", "bg2.jpg", 160, 240, 1, 1},
      {"topBar", "topBar.png", 160, 20, 0.5, 1},
      {"glow", "glow.png", 42, 20, 0.7, 0.7},
      {"coinBar", "coinBar.png", 160, 60, 0.5, 1},
      {"chatRoom", "chatRoom.png", 160, 410, 0.5, 1},
      {"getCoins", "getCoins.png", 160, 580, 0.5, 1},
  };
  // Compares the centre and width of the drawn box, which gives the place on the screen also for
  // pictures inside the scroll view. The last one is centred at y 580, below the 480 units of the
  // screen, and so is reached by scrolling.
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    auto& image = dynamic_cast<Image&>(object(run, p.name));
    EXPECT_EQ(image.asset(), p.asset);
    const Bounds b = image.contentBounds();
    EXPECT_NEAR(b.left + b.width / 2, p.x, 1e-6);
    EXPECT_NEAR(b.top + b.height / 2, p.y, 1e-6);
    EXPECT_NEAR(b.width, image.naturalWidth() * p.scale, 1e-6);
    EXPECT_DOUBLE_EQ(image.alpha(), p.alpha);
  }
  struct Box {
    const char* name;
    Bounds bounds;
  };
  const Box boxes[] = {
      {"tab1", {0, 80, 320, 480}},
      {"filler", {-50, 330, 300, 500}},
      {"tournamentButton", {25, 125, 270, 75}},
      {"createMatchButton", {30, 200, 135, 37.5}},
      {"offlineMatchButton", {160, 200, 135, 37.5}},
      {"chatList", {50, 325, 220, 155}},
  };
  for (const Box& box : boxes) {
    SCOPED_TRACE(box.name);
    expectBounds(object(run, box.name).contentBounds(), box.bounds);
  }
  auto& label = dynamic_cast<platform::engine::Text&>(object(run, "ticketLabel"));
  EXPECT_EQ(label.fontSize(), 20);
  EXPECT_EQ(label.width(), 150);

  // The scroll view holds 2000 units of content and scrolls only vertically.
  auto& scroll = dynamic_cast<platform::engine::ScrollView&>(object(run, "tab1"));
  // Asks for far more than there is, to find the limit: with 480 units visible of 2000, the
  // content stops at -1520. The view is then put back to the top.
  scroll.scrollTo(-5000);
  EXPECT_DOUBLE_EQ(scroll.scrollY(), 480 - 2000);
  scroll.scrollTo(0);

  // Tab 2 waits off the screen to the right.
  EXPECT_EQ(object(run, "tab2").x(), 450);
  EXPECT_EQ(object(run, "menuFriendList").width(), 210);
  EXPECT_EQ(object(run, "menuFriendList").height(), 200);
  EXPECT_EQ(dynamic_cast<Image&>(object(run, "friendsPanel")).asset(), "profilebg2.png");
  EXPECT_EQ(dynamic_cast<Image&>(object(run, "addFriendButton")).asset(), "add.png");

  // The bars and the label stay above the scrolling content.
  const auto& view = run.engine().screens().find("menu")->view();
  // Each comparison says "below": the background under the scroll view, that under the top bar,
  // then the highlight, then the ticket label. What is inside the scroll view moves in the order
  // with it.
  EXPECT_LT(stackIndex(view, "menuBackground"), stackIndex(view, "tab1"));
  EXPECT_LT(stackIndex(view, "tab1"), stackIndex(view, "topBar"));
  EXPECT_LT(stackIndex(view, "topBar"), stackIndex(view, "glow"));
  EXPECT_LT(stackIndex(view, "glow"), stackIndex(view, "ticketLabel"));
}

TEST(MenuTickets, ReadOnEveryShowing) {
  struct Case {
    std::optional<std::string> stored;
    std::int64_t count;
    const char* label;
    const char* storedAfter;
  };
  // A whole number is taken as it stands, also a negative one. An absent or empty file, letters, a
  // fraction or a leading blank count as no number: the count becomes 10 and that is written back,
  // which the last column checks.
  const Case cases[] = {
      {std::nullopt, 10, "10", "10"}, {"7", 7, "7", "7"},
      {"-3", -3, "-3", "-3"},         {"abc", 10, "10", "10"},
      {"", 10, "10", "10"},           {"9.5", 10, "10", "10"},
      {" 4", 10, "10", "10"},         {"-10001", -10001, "-10001", "-10001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    TempDir docs;
    // Written before the game starts, as the menu reads the file during its first showing. The
    // absent case writes nothing, which is not the same as the empty text of another case.
    if (c.stored) writeDoc(docs, "Tickets.txt", *c.stored);
    GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
    EXPECT_EQ(run.state().ticketCount, c.count);
    EXPECT_EQ(dynamic_cast<platform::engine::Text&>(object(run, "ticketLabel")).text(), c.label);
    EXPECT_EQ(readDoc(docs, "Tickets.txt"), c.storedAfter);
  }

  // A later showing reads the store again.
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  // Changes the file behind the running menu, which has already read it. Going to another screen
  // and back is what makes it read again; the immediate transition allows the check without any
  // frames in between.
  writeDoc(docs, "Tickets.txt", "3");
  run.engine().screens().go("profile", game::flow::kImmediate);
  run.engine().screens().go("menu", game::flow::kImmediate);
  EXPECT_EQ(run.state().ticketCount, 3);
}

TEST(MenuTabs, ThirdsOfTheDeviceWidthWithStrictBoundaries) {
  // The first width equals the content's own, the second is half as wide again. On the second,
  // thirds of the content and thirds of the device differ, so a rule using the wrong one is found
  // out.
  for (int pixelWidth : {320, 480}) {
    SCOPED_TRACE(pixelWidth);
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
    // A wider device of the same height: the content stays 320 wide, centred.
    run.engine().setDeviceSize(pixelWidth, 480);
    const double w = run.engine().viewport().deviceContentWidth();
    // The height is unchanged, so one unit stays one pixel, and the boundaries can be worked out
    // from the pixel width: 105.6 and 211.2 for 320, 158.4 and 316.8 for 480.
    ASSERT_EQ(w, pixelWidth);
    game::Menu& menu = menuOf(run);
    struct Step {
      double x;
      int tabAfter;
    };
    // A touch exactly on a boundary changes nothing, so each boundary is tried from more than one
    // tab. For 320: 105.61 gives tab 2, 105.6 and 211.2 leave it, 211.21 gives tab 3, 105.6 leaves
    // that, 105.59 gives tab 1, 211.2 leaves it, and 105.61 gives tab 2 again. The order of the
    // steps matters, as each starts on the tab the previous one left.
    const Step steps[] = {
        {0.33 * w + 0.01, 2}, {0.33 * w, 2},        {0.66 * w, 2}, {0.66 * w + 0.01, 3},
        {0.33 * w, 3},        {0.33 * w - 0.01, 1}, {0.66 * w, 1}, {0.33 * w + 0.01, 2},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.x);
      run.device().tap(s.x, 20);  // on the tab bar
      EXPECT_EQ(menu.currentTab(), s.tabAfter);
    }
  }
}

TEST(MenuTabs, SlidesHighlightAndTraces) {
  gametest::DetailTraces detail;  // the lines checked here are detail lines
  TempDir docs;
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  // These references are used to the end of the test, also after the visit to the profile. That
  // works because leaving the menu does not rebuild it.
  DisplayObject& scroll = object(run, "tab1");
  DisplayObject& group = object(run, "tab2");
  DisplayObject& glow = object(run, "glow");
  EXPECT_FALSE(group.visible());

  run.device().tap(160, 20);
  EXPECT_EQ(glow.x(), 160);
  EXPECT_TRUE(group.visible());
  // Out-expo: most of the way after a third of the 300 ms.
  run.device().step(6);
  // Six frames are 100 ms. The slide runs from 160 to -160, and out-expo has covered about nine
  // tenths of it by then, which puts the view near -128: past the middle, yet not there. A linear
  // slide would still be at about 53.
  EXPECT_LT(scroll.x(), 0);
  EXPECT_GT(scroll.x(), -160);
  // Together with the six before it, this makes 20 frames or about 333 ms, enough for the 300 ms
  // slide to end exactly on its target.
  run.device().step(14);
  EXPECT_EQ(scroll.x(), -160);
  EXPECT_EQ(group.x(), 160);

  // Tab 3 moves only the highlight: the friends stay on the screen.
  run.device().tap(300, 20);
  run.device().step(20);
  EXPECT_EQ(glow.x(), 280);
  EXPECT_EQ(group.x(), 160);
  EXPECT_EQ(scroll.x(), -160);

  // Back to tab 1 reverses both slides. The friends group is hidden again only once it is off the
  // screen, so visibility is checked after the slide.
  run.device().tap(10, 20);
  run.device().step(20);
  EXPECT_EQ(glow.x(), 42);
  EXPECT_EQ(scroll.x(), 160);
  EXPECT_EQ(group.x(), 450);
  EXPECT_FALSE(group.visible());

  // The sink also receives lines on other matters, so only those beginning with the tab prefix are
  // kept. Comparing the whole list checks the order, and that no switch is traced twice.
  std::vector<std::string> switches;
  for (const auto& line : lines) {
    if (line.rfind("menu: tab ", 0) == 0) switches.push_back(line);
  }
  EXPECT_EQ(switches, (std::vector<std::string>{"menu: tab 2", "menu: tab 3", "menu: tab 1"}));

  // Every showing starts again on tab 1, also from tab 2.
  run.device().tap(160, 20);
  run.device().step(20);
  run.engine().screens().go("profile", game::flow::kImmediate);
  run.engine().screens().go("menu", game::flow::kImmediate);
  // No frames are run after the return: the tab, the highlight and both positions are set at once
  // by the showing, not by a slide.
  EXPECT_EQ(menuOf(run).currentTab(), 1);
  EXPECT_EQ(glow.x(), 42);
  EXPECT_EQ(scroll.x(), 160);
  EXPECT_EQ(group.x(), 450);
}

TEST(MenuCreateMatch, TheTicketRule) {
  struct Case {
    const char* stored;
    bool playable;
  };
  // The limit lies far below zero: -10000 tickets still allow a match and -10001 do not, although
  // the alert speaks of one needed.
  for (const Case c :
       {Case{"10", true}, Case{"0", true}, Case{"-10000", true}, Case{"-10001", false}}) {
    SCOPED_TRACE(c.stored);
    TempDir docs;
    writeDoc(docs, "Tickets.txt", c.stored);
    GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
    // No login takes place here, so the name is put in by hand. The match must take it over as
    // myUserName.
    run.state().name = "alice";
    tapOn(run, "createMatchButton");
    if (c.playable) {
      EXPECT_EQ(run.current(), "multiRoom");
      EXPECT_EQ(run.state().side, game::Side::Host);
      EXPECT_EQ(run.state().myUserName, "alice");
      EXPECT_TRUE(run.device().alerts().empty());
      // From the top, in 300 ms.
      run.device().step(9);
      ASSERT_TRUE(run.engine().screens().transitioning());
      EXPECT_LT(run.engine().screens().find("multiRoom")->view().y(), 0);
      run.device().step(10);
      EXPECT_FALSE(run.engine().screens().transitioning());
    } else {
      EXPECT_EQ(run.current(), "menu");
      // A refusal must leave no trace of a match: the role stays unset, and the player stays on
      // the menu both before and after closing the alert.
      EXPECT_FALSE(run.state().side.has_value());
      ASSERT_EQ(run.device().alerts().size(), 1u);
      // Held by value, so the checks do not depend on the device's list of open alerts.
      const auto alert = run.device().alerts().front();
      EXPECT_EQ(alert.title, "Ugh Oh.");
      EXPECT_EQ(alert.message,
                "Not Enough Tickets. (1 needed) \nScroll down to see free ticket offers.");
      EXPECT_EQ(alert.buttons, std::vector<std::string>{"Ok"});
      run.device().pressAlertButton(0);
      EXPECT_EQ(run.current(), "menu");
    }
  }
}

TEST(MenuCreateMatch, AVerticalDragScrollsInsteadAndASlideOffCancels) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  auto& scroll = dynamic_cast<platform::engine::ScrollView&>(object(run, "tab1"));
  const auto [x, y] = centreOf(run, "createMatchButton");
  // A drag of 60 units upwards starting on the button. The scroll view takes the touch over, so
  // the button must not act; the content has to follow by more than 30 units, as part of the way
  // may go into recognising the drag.
  run.device().drag(x, y, x, y - 60, 6);
  EXPECT_EQ(run.current(), "menu");
  EXPECT_LT(scroll.scrollY(), -30);

  // 10 units or less is still a press; sideways off the button is a change of mind.
  scroll.scrollTo(0);
  // Starts at x 97.5 and ends at 247.5, while the button ends at 165, so the finger is released
  // well outside it. The movement is level and gives the vertical scroll view nothing to do.
  run.device().drag(x, y, x + 150, y, 6);
  EXPECT_EQ(run.current(), "menu");
  // Exactly at the limit of 10 units. The finger goes from y 218.75 to 228.75, still within the
  // button, which ends at 237.5.
  run.device().drag(x, y, x, y + 10, 6);
  EXPECT_EQ(run.current(), "multiRoom");
}

// The offline match, the profile and the lobby, each on its control; the
// first two wait while a popup is open.
TEST(MenuActions, EachControlLeadsToItsScreen) {
  struct Case {
    const char* control;
    bool onTab2;
    const char* screen;
    bool waitsForPopup;
  };
  // The last column says whether the control ignores a touch while a popup is open. The lobby
  // button does not: the same tap that closes the popup also opens the lobby.
  const Case cases[] = {{"offlineMatchButton", false, "singleGame", true},
                        {"friendsPanel", true, "profile", true},
                        {"tournamentButton", false, "multiplayerLobby", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
    if (c.onTab2) {
      // The panel belongs to the second tab, which has to be slid in before it can be touched.
      run.device().tap(160, 20);
      run.device().step(20);
    }
    // The panel's right part, clear of the friend list and the add button.
    auto tap = [&] {
      if (std::string(c.control) == "friendsPanel") {
        run.device().tap(270, 160);
      } else {
        tapOn(run, c.control);
      }
    };
    run.main().popup().makePopup("t", "m", 0);
    tap();  // also closes the popup
    run.device().step(2);
    // The first tap only closed the popup, so the menu is still there and a second tap is needed.
    // For the lobby button a second tap would already land on the next screen.
    if (c.waitsForPopup) {
      EXPECT_EQ(run.current(), "menu");
      tap();
    }
    EXPECT_EQ(run.current(), c.screen);
  }
}

TEST(MenuActions, TheOfflineMatchButtonDimsWhileTouched) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  const auto [x, y] = centreOf(run, "offlineMatchButton");
  run.engine().input().touchDown(x, y);
  // Touches are handled in a frame, so each half of the tap gets one before its effect is checked.
  run.device().step();
  EXPECT_EQ(object(run, "offlineMatchButton").alpha(), 0.5);
  run.engine().input().touchUp(x, y);
  run.device().step();
  EXPECT_EQ(run.current(), "singleGame");
  // The menu is no longer the current screen, so the button is looked up in the menu's own view.
  // It must have its full alpha back, or it would look pressed at the next showing.
  EXPECT_EQ(run.engine().screens().find("menu")->view().find("offlineMatchButton")->alpha(), 1);
}

TEST(MenuFriends, TheListIsReadOnceAtBuild) {
  TempDir docs;
  writeDoc(docs, "friends.txt", "bob, carol, bob, ");
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  auto& list = dynamic_cast<platform::engine::TableView&>(object(run, "menuFriendList"));
  // The separator after the last name leaves an empty entry at the end. The table in the state
  // keeps it and has four entries, while the list shows only the three names; a name that occurs
  // twice gets two rows. Rows count from 0, so row 1 is "carol".
  ASSERT_EQ(list.rowCount(), 3);
  auto& text = dynamic_cast<platform::engine::Text&>(*list.row(1).child(0));
  EXPECT_EQ(text.text(), "carol");
  EXPECT_EQ(text.fontSize(), 25);
  EXPECT_EQ(run.state().friendTable, (std::vector<std::string>{"bob", "carol", "bob", ""}));

  // Accepted later: listed by the menu only in the next run.
  writeDoc(docs, "friends.txt", "bob, carol, bob, dave, ");
  run.engine().screens().go("profile", game::flow::kImmediate);
  run.engine().screens().go("menu", game::flow::kImmediate);
  // The fourth name is in the file by now, but showing the menu again does not build it again, so
  // the list keeps its three rows.
  EXPECT_EQ(list.rowCount(), 3);
}

// The add-friend input: its field and overlay, and the request it sends,
// carried by the real room server to the named player.
TEST(MenuFriends, AddFriendSendsARequestToTheTypedName) {
  LocalServices services;
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .services = &services});
  ASSERT_TRUE(run.logInOnline("alice"));

  // bob is a bare room client that records what reaches him.
  room::RellixClient bob;
  bob.initialize(settings::kApiKey, settings::kSecretKey, "127.0.0.1");
  // The initialisation takes only the host, so the port of the local room server is set
  // separately, before connecting.
  bob.config().rellix_port = services.room().port();
  std::vector<std::pair<std::string, std::string>> received;
  bob.addNotificationListener(
      room::name::onPrivateChatReceived,
      [&](const std::optional<std::string>& from, const std::optional<std::string>& text) {
        received.emplace_back(from.value_or(""), text.value_or(""));
      });
  bob.connectWithUserName("bob");
  // GameRun drives the game's own client only. The second client has to be run by hand, so its
  // loop is called each time the condition is tested; without that it would never get connected.
  ASSERT_TRUE(run.stepUntil([&] {
    bob.Loop();
    return bob.connectionState() == room::RellixConnectionState::CONNECTED;
  }));

  run.device().tap(160, 20);
  run.step(20);
  // Worked out after the slide has ended, because the button moves in with its tab and an earlier
  // position would be off the screen.
  const auto [x, y] = centreOf(run, "addFriendButton");
  run.engine().input().touchDown(x, y);
  run.step();
  EXPECT_EQ(object(run, "addFriendButton").alpha(), 0.5);
  run.engine().input().touchUp(x, y);
  run.step();
  EXPECT_EQ(object(run, "addFriendButton").alpha(), 1);

  ASSERT_EQ(run.device().textFields().size(), 1u);
  auto field = run.device().textFields().front();
  EXPECT_EQ(field->name(), game::kFriendInputField);
  EXPECT_EQ(field->placeholder(), "Enter Friend's Username");
  EXPECT_EQ(field->bounds(), (Bounds{35, 35, 250, 50}));
  EXPECT_TRUE(field->focused());
  auto* overlay = dynamic_cast<Image*>(run.device().find(game::kFriendInputOverlay));
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->asset(), "grey.png");
  EXPECT_EQ(overlay->x(), 160);
  EXPECT_EQ(overlay->y(), 240);

  // No tap is needed first: the field has the focus as soon as it opens, as checked above.
  run.device().type("bob");
  run.device().key(platform::engine::Key::Enter);
  // Both the field and its overlay go at once with the Enter, before the request has reached the
  // other player.
  EXPECT_TRUE(run.device().textFields().empty());
  EXPECT_EQ(run.device().find(game::kFriendInputOverlay), nullptr);
  ASSERT_TRUE(run.stepUntil([&] {
    bob.Loop();
    return !received.empty();
  }));
  // The request travels as a private chat message whose whole text is "1", with the sender's name
  // supplied alongside it.
  EXPECT_EQ(received.front(), (std::pair<std::string, std::string>{"alice", "1"}));
}

TEST(MenuFriends, EndingTheEditingAnotherWayAlsoSendsAndCloses) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::string> typed;
  // Opened directly with a callback of the test's own, so what is typed can be checked without a
  // server or the menu's button.
  game::openFriendInput(run.main(), [&](const std::string& name) { typed.push_back(name); });
  run.device().type("x");
  run.device().key(platform::engine::Key::Tab);
  run.device().step(2);
  // Comparing the whole list also checks that the callback ran only once, even though two more
  // frames have passed since the editing ended.
  EXPECT_EQ(typed, std::vector<std::string>{"x"});
  EXPECT_TRUE(run.device().textFields().empty());
  EXPECT_EQ(run.device().find(game::kFriendInputOverlay), nullptr);
}

// The room server hears the lobby join 2000 ms after every showing, also when
// the menu has been left in the meantime.
TEST(MenuLobby, JoinedTwoSecondsAfterEachShowing) {
  LocalServices services;
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .services = &services});
  int joins = 0;
  // Counts the joins through the room client's trace lines. They depend on the client's tracing,
  // which is switched on below, right after the login call.
  platform::ScopedTraceSink sink([&](std::string_view line) {
    if (line.find("RellixClient.joinLobby") != std::string_view::npos) ++joins;
  });
  room::RellixClient& client = run.logIn("alice");
  // The two seconds run from the showing of the menu and not from the connection, so the frame of
  // the showing is noted before the wait for the connection, whose length varies.
  const std::int64_t shownAt = run.engine().frameCount();
  client.enableTrace(true);
  ASSERT_TRUE(run.stepUntil(
      [&] { return client.connectionState() == room::RellixConnectionState::CONNECTED; }));
  // A new session is in no lobby: it joins at once, then on every showing.
  EXPECT_EQ(joins, 1);
  // Drops the join made on connecting, so that the count from here on is about the showing alone.
  joins = 0;
  // If connecting took 115 frames or more, the window to be checked could already be over, and the
  // test stops here. The delay of 2000 ms is 120 frames: at 115, about 1917 ms, there must be no
  // join, and ten frames later, at about 2083 ms, exactly one.
  ASSERT_LT(run.engine().frameCount() - shownAt, 115);
  while (run.engine().frameCount() - shownAt < 115) run.step();
  EXPECT_EQ(joins, 0);
  run.step(10);
  EXPECT_EQ(joins, 1);

  // Shown again, then left at once: the join still goes.
  run.engine().screens().go("profile", game::flow::kImmediate);
  run.engine().screens().go("menu", game::flow::kImmediate);
  run.engine().screens().go("profile", game::flow::kImmediate);
  // The same window as before, counted from the second showing. The total must go from 1 to 2
  // although the profile is on the screen all that time.
  run.step(115);
  EXPECT_EQ(joins, 1);
  run.step(10);
  EXPECT_EQ(joins, 2);
}

TEST(MenuSystemEvents, SuspendAndExitDisconnectResumeDoesNothing) {
  struct Case {
    platform::engine::SystemEvent event;
    bool disconnects;
  };
  using platform::engine::SystemEvent;
  for (const Case c : {Case{SystemEvent::Suspend, true}, Case{SystemEvent::Resume, false},
                       Case{SystemEvent::Exit, true}}) {
    SCOPED_TRACE(static_cast<int>(c.event));
    LocalServices services;
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .services = &services});
    ASSERT_TRUE(run.logInOnline("alice"));
    // Collecting starts after the login, so the lines can only come from the event that follows.
    std::vector<std::string> lines;
    platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
    run.engine().input().system(c.event);
    run.step();
    const bool traced = std::find(lines.begin(), lines.end(),
                                  "Application Exited, disconnecting from server.") != lines.end();
    EXPECT_EQ(traced, c.disconnects);
    // Asks only whether the client is still connected. One frame after the event a disconnection
    // may not be complete, so its exact state is left open.
    EXPECT_EQ(run.main().room()->connectionState() != room::RellixConnectionState::CONNECTED,
              c.disconnects);
  }
}

}  // namespace
