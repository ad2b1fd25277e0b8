// Start-up, the screen table and the rules that keep or discard screens.
#include <gtest/gtest.h>

#include "game/screen_flow.h"
#include "game_fixture.h"
#include "platform/core/trace.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;

TEST(StartUp, ShowsLoginWithACrossFadeAndHidesTheStatusBar) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  // No frame has been stepped yet: this group checks the state as start-up leaves it, with the
  // inactivity counter at zero and paused.
  EXPECT_EQ(run.current(), "login");
  EXPECT_TRUE(run.engine().statusBarHidden());
  EXPECT_EQ(run.state().disconnectTime, 0);
  EXPECT_TRUE(run.state().disconnectPause);
  EXPECT_TRUE(run.state().gameActive);
  EXPECT_FALSE(run.state().rellixClient);
  // 200 ms of cross-fade: fading in where it stands, over after 12 frames.
  EXPECT_TRUE(run.engine().screens().transitioning());
  run.device().step(6);
  const auto& view = run.engine().screens().find("login")->view();
  // Six of the twelve frames give an alpha near 0.5. One frame is about 0.083, so the tolerance of
  // 0.1 allows for being one frame off. The position stays at 0, which tells a fade from a slide.
  EXPECT_NEAR(view.alpha(), 0.5, 0.1);
  EXPECT_EQ(view.x(), 0);
  EXPECT_EQ(view.y(), 0);
  // Thirteen frames in all, one more than the fade needs.
  run.device().step(7);
  EXPECT_FALSE(run.engine().screens().transitioning());
}

TEST(StartUp, StartScreenOptionStartsAtThatScreen) {
  for (std::string_view name : game::kScreenNames) {
    SCOPED_TRACE(std::string(name));
    // A fresh folder for each start, so no screen sees files saved by the one before it.
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .startScreen = std::string(name)});
    EXPECT_EQ(run.current(), name);
    // Two frames make the screen's per-frame work run as well, not only its construction.
    run.device().step(2);
  }
  TempDir docs;
  // An unknown name is not an error: the game falls back to its normal first screen.
  GameRun unknown({.documentsDir = docs.path(), .startScreen = "nowhere"});
  EXPECT_EQ(unknown.current(), "login");
}

TEST(ScreenFlow, EveryScreenOfTheTableIsRegisteredAndShowsItsBackground) {
  struct Case {
    std::string_view screen;
    const char* background;
  };
  // Three of the screens share "bg.png", so the picture alone does not prove which one is shown.
  // That is why the current screen is asserted before the drawing is searched.
  const Case cases[] = {{game::kLogin, "bg4.png"},        {game::kMenu, "bg2.jpg"},
                        {game::kMultiRoom, "bg.png"},     {game::kMultiplayerLobby, "bg.png"},
                        {game::kMultiGame, "table1.png"}, {game::kSingleGame, "bg.png"},
                        {game::kProfile, "bg3.png"}};
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen));
    run.engine().screens().go(std::string(c.screen), game::flow::kImmediate);
    ASSERT_EQ(run.current(), c.screen);
    bool found = false;
    // Looks through everything drawn in the frame, wherever the background comes in the order.
    for (const auto& command : run.engine().draw().commands) found |= command.image == c.background;
    EXPECT_TRUE(found);
  }
}

TEST(ScreenFlow, RetentionRules) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  auto& screens = run.engine().screens();
  // Lets the start-up fade end first, so that the next change starts from a screen at rest.
  run.device().step(13);

  // login: discarded as soon as it has been hidden.
  screens.go("menu", game::flow::kLoginToMenu);
  // 40 frames are about 667 ms, longer than the transitions used here. Whether a screen is
  // discarded is checked after it has finished leaving.
  run.device().step(40);
  EXPECT_EQ(run.current(), "menu");
  EXPECT_FALSE(screens.isBuilt("login"));

  // With the menu shown once, every other screen is discarded once it stops being shown.
  for (const auto& [name, there, back] :
       {std::tuple{"multiRoom", game::flow::kMenuToRoom, game::flow::kRoomBackToMenu},
        std::tuple{"profile", game::flow::kMenuToProfile, game::flow::kProfileBackToMenu},
        std::tuple{"multiplayerLobby", game::flow::kMenuToLobby, game::flow::kLobbyBackToMenu},
        std::tuple{"singleGame", game::flow::kMenuToSingleGame, game::flow::kImmediate}}) {
    SCOPED_TRACE(name);
    screens.go(name, there);
    run.device().step(40);
    EXPECT_EQ(run.current(), name);
    // Checked while another screen is shown: the menu is hidden by now but must still exist.
    EXPECT_TRUE(screens.isBuilt("menu"));  // built once, kept for the whole run
    screens.go("menu", back);
    run.device().step(40);
    EXPECT_EQ(run.current(), "menu");
    EXPECT_FALSE(screens.isBuilt(name));
  }

  // The lobby to the room screen: the one being left is discarded too.
  screens.go("multiplayerLobby", game::flow::kMenuToLobby);
  run.device().step(40);
  screens.go("multiRoom", game::flow::kLobbyToRoom);
  run.device().step(40);
  EXPECT_FALSE(screens.isBuilt("multiplayerLobby"));
}

