// The match room screen and the lobby: their layouts, the roles, the counter
// pause, the handshake against the real room server, invitations and "Back";
// the lobby's entrance animation and its ways on.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "game/multi_room.h"
#include "game/screen_flow.h"
#include "game_fixture.h"
#include "platform/core/number_text.h"

namespace {

using gametest::GameRun;
using gametest::LocalServices;
using gametest::TempDir;
using platform::engine::Bounds;
using platform::engine::DisplayObject;
using platform::engine::Image;
using platform::engine::Text;

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so a game started afterwards reads the complete file.
void writeDoc(const TempDir& docs, const std::string& file, const std::string& text) {
  std::ofstream(docs.path() / file, std::ios::binary) << text;
}

// Throws on an unknown name, which fails the test with the name in the message and lets callers
// use the result without a null check.
DisplayObject& object(GameRun& run, const std::string& name) {
  DisplayObject* o = run.device().find(name);
  if (o == nullptr) throw std::runtime_error("no object named " + name);
  return *o;
}

// Reads the text as it is at this moment. A name that belongs to something other than a Text
// throws std::bad_cast.
std::string textOf(GameRun& run, const std::string& name) {
  return dynamic_cast<Text&>(object(run, name)).text();
}

// Taps the centre of the bounds the object has now. For something that moves, the animation has to
// be over first, or the tap goes to a place it is just passing through.
void tapOn(GameRun& run, const std::string& name) {
  const Bounds b = object(run, name).contentBounds();
  run.device().tap(b.left + b.width / 2, b.top + b.height / 2);
}

// Gives the position among the direct children of the screen's view, where a higher index lies
// further in front. The screen must be built when this is called. A name that is not there records
// a failure and returns 0, so the test carries on.
std::size_t stackIndex(GameRun& run, const std::string& screen, const std::string& name) {
  const auto& view = run.engine().screens().find(screen)->view();
  for (std::size_t i = 0; i < view.numChildren(); ++i) {
    if (view.child(i)->name() == name) return i;
  }
  ADD_FAILURE() << name << " is not a child of " << screen;
  return 0;
}

// Holds a single scale that is checked on both axes, so it suits only images that keep their
// proportions.
struct Picture {
  const char* name;
  const char* asset;
  double x, y, scale;
};

// The comparisons allow for rounding in the last bits, since some of these values are the result
// of an animation. The trace names the picture at fault.
void expectPictures(GameRun& run, std::initializer_list<Picture> pictures) {
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    auto& image = dynamic_cast<Image&>(object(run, p.name));
    EXPECT_EQ(image.asset(), p.asset);
    EXPECT_DOUBLE_EQ(image.x(), p.x);
    EXPECT_DOUBLE_EQ(image.y(), p.y);
    EXPECT_DOUBLE_EQ(image.xScale(), p.scale);
    EXPECT_DOUBLE_EQ(image.yScale(), p.scale);
  }
}

