#include "fixture.h"

namespace test {
namespace {

class TouchTest : public EngineTest {
 protected:
  // Adds a rectangle that writes "name:phase" to the log for each event it gets. The listener
  // keeps a reference to the log, so the log must outlive the touches, but its own copy of the
  // name, so a temporary will do.
  std::shared_ptr<Rectangle> box(Group& g, double x, double y, double w, double h,
                                 std::vector<std::string>& log, const std::string& name) {
    auto r = g.newRect(x, y, w, h);
    r->addTouchListener([&log, name](const TouchEvent& e) {
      // Indexed by the numeric value of the phase, so the order of these words must match the
      // order of TouchPhase.
      static const char* phases[] = {"began", "moved", "ended", "cancelled"};
      log.push_back(name + ":" + phases[static_cast<int>(e.phase)]);
    });
    return r;
  }
  std::vector<std::string> log;
};

TEST_F(TouchTest, TopmostObjectGetsTheTouchAndKeepsItWhenTheFingerLeaves) {
  box(overlay(), 100, 100, 100, 100, log, "below");
  // This one spans 100 to 140 on both axes and lies wholly inside the first, which spans 50 to
  // 150, so the touch at 120, 120 is over both.
  box(overlay(), 120, 120, 40, 40, log, "above");
  engine().input().touchDown(120, 120);
  engine().input().touchMove(300, 400);  // far outside both
  engine().input().touchUp(300, 400);
  device_.step();
  EXPECT_EQ(log, (std::vector<std::string>{"above:began", "above:moved", "above:ended"}));
}

// The two boxes cover the same area, so only the order of stacking can decide: the last one added
// starts on top.
TEST_F(TouchTest, StackingOrderDecidesAndToBackChangesIt) {
  auto a = box(overlay(), 100, 100, 50, 50, log, "a");
  box(overlay(), 100, 100, 50, 50, log, "b");
  device_.tap(100, 100);
  a->toFront();
  device_.tap(100, 100);
  a->toBack();
  device_.tap(100, 100);
  EXPECT_EQ(log, (std::vector<std::string>{"b:began", "b:ended", "a:began", "a:ended", "b:began",
                                           "b:ended"}));
}

TEST_F(TouchTest, AnywhereListenersAndTheObjectBothReceive) {
  box(overlay(), 100, 100, 50, 50, log, "button");
  engine().addTouchListener([&](const TouchEvent& e) {
    EXPECT_EQ(e.target, nullptr);
    log.push_back(e.phase == TouchPhase::Ended ? "anywhere:ended" : "anywhere:other");
  });
  // For each phase the object hears the event before the listener that is not tied to an object,
  // whose target is null.
  device_.tap(100, 100);
  EXPECT_EQ(log, (std::vector<std::string>{"button:began", "anywhere:other", "button:ended",
                                           "anywhere:ended"}));
}

TEST_F(TouchTest, HiddenAndTransparentObjectsDoNotHit) {
  auto hidden = box(overlay(), 100, 100, 50, 50, log, "hidden");
  hidden->setVisible(false);
  auto clear = box(overlay(), 200, 200, 50, 50, log, "clear");
  clear->setAlpha(0);
  auto inHiddenGroup = overlay().newGroup();
  inHiddenGroup->setVisible(false);
  box(*inHiddenGroup, 300, 300, 50, 50, log, "grouped");
  device_.tap(100, 100);
  device_.tap(200, 200);
  device_.tap(300, 300);
  EXPECT_TRUE(log.empty());
  // Alpha stays 0: this flag alone lets the object be hit again.
  clear->setHitTestable(true);
  device_.tap(200, 200);
  EXPECT_EQ(log, (std::vector<std::string>{"clear:began", "clear:ended"}));
}

TEST_F(TouchTest, GroupsOffsetAndScaleTheirChildren) {
  auto g = overlay().newGroup();
  g->setPosition(100, 50);
  g->setScale(2, 2);
  box(*g, 10, 10, 10, 10, log, "child");  // drawn at 120, 70, 20 x 20
  // The child spans 110 to 130 across and 60 to 80 down. This point would miss it without the
  // group's scale, and the next one lies inside the group's offset but outside the child.
  device_.tap(128, 78);
  device_.tap(105, 55);
  EXPECT_EQ(log, (std::vector<std::string>{"child:began", "child:ended"}));
}

TEST_F(TouchTest, AListenerMayRemoveItsObject) {
  auto r = overlay().newRect(50, 50, 20, 20);
  int calls = 0;
  // The handle r is captured by reference and still held by the test, so the object can be asked
  // about its state after it has left the scene.
  r->addTouchListener([&](const TouchEvent&) {
    ++calls;
    r->removeSelf();
  });
  device_.tap(50, 50);
  EXPECT_EQ(calls, 1);  // the end goes nowhere: the object has left the scene
  EXPECT_TRUE(r->removed());
}

TEST_F(TouchTest, ButtonShowsItsPressedImageWhileTouched) {
  std::vector<TouchPhase> phases;
  auto button =
      overlay().newButton({.image = "wide.png",
                           .pressedImage = "ball.png",
                           .width = 135,
                           .height = 37.5,
                           .onEvent = [&](const TouchEvent& e) { phases.push_back(e.phase); }});
  button->setTopLeft(30, 120);
  // The left edge at 30 plus half the width, 67.5, gives the centre at 97.5.
  EXPECT_NEAR(button->x(), 97.5, 1e-9);
  engine().input().touchDown(60, 130);
  device_.step();
  EXPECT_TRUE(button->pressed());
  engine().input().touchUp(60, 130);
  device_.step();
  EXPECT_FALSE(button->pressed());
  EXPECT_EQ(phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Ended}));
}

