// The offline match: the swipe rule, the computer's steering, the random
// placement and the end of the match.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "game/screen_flow.h"
#include "game/single_game.h"
#include "game_fixture.h"
#include "platform/core/random.h"
#include "platform/core/trace.h"

namespace {

using game::Swipe;
using gametest::GameRun;
using gametest::TempDir;
using platform::engine::Vec2;

TEST(SwipeRule, DirectionTable) {
  struct Case {
    Vec2 start, end;
    Swipe swipe;
  };
  const Case cases[] = {
      {{100, 100}, {40, 110}, Swipe::Left},   {{100, 100}, {160, 90}, Swipe::Right},
      {{100, 100}, {105, 20}, Swipe::Up},     {{100, 100}, {95, 180}, Swipe::Down},
      {{100, 100}, {100, 100}, Swipe::Down},  // a tap
      {{100, 100}, {150, 150}, Swipe::Down},  // equal extents: vertical
      {{100, 100}, {50, 50}, Swipe::Up},      {{100, 100}, {150, 50}, Swipe::Up},
      {{100, 100}, {101, 100}, Swipe::Right},  // no minimum length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.start.x << "," << c.start.y << ") -> (" << c.end.x
                                      << "," << c.end.y << ")");
    EXPECT_EQ(game::swipeDirection(c.start, c.end), c.swipe);
  }
}

TEST(ComputerSteering, VelocityTable) {
  struct Case {
    Vec2 ai, user, velocity;
  };
  const Case cases[] = {
      {{100, 100}, {150, 300}, {180, 0}},  // x gap smaller: horizontal, towards the player
      {{100, 100}, {50, 300}, {-180, 0}},
      {{100, 100}, {300, 150}, {0, 180}},  // y gap smaller: vertical
      {{100, 100}, {300, 50}, {0, -180}},
      {{100, 100}, {150, 150}, {0, 180}},  // equal gaps: vertical
      {{100, 100}, {50, 50}, {0, -180}},
      {{100, 100}, {100, 300}, {-180, 0}},  // equal x: goes left
      {{100, 100}, {300, 100}, {0, -180}},  // equal y: goes up
      {{100, 100}, {100, 100}, {0, -180}},  // on top of each other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ai (" << c.ai.x << "," << c.ai.y << ") user (" << c.user.x
                                      << "," << c.user.y << ")");
    EXPECT_EQ(game::defenseVelocity(c.ai, c.user), c.velocity);
  }
}

class SingleGameTest : public ::testing::Test {
 protected:
  game::SingleGame& screen() {
    auto* s = dynamic_cast<game::SingleGame*>(run_.engine().screens().find("singleGame"));
    EXPECT_NE(s, nullptr);
    return *s;
  }
  TempDir docs_;
  GameRun run_{{.documentsDir = docs_.path(), .seed = 7, .startScreen = "singleGame"}};
};

TEST_F(SingleGameTest, SwipesOnTheScreenSetTheDirectionAndTraceIt) {
  gametest::DetailTraces detail;  // the lines checked here are detail lines
  // Keep the dots apart so that the match does not end under the test.
  screen().redDot().setPosition(40, 40);
  screen().blueDot().setPosition(5000, 5000);
  EXPECT_EQ(screen().xDelta(), 0);
  EXPECT_EQ(screen().yDelta(), 0);
  struct Case {
    double x1, y1, x2, y2;
    int xDelta, yDelta;
    const char* line;
  };
  const Case cases[] = {
      {200, 200, 100, 210, -3, 0, "swipe left"}, {100, 200, 200, 190, 3, 0, "swipe right"},
      {200, 300, 190, 100, 0, -3, "swipe up"},   {200, 100, 190, 300, 0, 3, "swipe down"},
      {160, 240, 160, 240, 0, 3, "swipe down"},  // a tap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines;
    {
      platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
      run_.device().drag(c.x1, c.y1, c.x2, c.y2, 4);
    }
    EXPECT_EQ(screen().xDelta(), c.xDelta);
    EXPECT_EQ(screen().yDelta(), c.yDelta);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1);
    run_.device().step(1);
    const Vec2 v = screen().redDot().velocity();
    EXPECT_NEAR(v.x, c.xDelta * 70, 1e-6);
    EXPECT_NEAR(v.y, c.yDelta * 70, 1e-6);
    screen().redDot().setPosition(40, 40);
  }
}

TEST_F(SingleGameTest, ACancelledTouchChangesNothing) {
  screen().blueDot().setPosition(5000, 5000);
  run_.engine().input().touchDown(100, 100);
  run_.engine().input().touchMove(10, 100);
  run_.engine().input().touchCancel();
  run_.device().step(3);
  EXPECT_EQ(screen().xDelta(), 0);
  EXPECT_EQ(screen().yDelta(), 0);
}