TEST(ScreenFlow, TheMenusOfflineMatchActionWorksOnlyOnTheMenu) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  auto& screens = run.engine().screens();
  // Where the offline-match button is on the menu.
  const auto box = run.device().find("offlineMatchButton")->contentBounds();
  // Kept as plain numbers, so the same spot can be tapped on screens that have no such button.
  const double x = box.left + box.width / 2, y = box.top + box.height / 2;
  // The menu stays built while hidden; its action must not fire from the other screens.
  for (const auto& [name, there, back] :
       {std::tuple{"multiRoom", game::flow::kMenuToRoom, game::flow::kRoomBackToMenu},
        std::tuple{"profile", game::flow::kMenuToProfile, game::flow::kProfileBackToMenu},
        std::tuple{"multiplayerLobby", game::flow::kMenuToLobby, game::flow::kLobbyBackToMenu},
        std::tuple{"multiGame", game::flow::kImmediate, game::flow::kImmediate}}) {
    SCOPED_TRACE(name);
    screens.go(name, there);
    // Lets the change finish before the tap, so the tap meets the new screen at rest and not one
    // in motion.
    run.device().step(40);
    run.device().tap(x, y);
    // Gives a wrongly fired action time to take effect before the current screen is checked.
    run.device().step(40);
    EXPECT_EQ(run.current(), name);
    screens.go("menu", back);
    run.device().step(40);
  }
  // On the menu it leads to the offline match, the menu sliding out to the left.
  run.device().tap(x, y);
  EXPECT_EQ(run.current(), "singleGame");
  // 15 frames are 250 ms, in the middle of the slide: the menu has moved left of 0 and the match
  // is still coming in from the right. After 20 more, about 583 ms in all, both have arrived.
  run.device().step(15);
  ASSERT_TRUE(screens.transitioning());
  EXPECT_LT(screens.find("menu")->view().x(), 0);
  EXPECT_GT(screens.find("singleGame")->view().x(), 0);
  run.device().step(20);
  EXPECT_FALSE(screens.transitioning());
}

TEST(ScreenFlow, SingleGameIsRebuiltOnEveryVisitEvenBeforeTheMenu) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "singleGame"});
  auto& screens = run.engine().screens();
  screens.go("profile", game::flow::kImmediate);
  // No frame is stepped and the menu has not been shown in this run, so the screen must be
  // discarded within the call itself, whatever the rule for the others says.
  EXPECT_FALSE(screens.isBuilt("singleGame"));
}

TEST(ScreenFlow, MissingImagesAreReportedAndEveryScreenStillRuns) {
  TempDir docs, noAssets;
  std::vector<std::string> lines;
  // Installed before the game is created, because the login screen already asks for its images
  // during start-up. The list is declared first, so it outlives the sink that writes to it.
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  GameRun run({.documentsDir = docs.path(), .assetDir = noAssets.path()});
  for (std::string_view name : game::kScreenNames) {
    run.engine().screens().go(std::string(name), game::flow::kImmediate);
    // A few frames on each screen, to show that it goes on updating and drawing without its
    // pictures.
    run.device().step(3);
  }
  // The popup belongs to no screen, so the loop above does not bring up its image; it has to be
  // opened separately.
  run.main().popup().makePopup("t", "m", 0);
  run.device().step(3);
  // Each screen's background, and the popup's image.
  for (const char* image :
       {"bg4.png", "bg2.jpg", "bg.png", "table1.png", "bg3.png", "quickMatch.png", "popup.png"}) {
    bool reported = false;
    // A search within the line is enough: none of these file names is contained in another, so
    // "bg.png" is not matched by a report about "bg4.png".
    for (const auto& line : lines) reported |= line.find(image) != std::string::npos;
    EXPECT_TRUE(reported) << image;
  }
}

}  // namespace
