/*
 * Checks the script parser on its own and then the player that feeds parsed events to an engine.
 * Parsing turns text into events sorted by time plus error messages with source lines, and the
 * player's update hands over the events that are due before the device runs its next frame. Waits
 * stop the script's clock until the engine reaches a state or a timeout ends the play. The tests
 * therefore compare engine times and frame counts as well as results, and rely on update being
 * called before each step.
 */
#include "platform/engine/script.h"
#include "fixture.h"

namespace test {
namespace {

using Kind = ScriptEvent::Kind;

// Each row is parsed as a script of its own and must give either one event or one error. The rows
// also show how free text is read: a screen name is a single word, so "menu login" is refused,
// while alert titles, labels and placeholders take the rest of the line with the blanks around it
// trimmed.
TEST(ScriptParser, TableOfLines) {
  // A row with a kind is checked for its time too, 0 unless given. An error row leaves time and
  // text unused.
  struct Case {
    std::string line;
    std::optional<Kind> kind;  // absent: an error
    double time = 0;
    std::string text{};  // type, tap-field and the waits: the free text
  } cases[] = {
      {"0 tap 10 20", Kind::Tap},
      {"100 down 1.5 2", Kind::Down, 100},
      {"  200\tmove 3 4  ", Kind::Move, 200},
      {"300 up 5 6", Kind::Up, 300},
      {"400 drag 160 430 100 300 500", Kind::Drag, 400},
      {"500 type hello world", Kind::Type, 500, "hello world"},
      {"600 key enter", Kind::Key, 600},
      {"600 key tab", Kind::Key, 600},
      {"700 alert 1", Kind::Alert, 700},
      {"700 alert cancel", Kind::AlertCancel, 700},
      {"800 shake", Kind::Shake, 800},
      {"900 suspend", Kind::Suspend, 900},
      {"900 resume", Kind::Resume, 900},
      {"900 exit", Kind::Exit, 900},
      {"950 screenshot menu.png", Kind::Screenshot, 950},
      {"999 quit", Kind::Quit, 999},
      {"0 wait-screen 10000 menu", Kind::WaitScreen, 0, "menu"},
      {"5 wait-alert 2500 Friend Request", Kind::WaitAlert, 5, "Friend Request"},
      {"5 wait-label 1.5  Connected To Server ", Kind::WaitLabel, 5, "Connected To Server"},
      {"7 tap-field Enter A Username:", Kind::TapField, 7, "Enter A Username:"},
      {"8 wheel 160 300 -2.5", Kind::Wheel, 8},
      {"8 wheel 160 300", std::nullopt},
      {"10 jump", std::nullopt},
      {"x tap 1 2", std::nullopt},
      {"-5 tap 1 2", std::nullopt},
      {"10 tap 1", std::nullopt},
      {"10 tap 1 2 3", std::nullopt},
      {"10 tap 1 nan", std::nullopt},
      {"10 drag 1 2 3 4", std::nullopt},
      {"10 drag 1 2 3 4 -1", std::nullopt},
      {"10 key space", std::nullopt},
      {"10 alert 0", std::nullopt},
      {"10 alert two", std::nullopt},
      {"10 type", std::nullopt},
      {"10 screenshot", std::nullopt},
      {"10", std::nullopt},
      {"0 wait-screen menu 10000", std::nullopt},  // the timeout comes first
      {"0 wait-screen 10000", std::nullopt},
      {"0 wait-screen 10000 menu login", std::nullopt},
      {"0 wait-alert 0 Friend Request", std::nullopt},
      {"0 wait-alert -5 Friend Request", std::nullopt},
      {"0 wait-label 100", std::nullopt},
      {"0 wait-label", std::nullopt},
      {"0 tap-field", std::nullopt},
  };
  for (const auto& c : cases) {
    const Script s = parseScript(c.line, "t");
    if (c.kind) {
      ASSERT_EQ(s.events.size(), 1u) << c.line << (s.errors.empty() ? "" : " " + s.errors[0]);
      EXPECT_EQ(s.events[0].kind, *c.kind) << c.line;
      EXPECT_EQ(s.events[0].timeMs, c.time) << c.line;
      // An empty text means that the row does not check it, which suits the events that carry
      // none.
      if (!c.text.empty()) {
        EXPECT_EQ(s.events[0].text, c.text) << c.line;
      }
    } else {
      EXPECT_TRUE(s.events.empty()) << c.line;
      ASSERT_EQ(s.errors.size(), 1u) << c.line;
      // rfind with position 0 looks for a match at the very start, so this checks the prefix of
      // source name and line and leaves the wording open.
      EXPECT_EQ(s.errors[0].rfind("t:1: ", 0), 0u) << s.errors[0];
    }
  }
}

TEST(ScriptParser, AStepWrittenAfterAWaitCannotHaveAnEarlierTime) {
  // Events are ordered by time, so a step at 500 written after a wait at 1000 would move ahead of
  // it. Each time is compared with the wait and not with the line before: 1000 is accepted, and
  // 900 is refused although a valid step stands between it and the wait.
  const Script s = parseScript(
      "0 tap 1 1\n"
      "1000 wait-screen 5000 menu\n"
      "500 tap 2 2\n"  // would play before the wait: refused
      "1000 tap 3 3\n"
      "900 tap 4 4\n",  // still before the wait
      "s.txt");
  EXPECT_EQ(s.errors, (std::vector<std::string>{
                          "s.txt:3: time 500 comes before the wait on line 2 (at 1000); a step "
                          "after a wait needs a later time",
                          "s.txt:5: time 900 comes before the wait on line 2 (at 1000); a step "
                          "after a wait needs a later time"}));
  // The refused lines leave no event, but the good ones around them are kept: the first tap, the
  // wait and the tap at 3 3.
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[1].kind, Kind::WaitScreen);
  EXPECT_EQ(s.events[2].x1, 3);  // the same time as the wait: after it
}

TEST(ScriptParser, ArgumentsCommentsLineNumbersAndOrder) {
  // The lines are deliberately out of time order, with a comment, a blank line, doubled spaces and
  // a carriage return among them.
  const Script s = parseScript(
      "# a comment\n"
      "\n"
      "500 type  Enter A Username:  # trailing comment\r\n"
      "10 jump\n"
      "100 drag 1 2 3 4 250\n"
      "100 alert 2\n"
      "20 key backspace\n",
      "script.txt");
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0], "script.txt:4: unknown event \"jump\"");
  ASSERT_EQ(s.events.size(), 4u);
  // Sorted by time the events are key at 20, drag and alert at 100, type at 500, although the type
  // line was written first.
  EXPECT_EQ(s.events[0].kind, Kind::Key);
  EXPECT_EQ(s.events[0].key, Key::Backspace);
  EXPECT_EQ(s.events[1].kind, Kind::Drag);  // equal times keep their order
  EXPECT_EQ(s.events[1].x2, 3);
  EXPECT_EQ(s.events[1].durationMs, 250);
  // Scripts count buttons from 1 and the event counts from 0, so "alert 2" becomes 1. This is also
  // why "alert 0" is an error.
  EXPECT_EQ(s.events[2].alertButton, 1);
  EXPECT_EQ(s.events[3].text, "Enter A Username:");
  // The line number is the one in the source, counting the comment and the blank line, and it
  // survives the sorting.
  EXPECT_EQ(s.events[3].line, 3);
}

