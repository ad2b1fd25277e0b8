// The online match: the table as built, its bodies and joints, the ticket, the
// end when the puck leaves; then, against the real room server with a second
// player in the same room, the touch rule, the kick, the puck sync and the
// leave requests.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "game/multi_game.h"
#include "game/save_data.h"
#include "game/screen_flow.h"
#include "game/split.h"
#include "game_fixture.h"
#include "platform/engine/physics.h"
#include "room_client/RellixClient.h"

namespace {

using gametest::GameRun;
using gametest::LocalServices;
using gametest::TempDir;
using platform::engine::Vec2;
using Code = room::RellixResponseResultCode;

// An offline run that enters the match from the offline match's screen, so
// that no other screen's rules run alongside it.
class OfflineMatch {
 public:
  OfflineMatch() = default;
  game::MultiGame& enter(const std::string& side) {
    run.state().side = gametest::side(side);
    run.engine().screens().go("multiGame", game::flow::kImmediate);
    auto* screen = dynamic_cast<game::MultiGame*>(run.engine().screens().find("multiGame"));
    EXPECT_NE(screen, nullptr);
    return *screen;
  }
  TempDir docs;
  GameRun run{{.documentsDir = docs.path(), .startScreen = "singleGame"}};
};

double naturalWidth(platform::engine::Engine& engine, const char* asset) {
  auto image = engine.overlay().newImage(asset);
  const double w = image->naturalWidth();
  image->removeSelf();
  return w;
}

TEST(MultiGameScene, ImagesPositionsScalesAndStacking) {
  OfflineMatch match;
  match.enter("server");
  auto& engine = match.run.engine();
  struct Case {
    const char* image;
    double scale, x, y;
  };
  // Back to front; the overlay above everything.
  const Case cases[] = {
      {"bg.png", 2, 160, 240},        {"table1.png", 0.8, 155, 240},
      {"puck1.png", 0.5, 160, 240},   {"paddle2.png", 0.4, 160, 50},
      {"paddle1.png", 0.4, 160, 430}, {"tableOverlay.png", 0.8, 155, 240},
  };
  const auto commands = engine.draw().commands;
  ASSERT_EQ(commands.size(), std::size(cases));  // the borders are not drawn
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(cases[i].image);
    EXPECT_EQ(commands[i].image, cases[i].image);
    EXPECT_NEAR(commands[i].width, naturalWidth(engine, cases[i].image) * cases[i].scale, 1e-9);
    EXPECT_NEAR(commands[i].cx, cases[i].x, 1e-9);
    EXPECT_NEAR(commands[i].cy, cases[i].y, 1e-9);
  }
}

TEST(MultiGameScene, BordersAreInvisibleRectanglesBeneathTheBackground) {
  OfflineMatch match;
  auto& screen = match.enter("server");
  struct Case {
    const char* name;
    double x, y, width, height;
  };
  const Case cases[] = {
      {"leftWall", -15, 240, 100, 600},     {"rightWall", 345, 240, 100, 600},
      {"bottomLeftBlock", 75, 475, 80, 50}, {"bottomRightBlock", 253, 475, 80, 50},
      {"topLeftBlock", 75, 0, 80, 50},      {"topRightBlock", 253, 0, 80, 50},
  };
  const auto& children = screen.view().children();
  auto indexOf = [&](const platform::engine::DisplayObject* object) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i].get() == object) return i;
    }
    return children.size();
  };
  std::size_t background = children.size();
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto* image = dynamic_cast<platform::engine::Image*>(children[i].get());
    if (image && image->asset() == "bg.png") background = i;
  }
  ASSERT_LT(background, children.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* object = screen.view().find(c.name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->x(), c.x);
    EXPECT_EQ(object->y(), c.y);
    EXPECT_EQ(object->width(), c.width);
    EXPECT_EQ(object->height(), c.height);
    EXPECT_FALSE(object->visible());
    EXPECT_LT(indexOf(object), background);
  }
  match.run.device().step(1);
  // The six borders, the puck and the two paddles (the offline match's dots are gone).
  EXPECT_EQ(match.run.engine().physics().bodyCount(), 9);
  EXPECT_TRUE(match.run.engine().physics().running());
}