TEST_F(TouchTest, ScrollViewTakesOverATouchFromAButton) {
  auto scroll =
      overlay().newScrollView({.top = 80, .width = 320, .height = 400, .scrollHeight = 2000});
  std::vector<TouchPhase> phases;
  std::shared_ptr<Button> button;
  button = scroll->content().newButton(
      {.label = "Create", .width = 135, .height = 40, .onEvent = [&](const TouchEvent& e) {
         phases.push_back(e.phase);
         // The distance is measured from where the touch began: y 125 is 5 units away and stays
         // with the button, y 100 is 30 away and hands the touch over. The button then gets
         // Cancelled and none of the later moves.
         if (e.phase == TouchPhase::Moved && std::abs(e.y - e.yStart) > 10) {
           scroll->takeFocus(e);
         }
       }});
  button->setPosition(100, 50);  // content units: drawn at (100, 130)
  engine().input().touchDown(100, 130);
  engine().input().touchMove(100, 125);
  engine().input().touchMove(100, 100);  // past 10 units: the scroll view takes over
  engine().input().touchMove(100, 60);
  engine().input().touchUp(100, 60);
  device_.step();
  EXPECT_EQ(phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Moved,
                                             TouchPhase::Moved, TouchPhase::Cancelled}));
  EXPECT_NEAR(scroll->scrollY(), -40, 1e-9);  // moved from y 100 to 60 after the take-over
  // The offset is held to the view height less the content height, here -1600, so the content's
  // end cannot be pulled above the view's bottom edge.
  scroll->scrollTo(-5000);
  EXPECT_NEAR(scroll->scrollY(), 400 - 2000, 1e-9);
}

TEST_F(TouchTest, TableViewRendersRowsAndReportsTaps) {
  std::vector<int> rendered, tapped;
  auto table =
      overlay().newTableView({.left = 0,
                              .top = 305,
                              .width = 170,
                              .height = 185,
                              .onRowRender =
                                  [&](RowRenderEvent& e) {
                                    rendered.push_back(e.index);
                                    e.row.newText({.text = "friend" + std::to_string(e.index),
                                                   .x = 10,
                                                   .y = e.height / 2,
                                                   .fontSize = 15});
                                  },
                              .onRowTouch =
                                  [&](const RowTouchEvent& e) {
                                    if (e.phase == TouchPhase::Ended && e.tap)
                                      tapped.push_back(e.index);
                                  }});
  for (int i = 0; i < 10; ++i) table->insertRow(40);
  // All ten rows are rendered as they are inserted, before any step, although the 185 units of
  // height show fewer than five.
  EXPECT_EQ(rendered.size(), 10u);
  // 45 units down, with rows 40 high, falls in the second row, whose index is 1.
  device_.tap(50, 305 + 45);  // second row
  EXPECT_EQ(tapped, std::vector<int>{1});
  device_.drag(50, 480, 50, 380, 5);  // a scroll, not a tap
  EXPECT_EQ(tapped, std::vector<int>{1});
  EXPECT_NEAR(table->scrollY(), -100, 1e-9);
  // 5 units down plus the 100 scrolled is 105, which lies in the row from 80 to 120, index 2.
  device_.tap(50, 305 + 5);  // now row 2 is at the top
  EXPECT_EQ(tapped, (std::vector<int>{1, 2}));
  // Rows scrolled out of the list's box do not hit above it.
  std::vector<std::string> behind;
  // The box spans y 280 to 300. Row 2 now runs from 285 to 325, so it would cover the tap at 295
  // if rows were not limited to the table, which begins at 305. The box is sent to the back so
  // that such a row would win the touch.
  box(overlay(), 50, 290, 40, 20, behind, "behind")->toBack();
  device_.tap(50, 295);
  EXPECT_EQ(behind.size(), 2u);
}