using PlayerTest = EngineTest;

TEST_F(PlayerTest, PlaysTouchesTextAndAlertsAtTheirTimes) {
  auto field = engine().newTextField({.x = 160, .y = 100, .width = 200, .height = 40});
  // The frame number is stored with the phase, so the test can tell when a touch arrived and not
  // just that it did.
  std::vector<std::pair<TouchPhase, std::int64_t>> touches;
  engine().addTouchListener(
      [&](const TouchEvent& e) { touches.emplace_back(e.phase, engine().frameCount()); });
  std::optional<AlertResult> chosen;
  engine().showAlert({.title = "t", .buttons = {"a", "b"}, .onComplete = [&](const AlertResult& r) {
                        chosen = r;
                      }});
  bool quit = false;
  std::vector<std::string> shots;
  // The hooks only record what they are asked for. The loop below decides what a quit means.
  ScriptPlayer player(parseScript("0 alert 2\n"
                                  "100 tap 160 100\n"
                                  "150 type carol\n"
                                  "200 key enter\n"
                                  "300 drag 10 400 10 300 100\n"
                                  "500 screenshot a.png\n"
                                  "600 quit\n"),
                      {.screenshot = [&](const std::string& f) { shots.push_back(f); },
                       .quit = [&] { quit = true; }});
  // The frame limit ends the loop if the quit never comes; the expectations below then fail
  // instead of the test hanging.
  while (!quit && engine().frameCount() < 100) {
    // update plays what is due by the frame about to run, so the step that follows delivers it at
    // the right time.
    player.update(engine());
    // Leaves before the step, so that no frame runs after the quit and the count stays at 35.
    if (quit) break;
    device_.step();
  }
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->button, 1);
  EXPECT_EQ(field->text(), "carol");
  EXPECT_EQ(shots, std::vector<std::string>{"a.png"});
  EXPECT_TRUE(player.finished());
  // The drag: a began at 300 ms (frame 18), moves every frame, the end at 400 ms.
  ASSERT_FALSE(touches.empty());
  EXPECT_EQ(touches.front().first, TouchPhase::Began);
  // The tap at 100 ms falls on the text field and does not reach this listener, so the first
  // recorded touch is the start of the drag: 300 ms at 60 frames a second is frame 18.
  EXPECT_EQ(touches.front().second, 18);
  EXPECT_EQ(touches.back().first, TouchPhase::Ended);
  // 100 ms are six frames, which gives one Began, five moves and one Ended at the least.
  EXPECT_GE(touches.size(), 7u);
  EXPECT_EQ(engine().frameCount(), 35);  // the quit at 600 ms comes before frame 36
}

