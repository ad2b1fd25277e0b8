/*
 * Drives the engine's screens through a fixture and checks the order of their life-cycle steps,
 * their drawing during transitions and what goes away with them. Screens registered by the fixture
 * write each step into one shared log, so an expected vector pins the order between two screens as
 * well as within one. Tests call go, advance the device by frames of a sixtieth of a second, and
 * then empty the log before the next act. Registration takes a factory, and a screen is built when
 * it is first gone to, or again after a discard.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace test {
namespace {

// Records every step of every screen into one shared log.
class LoggingScreen : public Screen {
 public:
  // The log is held by reference, so that screens built at different times append to the same
  // vector and their entries interleave in call order.
  LoggingScreen(std::vector<std::string>& log, std::function<void(LoggingScreen&)> onBuild = {})
      : log_(log), onBuild_(std::move(onBuild)) {}
  // The entry is written before the hook runs, so anything the hook logs comes after the build
  // step.
  void build() override {
    log_.push_back(name() + ":build");
    // The hook is optional, and calling an empty std::function would throw, hence the test.
    if (onBuild_) onBuild_(*this);
  }
  void willShow() override { log_.push_back(name() + ":willShow"); }
  void didShow() override { log_.push_back(name() + ":didShow"); }
  void willHide() override { log_.push_back(name() + ":willHide"); }
  void didHide() override { log_.push_back(name() + ":didHide"); }
  void discarded() override { log_.push_back(name() + ":discarded"); }

 private:
  std::vector<std::string>& log_;
  std::function<void(LoggingScreen&)> onBuild_;
};

class ScreensTest : public EngineTest {
 protected:
  // The factory keeps its own copy of onBuild and passes a copy to each screen, so a screen that
  // was discarded gets the same set-up when it is built again.
  void add(const std::string& name, std::function<void(LoggingScreen&)> onBuild = {}) {
    engine().screens().add(
        name, [this, onBuild] { return std::make_unique<LoggingScreen>(log, onBuild); });
  }
  // Returns the entries so far and leaves the log empty, so the next expectation sees only what
  // happened since this call.
  std::vector<std::string> take() { return std::exchange(log, {}); }
  std::vector<std::string> log;
};

TEST_F(ScreensTest, StepsRunInOrderAndEffectNoneCompletesWithinTheCall) {
  add("a");
  add("b");
  engine().screens().go("a");
  EXPECT_EQ(take(), (std::vector<std::string>{"a:build", "a:willShow", "a:didShow"}));
  EXPECT_EQ(engine().screens().current(), "a");
  engine().screens().go("b");
  // The hide and show steps of the two screens are interleaved: both will-steps come before either
  // did-step, and the new screen is built before the old one hears anything.
  EXPECT_EQ(take(), (std::vector<std::string>{"b:build", "a:willHide", "b:willShow", "a:didHide",
                                              "b:didShow"}));
  engine().screens().go("a");  // built once: no second build
  EXPECT_EQ(take(),
            (std::vector<std::string>{"b:willHide", "a:willShow", "b:didHide", "a:didShow"}));
  engine().screens().go("a");  // the current screen: nothing
  EXPECT_TRUE(take().empty());
}

TEST_F(ScreensTest, TransitionCompletesAfterItsDuration) {
  add("a");
  add("b");
  engine().screens().go("a");
  // Drops the steps of the first go, which are not under test here.
  take();
  engine().screens().go("b", {Effect::SlideLeft, 300});
  EXPECT_EQ(take(), (std::vector<std::string>{"b:build", "a:willHide", "b:willShow"}));
  // The target counts as current from the start of the transition, although its didShow is still
  // to come.
  EXPECT_EQ(engine().screens().current(), "b");
  device_.step(9);  // 150 ms: half way
  EXPECT_TRUE(engine().screens().transitioning());
  // The content is 320 wide, so at 150 of 300 ms each view has moved 160: the old one from 0 to
  // -160, the new one from 320 to 160.
  EXPECT_NEAR(engine().screens().find("a")->view().x(), -160, 1e-6);
  EXPECT_NEAR(engine().screens().find("b")->view().x(), 160, 1e-6);
  // No step runs in mid-transition; the did-steps wait for the end.
  EXPECT_TRUE(take().empty());
  device_.step(9);  // 300 ms
  EXPECT_FALSE(engine().screens().transitioning());
  EXPECT_EQ(take(), (std::vector<std::string>{"a:didHide", "b:didShow"}));
  EXPECT_EQ(engine().screens().find("b")->view().x(), 0);
  EXPECT_FALSE(engine().screens().find("a")->view().visible());
}

TEST_F(ScreensTest, CrossFadeAndFadeOpacities) {
  add("a");
  add("b");
  engine().screens().go("a");
  engine().screens().go("b", {Effect::CrossFade, 200});
  device_.step(6);  // 100 ms of 200
  EXPECT_NEAR(engine().screens().find("a")->view().alpha(), 0.5, 1e-6);
  EXPECT_NEAR(engine().screens().find("b")->view().alpha(), 0.5, 1e-6);
  // Finishes the cross-fade at 200 ms, so that the next go starts from a settled screen.
  device_.step(6);
  engine().screens().go("a", {Effect::Fade, 400});
  // Fade runs one half after the other. At 100 of 400 ms the old screen is half way through its
  // own 200 ms, alpha 0.5, and the new one has not begun, alpha 0.
  device_.step(6);  // a quarter: the old half faded, the new not yet in
  EXPECT_NEAR(engine().screens().find("b")->view().alpha(), 0.5, 1e-6);
  EXPECT_NEAR(engine().screens().find("a")->view().alpha(), 0.0, 1e-6);
}

TEST_F(ScreensTest, GoDuringATransitionFinishesItFirst) {
  add("a");
  add("b");
  add("c");
  engine().screens().go("a");
  engine().screens().go("b", {Effect::FromRight, 500});
  // 50 ms of the 500, so the slide is well short of its end when the next go arrives.
  device_.step(3);
  take();
  engine().screens().go("c");
  // The two did-steps of the interrupted transition come first, before the third screen is even
  // built. After that the log reads like a plain change from b to c.
  EXPECT_EQ(take(), (std::vector<std::string>{"a:didHide", "b:didShow", "c:build", "b:willHide",
                                              "c:willShow", "b:didHide", "c:didShow"}));
}

TEST_F(ScreensTest, DiscardWhenHiddenAndDiscardOthersMode) {
  add("login", [](LoggingScreen& s) { s.setDiscardWhenHidden(true); });
  add("menu", [](LoggingScreen&) {});
  add("room");
  add("profile");
  engine().screens().go("login");
  engine().screens().go("menu");
  // Leaving the login screen is enough to discard it, because its build hook set the flag.
  EXPECT_FALSE(engine().screens().isBuilt("login"));
  EXPECT_NE(std::find(log.begin(), log.end(), "login:discarded"), log.end());
  // The menu asks for every other screen to go once hidden.
  engine().screens().find("menu")->discardOthersWhenHidden();
  engine().screens().go("room");
  // The request does not touch the menu itself: it stays built while the room is in front.
  EXPECT_TRUE(engine().screens().isBuilt("menu"));
  EXPECT_TRUE(engine().screens().isBuilt("room"));
  engine().screens().go("menu");
  // The room was shown a moment ago and is dropped once the menu has replaced it. The profile
  // screen below goes the same way.
  EXPECT_FALSE(engine().screens().isBuilt("room"));
  engine().screens().go("profile");
  engine().screens().go("menu");
  EXPECT_FALSE(engine().screens().isBuilt("profile"));
  EXPECT_TRUE(engine().screens().isBuilt("menu"));
  // Cleared so that front() is the first step of this go and not of an earlier one.
  take();
  engine().screens().go("room");  // built afresh
  EXPECT_EQ(take().front(), "room:build");
}

TEST_F(ScreensTest, DiscardHiddenAndTheShownScreenStays) {
  add("a");
  add("b");
  engine().screens().go("a");
  engine().screens().go("b");
  engine().screens().discard("b");  // shown: refused
  EXPECT_TRUE(engine().screens().isBuilt("b"));
  // Discards the screens that are built but not shown, here only a.
  engine().screens().discardHidden();
  EXPECT_FALSE(engine().screens().isBuilt("a"));
  EXPECT_TRUE(engine().screens().isBuilt("b"));
}

TEST_F(ScreensTest, ScopedRegistrationsAndObjectsDieWithTheScreen) {
  // The counters live outside the screen, so they can still be read after it has been discarded.
  int timerRuns = 0, frameRuns = 0, touches = 0;
  // A weak pointer does not keep the image alive, so it expires when the last owner lets go, which
  // shows that the discarded screen left none behind.
  std::weak_ptr<Image> image;
  add("game", [&](LoggingScreen& s) {
    s.setDiscardWhenHidden(true);
    s.every(100, 0, [&] { ++timerRuns; });
    s.addFrameListener([&] { ++frameRuns; });
    s.addTouchListener([&](const TouchEvent&) { ++touches; });
    auto ball = s.view().newImage("ball.png", 160, 240);
    ball->setName("ball");
    image = ball;
    s.newTextField({.placeholder = "name"});
  });
  add("menu");
  engine().screens().go("game");
  device_.step(12);
  // Twelve frames are 200 ms, so the 100 ms timer has run twice and the frame listener once per
  // frame.
  EXPECT_EQ(timerRuns, 2);
  EXPECT_EQ(frameRuns, 12);
  EXPECT_NE(engine().find("ball"), nullptr);
  EXPECT_EQ(engine().textFields().size(), 1u);
  engine().screens().go("menu");
  // The tap and the 500 ms after it would raise all three counters if a registration had outlived
  // its screen.
  device_.tap(10, 10);
  device_.step(30);
  EXPECT_EQ(timerRuns, 2);
  EXPECT_EQ(frameRuns, 12);
  EXPECT_EQ(touches, 0);
  EXPECT_TRUE(image.expired());
  EXPECT_EQ(engine().find("ball"), nullptr);
  EXPECT_TRUE(engine().textFields().empty());
}

// A screen that leaves itself from its own frame listener (the offline match
// does this on a collision) is discarded safely.
TEST_F(ScreensTest, AScreenMayLeaveAndBeDiscardedFromItsOwnCallback) {
  add("menu");
  add("game", [this](LoggingScreen& s) {
    s.setDiscardWhenHidden(true);
    // The go is called while this listener is running, and it leads to the discard of the screen
    // the listener was registered on.
    s.addFrameListener([this] { engine().screens().go("menu"); });
  });
  engine().screens().go("game");
  // The second frame leaves room for a discard that is put off until the callback has returned.
  device_.step(2);
  EXPECT_EQ(engine().screens().current(), "menu");
  EXPECT_FALSE(engine().screens().isBuilt("game"));
}

TEST_F(ScreensTest, GoFromInsideAStepRunsAfterIt) {
  add("b");
  add("a", [this](LoggingScreen&) {});
  engine().screens().add("jumper", [this] {
    struct Jumper : LoggingScreen {
      using LoggingScreen::LoggingScreen;
      void willShow() override {
        // Calls the base first, so that this step is logged before the request to leave is made.
        LoggingScreen::willShow();
        engine().screens().go("b");
      }
    };
    return std::make_unique<Jumper>(log);
  });
  engine().screens().go("jumper");
  // The nested request is carried out before the outer go returns, so the caller already finds b
  // in place.
  EXPECT_EQ(engine().screens().current(), "b");
  // The jumper gets its didShow before b is built: a go made inside a step waits until the running
  // change is complete, so no screen sees its steps out of order.
  EXPECT_EQ(take(), (std::vector<std::string>{"jumper:build", "jumper:willShow", "jumper:didShow",
                                              "b:build", "jumper:willHide", "b:willShow",
                                              "jumper:didHide", "b:didShow"}));
}

TEST_F(ScreensTest, UnknownScreenIsATraceLineNotACrash) {
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view l) { lines.emplace_back(l); });
  engine().screens().go("nowhere");
  EXPECT_EQ(engine().screens().current(), "");
  // An assertion that stops the test, since the next line indexes the first entry.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("nowhere"), std::string::npos);
}

// A screen's text field is drawn with its screen: just above that screen's
// view, moved with it, covered by a screen coming in over it, gone once the
// screen is hidden; it takes no touch while another screen is in front. An
// engine's own field stays above everything.
TEST_F(ScreensTest, AScreensTextFieldGoesWithItsScreenThroughATransition) {
  std::shared_ptr<TextField> field;
  add("a", [&](LoggingScreen& s) {
    s.view().newImage("wide.png", 160, 240);
    field = s.newTextField({.x = 120, .y = 100, .placeholder = "on a"});
  });
  add("b", [&](LoggingScreen& s) { s.view().newImage("ball.png", 160, 240); });
  // Created on the engine and not on a screen, so it is the reference for what stays on top and
  // does not move.
  auto engineField = engine().newTextField({.x = 120, .y = 400, .placeholder = "on top"});
  engine().screens().go("a");
  // Where each thing is drawn, back to front: the index of its first command.
  auto order = [&] {
    std::map<std::string, std::size_t> at;
    const auto commands = engine().draw().commands;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const std::string key =
          commands[i].kind == DrawCommand::Kind::Image ? commands[i].image : commands[i].text;
      // emplace leaves an existing key alone, so a name that is drawn several times keeps the
      // index of its first command.
      at.emplace(key, i);
    }
    return at;
  };
  auto placeholderAt = [&](const std::string& placeholder) -> std::optional<DrawCommand> {
    for (const auto& c : engine().draw().commands) {
      if (c.kind == DrawCommand::Kind::Text && c.text == placeholder) return c;
    }
    return std::nullopt;
  };

  auto shown = order();
  ASSERT_TRUE(shown.contains("on a"));
  EXPECT_LT(shown["wide.png"], shown["on a"]);
  EXPECT_LT(shown["on a"], shown["on top"]);

  // b slides in from the right over a, which stays in place: b's view covers a's field.
  engine().screens().go("b", {Effect::FromRight, 300});
  device_.step(9);
  ASSERT_TRUE(engine().screens().transitioning());
  shown = order();
  // Checked first because operator[] would insert a missing key with index 0, and the comparison
  // below would then pass without the field being drawn.
  ASSERT_TRUE(shown.contains("on a"));
  EXPECT_LT(shown["on a"], shown["ball.png"]);
  EXPECT_LT(shown["ball.png"], shown["on top"]);
  device_.tap(120, 100);  // b is in front: a's field does not take the touch
  EXPECT_FALSE(field->focused());
  device_.step(9);
  EXPECT_FALSE(placeholderAt("on a"));  // a is hidden, and so is its field
  EXPECT_TRUE(placeholderAt("on top"));
  device_.tap(120, 100);
  EXPECT_FALSE(field->focused());

  // Back to a, sliding: a's field moves with a's view, and takes touches there.
  engine().screens().go("a", {Effect::SlideRight, 300});
  device_.step(9);
  const auto moving = placeholderAt("on a");
  const auto still = placeholderAt("on top");
  ASSERT_TRUE(moving && still);
  const double viewX = engine().screens().find("a")->view().x();
  EXPECT_NEAR(viewX, -160, 1e-6);
  // Both fields are placed at x 120, so the distance between their drawn centres is just the
  // offset of a's view.
  EXPECT_NEAR(moving->cx, still->cx + viewX, 1e-6);
  // With the view at -160 the tap goes to x -40, where the field is drawn at this moment, not to
  // its resting place at 120.
  device_.tap(120 + viewX, 100);
  EXPECT_TRUE(field->focused());
}

TEST_F(ScreensTest, OverlaySurvivesScreenChanges) {
  add("a", [](LoggingScreen& s) { s.setDiscardWhenHidden(true); });
  add("b");
  engine().screens().go("a");
  // The overlay belongs to no screen, so discarding a must leave this rectangle findable.
  overlay().newRect(160, 240, 10, 10)->setName("popup");
  engine().screens().go("b");
  EXPECT_NE(engine().find("popup"), nullptr);
}

}  // namespace
}  // namespace test
