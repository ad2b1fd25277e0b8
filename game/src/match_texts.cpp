/*
 * Turns the texts that players exchange through the room client into game actions. A peer update
 * is a code followed by values, and it moves paddles and puck, starts the match or ends it,
 * depending on which side this player has in the shared state. A match starts by handshake: the
 * host hears of the guest, waits, replies with its name and opens the match screen, and the guest
 * opens its own on that reply. Private chats carry friend requests, their answers and invitations,
 * which go through alerts. Timers and alert callbacks check the lifetime token before they touch
 * anything.
 */
#include "game/match_texts.h"

#include "game/main.h"
#include "game/multi_game.h"
#include "game/multi_room.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "game/split.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"

namespace game::texts {

// Each value is preceded by a separator, so the text never ends in one: values {3, 4} give the
// code, separator, 3, separator, 4. With no values the bare code is returned.
std::string updatePeersText(std::string_view code, std::initializer_list<double> values) {
  std::string text(code);
  for (double value : values) {
    text += kSeparator;
    text += platform::numberText(value);
  }
  return text;
}

std::string updatePeersText(std::string_view code, std::string_view value) {
  std::string text(code);
  text += kSeparator;
  text += value;
  return text;
}

}  // namespace game::texts

namespace game {

using namespace platform::engine;

namespace {

struct Point {
  double x, y;
};

// The two numbers after the code; absent when either is missing or not a number.
std::optional<Point> pointOf(const std::vector<std::string>& pieces) {
  // Piece 0 is the code, so a point needs at least three pieces; further ones are ignored.
  if (pieces.size() < 3) return std::nullopt;
  const auto x = platform::parseNumberText(pieces[1]);
  const auto y = platform::parseNumberText(pieces[2]);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

// Null both when no screen of that name is found and when the one found is of another type, so
// callers test the result before use.
template <typename S>
S* screen(Main& main, std::string_view name) {
  return dynamic_cast<S*>(main.engine().screens().find(std::string(name)));
}

// The room screen, only while it is the one showing.
MultiRoom* shownRoom(Main& main) {
  if (main.engine().screens().current() != kMultiRoom) return nullptr;
  return screen<MultiRoom>(main, kMultiRoom);
}

void sendUpdatePeers(Main& main, const std::string& text) {
  if (room::RellixClient* client = main.room()) client->sendUpdatePeers(text);
}

void sendPrivateChat(Main& main, const std::optional<std::string>& to, std::string_view text) {
  if (room::RellixClient* client = main.room()) client->sendPrivateChat(to.value_or(""), text);
}

// Mode "a" adds to the stored list instead of replacing it. The name is followed by a separator so
// that the next one can be appended directly; a name already in the list is not looked for.
void appendFriend(Main& main, const std::string& name) {
  main.saveData().writeData(kKeyFriends, name + std::string(texts::kSeparator), "a");
}

}  // namespace

void MatchTexts::onUpdatePeersReceived(std::string_view payload) {
  GameState& state = main_.state();
  // Any update from a peer counts as activity and restarts the inactivity count that Main keeps.
  state.disconnectTime = 0;
  const std::vector<std::string> pieces = split(payload, texts::kSeparator);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    platform::trace("update peers " + std::to_string(i + 1) + ": " + pieces[i]);
  }
  // Needs split() to return at least one piece, whatever the payload.
  const std::string& code = pieces.front();
  // When the side is neither of the two, both flags are false and the branches that ask for a side
  // do nothing.
  const bool host = state.side == texts::kHost;
  const bool guest = state.side == texts::kGuest;
  MultiGame* match = screen<MultiGame>(main_, kMultiGame);
  // The match screen can exist after its puck has been given up by endGame(), so the screen and
  // the puck are tested separately.
  const bool hasPuck = match && match->hasPuck();
  const std::optional<Point> point = pointOf(pieces);