// The bodies, by what they do: where they touch the left wall (its face at
// x 35) and how they come off it.
TEST(MultiGameBodies, PuckRadiusBounceAndFriction) {
  OfflineMatch match;
  auto& screen = match.enter("server");
  auto& puck = screen.ball();
  struct Case {
    const char* label;
    double speed, closestLow, closestHigh;
  };
  // Slowly, the closest frame shows the radius; fast, the bounce happens
  // within a step and the frame after it may be up to one step (3.3) away.
  const Case cases[] = {{"slowly", 40, 55 - 0.4, 55 + 0.8}, {"fast", 200, 55 - 0.4, 55 + 3.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    puck.setPosition(120, 240);
    puck.setVelocity(-c.speed, 0);
    double closest = 1e9;
    for (int i = 0; i < 240 && puck.velocity().x < 0; ++i) {
      match.run.device().step(1);
      closest = std::min(closest, puck.position().x);
    }
    EXPECT_GT(closest, c.closestLow);
    EXPECT_LT(closest, c.closestHigh);
    // Bounce 1: it comes back as fast as it came.
    EXPECT_NEAR(puck.velocity().x, c.speed, c.speed * 0.01);
    EXPECT_NEAR(puck.velocity().y, 0, 1e-6);
  }

  // A glancing hit: friction takes mu * 2 * 45 off the sliding speed, mu being
  // the mix of the puck's 0.2 and the wall's 0.3 (sqrt(0.06)); the engine's
  // default friction would take 0.3 * 90 = 27.
  puck.setPosition(100, 150);
  puck.setVelocity(-45, 150);
  for (int i = 0; i < 120 && puck.velocity().x < 0; ++i) match.run.device().step(1);
  EXPECT_NEAR(puck.velocity().x, 45, 1);
  EXPECT_NEAR(puck.velocity().y, 150 - std::sqrt(0.2 * 0.3) * 90, 1.5);
}

TEST(MultiGameBodies, PaddlesRestAgainstAWallAtTheirRadius) {
  for (const char* side : {"server", "client"}) {
    SCOPED_TRACE(side);
    OfflineMatch match;
    auto& screen = match.enter(side);
    // Pulled gently into the wall (a target far beyond it makes a paddle of
    // bounce 0.2 hover off the wall, hit again by each step's pull).
    screen.topJoint().setTarget(0, 100);
    screen.bottomJoint().setTarget(0, 400);
    match.run.device().step(240);
    EXPECT_NEAR(screen.topPaddle().position().x, 35 + 37, 1);
    EXPECT_NEAR(screen.bottomPaddle().position().x, 35 + 37, 1);
  }
}

// The first step towards a far target is as fast as the joint's maximum force
// lets it be: 1000 N on a paddle of density 1 and radius 37 (32 units a metre)
// for the bottom joint, and the engine's 1000 x mass for the top one.
TEST(MultiGameJoints, MaximumForceByJoint) {
  const double unitsPerMetre = 32;
  const double paddleMass = std::numbers::pi * std::pow(37 / unitsPerMetre, 2);
  const double bottomSpeed = 1000 / paddleMass / 60 * unitsPerMetre;  // about 127 units/s
  const double topSpeed = 1000.0 / 60 * unitsPerMetre;                // about 533 units/s
  for (const char* side : {"server", "client"}) {
    SCOPED_TRACE(side);
    OfflineMatch match;
    auto& screen = match.enter(side);
    struct Case {
      const char* paddle;
      platform::engine::Body& body;
      platform::engine::DragJoint& joint;
      double speed;
    };
    const Case cases[] = {{"bottom", screen.bottomPaddle(), screen.bottomJoint(), bottomSpeed},
                          {"top", screen.topPaddle(), screen.topJoint(), topSpeed}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.paddle);
      const Vec2 at = c.joint.target();
      c.body.setPosition(at.x, at.y);
      c.body.setVelocity(0, 0);
      match.run.device().step(1);
      c.joint.setTarget(at.x + 600, at.y);
      match.run.device().step(1);
      EXPECT_NEAR(c.body.velocity().x, c.speed, c.speed * 0.02);
      c.joint.setTarget(at.x, at.y);
    }
  }
}