TEST_F(SingleGameTest, TheComputerSteersOnAbout69FramesIn100) {
  screen().redDot().setPosition(100, 300);
  screen().blueDot().setPosition(200, 100);
  // A copy of the engine's generator replays the draws: exactly the frames whose
  // draw from 1..100 is below 70 steer (a draw of 70 does not).
  platform::Random replay = run_.engine().random();
  int steered = 0, drawsOf70 = 0;
  const int frames = 20000;
  for (int i = 0; i < frames; ++i) {
    const int draw = replay.uniform(1, 100);
    drawsOf70 += draw == 70;
    screen().blueDot().setVelocity(1, 1);
    screen().moveAIDot();
    const Vec2 v = screen().blueDot().velocity();
    const bool steers = v.x != 1 || v.y != 1;
    EXPECT_EQ(steers, draw < 70) << "frame " << i << ", draw " << draw;
    if (steers) {
      ++steered;
      EXPECT_EQ(v, (Vec2{-180, 0}));
    }
  }
  EXPECT_GT(drawsOf70, 0);
  EXPECT_NEAR(double(steered) / frames, 0.69, 0.015);
}

TEST(SingleGameChase, APlayerWhoKeepsStillIsCaughtOnlyWhenTheLargerGapIsBelow24) {
  // The computer's dot lines up on the smaller gap and shadows there; the larger gap
  // never shrinks by its moves, so it reaches a still player only when that gap is
  // already under the sum of the two radii.
  struct Case {
    Vec2 red, blue;
    bool caught;
  };
  const Case cases[] = {
      {{150, 150}, {172, 160}, true},   // larger gap 22 in x: lining up in y touches
      {{150, 150}, {160, 172}, true},   // larger gap 22 in y
      {{150, 150}, {150, 190}, false},  // level in x, 40 apart in y: jitters about the column
      {{150, 150}, {200, 165}, false},  // 50 apart in x
      // Level in y: the computer's dot goes up and then shadows the row; the x gap
      // stays, so the dots touch only if it is under 24 from the start.
      {{150, 150}, {173, 150}, true},
      {{150, 150}, {175, 150}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "blue (" << c.blue.x << "," << c.blue.y << ")");
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .seed = 3, .startScreen = "singleGame"});
    auto* s = dynamic_cast<game::SingleGame*>(run.engine().screens().find("singleGame"));
    ASSERT_NE(s, nullptr);
    s->redDot().setPosition(c.red.x, c.red.y);
    s->blueDot().setPosition(c.blue.x, c.blue.y);
    run.device().step(600);
    EXPECT_EQ(run.current(), c.caught ? "menu" : "singleGame");
    if (c.caught) {
      EXPECT_FALSE(run.engine().screens().isBuilt("singleGame"));
    }
  }
}

// The screen's edges hold both dots in sight, and the player's dot touching
// one ends the match: a swipe in any direction, away from the computer's dot,
// ends it within the time the dot takes to cross the screen.
TEST(SingleGameEdges, ASwipeAwayEndsTheMatchAtTheEdgeWithBothDotsAlwaysInSight) {
  struct Case {
    Vec2 red, blue;
    double x1, y1, x2, y2;  // the swipe
  };
  const Case cases[] = {
      {{160, 240}, {300, 460}, 200, 200, 100, 210},  // left
      {{160, 240}, {20, 20}, 100, 200, 200, 190},    // right
      {{160, 240}, {300, 460}, 200, 300, 190, 100},  // up
      {{160, 240}, {20, 20}, 200, 100, 190, 300},    // down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "swipe (" << c.x1 << "," << c.y1 << ") -> (" << c.x2 << "," << c.y2 << ")");
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .seed = 11, .startScreen = "singleGame"});
    auto* s = dynamic_cast<game::SingleGame*>(run.engine().screens().find("singleGame"));
    ASSERT_NE(s, nullptr);
    s->redDot().setPosition(c.red.x, c.red.y);
    s->blueDot().setPosition(c.blue.x, c.blue.y);
    run.device().drag(c.x1, c.y1, c.x2, c.y2, 4);
    // 480 units at 210 a second: under 140 frames from one edge to the other.
    for (int frame = 0; frame < 150 && run.current() == "singleGame"; ++frame) {
      for (const Vec2& p : {s->redDot().position(), s->blueDot().position()}) {
        ASSERT_GE(p.x, 0) << "frame " << frame;
        ASSERT_LE(p.x, 320) << "frame " << frame;
        ASSERT_GE(p.y, 0) << "frame " << frame;
        ASSERT_LE(p.y, 480) << "frame " << frame;
      }
      run.device().step(1);
    }
    EXPECT_EQ(run.current(), "menu");
  }
}

