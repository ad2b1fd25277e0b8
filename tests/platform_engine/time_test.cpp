/*
 * Steps a device frame by frame, six frames making 100 ms, and checks what the engine's timers,
 * frame listeners and animations have done by then. A test registers work, steps a chosen number
 * of frames and compares counters or image properties. The ids returned for timers, frame
 * listeners and animations all go to the same cancel(). Callbacks write to locals of the test by
 * reference, so those locals must live as long as frames run.
 */
#include <cmath>

#include "fixture.h"

namespace test {
namespace {

using TimeTest = EngineTest;

TEST_F(TimeTest, OneShotFiresOnTheFirstFrameAtOrPastItsTime) {
  int runs = 0;
  engine().after(100, [&] { ++runs; });  // 100 ms = 6 frames
  // Frame 5 is at 83.3 ms, still short of 100; frame 6 lands on it.
  device_.step(5);
  EXPECT_EQ(runs, 0);
  device_.step(1);
  EXPECT_EQ(runs, 1);
  device_.step(60);
  EXPECT_EQ(runs, 1);
}

TEST_F(TimeTest, OneMillisecondTimerRunsOnTheNextFrame) {
  int runs = 0;
  engine().after(1, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
  device_.step();
  EXPECT_EQ(runs, 1);
}

TEST_F(TimeTest, RepeatingTimersCountAndForever) {
  int counted = 0, forever = 0;
  engine().every(2000, 3, [&] { ++counted; });
  engine().every(2000, 0, [&] { ++forever; });
  device_.step(120);  // 2000 ms exactly: no drift from the 1/60 s steps
  EXPECT_EQ(counted, 1);
  // 1200 frames in all are 20,000 ms, or ten periods. A count of 3 ends the first timer, while a
  // count of 0 sets no end.
  device_.step(120 * 9);
  EXPECT_EQ(counted, 3);
  EXPECT_EQ(forever, 10);
}

TEST_F(TimeTest, CancelStopsATimerAlsoFromInsideItself) {
  int runs = 0;
  Id self = 0;
  // self is captured by reference because every() returns the id only after the lambda is built; a
  // copy would hold 0.
  self = engine().every(10, 0, [&] {
    if (++runs == 2) engine().cancel(self);
  });
  const Id other = engine().after(50, [&] { runs += 100; });
  engine().cancel(other);
  device_.step(20);
  EXPECT_EQ(runs, 2);
}

TEST_F(TimeTest, FrameListenersRunEveryFrameAndCanBeRemoved) {
  int frames = 0;
  const Id id = engine().addFrameListener([&] { ++frames; });
  device_.step(3);
  engine().cancel(id);
  device_.step(3);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(engine().frameCount(), 6);
  EXPECT_NEAR(engine().timeMs(), 100, 1e-9);
  EXPECT_NEAR(device_.clock().monotonicMs(), 100, 1e-9);
}

TEST(Easing, ValuesAtChosenTimes) {
  // InExpo follows 2^(10(t - 1)), so 0.9 gives 2^-1 = 0.5, and OutExpo follows 1 - 2^(-10t). The
  // bare formula would give 2^-10 for InExpo at 0, so the ends are required to be exactly 0 and 1.
  struct Case {
    Easing easing;
    double t, expected;
  } cases[] = {
      {Easing::Linear, 0.25, 0.25},
      {Easing::InExpo, 0, 0},
      {Easing::InExpo, 0.5, std::pow(2.0, -5)},
      {Easing::InExpo, 0.9, 0.5},
      {Easing::InExpo, 1, 1},
      {Easing::OutExpo, 0, 0},
      {Easing::OutExpo, 0.1, 0.5},
      {Easing::OutExpo, 0.5, 1 - std::pow(2.0, -5)},
      {Easing::OutExpo, 1, 1},
      {Easing::Linear, 1.5, 1},  // clamped
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ease(c.easing, c.t), c.expected, 1e-12)
        << static_cast<int>(c.easing) << " at " << c.t;
  }
}

TEST_F(TimeTest, AnimationMovesWithItsEasingAndCompletes) {
  auto image = overlay().newImage("ball.png", 160, -100);
  bool done = false;
  engine().animate(*image, {.timeMs = 300, .easing = Easing::InExpo, .y = 130, .onComplete = [&] {
                              done = true;
                            }});
  device_.step(9);  // 150 ms: half way in time, 2^-5 of the way in value
  // 230 / 32 is 7.1875, so y is -92.8125 here.
  EXPECT_NEAR(image->y(), -100 + 230 * std::pow(2.0, -5), 1e-6);
  EXPECT_FALSE(done);
  device_.step(9);
  EXPECT_NEAR(image->y(), 130, 1e-9);
  EXPECT_TRUE(done);
}

TEST_F(TimeTest, AnimationDelayScaleAndAlpha) {
  auto image = overlay().newImage("ball.png", 95, 130);
  image->setScale(0.18, 0.18);
  image->setAlpha(0);
  engine().animate(*image,
                   {.timeMs = 100, .delayMs = 100, .xScale = 0.6, .yScale = 0.6, .alpha = 1});
  device_.step(6);  // still in the delay
  EXPECT_NEAR(image->xScale(), 0.18, 1e-9);
  device_.step(3);  // 50 ms into it
  // Half of the way from 0.18 to 0.6 is 0.18 + 0.21 = 0.39.
  EXPECT_NEAR(image->xScale(), 0.39, 1e-6);
  EXPECT_NEAR(image->alpha(), 0.5, 1e-6);
  device_.step(3);
  EXPECT_NEAR(image->yScale(), 0.6, 1e-9);
  EXPECT_NEAR(image->alpha(), 1, 1e-9);
}

TEST_F(TimeTest, CancelledOrRemovedAnimationsStopWithoutCompleting) {
  auto a = overlay().newImage("ball.png", 0, 0);
  auto b = overlay().newImage("ball.png", 0, 0);
  int completed = 0;
  const Id id = engine().animate(*a, {.timeMs = 100, .x = 100, .onComplete = [&] { ++completed; }});
  engine().animate(*b, {.timeMs = 100, .x = 100, .onComplete = [&] { ++completed; }});
  device_.step(3);
  engine().cancel(id);
  b->removeSelf();
  const double ax = a->x();
  device_.step(10);
  EXPECT_EQ(a->x(), ax);
  EXPECT_EQ(completed, 0);
}

TEST_F(TimeTest, ChainedAnimationsFromOnComplete) {
  auto banner = overlay().newImage("wide.png", 160, -100);
  engine().animate(*banner, {.timeMs = 300, .easing = Easing::InExpo, .y = 130, .onComplete = [&] {
                               engine().animate(
                                   *banner, {.timeMs = 300, .easing = Easing::OutExpo, .y = 80});
                             }});
  // 36 frames are just the two 300 ms runs, so the second must start on the very frame that
  // completes the first. One frame late, y would still be about 80.07.
  device_.step(36);
  EXPECT_NEAR(banner->y(), 80, 1e-9);
}

}  // namespace
}  // namespace test