// The bottom joint is soft on the host (1 Hz) and tight on the guest (3 Hz):
// a quarter of a second after a 40-unit jump of the target, a critically
// damped 1 Hz spring has gone about 47 % of the way, a 3 Hz one nearly all.
TEST(MultiGameJoints, BottomJointFrequencyBySide) {
  struct Case {
    const char* side;
    double low, high;
  };
  const Case cases[] = {{"server", 0.35, 0.6}, {"client", 0.85, 1.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    OfflineMatch match;
    auto& screen = match.enter(c.side);
    auto& paddle = screen.bottomPaddle();
    paddle.setPosition(160, 400);
    paddle.setVelocity(0, 0);
    match.run.device().step(1);
    screen.bottomJoint().setTarget(200, 400);
    match.run.device().step(15);
    const double covered = (paddle.position().x - 160) / 40;
    EXPECT_GT(covered, c.low);
    EXPECT_LT(covered, c.high);
  }
}

TEST(MultiGameTicket, OneTicketIsTakenAsTheMatchStarts) {
  struct Case {
    const char* label;
    std::optional<std::int64_t> count;  // the game-wide count before the match
    std::optional<std::string> stored;  // "Tickets" in the store
    std::int64_t after;
  };
  const Case cases[] = {
      {"the game's count wins over the store", 3, "7", 2},
      {"no count yet: the store's", std::nullopt, "7", 6},
      {"down below zero", std::nullopt, "0", -1},
      {"nothing anywhere: a new player's 10", std::nullopt, std::nullopt, 9},
      {"an unreadable store: a new player's 10", std::nullopt, "seven", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OfflineMatch match;
    match.run.state().ticketCount = c.count;
    if (c.stored) match.run.main().saveData().writeData(game::kKeyTickets, *c.stored, "w");
    match.enter("client");
    EXPECT_EQ(match.run.state().ticketCount, c.after);
    EXPECT_EQ(match.run.main().saveData().readData(game::kKeyTickets), std::to_string(c.after));
  }
}

TEST(MultiGameEnd, ThePuckLeavingThroughEitherMouthEndsTheMatch) {
  struct Case {
    double y;
    bool ends;
  };
  const Case cases[] = {{500, false}, {500.5, true}, {-20, false}, {-20.5, true}, {240, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    OfflineMatch match;
    auto& screen = match.enter("server");
    match.run.state().disconnectPause = true;
    match.run.state().disconnectTime = 77;
    screen.ball().setPosition(160, c.y);
    screen.ball().setVelocity(0, 0);
    match.run.device().step(1);  // the puck is still where it was put when the step looks
    EXPECT_EQ(match.run.current(), c.ends ? "menu" : "multiGame");
    EXPECT_EQ(match.run.engine().physics().running(), !c.ends);
    if (c.ends) {
      // At once, and the counter restarted in that frame.
      EXPECT_FALSE(match.run.engine().screens().transitioning());
      EXPECT_FALSE(match.run.state().disconnectPause);
      EXPECT_EQ(match.run.state().disconnectTime, 0);
      EXPECT_FALSE(match.run.engine().screens().isBuilt("multiGame"));
    } else {
      EXPECT_TRUE(screen.hasPuck());
    }
  }
}

TEST(MultiGameEnd, AfterTheEndThePuckTakesNoMoreMessagesAndASecondEndIsHarmless) {
  OfflineMatch match;
  auto& screen = match.enter("server");
  screen.ball().setPosition(100, 200);
  screen.endGame();
  EXPECT_EQ(match.run.current(), "menu");
  EXPECT_FALSE(screen.hasPuck());
  // What "6" to "9" would do, were they applied: nothing moves the puck.
  screen.setPuckVelocity(50, 50);
  screen.movePuck(10, 10);
  screen.glidePuck(20, 20, 500);
  EXPECT_EQ(screen.ball().position(), (Vec2{100, 200}));
  EXPECT_EQ(screen.ball().velocity(), (Vec2{0, 0}));
  screen.endGame();
  EXPECT_EQ(match.run.current(), "menu");
  match.run.device().step(60);
  EXPECT_EQ(match.run.current(), "menu");
}

TEST(MultiGameLag, MeasuringTakesTheFramesSinceTheLastMeasure) {
  OfflineMatch match;
  auto& screen = match.enter("server");
  match.run.device().step(7);
  screen.measureLag();
  EXPECT_EQ(screen.deltaOfficial(), 7);
  EXPECT_EQ(screen.deltaTime(), 0);
  match.run.device().step(3);
  screen.measureLag();
  EXPECT_EQ(screen.deltaOfficial(), 3);
}

TEST(MultiGameGlide, ThePuckGlidesToThePointOverTheDuration) {
  OfflineMatch match;
  auto& screen = match.enter("server");
  screen.glidePuck(100, 300, 500);
  match.run.device().step(15);  // half way
  const Vec2 half = screen.ball().position();
  EXPECT_NEAR(half.x, 130, 2.5);
  EXPECT_NEAR(half.y, 270, 2.5);
  match.run.device().step(16);
  EXPECT_NEAR(screen.ball().position().x, 100, 1);
  EXPECT_NEAR(screen.ball().position().y, 300, 1);
}

// ------------------------------------------------------------ online

// A second player in the same room, by a plain room client: it owns and
// subscribes to the room (without joining it), so that the game's player,
// once gone, can delete it. Everything it hears is kept with the game's
// engine time at which it arrived.
class OnlineMatch : public ::testing::Test {
 protected:
  struct Heard {
    double atMs;
    std::string text;
  };

  void SetUp() override {
    auto e = services_.endpoints();
    observer_.initialize(settings::kApiKey, settings::kSecretKey);
    observer_.config().lookup_host = e.room.lookup_host;
    observer_.config().lookup_port = e.room.lookup_port;
    observer_.config().rellix_port = e.room.rellix_port;
    observer_.addNotificationListener(
        room::name::onUpdatePeersReceived, [this](std::string_view text) {
          heard_.push_back({run_.engine().timeMs(), std::string(text)});
        });
    observer_.addRequestListener(room::name::onCreateRoomDone,
                                 [this](Code code, const std::optional<platform::Json>& id,
                                        const std::optional<std::string>&) {
                                   if (code == Code::SUCCESS && id) roomId_ = *id;
                                 });
    observer_.addRequestListener(room::name::onSubscribeRoomDone,
                                 [this](Code code, const std::optional<platform::Json>&) {
                                   observerIn_ = code == Code::SUCCESS;
                                 });
  }

  // Both online and in one room, the game's player as `side`, then the match.
  game::MultiGame& start(const std::string& side) {
    EXPECT_TRUE(run_.logInOnline("alice"));
    run_.engine().addFrameListener([this] { observer_.Loop(); });
    observer_.connectWithUserName("bob");
    EXPECT_TRUE(run_.stepUntil(
        [&] { return observer_.connectionState() == room::RellixConnectionState::CONNECTED; }));
    // Past the menu's lobby join, which must not land in the middle of the match.
    run_.step(150);

    room::RellixClient& client = *run_.main().room();
    // The game's own room outcomes, recorded here in place of the listeners,
    // so that what the match asks for is all that is sent.
    client.addRequestListener(room::name::onJoinRoomDone,
                              [this](Code code, const std::optional<platform::Json>&) {
                                joined_ = code == Code::SUCCESS;
                              });
    client.addRequestListener(room::name::onSubscribeRoomDone,
                              [this](Code code, const std::optional<platform::Json>&) {
                                subscribed_ = code == Code::SUCCESS;
                              });
    for (auto name : {room::name::onUnsubscribeRoomDone, room::name::onLeaveRoomDone,
                      room::name::onDeleteRoomDone}) {
      client.addRequestListener(name,
                                [this, name](Code code, const std::optional<platform::Json>&) {
                                  leaveOutcomes_.push_back({std::string(name), code});
                                });
    }

    observer_.createRoom("match", "bob", 2);
    EXPECT_TRUE(run_.stepUntil([&] { return roomId_.has_value(); }));
    observer_.subscribeRoom(*roomId_);
    client.joinRoom(*roomId_);
    EXPECT_TRUE(run_.stepUntil([&] { return joined_ && observerIn_; }));
    client.subscribeRoom(*roomId_);
    EXPECT_TRUE(run_.stepUntil([&] { return subscribed_; }));
    run_.state().what_room = roomId_->asString();
    run_.state().side = gametest::side(side);

    enteredAtMs_ = run_.engine().timeMs();
    run_.engine().screens().go("multiGame", game::flow::kImmediate);
    auto* screen = dynamic_cast<game::MultiGame*>(run_.engine().screens().find("multiGame"));
    EXPECT_NE(screen, nullptr);
    return *screen;
  }

  // What the other player heard with this code, in order.
  std::vector<Heard> heardWith(std::string_view code) const {
    std::vector<Heard> out;
    for (const Heard& h : heard_) {
      if (h.text == code || h.text.starts_with(std::string(code) + ", ")) out.push_back(h);
    }
    return out;
  }
  std::size_t roomsOnServer() {
    std::size_t count = 0;
    services_.room().runOnLoop([&](room_server::RoomState& s) { count = s.roomCount(); });
    return count;
  }

  struct Outcome {
    std::string name;
    Code code;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  LocalServices services_;
  TempDir docs_;
  GameRun run_{{.documentsDir = docs_.path(), .services = &services_}};
  room::RellixClient observer_;
  std::optional<platform::Json> roomId_;
  bool observerIn_ = false;
  bool joined_ = false, subscribed_ = false;  // the game's player
  std::vector<Heard> heard_;
  std::vector<Outcome> leaveOutcomes_;
  double enteredAtMs_ = 0;
};

class OnlineMatchBySide : public OnlineMatch, public ::testing::WithParamInterface<const char*> {};

// A touch that moves sets the own paddle's target and tells the other player;
// the guest's target is 250 units above its finger. Beginning and ending a
// touch send nothing.
TEST_P(OnlineMatchBySide, TouchMovesSteerTheOwnPaddleAndReachTheOtherPlayer) {
  const bool host = std::string(GetParam()) == "server";
  auto& screen = start(GetParam());
  auto& input = run_.engine().input();
  input.touchDown(100, 300);
  run_.step(1);
  input.touchMove(120, 320);
  run_.step(1);
  input.touchMove(140, 350.5);
  run_.step(1);
  input.touchUp(140, 350.5);
  run_.step(1);

  const Vec2 own = host ? screen.bottomJoint().target() : screen.topJoint().target();
  EXPECT_EQ(own, host ? (Vec2{140, 350.5}) : (Vec2{140, 100.5}));
  const Vec2 other = host ? screen.topJoint().target() : screen.bottomJoint().target();
  EXPECT_EQ(other, host ? (Vec2{160, 100}) : (Vec2{160, 400}));

  const std::string code = host ? "5" : "4";
  const std::vector<std::string> expected =
      host ? std::vector<std::string>{"5, 120, 320", "5, 140, 350.5"}
           : std::vector<std::string>{"4, 120, 70", "4, 140, 100.5"};
  ASSERT_TRUE(
      run_.stepUntil([&] { return heardWith(code).size() >= 2 && !heardWith("10").empty(); }));
  run_.step(20);  // anything more would have arrived by now
  std::vector<std::string> texts;
  for (const Heard& h : heardWith(code)) texts.push_back(h.text);
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(heardWith(host ? "4" : "5").empty());
  // The guest announces its side as its match is about to appear; the host does not.
  std::vector<std::string> sides;
  for (const Heard& h : heardWith("3")) sides.push_back(h.text);
  EXPECT_EQ(sides, host ? std::vector<std::string>{} : std::vector<std::string>{"3, top"});
}

INSTANTIATE_TEST_SUITE_P(Sides, OnlineMatchBySide, ::testing::Values("server", "client"));

TEST_F(OnlineMatch, TheKickAfter1000MsThenThePuckStateEvery2000Ms) {
  start("server");
  ASSERT_TRUE(run_.stepUntil([&] { return heardWith("7").size() >= 3; }, 30'000));
  const auto velocities = heardWith("6");
  const auto positions = heardWith("7");
  ASSERT_GE(velocities.size(), 4u);

  // The kick: two whole numbers from -100 to 100, sent 1000 ms in.
  const Heard& kick = velocities[0];
  EXPECT_GE(kick.atMs, enteredAtMs_ + 1000 - 1e-6);
  EXPECT_LT(kick.atMs, enteredAtMs_ + 2000);
  const auto pieces = game::split(kick.text, ", ");
  ASSERT_EQ(pieces.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    const int value = std::stoi(pieces[i]);
    EXPECT_EQ(std::to_string(value), pieces[i]);
    EXPECT_GE(value, -100);
    EXPECT_LE(value, 100);
  }
  // Then "6" and "7" with the resting puck's state, each pair 2000 ms after the last.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(velocities[i + 1].text, "6, 0, 0");
    EXPECT_EQ(positions[i].text, "7, 160, 240");
    EXPECT_GE(positions[i].atMs, enteredAtMs_ + 2000.0 * (i + 1) - 1e-6);
    EXPECT_GE(positions[i].atMs, velocities[i + 1].atMs);
  }
}

TEST_F(OnlineMatch, ThePuckLeavingSends12AndLeavesTheRoom) {
  auto& screen = start("client");
  ASSERT_TRUE(run_.stepUntil([&] { return !heardWith("10").empty(); }));
  screen.ball().setPosition(160, 520);
  run_.step(1);
  EXPECT_EQ(run_.current(), "menu");
  ASSERT_TRUE(
      run_.stepUntil([&] { return !heardWith("12").empty() && leaveOutcomes_.size() >= 3; }));
  EXPECT_EQ(heardWith("12")[0].text, "12");
  const std::vector<Outcome> leave = {{"onUnsubscribeRoomDone", Code::SUCCESS},
                                      {"onLeaveRoomDone", Code::SUCCESS},
                                      {"onDeleteRoomDone", Code::SUCCESS}};
  EXPECT_EQ(std::vector<Outcome>(leaveOutcomes_.begin(), leaveOutcomes_.begin() + 3), leave);
  EXPECT_EQ(roomsOnServer(), 0u);
}

TEST_F(OnlineMatch, ASecondEndAsksToLeaveAgain) {
  auto& screen = start("server");
  screen.endGame();
  screen.endGame();
  EXPECT_EQ(run_.current(), "menu");
  ASSERT_TRUE(run_.stepUntil([&] { return leaveOutcomes_.size() >= 6; }));
  run_.step(20);
  std::vector<std::string> names;
  for (const Outcome& o : leaveOutcomes_) names.push_back(o.name);
  const std::vector<std::string> once = {"onUnsubscribeRoomDone", "onLeaveRoomDone",
                                         "onDeleteRoomDone"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(names, twice);
  EXPECT_EQ(leaveOutcomes_[2].code, Code::SUCCESS);  // the first delete takes the room away
  EXPECT_EQ(roomsOnServer(), 0u);
}

}  // namespace
