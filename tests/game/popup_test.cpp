// The popup: one at a time, closed by the end of any touch, its follow-up.
#include <gtest/gtest.h>

#include "game/popup.h"
#include "game/screen_flow.h"
#include "game_fixture.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;
using platform::engine::Text;

// Members are initialised in the order they are declared, so docs_ must come before run_, which
// takes its path, and run_ before popup_, which refers into it. Destruction runs the other way, so
// the game is gone before its directory.
class PopupTest : public ::testing::Test {
 protected:
  // Looks the title up afresh at each call. An absent title and a removed one both give "", so
  // comparing with "" asks whether no title is showing.
  std::string shownTitle() {
    auto* title = dynamic_cast<Text*>(run_.engine().find("popup.title"));
    return title && !title->removed() ? title->text() : "";
  }
  TempDir docs_;
  GameRun run_{{.documentsDir = docs_.path(), .startScreen = "menu"}};
  game::Popup& popup_ = run_.main().popup();
};

TEST_F(PopupTest, OpensOverTheScreenAndCoversIt) {
  popup_.makePopup("There's A Problem", "- A Box is Blank.", 0);
  EXPECT_TRUE(popup_.isOpen());
  EXPECT_FALSE(run_.state().gameActive);
  auto* image = run_.engine().find("popup.image");
  ASSERT_NE(image, nullptr);
  const auto box = image->contentBounds();
  // Centred on (160, 240), this size reaches from -160 to 480 across and from -240 to 720 down.
  EXPECT_EQ(box.width, 640);
  EXPECT_EQ(box.height, 960);
  EXPECT_EQ(box.left + box.width / 2, 160);
  EXPECT_EQ(box.top + box.height / 2, 240);
  EXPECT_EQ(shownTitle(), "There's A Problem");
  auto* text = dynamic_cast<Text*>(run_.engine().find("popup.text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "- A Box is Blank.");
  EXPECT_TRUE(text->wraps());
  // The text's box: 200 x 240, centred on (160, 300); the title on one line above it.
  const auto textBox = text->contentBounds();
  EXPECT_EQ(textBox.width, 200);
  EXPECT_EQ(textBox.height, 240);
  EXPECT_EQ(textBox.left + textBox.width / 2, 160);
  EXPECT_EQ(textBox.top + textBox.height / 2, 300);
  auto* title = dynamic_cast<Text*>(run_.engine().find("popup.title"));
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->wraps());
  // The text's top edge is 300 - 240 / 2 = 180, so the title must be placed above y 180.
  EXPECT_LT(title->y(), textBox.top);
  // Drawn above the screen, back to front: image, title, text.
  const auto commands = run_.engine().draw().commands;
  // Guards the indexing below: the size is unsigned, so with fewer than three commands size() - 3
  // would wrap round.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[commands.size() - 3].image, "popup.png");
  EXPECT_EQ(commands[commands.size() - 2].text, "There's A Problem");
  EXPECT_EQ(commands.back().text, "- A Box is Blank.");
}

TEST_F(PopupTest, ASecondPopupWhileOneIsOpenIsLostAndTheFirstFollowUpRuns) {
  platform::engine::TextFieldOptions options;
  options.placeholder = "Enter A Username:";
  auto field = run_.engine().newTextField(options);
  field->setAlpha(0);
  auto other = run_.engine().newTextField({});  // another screen's field
  other->setAlpha(0);
  // Only this field is handed over; the other stays out, so a follow-up that showed all the
  // engine's fields would fail below.
  popup_.setLoginFields({field});
  popup_.makePopup("First", "one", 1);
  popup_.makePopup("Second", "two", 0);
  EXPECT_EQ(shownTitle(), "First");
  EXPECT_EQ(popup_.followUp(), 1);

  // Well away from the text's box (60 to 260 across, 180 to 420 down): the touch need not land on
  // the message.
  run_.device().tap(300, 20);
  run_.device().step(2);  // the 1 ms fade
  EXPECT_FALSE(popup_.isOpen());
  EXPECT_TRUE(run_.state().gameActive);
  EXPECT_EQ(shownTitle(), "");
  EXPECT_EQ(field->alpha(), 1);  // follow-up 1: the login fields come back
  EXPECT_EQ(other->alpha(), 0);  // and only they
}

TEST_F(PopupTest, OtherFollowUpKindsLeaveTheFieldsAlone) {
  auto field = run_.engine().newTextField({});
  field->setAlpha(0);
  popup_.setLoginFields({field});
  // Same set-up as for follow-up 1 with only the kind changed, so the field staying hidden is down
  // to the kind.
  popup_.makePopup("t", "m", 2);
  run_.device().tap(10, 10);
  run_.device().step(2);
  EXPECT_FALSE(popup_.isOpen());
  EXPECT_EQ(field->alpha(), 0);
}

TEST_F(PopupTest, ATouchThatBeganBeforeItOpenedClosesItWhenItEnds) {
  run_.engine().input().touchDown(100, 100);
  run_.device().step(1);
  popup_.makePopup("t", "m", 0);
  run_.device().step(5);
  EXPECT_TRUE(popup_.isOpen());  // a touch that has not ended keeps it up
  // Released at another point than it was pressed: only the end of the touch counts, not where it
  // began.
  run_.engine().input().touchUp(120, 140);
  run_.device().step(3);
  EXPECT_FALSE(popup_.isOpen());
}

TEST_F(PopupTest, StaysUpAcrossAChangeOfScreenAndCanOpenAgainAfterClosing) {
  popup_.makePopup("t", "m", 0);
  run_.engine().screens().go("profile", game::flow::kMenuToProfile);
  run_.device().step(20);
  EXPECT_TRUE(popup_.isOpen());
  EXPECT_EQ(shownTitle(), "t");
  run_.device().tap(1, 1);
  run_.device().step(2);
  EXPECT_FALSE(popup_.isOpen());
  // A popup still counted as open would make this call get lost, as a second one does, so the new
  // title shows that closing made room for the next.
  popup_.makePopup("again", "m", 0);
  EXPECT_EQ(shownTitle(), "again");
}

TEST_F(PopupTest, ControlsUnderItKeepRespondingToTheTouchThatClosesIt) {
  // Placed at the centre of the popup's text, so the tap below falls on both the control and the
  // popup covering it.
  auto control = run_.engine().screens().find("menu")->view().newRect(160, 300, 100, 60);
  int ended = 0;
  control->addTouchListener([&](const platform::engine::TouchEvent& e) {
    if (e.phase == platform::engine::TouchPhase::Ended) ++ended;
  });
  popup_.makePopup("t", "m", 0);
  run_.device().tap(160, 300);
  run_.device().step(2);
  // Exactly one: the popup neither swallows the touch's end nor causes it to be delivered twice.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(popup_.isOpen());
}

}  // namespace