TEST(RoomLayout, ImagesTextsListAndButtons) {
  TempDir docs;
  writeDoc(docs, "friends.txt", "bob, carol, ");
  GameRun run({.documentsDir = docs.path(), .startScreen = "multiRoom"});
  run.device().step(40);  // the first tile has popped in
  expectPictures(run, {{"roomBackground", "bg.png", 160, 240, 100},
                       {"firstTile", "playerInfoTile.png", 95, 130, 0.6},
                       {"secondTile", "playerInfoTile.png", 235, 130, 0.6},
                       {"versusTile", "versusTile.png", 160, 200, 0.5},
                       {"friendMatchExplanation", "friendMatchExplanation.png", 160, 250, 0.5},
                       {"inviteHelp", "inviteHelp.png", 250, 380, 0.5}});
  struct Label {
    const char* name;
    double x, y, fontSize;
  };
  for (const Label& l : {Label{"status", 160, 190, 16}, Label{"firstName", 90, 70, 20},
                         Label{"secondName", 230, 70, 20}}) {
    SCOPED_TRACE(l.name);
    auto& text = dynamic_cast<Text&>(object(run, l.name));
    EXPECT_EQ(text.x(), l.x);
    EXPECT_EQ(text.y(), l.y);
    EXPECT_EQ(text.fontSize(), l.fontSize);
  }
  auto& list = dynamic_cast<platform::engine::TableView&>(object(run, "roomFriendList"));
  EXPECT_EQ(list.contentBounds(), (Bounds{0, 305, 170, 185}));
  // Stops the test if the count is wrong, because row 1 is fetched next. "bob, carol, " has an
  // empty piece after the last separator, and that piece gets no row.
  ASSERT_EQ(list.rowCount(), 2);
  auto& row = dynamic_cast<Text&>(*list.row(1).child(0));
  EXPECT_EQ(row.text(), "carol");
  EXPECT_EQ(row.fontSize(), 15);

  const Bounds back = object(run, "backButton").contentBounds();
  const Bounds help = object(run, "helpButton").contentBounds();
  EXPECT_EQ(back.left, 20);
  EXPECT_EQ(back.top, 5);
  EXPECT_EQ(help.left, 270);
  EXPECT_EQ(help.top, 5);

  // The texts stay readable above the images they label.
  EXPECT_LT(stackIndex(run, "multiRoom", "roomBackground"),
            stackIndex(run, "multiRoom", "firstTile"));
  EXPECT_LT(stackIndex(run, "multiRoom", "versusTile"), stackIndex(run, "multiRoom", "status"));
  EXPECT_LT(stackIndex(run, "multiRoom", "secondTile"), stackIndex(run, "multiRoom", "secondName"));
}

TEST(RoomScreen, StatusLineFollowsStageEveryFrameUntilStopped) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "multiRoom"});
  // The built-in text ends in dots while the stage does not. That difference shows below that the
  // first frame really copied the stage into the label.
  EXPECT_EQ(textOf(run, "status"), "Initiating...");  // as built, before the first frame
  EXPECT_EQ(run.state().stage, "Initiating");
  run.device().step();
  EXPECT_EQ(textOf(run, "status"), "Initiating");
  run.state().stage = "Connected To Server";
  run.device().step();
  EXPECT_EQ(textOf(run, "status"), "Connected To Server");
  // Once the refresh is stopped the label keeps its last text: the stage moves on to "Starting
  // Game...", but "Connected To Server" stays on show.
  dynamic_cast<game::MultiRoom*>(run.engine().screens().find("multiRoom"))->stopStageRefresh();
  run.state().stage = "Starting Game...";
  run.device().step();
  EXPECT_EQ(textOf(run, "status"), "Connected To Server");
}

