/*
 * Runs the waiting room before a friend match, where a host makes a room and invites friends while
 * a guest joins the room of an invitation. build lays out the images, list and texts; willShow
 * then takes the host or guest branch from the side in the shared game state. The room client's
 * results go to RellixListeners, which moves state.stage on, and a frame listener copies that
 * stage to the status line until willHide. The screen is discarded once hidden, so callbacks that
 * may run later hold Main and copies instead of this screen.
 */
#include "game/multi_room.h"

#include "controls.h"
#include "game/friend_input.h"
#include "game/main.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"
#include "platform/engine/engine.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

namespace {

constexpr double kTileScale = 0.6;
// The host's tile starts at 0.18, which is 0.3 of its final 0.6, and grows from there.
constexpr double kTilePopFrom = 0.18;

}  // namespace

// Texts stay above the images they label.
void MultiRoom::build() {
  main_.setRoomScreen(this);
  setDiscardWhenHidden(true);
  placeImage(view(), "bg.png", 160, 240, 100, "roomBackground");
  firstTile_ = placeImage(view(), "playerInfoTile.png", 95, 130, kTileScale, "firstTile");
  secondTile_ = placeImage(view(), "playerInfoTile.png", 235, 130, kTileScale, "secondTile");
  placeImage(view(), "versusTile.png", 160, 200, 0.5, "versusTile");
  placeImage(view(), "friendMatchExplanation.png", 160, 250, 0.5, "friendMatchExplanation");
  inviteHelp_ = placeImage(view(), "inviteHelp.png", 250, 380, 0.5, "inviteHelp");

  friendList_ = view().newTableView({.left = 0,
                                     .top = 305,
                                     .width = 170,
                                     .height = 185,
                                     .hideBackground = true,
                                     .onRowTouch = [this](const RowTouchEvent& event) {
                                       // One touch passes through several phases; acting on Ended
                                       // alone opens one alert per tap, and a touch that ends
                                       // without tap set opens none.
                                       if (event.phase == TouchPhase::Ended && event.tap)
                                         onRowTouch(event.index);
                                     }});
  friendList_->setName("roomFriendList");

  firstName_ = view().newText({.text = "", .x = 90, .y = 70, .fontSize = 20});
  firstName_->setName("firstName");
  secondName_ = view().newText({.text = "", .x = 230, .y = 70, .fontSize = 20});
  secondName_->setName("secondName");
  status_ = view().newText({.text = "Initiating...", .x = 160, .y = 190, .fontSize = 16});
  status_->setName("status");

  auto back = view().newButton(
      {.label = "Back", .onEvent = [this](const TouchEvent& e) { handleBackButtonEvent(e); }});
  back->setTopLeft(20, 5);
  back->setName("backButton");
  auto help = view().newButton({.label = "Help"});  // no action
  help->setTopLeft(270, 5);
  help->setName("helpButton");
}

MultiRoom::MultiRoom(Main& main) : main_(main), mainAlive_(main.alive()) {}

MultiRoom::~MultiRoom() {
  // The token is tested before main_ is touched, because Main may already be gone. The second test
  // leaves the pointer alone when a newer room screen has registered itself in its own build.
  if (!mainAlive_.expired() && main_.roomScreen() == this) main_.setRoomScreen(nullptr);
}

// A side other than Guest counts as host, so the screen makes a room unless Guest was set before
// it was shown.
bool MultiRoom::isHost() const {
  return main_.state().side != Side::Guest;
}

