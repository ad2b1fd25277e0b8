// The profile screen: its layout, the friend list as the store keeps it, the
// add-friend input and the way back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "game/friend_input.h"
#include "game/screen_flow.h"
#include "game_fixture.h"
#include "platform/core/trace.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;
using platform::engine::Bounds;
using platform::engine::DisplayObject;
using platform::engine::Image;

// Looks an object up by name and returns a reference, so checks can be chained on it. A missing
// name throws with that name in the message, and gtest turns the exception into a failure of the
// running test.
DisplayObject& object(GameRun& run, const std::string& name) {
  DisplayObject* o = run.device().find(name);
  if (o == nullptr) throw std::runtime_error("no object named " + name);
  return *o;
}

// Returns the centre as left plus half the width and top plus half the height. Bounds of {170,
// 117.5, 110, 25}, for example, give (225, 130).
std::pair<double, double> centreOf(GameRun& run, const std::string& name) {
  const Bounds b = object(run, name).contentBounds();
  return {b.left + b.width / 2, b.top + b.height / 2};
}

TEST(ProfileLayout, ImagesListAndFaintRectangles) {
  gametest::DetailTraces detail;  // the lines checked here are detail lines
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "profile"});
  struct Picture {
    const char* name;
    const char* asset;
    double x, y, xScale, yScale;
  };
  for (const Picture& p : {Picture{"profileBackground", "bg3.png", 160, 240, 0.8, 0.5},
                           Picture{"profilePanel", "profilebg2.png", 160, 185, 0.5, 0.5},
                           Picture{"profileBackButton", "backButton.png", 160, 455, 0.5, 0.5},
                           Picture{"profileAddButton", "add.png", 165, 350, 0.35, 0.35}}) {
    SCOPED_TRACE(p.name);
    // A cast to a reference throws std::bad_cast when the object is of another type, so this line
    // also checks that the name belongs to an image.
    auto& image = dynamic_cast<Image&>(object(run, p.name));
    EXPECT_EQ(image.asset(), p.asset);
    EXPECT_EQ(image.x(), p.x);
    EXPECT_EQ(image.y(), p.y);
    EXPECT_EQ(image.xScale(), p.xScale);
    EXPECT_EQ(image.yScale(), p.yScale);
  }
  EXPECT_EQ(object(run, "profileFriendList").contentBounds(), (Bounds{0, 95, 210, 185}));
  EXPECT_EQ(object(run, "profileLeftRect").contentBounds(), (Bounds{50, 117.5, 50, 25}));
  EXPECT_EQ(object(run, "profileRightRect").contentBounds(), (Bounds{170, 117.5, 110, 25}));
  EXPECT_EQ(object(run, "profileLeftRect").alpha(), 0.1);
  EXPECT_EQ(object(run, "profileRightRect").alpha(), 0.1);

  std::vector<std::string> lines;
  // Installed only now, so lines written while the screen was being built are not collected. The
  // sink holds a reference to lines, which is declared first and so outlives it.
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  // The centre of profileRightRect: 170 + 110 / 2 and 117.5 + 25 / 2. The tap has to leave a trace
  // line but must not change the screen.
  run.device().tap(225, 130);
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(run.current(), "profile");
}

// Read afresh at every build: duplicates kept, the empty piece after the last
// ", " skipped, an absent or empty file an empty list.
TEST(ProfileFriends, TheListAsStored) {
  struct Case {
    // nullopt means that no file is written, while "" writes an empty one; both have to give zero
    // rows.
    std::optional<std::string> stored;
    std::vector<std::string> rows;
  };
  // The piece after the last ", " is dropped whatever it holds. "bob, " splits into "bob" and "",
  // which leaves one row; "a, b, c" has no closing separator, so "c" is the piece that is lost.
  const Case cases[] = {{std::nullopt, {}},
                        {"", {}},
                        {"bob, ", {"bob"}},
                        {"bob, carol, bob, ", {"bob", "carol", "bob"}},
                        {"a, b, c", {"a", "b"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    TempDir docs;
    // The file has to exist before the game starts, because the list is filled while the start
    // screen is built. The temporary stream closes at the end of the statement, so the text is on
    // disk by then.
    if (c.stored) std::ofstream(docs.path() / "friends.txt") << *c.stored;
    GameRun run({.documentsDir = docs.path(), .startScreen = "profile"});
    auto& list = dynamic_cast<platform::engine::TableView&>(object(run, "profileFriendList"));
    std::vector<std::string> rows;
    for (int i = 0; i < list.rowCount(); ++i) {
      auto& text = dynamic_cast<platform::engine::Text&>(*list.row(i).child(0));
      EXPECT_EQ(text.fontSize(), 25);
      rows.push_back(text.text());
    }
    EXPECT_EQ(rows, c.rows);
  }

  // Accepted while the screen is up: listed from the next visit on.
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  run.engine().screens().go("profile", game::flow::kImmediate);
  // The screen is already built, so the list on show stays at 0 rows. Leaving and coming back
  // builds it again, and "dave, " then gives one row.
  std::ofstream(docs.path() / "friends.txt") << "dave, ";
  EXPECT_EQ(dynamic_cast<platform::engine::TableView&>(object(run, "profileFriendList")).rowCount(),
            0);
  run.engine().screens().go("menu", game::flow::kImmediate);
  run.engine().screens().go("profile", game::flow::kImmediate);
  EXPECT_EQ(dynamic_cast<platform::engine::TableView&>(object(run, "profileFriendList")).rowCount(),
            1);
}

TEST(ProfileButtons, AddOpensTheInputAndBackFadesToTheMenu) {
  gametest::DetailTraces detail;  // the lines checked here are detail lines
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  run.engine().screens().go("profile", game::flow::kImmediate);
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });

  const auto [ax, ay] = centreOf(run, "profileAddButton");
  // Press and release are sent separately, with a frame after each, so that the dimmed look of a
  // held button can be checked in between.
  run.engine().input().touchDown(ax, ay);
  run.device().step();
  EXPECT_EQ(object(run, "profileAddButton").alpha(), 0.5);
  run.engine().input().touchUp(ax, ay);
  run.device().step();
  EXPECT_EQ(object(run, "profileAddButton").alpha(), 1);
  // An assertion that stops the test, because front() on an empty list would be undefined.
  ASSERT_EQ(run.device().textFields().size(), 1u);
  EXPECT_EQ(run.device().textFields().front()->placeholder(), "Enter Friend's Username");
  EXPECT_NE(run.device().find(game::kFriendInputOverlay), nullptr);
  run.device().type("carol");
  run.device().key(platform::engine::Key::Enter);
  EXPECT_TRUE(run.device().textFields().empty());
  // Compares whole lines, so the trace must hold exactly this text, with the typed name in quotes.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "friend request sent to \"carol\""), lines.end());

  const auto [bx, by] = centreOf(run, "profileBackButton");
  run.engine().input().touchDown(bx, by);
  run.device().step();
  EXPECT_EQ(object(run, "profileBackButton").alpha(), 0.3);
  run.engine().input().touchUp(bx, by);
  run.device().step();
  // current() names the new screen as soon as the change starts, while the fade is still running.
  EXPECT_EQ(run.current(), "menu");
  // A 200 ms cross-fade.
  run.device().step(10);
  // Ten frames of 1/60 s are about 167 ms, or 183 ms with the release frame, still short of 200.
  // Three more pass the end.
  EXPECT_TRUE(run.engine().screens().transitioning());
  run.device().step(3);
  EXPECT_FALSE(run.engine().screens().transitioning());
}

}  // namespace
