#include <cmath>

#include "fixture.h"

namespace test {
namespace {

class PhysicsTest : public EngineTest {
 protected:
  PhysicsTest() {
    engine().physics().start();
    engine().physics().setGravity(0, 0);
  }
  std::shared_ptr<Image> ball(double x, double y) { return overlay().newImage("ball.png", x, y); }
};

TEST_F(PhysicsTest, BodiesAt210UnitsPerSecondAreNotClamped) {
  auto dot = ball(0, 240);
  auto body = engine().physics().addBody(*dot, {.radius = 12});
  body->setVelocity(210, 0);
  device_.step(60);
  EXPECT_NEAR(body->velocity().x, 210, 1e-3);
  EXPECT_NEAR(dot->x(), 210, 0.5);  // one second later, the image followed
  auto fast = engine().physics().addBody(*ball(0, 100), {.radius = 20});
  fast->setVelocity(0, 1500);
  device_.step(1);
  EXPECT_NEAR(fast->velocity().y, 1500, 1e-2);
}

TEST_F(PhysicsTest, DragJointPullsABodyToItsTarget) {
  auto paddle = ball(160, 430);
  auto body = engine().physics().addBody(*paddle, {.radius = 37, .friction = 1});
  auto joint = engine().physics().newDragJoint(
      *body, 160, 400, {.frequencyHz = 3, .dampingRatio = 1, .maxForce = 1000});
  joint->setTarget(100, 300);
  device_.step(180);
  EXPECT_NEAR(paddle->x(), 100, 1.0);
  EXPECT_NEAR(paddle->y(), 300, 1.0);
  EXPECT_EQ(joint->target(), (Vec2{100, 300}));
}

TEST_F(PhysicsTest, DragJointDefaultsAlsoPull) {
  auto paddle = ball(160, 50);
  auto body = engine().physics().addBody(*paddle, {.radius = 37});
  auto joint = engine().physics().newDragJoint(*body, 160, 100);
  device_.step(120);
  EXPECT_NEAR(paddle->y(), 100, 1.0);
}

TEST_F(PhysicsTest, CollisionIsReportedAfterTheStepOutsideBox2D) {
  auto a = ball(100, 240);
  auto b = ball(200, 240);
  auto bodyA = engine().physics().addBody(*a, {.radius = 12});
  auto bodyB = engine().physics().addBody(*b, {.radius = 12});
  bodyA->setVelocity(180, 0);
  int reports = 0, worldReports = 0;
  bodyA->setCollisionListener([&](const Collision& c) {
    ++reports;
    EXPECT_EQ(c.other, bodyB);
    // Not inside Box2D's locked step: changing the world here is allowed.
    c.body->setVelocity(0, 0);
    engine().physics().addBody(*ball(300, 0), {.radius = 5});
  });
  engine().physics().addCollisionListener([&](const Collision&) { ++worldReports; });
  device_.step(60);
  EXPECT_GE(reports, 1);
  EXPECT_GE(worldReports, 1);
}

TEST_F(PhysicsTest, BallWithBounceOneBouncesOffAStaticWall) {
  auto wall = overlay().newRect(345, 240, 100, 600);
  engine().physics().addBody(*wall, {.type = BodyType::Static});
  auto puck = ball(200, 240);
  auto body = engine().physics().addBody(
      *puck, {.radius = 20, .density = 0.1, .friction = 0.2, .bounce = 1});
  body->setVelocity(200, 0);
  device_.step(60);
  EXPECT_LT(body->velocity().x, -190);  // came back at (nearly) full speed
  EXPECT_LT(puck->x(), 275);
}

TEST_F(PhysicsTest, PausedWorldDoesNotMoveAndRemovedObjectsLoseTheirBodies) {
  auto dot = ball(50, 50);
  auto body = engine().physics().addBody(*dot, {.radius = 12});
  body->setVelocity(100, 0);
  engine().physics().pause();
  device_.step(30);
  EXPECT_EQ(dot->x(), 50);
  engine().physics().start();
  dot->setPosition(80, 80);  // the game moves the object: the body follows
  device_.step(1);
  EXPECT_NEAR(body->position().x, 80 + 100.0 / 60, 1e-3);
  dot->removeSelf();
  device_.step(1);
  EXPECT_TRUE(body->removed());
  EXPECT_EQ(engine().physics().bodyCount(), 0);
  body->setVelocity(1, 1);  // harmless
  EXPECT_EQ(body->velocity(), (Vec2{0, 0}));
}

// Every way an object can leave the live tree takes its body with it, and a
// body on an object that never was in the tree goes at once.
TEST_F(PhysicsTest, BodiesGoWheneverTheirObjectsLeaveTheTree) {
  auto& p = engine().physics();
  auto group = overlay().newGroup();
  auto kept = p.addBody(*ball(20, 20), {.radius = 12});
  auto inGroup = p.addBody(*group->newImage("ball.png", 60, 60), {.radius = 12});
  auto moved = ball(100, 100);
  auto movedBody = p.addBody(*moved, {.radius = 12});
  device_.step(1);
  ASSERT_EQ(p.bodyCount(), 3);

  group->removeAll();
  device_.step(1);
  EXPECT_TRUE(inGroup->removed());
  EXPECT_EQ(p.bodyCount(), 2);

  auto detached = overlay().newGroup();
  detached->removeSelf();
  detached->insert(moved);  // out of the tree into a group that is not in it
  device_.step(1);
  EXPECT_TRUE(movedBody->removed());
  EXPECT_EQ(p.bodyCount(), 1);

  auto outside = p.addBody(*detached->newImage("ball.png", 10, 10), {.radius = 12});
  device_.step(1);
  EXPECT_TRUE(outside->removed());

  kept->remove();
  device_.step(1);
  EXPECT_EQ(p.bodyCount(), 0);
}

// Sleeping and static bodies are not copied back each frame; the objects
// still end where the bodies are, and moving an object wakes its body.
TEST_F(PhysicsTest, ObjectsOfSleepingAndStaticBodiesStayWhereTheirBodiesAre) {
  auto& p = engine().physics();
  auto wallRect = overlay().newRect(300, 240, 20, 480);
  auto wall = p.addBody(*wallRect, {.type = BodyType::Static});
  auto dot = ball(100, 240);
  auto body = p.addBody(*dot, {.radius = 12});
  body->setVelocity(0.2, 0);  // under the sleep tolerance: asleep after half a second
  device_.step(60);
  EXPECT_GT(dot->x(), 100);
  EXPECT_EQ(dot->x(), body->position().x);
  EXPECT_EQ(wallRect->x(), 300);
  const double asleepAt = dot->x();
  device_.step(10);
  EXPECT_EQ(dot->x(), asleepAt);

  dot->setPosition(200, 240);
  wallRect->setPosition(310, 240);
  device_.step(1);
  EXPECT_NEAR(body->position().x, 200, 1e-4);
  EXPECT_NEAR(wall->position().x, 310, 1e-4);
  EXPECT_EQ(wallRect->x(), 310);  // a static body's object keeps the exact place it was given
  body->setVelocity(60, 0);
  device_.step(30);
  EXPECT_NEAR(dot->x(), 230, 0.5);
}

TEST_F(PhysicsTest, BodiesOfADiscardedScreenGoDuringACollisionReport) {
  struct Game : Screen {
    void build() override {
      setDiscardWhenHidden(true);
      auto& p = engine().physics();
      auto a = p.addBody(*view().newImage("ball.png", 100, 100), {.radius = 12});
      auto b = p.addBody(*view().newImage("ball.png", 110, 100), {.radius = 12});
      a->setCollisionListener([this](const Collision&) { engine().screens().go("menu"); });
      b->setCollisionListener([this](const Collision&) { engine().screens().go("menu"); });
    }
  };
  engine().screens().add("game", [] { return std::make_unique<Game>(); });
  engine().screens().add("menu", [] { return std::make_unique<Screen>(); });
  engine().screens().go("game");
  device_.step(3);
  EXPECT_EQ(engine().screens().current(), "menu");
  EXPECT_EQ(engine().physics().bodyCount(), 0);
}

// addBody and newDragJoint require these to pass (a bad value is a bug of the caller).
TEST(PhysicsOptions, ValuesOutOfRangeAreNamed) {
  struct Case {
    BodyOptions options;
    std::string reasons;  // "" when valid
  } bodies[] = {
      {{}, ""},
      {{.radius = 12, .density = 0, .friction = 0, .bounce = 0}, ""},
      {{.width = 10, .height = 5, .bounce = 1}, ""},
      {{.bounce = 1.5}, "bounce must be in 0..1, not 1.5"},
      {{.bounce = -0.1}, "bounce must be in 0..1, not -0.1"},
      {{.radius = -1}, "radius must be at least 0, not -1"},
      {{.width = -2, .height = -3},
       "width must be at least 0, not -2; height must be at least 0, not -3"},
      {{.density = -0.5}, "density must be at least 0, not -0.5"},
      {{.friction = -1}, "friction must be at least 0, not -1"},
      {{.radius = std::nan("")}, "radius must be at least 0, not nan"},
  };
  for (const auto& c : bodies) {
    const auto checked = c.options.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().kind, platform::ErrorKind::Invalid);
    }
  }
  struct JointCase {
    DragJointOptions options;
    std::string reasons;
  } joints[] = {
      {{}, ""},
      {{.frequencyHz = 3, .dampingRatio = 0, .maxForce = 0}, ""},
      {{.frequencyHz = 0}, "frequencyHz must be above 0, not 0"},
      {{.dampingRatio = -1}, "dampingRatio must be at least 0, not -1"},
      {{.maxForce = -5}, "maxForce must be at least 0, not -5"},
  };
  for (const auto& c : joints) {
    const auto checked = c.options.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

// A bad option is a bug of the caller: a debug build stops with the reason.
TEST_F(PhysicsTest, ABodyWithABadOptionStopsADebugBuildWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dot = ball(0, 0);
  EXPECT_DEBUG_DEATH(engine().physics().addBody(*dot, {.radius = 12, .bounce = 2}),
                     "Physics::addBody: bounce must be in 0..1, not 2");
}

}  // namespace
}  // namespace test