void MultiRoom::willShow() {
  GameState& state = main_.state();
  state.disconnectPause = true;  // no inactivity disconnect while waiting here

  if (isHost()) {
    firstName_->setText(state.myUserName.value_or(""));
    secondName_->setText("");
    makeRoom();
    firstTile_->setScale(kTilePopFrom, kTilePopFrom);
    firstTile_->setAlpha(0);
    engine().animate(*firstTile_, {.xScale = kTileScale, .yScale = kTileScale, .alpha = 1});
    secondTile_->setVisible(false);
  } else {
    firstName_->setText(state.versus.value_or(""));
    secondName_->setText(state.myLoggedUserName.value_or(""));
    friendList_->setVisible(false);
    inviteHelp_->setVisible(false);
    room::RellixClient* client = main_.room();
    // whatRoomToJoin is set when an invitation is accepted; without it, or without a client, no
    // join request is sent and the guest stays on this screen.
    if (client && state.whatRoomToJoin) {
      client->joinRoom(platform::Json(*state.whatRoomToJoin));
    } else {
      platform::trace("multiRoom: no room to join");
    }
  }

  state.stage = "Initiating";
  stageRefresh_ = addFrameListener([this] { changeStage(); });

  // Kept in the order of the rows, because onRowTouch finds the name by the row's index.
  friends_ = readFriends(main_);
  addFriendRows(*friendList_, friends_, 15);
}

void MultiRoom::willHide() {
  stopStageRefresh();
}

void MultiRoom::didHide() {
  main_.state().disconnectPause = false;
  main_.state().disconnectTime = 0;
}

void MultiRoom::changeStage() {
  status_->setText(main_.state().stage.value_or(""));
}

void MultiRoom::stopStageRefresh() {
  if (stageRefresh_ != 0) cancel(stageRefresh_);
  stageRefresh_ = 0;
}

void MultiRoom::showOpponent(const std::string& name) {
  secondName_->setText(name);
  secondTile_->setVisible(true);
}

void MultiRoom::makeRoom() {
  GameState& state = main_.state();
  const std::string owner = state.myLoggedUserName.value_or("");
  platform::trace("multiRoom: making a room for " + owner);
  room::RellixClient* client = main_.room();
  if (!client) return;
  // Registered first: the client may report the outcome from within createRoom.
  Main* main = &main_;
  // Captures Main and looks the listeners up when the answer arrives, because this screen may have
  // been discarded by then. onCreateRoomDone there joins the new room, and a successful join
  // subscribes to it.
  client->addRequestListener(
      room::name::onCreateRoomDone,
      [main](room::RellixResponseResultCode code, const std::optional<platform::Json>& roomId,
             const std::optional<std::string>& roomName) {
        if (RellixListeners* listeners = main->listeners()) {
          listeners->onCreateRoomDone(code, roomId, roomName);
        }
      });
  const std::string roomName = platform::numberText(engine().clock().processorSeconds());
  client->createRoom(roomName, owner, kRoomMaxUsers, {{"user", platform::Json(owner)}});
}

// The alert may close after this screen has gone: it keeps only the name and the game.
void MultiRoom::onRowTouch(int index) {
  // With 3 friends, indexes 0 to 2 pass and 3 is ignored.
  if (index < 0 || index >= static_cast<int>(friends_.size())) return;
  const std::string friendName = friends_[static_cast<std::size_t>(index)];
  Main* main = &main_;
  engine().showAlert({.title = kInviteTitle,
                      .message = "To: " + friendName,
                      .buttons = {kInviteSend, kInviteCancel},
                      .onComplete = [main, friendName](const AlertResult& result) {
                        // An absent button compares unequal to 0 as well, so closing the alert
                        // without a choice sends nothing.
                        if (result.button != 0) return;
                        // Read when the alert is answered, not when it opens: curRoom is filled
                        // once the host's subscription succeeds, which can happen while the alert
                        // is up.
                        const std::optional<std::string>& room = main->state().curRoom;
                        RellixListeners* listeners = main->listeners();
                        if (!room || !listeners) return;
                        listeners->privateTexts().sendInvitation(friendName, *room);
                      }});
}

void MultiRoom::handleBackButtonEvent(const TouchEvent& event) {
  platform::traceDetail(std::string("multiRoom: back button ") + touchPhaseName(event.phase));
  if (!endedOn(event)) return;
  // The room is kept: a guest who arrives later still starts the match.
  engine().screens().go(std::string(kMenu), flow::kRoomBackToMenu);
}

}  // namespace game