  if (code == texts::kGuestArrived) {
    if (host && pieces.size() > 1) guestArrived(pieces[1]);
  } else if (code == texts::kHostReply) {
    if (guest && pieces.size() > 1) hostReplied(pieces[1]);
  } else if (code == texts::kGuestSide) {
    if (host) platform::trace("the guest plays " + (pieces.size() > 1 ? pieces[1] : ""));
  } else if (code == texts::kGuestTarget) {
    if (host && match && point) match->setTopTarget(point->x, point->y);
  } else if (code == texts::kHostTarget) {
    if (guest && match && point) match->setBottomTarget(point->x, point->y);
  } else if (code == texts::kPuckVelocity || code == texts::kPuckPosition) {
    // Each side takes the other's puck state only while its own puck is in
    // the other's half; on the centre line neither does.
    if (!hasPuck || !point) return;
    const double y = match->puckPosition().y;
    // The host plays the bottom of the table, where y is larger, so a y below the centre line's
    // value is the guest's half and one above it the host's.
    const bool inSendersHalf =
        (host && y < texts::kCentreLineY) || (guest && y > texts::kCentreLineY);
    if (!inSendersHalf) return;
    if (code == texts::kPuckVelocity) {
      match->setPuckVelocity(point->x, point->y);
    } else {
      match->movePuck(point->x, point->y);
    }
  } else if (code == texts::kForceVelocity) {
    // Unlike the regular puck updates, this one and the glide below apply wherever the puck is,
    // but only on the host.
    if (host && hasPuck && point) match->setPuckVelocity(point->x, point->y);
  } else if (code == texts::kGlidePuck) {
    if (host && hasPuck && point) match->glidePuck(point->x, point->y, texts::kGlideMs);
  } else if (code == texts::kLagPing) {
    if (host) sendUpdatePeers(main_, std::string(texts::kLagPong));
  } else if (code == texts::kLagPong) {
    if (host && match) match->measureLag();
  } else if (code == texts::kPuckLeft) {
    endMatch();
  }
}

void MatchTexts::guestArrived(const std::string& guest) {
  platform::trace("the guest " + guest + " is in the room");
  if (MultiRoom* room = shownRoom(main_)) room->showOpponent(guest);
  // A host that has left the room screen meanwhile still starts the match.
  main_.engine().after(texts::kHostReplyMs, [this, alive = std::weak_ptr<int>(lifetime_)] {
    if (!alive.lock()) return;
    // The host's name is read when the timer fires, not when the guest arrived. The reply goes out
    // before the host changes screen, and it is what makes the guest start.
    sendUpdatePeers(
        main_, texts::updatePeersText(texts::kHostReply, main_.state().myUserName.value_or("")));
    startMatch();
  });
}

void MatchTexts::hostReplied(const std::string& host) {
  platform::trace("the host " + host + " starts the match");
  if (MultiRoom* room = shownRoom(main_)) room->showOpponent(host);
  startMatch();
}

void MatchTexts::startMatch() {
  main_.state().stage = stages::kStartingGame;
  // Stopped before the change: with no transition the room screen is hidden
  // and discarded within the call.
  if (MultiRoom* room = screen<MultiRoom>(main_, kMultiRoom)) room->stopStageRefresh();
  main_.engine().screens().go(std::string(kMultiGame), flow::kImmediate);
}

// The match screen ends the match itself; once it has gone (a late "12"
// after the end), the end's requests and the way back are repeated here.
void MatchTexts::endMatch() {
  // endGame() already sends the room requests and returns to the menu, so doing the steps below as
  // well would repeat them.
  if (MultiGame* match = screen<MultiGame>(main_, kMultiGame)) {
    match->endGame();
    return;
  }
  GameState& state = main_.state();
  state.disconnectPause = false;
  state.disconnectTime = 0;
  // Without a client or a stored room id there is nothing to leave, and only the way back to the
  // menu remains.
  if (room::RellixClient* client = main_.room(); client && state.what_room) {
    const platform::Json room = roomIdValue(*state.what_room);
    client->unsubscribeRoom(room);
    client->leaveRoom(room);
    client->deleteRoom(room);
  }
  main_.engine().screens().go(std::string(kMenu), flow::kImmediate);
}

void MatchTexts::onPrivateChatReceived(const std::optional<std::string>& sender,
                                       const std::optional<std::string>& text) {
  GameState& state = main_.state();
  const std::string from = sender.value_or("");
  const std::string purpose = text.value_or("");
  // Overwritten by each private message, whatever its kind. The alert callbacks read these fields
  // later, so a newer message changes whom an open alert answers.
  state.inviter = from;
  state.privatePurpose = purpose;
  platform::trace("private chat from " + from + ": " + purpose);

  if (purpose == texts::kFriendRequest) {
    askFriendship(texts::kFriendRequestTitle, from);
  } else if (purpose == texts::kJoinGameRequest) {
    askFriendship(texts::kJoinGameRequestTitle, from);
  } else if (purpose == texts::kFriendAccepted) {
    appendFriend(main_, from);
    main_.engine().showAlert({.title = texts::kAcceptedTitle,
                              .message = from + texts::kAcceptedSuffix,
                              .buttons = {texts::kOk}});
  } else if (purpose == texts::kFriendDeclined) {
    main_.engine().showAlert(
        {.title = texts::kDeclinedTitle,
         .message = std::string(texts::kDeclinedPrefix) + from + texts::kDeclinedSuffix,
         .buttons = {texts::kOk}});
  } else {
    // Any text that is not one of the four known ones counts as an invitation, and the text itself
    // is then the id of the room to join. A missing text arrives here as an empty one.
    offerInvitation(from);
  }
}

// The answer goes to the sender of the most recent private message, as it
// stands when the player answers.
void MatchTexts::askFriendship(const char* title, const std::string& sender) {
  main_.engine().showAlert(
      {.title = title,
       .message = texts::kFromPrefix + sender,
       .buttons = {texts::kAccept, texts::kDecline},
       .onComplete = [this, alive = std::weak_ptr<int>(lifetime_)](const AlertResult& result) {
         // The cancelled case has to leave first, because the button index is dereferenced below.
         // The index follows the order of the buttons list: 0 accepts, 1 declines.
         if (!alive.lock() || result.cancelled()) return;
         const std::optional<std::string> inviter = main_.state().inviter;
         if (*result.button == 0) {
           sendPrivateChat(main_, inviter, texts::kFriendAccepted);
           appendFriend(main_, inviter.value_or(""));
         } else if (*result.button == 1) {
           sendPrivateChat(main_, inviter, texts::kFriendDeclined);
         }
       }});
}

// "Join" takes the sender and room id of the most recent private message as
// they stand 200 ms after the button.
void MatchTexts::offerInvitation(const std::string& sender) {
  main_.engine().showAlert(
      {.title = texts::kInviteTitle,
       .message = sender + texts::kInviteSuffix,
       .buttons = {texts::kJoin, texts::kDecline},
       .onComplete = [this, alive = std::weak_ptr<int>(lifetime_)](const AlertResult& result) {
         // An optional without a value compares unequal to 0, so an alert closed without a button
         // leaves here just like "Decline".
         if (!alive.lock() || result.button != 0) return;
         ScreenManager& screens = main_.engine().screens();
         if (screens.current() != kMenu) screens.go(std::string(kMenu), flow::kImmediate);
         main_.engine().after(texts::kJoinAfterMs, [this, alive = std::weak_ptr<int>(lifetime_)] {
           if (!alive.lock()) return;
           GameState& state = main_.state();
           // Side and room id are set before the screen change, so that they are in place when the
           // room screen is shown.
           state.versus = state.inviter;
           state.side = std::string(texts::kGuest);
           state.whatRoomToJoin = state.privatePurpose;
           main_.engine().screens().go(std::string(kMultiRoom), flow::kImmediate);
         });
       }});
}

}  // namespace game