// Scripts that wait for the engine's state: two plain screens, and a runner
// that plays until the script is done or a frame limit passes.
class WaitingScriptTest : public EngineTest {
 protected:
  WaitingScriptTest() {
    engine().screens().add("login", [] { return std::make_unique<Screen>(); });
    engine().screens().add("menu", [] { return std::make_unique<Screen>(); });
    engine().screens().go("login");
    engine().addTouchListener([this](const TouchEvent& e) {
      // Only the start of a touch is kept, so one tap adds one time.
      if (e.phase == TouchPhase::Began) touchTimes_.push_back(engine().timeMs());
    });
  }
  // Plays the script; returns the failure messages the hook received.
  std::vector<std::string> play(const std::string& text, int maxFrames = 600) {
    std::vector<std::string> failures;
    // emplace replaces the player of an earlier call. It is kept in a member so that a test can
    // ask for finished() and failure() after this method has returned.
    player_.emplace(
        parseScript(text, "script.txt"),
        ScriptPlayer::Hooks{.failed = [&](const std::string& m) { failures.push_back(m); }});
    for (int i = 0; i < maxFrames && !player_->finished(); ++i) {
      player_->update(engine());
      device_.step();
    }
    return failures;
  }
  std::optional<ScriptPlayer> player_;
  std::vector<double> touchTimes_;
};