TEST_F(SingleGameTest, DotsOnTopOfEachOtherEndTheMatchAtOnce) {
  screen().redDot().setPosition(120, 200);
  screen().blueDot().setPosition(120, 200);
  run_.device().step(1);
  EXPECT_EQ(run_.current(), "menu");
  // No transition effect: the menu is up and the match gone within that frame.
  EXPECT_FALSE(run_.engine().screens().transitioning());
  EXPECT_FALSE(run_.engine().screens().isBuilt("singleGame"));
  run_.device().step(3);  // later frames (and any further report) change nothing
  EXPECT_EQ(run_.current(), "menu");
}

TEST(SingleGameScene, ImagesScalesStackingAndBodies) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  auto& engine = run.engine();
  // A gravity left behind by another screen does not reach this one.
  engine.physics().setGravity(0, 600);
  const int bodiesBefore = engine.physics().bodyCount();
  engine.screens().go("singleGame", game::flow::kImmediate);
  auto* s = dynamic_cast<game::SingleGame*>(engine.screens().find("singleGame"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(engine.physics().running());
  // The dots and the screen's four edges; the border image stops nothing.
  EXPECT_EQ(engine.physics().bodyCount() - bodiesBefore, 6);

  auto naturalWidth = [&](const char* asset) {
    auto image = engine.overlay().newImage(asset);
    const double w = image->naturalWidth();
    image->removeSelf();
    return w;
  };
  struct Case {
    const char* image;
    double scale;
    bool centred;
  };
  // Back to front: the player's dot above the computer's.
  const Case cases[] = {{"bg.png", 2, true},
                        {"border.png", 0.5, true},
                        {"blueDot.png", 0.3, false},
                        {"redDot.png", 0.3, false}};
  const auto commands = engine.draw().commands;
  ASSERT_EQ(commands.size(), std::size(cases));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(cases[i].image);
    EXPECT_EQ(commands[i].image, cases[i].image);
    EXPECT_NEAR(commands[i].width, naturalWidth(cases[i].image) * cases[i].scale, 1e-9);
    if (cases[i].centred) {
      EXPECT_EQ(commands[i].cx, 160);
      EXPECT_EQ(commands[i].cy, 240);
    }
  }

  // Apart and with no swipe yet, the player's dot stands still: no gravity.
  s->redDot().setPosition(100, 100);
  s->blueDot().setPosition(5000, 5000);
  run.device().step(30);
  EXPECT_EQ(s->redDot().position(), (Vec2{100, 100}));
}

TEST(SingleGameScene, StepsAndSwipesStartOnceTheScreenHasAppeared) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  auto& engine = run.engine();
  engine.screens().go("singleGame", game::flow::kMenuToSingleGame);
  auto* s = dynamic_cast<game::SingleGame*>(engine.screens().find("singleGame"));
  ASSERT_NE(s, nullptr);
  s->redDot().setPosition(60, 400);
  s->blueDot().setPosition(300, 40);
  run.device().drag(200, 200, 100, 210, 4);  // during the slide
  run.device().step(10);
  ASSERT_TRUE(engine.screens().transitioning());
  EXPECT_EQ(s->xDelta(), 0);
  EXPECT_EQ(s->blueDot().velocity(), (Vec2{0, 0}));  // not steered yet

  run.device().step(30);
  ASSERT_FALSE(engine.screens().transitioning());
  EXPECT_EQ(s->blueDot().velocity(), (Vec2{-180, 0}));
  run.device().drag(200, 200, 100, 210, 4);
  EXPECT_EQ(s->xDelta(), -3);
}

TEST(SingleGamePlacement, UniformWholeNumbersInTheRangesAndRepeatableWithASeed) {
  auto placements = [](std::uint64_t seed, int visits) {
    TempDir docs;
    GameRun run({.documentsDir = docs.path(), .seed = seed, .startScreen = "menu"});
    std::vector<std::pair<Vec2, Vec2>> out;
    for (int i = 0; i < visits; ++i) {
      run.engine().screens().go("singleGame", game::flow::kImmediate);
      auto* s = dynamic_cast<game::SingleGame*>(run.engine().screens().find("singleGame"));
      out.emplace_back(s->redDot().position(), s->blueDot().position());
      run.engine().screens().go("menu", game::flow::kImmediate);
    }
    return out;
  };
  const auto first = placements(42, 300);
  EXPECT_EQ(first, placements(42, 300));
  EXPECT_NE(first, placements(43, 300));
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const auto& [red, blue] : first) {
    for (const Vec2& p : {red, blue}) {
      EXPECT_EQ(p.x, std::round(p.x));
      EXPECT_EQ(p.y, std::round(p.y));
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  }
  EXPECT_EQ(minX, 60);
  EXPECT_EQ(maxX, 280);
  EXPECT_EQ(minY, 60);
  EXPECT_EQ(maxY, 380);
}

}  // namespace
