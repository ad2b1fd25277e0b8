/*
 * Runs the same collision in a BareWorld and in the engine's physics, side by side, and requires
 * equal positions after each step, so that the benchmark baseline stands for the same work.
 */
#include <gtest/gtest.h>

#include "bench/bare_world.h"
#include "fixture.h"

namespace test {
namespace {

using bench::BareWorld;

class PhysicsTest : public EngineTest {
 protected:
  PhysicsTest() {
    engine().physics().start();
    engine().physics().setGravity(0, 0);
  }
  std::shared_ptr<Image> ball(double x, double y) { return overlay().newImage("ball.png", x, y); }
};

// The benchmark baseline steps the same bodies exactly as the engine does.
TEST_F(PhysicsTest, BareWorldMatchesTheEngineStepForStep) {
  BareWorld bare;
  const std::size_t a = bare.addCircle(100, 240, 12), b = bare.addCircle(200, 240, 12);
  // Bodies are added in the same order in both worlds, since a solver's result can depend on it.
  bare.addBody(300, 240, {.type = BodyType::Static, .width = 20, .height = 480});
  auto& p = engine().physics();
  auto dotA = ball(100, 240), dotB = ball(200, 240);
  auto bodyA = p.addBody(*dotA, {.radius = 12});
  auto bodyB = p.addBody(*dotB, {.radius = 12});
  p.addBody(*overlay().newRect(300, 240, 20, 480), {.type = BodyType::Static});
  bodyA->setVelocity(180, 30);
  bare.setVelocity(a, 180, 30);
  // 120 steps of 1/60 s make 2 s, enough for a to cross the 76-unit gap at 180 units a second and
  // for b to reach the wall.
  for (int frame = 0; frame < 120; ++frame) {
    bare.step();
    device_.step(1);
    ASSERT_EQ(bare.position(a), bodyA->position()) << "frame " << frame;
    ASSERT_EQ(bare.position(b), bodyB->position()) << "frame " << frame;
  }
  EXPECT_GT(bare.position(b).x, 200);  // they met
  EXPECT_LT(bare.velocity(b).x, 0);    // and the wall sent b back
  EXPECT_EQ(bare.velocity(a), bodyA->velocity());
  EXPECT_EQ(bare.bodyCount(), 3u);
}

}  // namespace
}  // namespace test