TEST_F(WaitingScriptTest, EachWaitHoldsWhenItsStateComesAndTheScriptClockStandsStillMeanwhile) {
  // The menu comes at 1000 ms, an alert at 2000 ms, a label on the menu at 3000 ms.
  engine().after(1000, [&] { engine().screens().go("menu", {Effect::CrossFade, 200}); });
  std::optional<AlertResult> answer;
  engine().after(2000, [&] {
    engine().showAlert({.title = "Friend Request",
                        .buttons = {"Accept", "Decline"},
                        .onComplete = [&](const AlertResult& r) { answer = r; }});
  });
  engine().after(3000, [&] {
    engine().screens().find("menu")->view().newText({.text = "Connected", .x = 160, .y = 190});
  });
  // The script's clock stops at each wait and goes on from the same value. The alert comes at 2000
  // ms while the clock stands at 100, so "150 alert 1" plays at about 2050 ms, and the next wait
  // then holds the clock at 150 until the label comes.
  const auto failures = play(
      "0 wait-screen 5000 menu\n"
      "100 tap 10 10\n"  // 100 ms after the menu has settled (1200 ms), not at 100 ms
      "100 wait-alert 5000 Friend Request\n"
      "150 alert 1\n"
      "150 wait-label 5000 Connected\n"
      "250 tap 20 20\n"
      "250 wait-screen 100 menu\n"  // holds at once: the clock does not stop
      "300 tap 30 30\n");
  // The streamed part is evaluated only when the expectation fails, so failures[0] is not read
  // from an empty vector.
  EXPECT_TRUE(failures.empty()) << failures[0];
  EXPECT_TRUE(player_->finished());
  EXPECT_FALSE(player_->failure().has_value());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->button, 0);
  ASSERT_EQ(touchTimes_.size(), 3u);
  EXPECT_NEAR(touchTimes_[0], 1300, 2 * kFrameMs);  // the cross-fade ends at 1200 ms
  // The tolerance above would allow two frames early. This bound makes sure that the tap did not
  // come before the screen had settled.
  EXPECT_GE(touchTimes_[0], 1300 - kFrameMs);
  // The label appears at 3000 ms with the clock at 150, so the tap at 250 comes 100 ms later. The
  // last tap, 50 ms of script time on, lands at 3150 because the wait between them held at once.
  EXPECT_NEAR(touchTimes_[1], 3100, 2 * kFrameMs);
  EXPECT_NEAR(touchTimes_[2], 3150, 2 * kFrameMs);
}

TEST_F(WaitingScriptTest, AWaitThatTimesOutEndsThePlayWithWhatWasShownInstead) {
  // The message names the wait, its timeout and what the engine showed in its place: the current
  // screen, the open alert or the labels.
  struct Case {
    std::string script;
    std::function<void()> setUp;
    std::string message;
    double timeoutMs = 300;  // the wait's own
  } cases[] = {
      {"0 wait-screen 500 menu\n", [] {},
       "script.txt:1: waited 500 ms for screen menu; the screen is login", 500},
      {"# comment\n10 wait-alert 300 Game Invite\n", [] {},
       "script.txt:2: waited 300 ms for an alert titled \"Game Invite\"; no alert is open"},
      {"0 wait-alert 300 Game Invite\n",
       [this] { engine().showAlert({.title = "Ugh Oh.", .buttons = {"Ok"}}); },
       "script.txt:1: waited 300 ms for an alert titled \"Game Invite\"; the open alert is "
       "\"Ugh Oh.\""},
      {"0 wait-label 300 Connected\n",
       [this] {
         overlay().newText({.text = "Initiating", .x = 160, .y = 190});
         overlay().newText({.text = "Back", .x = 30, .y = 15});
       },
       "script.txt:1: waited 300 ms for a label reading \"Connected\"; the labels read "
       "\"Initiating\", \"Back\""},
  };
  for (auto& c : cases) {
    // The rows share one engine, so labels and alerts left by the row before are removed first;
    // otherwise they would turn up in this row's message.
    overlay().removeAll();
    for (const auto& a : engine().alerts()) engine().cancel(a.id);
    c.setUp();
    // Engine time runs on from row to row, so the timeout is measured from here.
    const double start = engine().timeMs();
    // The added tap is the proof that a failed wait ends the script: if it played, touchTimes_
    // would not be empty.
    const auto failures = play(c.script + "900 tap 10 10\n");
    ASSERT_EQ(failures.size(), 1u) << c.script;
    EXPECT_EQ(failures[0], c.message);
    EXPECT_EQ(player_->failure(), c.message);
    EXPECT_TRUE(player_->finished());
    // Failed after its timeout, not before, and nothing after it played.
    EXPECT_GT(engine().timeMs() - start, c.timeoutMs);
    EXPECT_TRUE(touchTimes_.empty()) << c.script;
    touchTimes_.clear();
  }
}