TEST(RoomScreen, LabelsTilesAndListPerRole) {
  struct Case {
    const char* side;
    const char* first;
    const char* second;
    bool listShown;
  };
  for (const Case c :
       {Case{"server", "hostName", "", true}, Case{"client", "theHost", "loggedName", false}}) {
    SCOPED_TRACE(c.side);
    TempDir docs;
    // Starts on the menu so that the state can be filled in before the room screen is built; the
    // labels are read straight after the change, with no frame in between.
    GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
    run.state().side = gametest::side(c.side);
    // The three names differ, so each label shows which field it was filled from. A host sees
    // myUserName and an empty second label; a guest sees versus first and myLoggedUserName second.
    run.state().myUserName = "hostName";
    run.state().versus = "theHost";
    run.state().myLoggedUserName = "loggedName";
    run.state().whatRoomToJoin = "1000000000001";
    run.engine().screens().go("multiRoom", game::flow::kImmediate);
    EXPECT_EQ(textOf(run, "firstName"), c.first);
    EXPECT_EQ(textOf(run, "secondName"), c.second);
    EXPECT_EQ(object(run, "roomFriendList").visible(), c.listShown);
    EXPECT_EQ(object(run, "inviteHelp").visible(), c.listShown);
    DisplayObject& first = object(run, "firstTile");
    // No frame has run yet, so this is the first moment of the animation: 0.18 is three tenths of
    // the final scale 0.6.
    if (c.listShown) {
      // The host's tile pops in while it fades in; the opponent's waits.
      EXPECT_DOUBLE_EQ(first.xScale(), 0.18);
      EXPECT_DOUBLE_EQ(first.alpha(), 0);
      // 31 frames are about 517 ms, by which time both the scale and the fade have reached their
      // end values.
      run.device().step(31);
      EXPECT_DOUBLE_EQ(first.xScale(), 0.6);
      EXPECT_DOUBLE_EQ(first.alpha(), 1);
      EXPECT_FALSE(object(run, "secondTile").visible());
      // One call both shows the second tile and fills in its label; until then the host's screen
      // keeps the tile hidden.
      dynamic_cast<game::MultiRoom*>(run.engine().screens().find("multiRoom"))->showOpponent("bob");
      EXPECT_TRUE(object(run, "secondTile").visible());
      EXPECT_EQ(textOf(run, "secondName"), "bob");
    } else {
      // A guest gets no entrance animation here: the first tile has its full size before any frame
      // has run, and the opponent's tile is already visible.
      EXPECT_DOUBLE_EQ(first.xScale(), 0.6);
      EXPECT_TRUE(object(run, "secondTile").visible());
    }
  }
}

TEST(RoomScreen, AWaitHereNeverEndsInAnInactivityAlert) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  run.engine().screens().go("multiRoom", game::flow::kMenuToRoom);
  run.device().step(2000);  // far past the inactivity limit
  EXPECT_TRUE(run.device().alerts().empty());
  // Still zero after about 33 seconds of frames, so the counter is not merely below its limit: it
  // does not add up while the room is on show.
  EXPECT_EQ(run.state().disconnectTime, 0);
  tapOn(run, "backButton");
  run.device().step(30);
  EXPECT_EQ(run.current(), "menu");
  EXPECT_TRUE(run.device().alerts().empty());
}

