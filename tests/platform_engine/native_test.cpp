/*
 * Tests alerts, text fields, the activity indicator, the status bar flag, and shake and system
 * events on a headless device. Input enters through the device's taps, typing and keys or through
 * engine().input(), and the answers come back through callbacks that count or write to a log.
 * Comparing a whole log checks the order of events as well as their content. What the user would
 * see is read from the commands that engine().draw() returns.
 */
#include "fixture.h"

namespace test {
namespace {

using NativeTest = EngineTest;

TEST_F(NativeTest, AlertDoesNotBlockFramesAndReportsTheButton) {
  std::vector<AlertResult> results;
  int frames = 0;
  engine().addFrameListener([&] { ++frames; });
  engine().showAlert({.title = "Send Invite?",
                      .message = "To: bob",
                      .buttons = {"Send", "Cancel"},
                      .onComplete = [&](const AlertResult& r) { results.push_back(r); }});
  // The frames must go on while the alert is open: showAlert returns at once, and the answer
  // arrives later through onComplete.
  device_.step(30);
  EXPECT_EQ(frames, 30);
  ASSERT_EQ(device_.alerts().size(), 1u);
  EXPECT_EQ(device_.alerts()[0].title, "Send Invite?");
  EXPECT_EQ(device_.alerts()[0].buttons, (std::vector<std::string>{"Send", "Cancel"}));
  // Buttons are numbered from 0 in the order given, so 1 is "Cancel". The completion has run when
  // this call returns, without another step.
  device_.pressAlertButton(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].button, 1);
  EXPECT_TRUE(device_.alerts().empty());
}

TEST_F(NativeTest, AlertsQueueAndEscapeCancels) {
  std::vector<std::string> log;
  for (std::string title : {"first", "second"}) {
    // The callback runs after the loop has ended, so it takes title by copy; a reference to the
    // loop variable would dangle.
    engine().showAlert(
        {.title = title, .buttons = {"Ok"}, .onComplete = [&log, title](const AlertResult& r) {
           // The button is dereferenced only when the alert was not cancelled.
           log.push_back(title + (r.cancelled() ? ":cancelled" : ":" + std::to_string(*r.button)));
         }});
  }
  // Escape completes the alert shown first as cancelled, and the second one then moves to the
  // front.
  device_.key(Key::Escape);
  EXPECT_EQ(device_.alerts().front().title, "second");
  device_.pressAlertButton(5);  // no such button: stays open
  EXPECT_EQ(device_.alerts().size(), 1u);
  device_.pressAlertButton(0);
  EXPECT_EQ(log, (std::vector<std::string>{"first:cancelled", "second:0"}));
}

TEST_F(NativeTest, ClickingAnAlertButtonChoosesItAndTouchesDoNotReachTheScene) {
  int sceneTouches = 0;
  engine().addTouchListener([&](const TouchEvent&) { ++sceneTouches; });
  std::optional<int> chosen;
  engine().showAlert({.title = "Game Invite",
                      .message = "alice wants you to join his game.",
                      .buttons = {"Join", "Decline"},
                      .onComplete = [&](const AlertResult& r) { chosen = r.button; }});
  // Kept in a variable because decline points into its commands and is used after the loop.
  const DrawList list = engine().draw();
  // Find the "Decline" label's box in the draw data and click there.
  const DrawCommand* decline = nullptr;
  for (const auto& c : list.commands) {
    if (c.kind == DrawCommand::Kind::Text && c.text == "Decline") decline = &c;
  }
  ASSERT_NE(decline, nullptr);
  // Tapping where the label was drawn keeps the test independent of the alert's layout. The alert
  // takes the touch, so the scene's listener is not called.
  device_.tap(decline->cx, decline->cy);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(sceneTouches, 0);
}

TEST_F(NativeTest, CancelByIdDropsAnAlertWithoutCompletion) {
  bool completed = false;
  const Id id =
      engine().showAlert({.title = "x", .buttons = {"Ok"}, .onComplete = [&](const AlertResult&) {
                            completed = true;
                          }});
  // Unlike Escape, which completes the alert as cancelled, this removes it silently: onComplete
  // does not run.
  engine().cancel(id);
  EXPECT_TRUE(engine().alerts().empty());
  EXPECT_FALSE(completed);
}

// Field events go into one log as "y:phase:text", so the y position also tells which field sent
// the event.
class TextFieldTest : public EngineTest {
 protected:
  std::shared_ptr<TextField> field(double y, bool secure = false) {
    return engine().newTextField(
        {.x = 120,
         .y = y,
         .width = 180,
         .height = 40,
         .placeholder = "Enter A Username:",
         .secure = secure,
         .onEdit = [this, y](const EditEvent& e) {
           // Indexed by the numeric value of the phase, so the names must stay in the order of
           // EditPhase.
           static const char* n[] = {"began", "editing", "submitted", "ended"};
           log.push_back(std::to_string(int(y)) + ":" + n[int(e.phase)] + ":" + e.text);
         }});
  }
  std::vector<std::string> log;
};

TEST_F(TextFieldTest, ClickTypeSubmit) {
  auto f = field(258);
  device_.tap(120, 258);
  EXPECT_TRUE(f->focused());
  // One type() call gives one editing event carrying the field's whole text, not one for each
  // letter.
  device_.type("bob");
  device_.key(Key::Backspace);
  device_.type("\xC3\xA9");  // é: one character, two bytes
  // Enter submits and takes the focus away. No "ended" follows "submitted", so a handler that
  // reacts to the end of editing must listen for both phases.
  device_.key(Key::Enter);
  EXPECT_FALSE(f->focused());
  EXPECT_EQ(f->text(), "bo\xC3\xA9");
  EXPECT_EQ(log, (std::vector<std::string>{"258:began:", "258:editing:bob", "258:editing:bo",
                                           "258:editing:bo\xC3\xA9", "258:submitted:bo\xC3\xA9"}));
}

TEST_F(TextFieldTest, ClickingElsewhereOrAnotherFieldEndsEditing) {
  auto a = field(258);
  auto b = field(300);
  int sceneTouches = 0;
  engine().addTouchListener([&](const TouchEvent&) { ++sceneTouches; });
  device_.tap(120, 258);
  // Moving the focus ends the first field before the second begins, so "258:ended" comes ahead of
  // "300:began".
  device_.tap(120, 300);
  device_.tap(250, 450);
  EXPECT_EQ(log,
            (std::vector<std::string>{"258:began:", "258:ended:", "300:began:", "300:ended:"}));
  EXPECT_EQ(sceneTouches,
            2);  // the touch elsewhere also reaches the scene; the field touches do not
  EXPECT_EQ(engine().focusedField(), nullptr);
}

TEST_F(TextFieldTest, SecureEntryShowsBulletsAndTypingWithoutFocusGoesNowhere) {
  auto f = field(342, true);
  // No field has the focus, so the text is dropped and not kept for the field focused next.
  device_.type("ignored");
  EXPECT_EQ(f->text(), "");
  f->focus();
  device_.type("p\xC3\xA4ss");
  EXPECT_EQ(f->text(), "p\xC3\xA4ss");
  // The text has four characters in five bytes and shows four bullets of three bytes each, so the
  // count goes by characters.
  EXPECT_EQ(f->shownText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  bool passwordDrawn = false;
  // The real text stays in the field, so the drawn commands are searched for a piece of it.
  for (const auto& c : engine().draw().commands)
    passwordDrawn |= c.text.find("ss") != std::string::npos;
  EXPECT_FALSE(passwordDrawn);
}

TEST_F(TextFieldTest, TransparentFieldsDoNotTakeTouchesAndRemovedFieldsSendNothing) {
  auto f = field(258);
  f->setAlpha(0);
  device_.tap(120, 258);
  EXPECT_FALSE(f->focused());
  f->setAlpha(1);
  f->focus();
  // Removing a focused field sends no "ended", and the typing and Enter that follow reach nothing,
  // so "began" stays the only entry.
  f->removeSelf();
  device_.type("x");
  device_.key(Key::Enter);
  EXPECT_EQ(log, (std::vector<std::string>{"258:began:"}));
  EXPECT_TRUE(engine().textFields().empty());
}

TEST_F(TextFieldTest, AFieldMayRemoveItselfWhenEditingEnds) {
  std::shared_ptr<TextField> f =
      engine().newTextField({.x = 160, .y = 60, .width = 250, .height = 50});
  // A shared pointer captured here would make the field own itself through its callback, and it
  // would never be freed.
  std::weak_ptr<TextField> weak = f;
  int ends = 0;
  f->setOnEdit([&, weak](const EditEvent& e) {
    if (e.phase == EditPhase::Submitted || e.phase == EditPhase::Ended) {
      ++ends;
      // Holding self keeps the field alive through removeSelf(), which makes the engine give up
      // its own hold.
      if (auto self = weak.lock()) self->removeSelf();
    }
  });
  f->focus();
  f.reset();  // only the engine holds it now
  device_.type("carol");
  device_.key(Key::Enter);
  // Removal during the submitted event brings no further "ended", so the handler counts one end.
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(weak.expired());
}

TEST_F(NativeTest, ActivityIndicatorAndStatusBarFlags) {
  engine().setActivityIndicator(true);
  // Comparing command counts only requires that the indicator draws something, not how it looks.
  const auto shown = engine().draw().commands.size();
  engine().setActivityIndicator(false);
  EXPECT_GT(shown, engine().draw().commands.size());
  engine().setStatusBarHidden(true);
  EXPECT_TRUE(engine().statusBarHidden());
}

TEST_F(NativeTest, ShakeAndSystemEventsReachTheirListeners) {
  std::vector<std::string> log;
  engine().addShakeListener([&] { log.push_back("shake"); });
  engine().addSystemListener(
      [&](SystemEvent e) { log.push_back(e == SystemEvent::Exit ? "exit" : "other"); });
  engine().input().shake();
  engine().input().system(SystemEvent::Suspend);
  engine().input().system(SystemEvent::Exit);
  // After one step all three events are in the log in the order sent. Exit reaches the listener
  // and also leaves quitRequested() true.
  device_.step();
  EXPECT_EQ(log, (std::vector<std::string>{"shake", "other", "exit"}));
  EXPECT_TRUE(engine().quitRequested());
}

}  // namespace
}  // namespace test