TEST_F(WaitingScriptTest, ALabelCountsOnlyWhileThePlayerCanSeeIt) {
  auto group = overlay().newGroup();
  // The same label serves all rows, so each one differs from the visible state in just the way it
  // names.
  auto label = overlay().newText({.text = "Connected", .x = 160, .y = 190});
  struct Case {
    std::string what;
    std::function<void()> make;
    bool seen;
  } cases[] = {
      {"shown", [] {}, true},
      {"hidden", [&] { label->setVisible(false); }, false},
      {"transparent", [&] { label->setAlpha(0); }, false},
      {"off the screen", [&] { label->setPosition(450, 190); }, false},
      {"in a hidden group",
       [&] {
         group->insert(label);
         group->setVisible(false);
       },
       false},
      {"in a shown group", [&] { group->insert(label); }, true},
      {"other text", [&] { label->setText("Connected To Server"); }, false},
  };
  // Puts the label back into its visible state before each row, since a row changes only one thing
  // and leaves it changed.
  for (auto& c : cases) {
    label->setVisible(true);
    label->setAlpha(1);
    label->setPosition(160, 190);
    label->setText("Connected");
    group->setVisible(true);
    // Takes the label back out of the group that an earlier row may have put it in.
    overlay().insert(label);
    c.make();
    const auto failures = play("0 wait-label 100 Connected\n");
    // A wait that holds gives no failure, so an empty list means that the label was seen. The last
    // row shows that the whole text must match: "Connected To Server" does not count for
    // "Connected".
    EXPECT_EQ(failures.empty(), c.seen) << c.what;
  }
}

TEST_F(WaitingScriptTest, TapFieldFocusesTheFieldWithThePlaceholderOrFailsNamingTheFields) {
  auto email = engine().newTextField({.x = 120, .y = 300, .placeholder = "Enter An Email:"});
  auto user = engine().newTextField({.x = 120, .y = 258, .placeholder = "Enter A Username:"});
  EXPECT_TRUE(play("0 tap-field Enter A Username:\n50 type bob\n100 key enter\n").empty());
  EXPECT_EQ(user->text(), "bob");
  // The typing went to the focused field alone.
  EXPECT_EQ(email->text(), "");
  // A hidden field cannot be tapped and is left out of the list in the message, which then names
  // only the email field.
  user->setVisible(false);
  const auto failures = play("0 tap-field Enter A Username:\n50 type carol\n");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0],
            "script.txt:1: no visible text field with the placeholder \"Enter A Username:\"; the "
            "fields show \"Enter An Email:\"");
  // The failed tap ended the script, so "carol" was not typed into the field that had been used
  // before.
  EXPECT_EQ(user->text(), "bob");
}

TEST_F(WaitingScriptTest, AScriptWithoutWaitsKeepsEngineTime) {
  // The screen change falls between the two taps and must not shift the second one, as the script
  // does not wait for it.
  engine().after(500, [&] { engine().screens().go("menu"); });
  EXPECT_TRUE(play("100 tap 1 1\n700 tap 2 2\n").empty());
  ASSERT_EQ(touchTimes_.size(), 2u);
  EXPECT_NEAR(touchTimes_[0], 100, kFrameMs);
  EXPECT_NEAR(touchTimes_[1], 700, kFrameMs);
}

}  // namespace
}  // namespace test