// Two games on the real room server: the host's handshake, the invitation to
// the guest's game, the guest's arrival, and both into the match.
TEST(RoomHandshake, HostMakesTheRoomInvitesAndBothStartTheMatch) {
  // Declared before the games, which keep a pointer to it, so that it is destroyed after them.
  LocalServices services;
  TempDir aliceDocs, bobDocs;
  // Only the host needs a friend list, because the invitation starts from a row of it.
  writeDoc(aliceDocs, "friends.txt", "bob, ");
  GameRun alice({.documentsDir = aliceDocs.path(), .services = &services});
  GameRun bob({.documentsDir = bobDocs.path(), .services = &services});
  ASSERT_TRUE(alice.logInOnline("alice"));
  ASSERT_TRUE(bob.logInOnline("bob"));
  // Runs both games in step: stepUntil advances alice, and each time it evaluates its condition
  // bob is moved on as well. Waiting on alice alone would leave bob's game standing still, and
  // nothing that needs his side would ever come true.
  auto both = [&](auto ready) {
    return alice.stepUntil([&] {
      bob.step();
      return ready();
    });
  };

  tapOn(alice, "createMatchButton");
  ASSERT_EQ(alice.current(), "multiRoom");
  // The screen is up at once, but the status reaches "Connected" only after answers from the
  // server, so this has to be waited for.
  ASSERT_TRUE(both([&] { return textOf(alice, "status") == "Connected"; }));
  // Checked here because the room number is dereferenced below to ask for the room's details.
  ASSERT_TRUE(alice.state().curRoom.has_value());
  services.room().runOnLoop(
      [](room_server::RoomState& state) { EXPECT_EQ(state.roomCount(), 1u); });

  // The room as asked for: alice owns it, ten places, her name as its property,
  // and the processor time as its name.
  std::optional<room::LiveRoomInfo> info;
  // The question is put by bob's client, so the answer shows what the server holds and not what
  // alice's game remembers. The listener writes to info by reference and is added before the
  // request goes out.
  bob.main().room()->addRequestListener(
      room::name::onGetLiveRoomInfoDone,
      [&](room::RellixResponseResultCode, const std::optional<room::LiveRoomInfo>& i) {
        info = i;
      });
  // This only sends the request; the answer arrives while the wait below steps both games.
  bob.main().room()->getLiveRoomInfo(platform::Json(*alice.state().curRoom));
  ASSERT_TRUE(both([&] { return info.has_value(); }));
  EXPECT_EQ(info->owner, "alice");
  EXPECT_EQ(info->maxUsers, 10);
  ASSERT_TRUE(info->propertyTable.has_value());
  EXPECT_EQ(info->propertyTable->at("user").asString(), "alice");
  ASSERT_TRUE(info->name.has_value());
  const auto named = platform::parseNumberText(*info->name);
  ASSERT_TRUE(named.has_value()) << *info->name;
  // The name was taken from this clock at an earlier moment, so it cannot be greater than the
  // reading now. The exact value differs from run to run, which leaves an upper bound as the thing
  // to check.
  EXPECT_LE(*named, alice.engine().clock().processorSeconds());

  // The invitation: alice taps bob's row and sends; bob's game is invited.
  auto& list = dynamic_cast<platform::engine::TableView&>(object(alice, "roomFriendList"));
  const Bounds rows = list.contentBounds();
  // A point 50 to the right and 20 down from the list's corner, inside the first row, which is
  // bob's.
  alice.device().tap(rows.left + 50, rows.top + 20);
  ASSERT_EQ(alice.device().alerts().size(), 1u);
  EXPECT_EQ(alice.device().alerts().front().title, "Send Invite?");
  EXPECT_EQ(alice.device().alerts().front().message, "To: bob");
  EXPECT_EQ(alice.device().alerts().front().buttons, (std::vector<std::string>{"Send", "Cancel"}));
  // Buttons are numbered in the order checked above: 0 is "Send", 1 is "Cancel".
  alice.device().pressAlertButton(0);
  // The invitation travels through the server, so bob's alert appears only after some steps of
  // both games.
  ASSERT_TRUE(both([&] { return !bob.device().alerts().empty(); }));
  EXPECT_EQ(bob.device().alerts().front().title, "Game Invite");

  // bob joins: his room screen as guest, then the host sees him, then the match.
  bob.device().pressAlertButton(0);
  ASSERT_TRUE(both([&] { return bob.current() == "multiRoom"; }));
  // On the guest's screen the first label is the host and the second is the guest himself.
  EXPECT_EQ(textOf(bob, "firstName"), "alice");
  EXPECT_EQ(textOf(bob, "secondName"), "bob");
  // The host learns the guest's name from the server. This is checked before the match, while the
  // room screen is still there to be read.
  ASSERT_TRUE(both([&] { return textOf(alice, "secondName") == "bob"; }));
  EXPECT_TRUE(object(alice, "secondTile").visible());
  // Both must be in the match at the same moment; one game arriving alone does not end the wait.
  ASSERT_TRUE(both([&] { return alice.current() == "multiGame" && bob.current() == "multiGame"; }));
}