// The mouse wheel scrolls the topmost scroll view or list under the pointer,
// a notch at a time and within the content; anywhere else, or under an open
// alert, it does nothing.
TEST_F(TouchTest, TheMouseWheelScrollsThePanelUnderThePointer) {
  auto scroll =
      overlay().newScrollView({.top = 80, .width = 320, .height = 400, .scrollHeight = 2000});
  auto table = overlay().newTableView({.left = 50, .top = 245, .width = 220, .height = 155});
  for (int i = 0; i < 10; ++i) table->insertRow(40);  // 400 high in 155
  auto wheel = [&](double x, double y, double notches) {
    engine().input().wheel(x, y, notches);
    device_.step();
  };
  struct Case {
    double x, y, notches;
    double scrollY, tableY;  // afterwards
  };
  const Case cases[] = {
      {160, 150, -1, -kWheelNotchUnits, 0},          // towards the player: content moves up
      {160, 150, -2.5, -3.5 * kWheelNotchUnits, 0},  // precise wheels turn by parts of a notch
      {160, 150, 1, -2.5 * kWheelNotchUnits, 0},
      {160, 300, -3, -2.5 * kWheelNotchUnits, -120},  // over the list: the list, on top, scrolls
      {160, 300, -10, -2.5 * kWheelNotchUnits, 155 - 400},  // not past its last row
      {160, 300, 100, -2.5 * kWheelNotchUnits, 0},          // nor above its first
      {160, 40, -1, -2.5 * kWheelNotchUnits, 0},            // over neither: nothing
      {160, 150, 1000, 0, 0},                               // the top holds
      {160, 150, -1000, 400 - 2000, 0},                     // and so does the bottom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << "," << c.y << ") " << c.notches);
    wheel(c.x, c.y, c.notches);
    EXPECT_NEAR(scroll->scrollY(), c.scrollY, 1e-9);
    EXPECT_NEAR(table->scrollY(), c.tableY, 1e-9);
  }
  engine().showAlert({.title = "Game Invite", .buttons = {"Join"}});
  wheel(160, 150, 3);
  EXPECT_NEAR(scroll->scrollY(), 400 - 2000, 1e-9);
}

// A list inside a scroll view takes the wheel while it can move that way;
// at its end, or with nothing to scroll (the menu's empty list), the view
// around it scrolls.
TEST_F(TouchTest, TheWheelPassesFromAListAtItsEndToTheViewAroundIt) {
  auto scroll =
      overlay().newScrollView({.top = 0, .width = 320, .height = 480, .scrollHeight = 2000});
  auto empty =
      scroll->content().newTableView({.left = 50, .top = 100, .width = 220, .height = 150});
  auto full = scroll->content().newTableView({.left = 50, .top = 300, .width = 220, .height = 100});
  for (int i = 0; i < 4; ++i) full->insertRow(40);  // 160 high in 100: 60 to scroll
  auto wheel = [&](double y, double notches) {
    engine().input().wheel(160, y, notches);
    device_.step();
  };
  wheel(150, -1);  // over the empty list
  EXPECT_NEAR(scroll->scrollY(), -kWheelNotchUnits, 1e-9);
  scroll->scrollTo(0);
  wheel(350, -1);  // over the full list: it scrolls, the view stays
  EXPECT_NEAR(full->scrollY(), -40, 1e-9);
  EXPECT_EQ(scroll->scrollY(), 0);
  wheel(350, -1);  // the list's last 20 units
  EXPECT_NEAR(full->scrollY(), -60, 1e-9);
  EXPECT_EQ(scroll->scrollY(), 0);
  wheel(350, -1);  // at its end: the view scrolls
  EXPECT_NEAR(full->scrollY(), -60, 1e-9);
  EXPECT_NEAR(scroll->scrollY(), -kWheelNotchUnits, 1e-9);
}

}  // namespace
}  // namespace test