// "Send" without a room of the host's own sends nothing; "Cancel" neither.
// What reaches the friend first is the marker sent afterwards.
TEST(RoomHandshake, NoInvitationWithoutARoomOrOnCancel) {
  LocalServices services;
  TempDir docs;
  writeDoc(docs, "friends.txt", "bob, ");
  GameRun alice({.documentsDir = docs.path(), .services = &services});
  ASSERT_TRUE(alice.logInOnline("alice"));
  // A bare client takes the place of a second game, so that each private message can be seen as it
  // arrives instead of being turned into an alert.
  room::RellixClient bob;
  bob.initialize(settings::kApiKey, settings::kSecretKey, "127.0.0.1");
  // The local server's port is known only at run time, so it is put into the configuration before
  // the connection is opened.
  bob.config().rellix_port = services.room().port();
  std::vector<std::string> received;
  bob.addNotificationListener(
      room::name::onPrivateChatReceived,
      [&](const std::optional<std::string>&, const std::optional<std::string>& text) {
        received.push_back(text.value_or(""));
      });
  bob.connectWithUserName("bob");
  // The client makes progress only when its Loop is called, so the wait drives it along with
  // alice's game.
  ASSERT_TRUE(alice.stepUntil([&] {
    bob.Loop();
    return bob.connectionState() == room::RellixConnectionState::CONNECTED;
  }));

  alice.state().side = game::Side::Host;
  // Enters the screen without letting a frame run, so the answer to the room request cannot have
  // been handled yet. The check on curRoom below confirms that starting point.
  alice.engine().screens().go("multiRoom", game::flow::kImmediate);
  auto* screen = dynamic_cast<game::MultiRoom*>(alice.engine().screens().find("multiRoom"));
  ASSERT_FALSE(alice.state().curRoom.has_value());
  screen->onRowTouch(0);
  alice.device().pressAlertButton(0);  // before any answer to the room request
  screen->onRowTouch(0);
  // The same alert again, this time answered with "Cancel".
  alice.device().pressAlertButton(1);
  // Sent after both attempts, as proof that the line to bob works. Without it the test could not
  // tell "nothing was sent" from "nothing has arrived yet".
  alice.main().room()->sendPrivateChat("bob", "marker");
  ASSERT_TRUE(alice.stepUntil([&] {
    bob.Loop();
    return !received.empty();
  }));
  // Messages on one connection arrive in order, so an invitation sent by either attempt would be
  // in front of the marker.
  EXPECT_EQ(received.front(), "marker");
}

TEST(RoomHandshake, BackGoesToTheMenuAndKeepsTheRoom) {
  LocalServices services;
  TempDir docs;
  GameRun alice({.documentsDir = docs.path(), .services = &services});
  ASSERT_TRUE(alice.logInOnline("alice"));
  tapOn(alice, "createMatchButton");
  ASSERT_TRUE(alice.stepUntil([&] { return textOf(alice, "status") == "Connected"; }));
  // Kept as a copy, to show later that going back leaves the number alone and that a second visit
  // replaces it.
  const auto room = alice.state().what_room;
  alice.step(20);  // the room screen's own transition is over
  tapOn(alice, "backButton");
  EXPECT_EQ(alice.current(), "menu");
  // From the bottom, in 300 ms.
  alice.step(9);
  // Nine frames are 150 ms, half of the slide, so the menu's view is still below its resting place
  // and y is above 0.
  ASSERT_TRUE(alice.engine().screens().transitioning());
  EXPECT_GT(alice.engine().screens().find("menu")->view().y(), 0);
  alice.step(60);
  // After the slide the room screen is taken down, yet the number in the state and the room on the
  // server both remain.
  EXPECT_FALSE(alice.engine().screens().isBuilt("multiRoom"));
  EXPECT_EQ(alice.state().what_room, room);
  services.room().runOnLoop(
      [](room_server::RoomState& state) { EXPECT_EQ(state.roomCount(), 1u); });

  // Each visit makes a new room; the old one stays.
  tapOn(alice, "createMatchButton");
  // Waits for a different number, because what_room still holds the old one when the second visit
  // begins.
  ASSERT_TRUE(alice.stepUntil([&] { return alice.state().what_room != room; }));
  services.room().runOnLoop(
      [](room_server::RoomState& state) { EXPECT_EQ(state.roomCount(), 2u); });
}

TEST(LobbyLayout, ImagesAndTheEntranceAnimation) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  run.engine().screens().go("multiplayerLobby", game::flow::kImmediate);
  // Read before any frame has run, so these are the starting places: the banner waits above the
  // screen at y -100, and the back button below it at 550.
  expectPictures(run, {{"lobbyBackground", "bg.png", 160, 240, 100},
                       {"quickMatch", "quickMatch.png", 160, -100, 0.5}});
  DisplayObject& banner = object(run, "quickMatch");
  DisplayObject& back = object(run, "lobbyBackButton");
  DisplayObject& custom = object(run, "customGameButton");
  EXPECT_EQ(custom.x(), 160);
  EXPECT_EQ(custom.y(), 270);
  EXPECT_EQ(custom.xScale(), 0.4);
  EXPECT_EQ(back.y(), 550);
  EXPECT_EQ(back.xScale(), 0.4);
  // These objects exist from the start but are fully transparent, so they can be found by name
  // without being seen.
  for (const char* name : {"friendsTitle", "createImage", "joinImage"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(object(run, name).alpha(), 0);
  }

  // The timeline in frames of 1/60 s: drop 0-18, rise 18-36; the back button
  // waits 400 ms after the drop (to 42), rises to 410 by 78, settles by 108.
  struct Moment {
    int frame;
    double bannerY, backY;
  };
  // The frames count from the start of the animation. The banner falls from -100 to 130 in 18
  // frames (300 ms) and then rises to 80. The back button's wait of 400 ms is 24 frames, hence 18
  // + 24 = 42; it overshoots to 410 before settling at 450.
  const Moment moments[] = {
      {18, 130, 550}, {36, 80, 550}, {42, 80, 550}, {78, 80, 410}, {108, 80, 450}};
  int at = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.frame);
    // Steps only the difference to the previous moment: 18, 18, 6, 36 and 30 frames, which add up
    // to 108.
    run.device().step(m.frame - at);
    at = m.frame;
    // A small tolerance, since the position is worked out from frame times that are not exact in
    // binary.
    EXPECT_NEAR(banner.y(), m.bannerY, 1e-9);
    EXPECT_NEAR(back.y(), m.backY, 1e-9);
  }
  EXPECT_EQ(object(run, "createImage").xScale(), 0.7);
}

TEST(LobbyScreen, CustomGameEntersTheRoomAsHostAndBackReturns) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path(), .startScreen = "menu"});
  // Set before the button is tapped: entering the room as host takes myUserName from here.
  run.state().name = "alice";
  auto& screens = run.engine().screens();
  screens.go("multiplayerLobby", game::flow::kMenuToLobby);
  // Longer than the 108 frames of the entrance, so the buttons are at their final places when
  // tapOn reads their bounds.
  run.device().step(150);
  tapOn(run, "customGameButton");
  EXPECT_EQ(run.current(), "multiRoom");
  EXPECT_EQ(run.state().side, game::Side::Host);
  EXPECT_EQ(run.state().myUserName, "alice");
  // The lobby slides out to the left.
  run.device().step(10);
  EXPECT_LT(screens.find("multiplayerLobby")->view().x(), 0);

  // Passes through the menu so that the lobby is entered anew and plays its entrance again, after
  // which the back button can be tapped.
  screens.go("menu", game::flow::kImmediate);
  screens.go("multiplayerLobby", game::flow::kImmediate);
  run.device().step(150);
  tapOn(run, "lobbyBackButton");
  EXPECT_EQ(run.current(), "menu");
  run.device().step(3);
  // Three frames are 50 ms, half of the fade; eight are about 133 ms, past its end.
  EXPECT_TRUE(screens.transitioning());  // a 100 ms cross-fade
  run.device().step(5);
  EXPECT_FALSE(screens.transitioning());

  // The join image is never seen, and a tap where it is does nothing.
  screens.go("multiplayerLobby", game::flow::kImmediate);
  run.device().step(150);
  // A transparent image still has bounds, so the tap lands on its centre.
  tapOn(run, "joinImage");
  EXPECT_EQ(run.current(), "multiplayerLobby");
  EXPECT_TRUE(run.device().textFields().empty());
}

}  // namespace
