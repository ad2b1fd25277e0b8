/*
 * Carries friend requests, their answers and room invitations as private chat texts, and keeps the
 * friend and pending lists in the save data. Each text sent through a connected client adds an
 * entry to awaiting_, and the server's answers are matched to the entries by order alone. A
 * received text is sorted by its wording into a request, an answer or an invitation, which opens
 * an alert or changes the lists. Pending requests go out again on each connection and when the
 * person joins the lobby, until an answer arrives.
 */
#include "game/private_texts.h"

#include <algorithm>

#include "game/friend_input.h"
#include "game/main.h"
#include "game/match_texts.h"
#include "game/save_data.h"
#include "game/screen_flow.h"
#include "game/split.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

namespace {

// A stored list has a separator after each name: "Ann, Bob, " splits into "Ann", "Bob" and an
// empty piece, which is dropped to leave two names. Nothing stored gives an empty list.
std::vector<std::string> namesIn(const std::optional<std::string>& stored) {
  if (!stored) return {};
  std::vector<std::string> pieces = split(*stored, texts::kSeparator);
  pieces.pop_back();  // the empty text after the last ", "
  return pieces;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

PrivateTexts::PrivateTexts(Main& main)
    : main_(main),
      faults_("private chat", main.engine().clock()),
      pending_(namesIn(main.saveData().readData(kKeyPendingFriends))) {
  // A longer stored list is cut to the limit, keeping the names at its front.
  if (pending_.size() > kMaxPendingRequests) pending_.resize(kMaxPendingRequests);
}

// ---------------------------------------------------------------- sending

// Only a connected client answers: a text it drops would leave the answers
// out of step with what is awaited.
bool PrivateTexts::send(Kind kind, const std::string& to, std::string_view text) {
  room::RellixClient* client = main_.room();
  if (!client || client->connectionState() != room::RellixConnectionState::CONNECTED) {
    return false;
  }
  // Queued before the call, so that an answer given from within sendPrivateChat finds its entry.
  awaiting_.push_back({kind, to});
  client->sendPrivateChat(to, text);
  return true;
}

void PrivateTexts::sendFriendRequest(const std::string& to) {
  // An empty name counts as blank too, since all_of holds for no characters. Blank names, friends
  // and names already waiting are not added to the pending list but still go on to the send below.
  const bool blank = std::all_of(to.begin(), to.end(), [](char c) { return c == ' '; });
  if (!blank && !contains(pending_, to) && !isFriend(to)) {
    if (pending_.size() >= kMaxPendingRequests) {
      main_.engine().showAlert({.title = kNotDeliveredTitle,
                                .message = "Too many friend requests are waiting for an answer.",
                                .buttons = {texts::kOk}});
      return;
    }
    pending_.push_back(to);
    storePending();
  }
  // Forgotten here so that a request made by hand can raise the undelivered alert once more.
  toldUndelivered_.erase(to);
  if (send(Kind::Request, to, texts::kFriendRequest)) {
    platform::trace("friend request sent to \"" + traceExample(to) + "\"");
  } else {
    notDelivered({Kind::Request, to});
  }
}

void PrivateTexts::sendInvitation(const std::string& to, const std::string& roomId) {
  if (send(Kind::Invitation, to, roomId)) {
    platform::trace("invitation sent to " + traceExample(to));
  } else {
    notDelivered({Kind::Invitation, to});
  }
}

void PrivateTexts::onSendPrivateChatDone(Code code) {
  if (awaiting_.empty()) {
    platform::traceDetail("private chat answered: " + room::describe(code));
    return;
  }
  // Copied, because pop_front destroys the entry. The oldest entry belongs to this answer, as the
  // code carries no name.
  const Outgoing what = awaiting_.front();
  awaiting_.pop_front();
  if (code != Code::SUCCESS) {
    platform::trace("private chat to " + traceExample(what.to) +
                    " refused: " + room::describe(code));
    notDelivered(what);
    return;
  }
  // The sender of a request becomes a friend once the acceptance has been answered with SUCCESS,
  // not when the button is pressed.
  if (what.kind == Kind::Accept) addFriend(what.to);
}

void PrivateTexts::notDelivered(const Outgoing& what) {
  std::string message = what.to + kNotOnline;
  switch (what.kind) {
    case Kind::Request:
      // Told once per request: the quiet retries need no more alerts.
      if (!contains(pending_, what.to)) return;
      // insert reports false for a name already told, which ends the call without an alert.
      if (!toldUndelivered_.insert(what.to).second) return;
      message += kRequestGoesAgain;
      break;
    case Kind::Accept:
    case Kind::Decline:
      message += kNothingChanged;
      break;
    case Kind::Invitation:
      break;
  }
  main_.engine().showAlert(
      {.title = kNotDeliveredTitle, .message = message, .buttons = {texts::kOk}});
}

void PrivateTexts::onConnected() {
  // Entries left from the previous connection would be matched to the answers of the texts sent
  // next, so they go first.
  awaiting_.clear();
  // A failed send is not reported here; the name stays pending for the next connection or lobby
  // arrival.
  for (const std::string& name : pending_) send(Kind::Request, name, texts::kFriendRequest);
}

void PrivateTexts::onUserJoinedLobby(const std::optional<std::string>& user) {
  if (user && contains(pending_, *user)) send(Kind::Request, *user, texts::kFriendRequest);
}

// ---------------------------------------------------------------- receiving

void PrivateTexts::onPrivateChatReceived(const std::optional<std::string>& sender,
                                         const std::optional<std::string>& text) {
  GameState& state = main_.state();
  const std::string from = sender.value_or("");
  const std::string purpose = text.value_or("");
  if (!platform::isValidUtf8(from) || !platform::isValidUtf8(purpose)) {
    faults_.report("not UTF-8", from + ": " + purpose);
    return;
  }
  state.inviter = from;
  state.privatePurpose = purpose;
  platform::traceDetail("private chat from " + traceExample(from) + ": " + traceExample(purpose));

  if (purpose == texts::kFriendRequest) {
    askFriendship(texts::kFriendRequestTitle, from);
  } else if (purpose == texts::kJoinGameRequest) {
    askFriendship(texts::kJoinGameRequestTitle, from);
  } else if (purpose == texts::kFriendAccepted) {
    answered(from, true);
  } else if (purpose == texts::kFriendDeclined) {
    answered(from, false);
  } else {
    // Text that matches none of the fixed phrases is taken as a room id.
    offerInvitation(from, purpose);
  }
}

// Only an answer to a request of this player's counts.
void PrivateTexts::answered(const std::string& sender, bool accepted) {
  const auto it = std::find(pending_.begin(), pending_.end(), sender);
  if (it == pending_.end()) {
    // A friend's repeated acceptance is expected, because askFriendship sends one again to a
    // friend who asks; it is passed over quietly.
    if (!isFriend(sender)) faults_.report("an answer to no request", sender);
    return;
  }
  pending_.erase(it);
  storePending();
  toldUndelivered_.erase(sender);
  if (accepted) {
    addFriend(sender);
    main_.engine().showAlert({.title = texts::kAcceptedTitle,
                              .message = sender + texts::kAcceptedSuffix,
                              .buttons = {texts::kOk}});
  } else {
    main_.engine().showAlert(
        {.title = texts::kDeclinedTitle,
         .message = std::string(texts::kDeclinedPrefix) + sender + texts::kDeclinedSuffix,
         .buttons = {texts::kOk}});
  }
}

// One alert per sender; the answer goes to the sender of the alert answered.
// A friend who asks again has lost an earlier acceptance: it goes again,
// without asking the player twice.
void PrivateTexts::askFriendship(const char* title, const std::string& sender) {
  if (isFriend(sender)) {
    send(Kind::Accept, sender, texts::kFriendAccepted);
    return;
  }
  // A request that crosses this player's answer on its way (the sender's
  // retry when this player joined the lobby) is answered by it already.
  if (asking_.contains(sender) || answering(sender)) return;
  // Both kinds of alert share one limit, so waiting requests leave less room for invitations.
  if (asking_.size() + inviting_.size() >= kMaxWaitingAlerts) {
    faults_.report("too many alerts waiting", sender);
    return;
  }
  asking_.insert(sender);
  main_.engine().showAlert({.title = title,
                            .message = texts::kFromPrefix + sender,
                            .buttons = {texts::kAccept, texts::kDecline},
                            .onComplete = [this, sender, alive = std::weak_ptr<int>(lifetime_)](
                                              const AlertResult& result) {
                              // The alert can close after this object is gone; the token is tested
                              // before a member is touched.
                              if (!alive.lock()) return;
                              asking_.erase(sender);
                              // Tested before button is read, as a cancelled alert may have none.
                              // The sender has already left asking_, so a later request asks
                              // again.
                              if (result.cancelled()) return;
                              if (*result.button == 0) answer(sender, true);
                              if (*result.button == 1) answer(sender, false);
                            }});
}

bool PrivateTexts::answering(const std::string& sender) const {
  // An entry stays in awaiting_ until the server answers, so this covers the time between pressing
  // a button and the friend list changing.
  return std::any_of(awaiting_.begin(), awaiting_.end(), [&](const Outgoing& sent) {
    return sent.to == sender && (sent.kind == Kind::Accept || sent.kind == Kind::Decline);
  });
}

void PrivateTexts::answer(const std::string& sender, bool accept) {
  const Kind kind = accept ? Kind::Accept : Kind::Decline;
  if (!send(kind, sender, accept ? texts::kFriendAccepted : texts::kFriendDeclined)) {
    notDelivered({kind, sender});
  }
}

// "Join" takes the sender and room id of this alert, 200 ms after the button.
void PrivateTexts::offerInvitation(const std::string& sender, const std::string& roomId) {
  // While an invitation from this sender is open, another is dropped and the first room id stands.
  if (inviting_.contains(sender)) return;
  if (asking_.size() + inviting_.size() >= kMaxWaitingAlerts) {
    faults_.report("too many alerts waiting", sender);
    return;
  }
  inviting_.insert(sender);
  main_.engine().showAlert(
      {.title = texts::kInviteTitle,
       .message = sender + texts::kInviteSuffix,
       .buttons = {texts::kJoin, texts::kDecline},
       .onComplete = [this, sender, roomId,
                      alive = std::weak_ptr<int>(lifetime_)](const AlertResult& result) {
         if (!alive.lock()) return;
         inviting_.erase(sender);
         if (result.button != 0) return;
         ScreenManager& screens = main_.engine().screens();
         if (screens.current() != kMenu) screens.go(std::string(kMenu), flow::kImmediate);
         // A second token, since the component may go during the wait as well.
         main_.engine().after(
             texts::kJoinAfterMs, [this, sender, roomId, alive = std::weak_ptr<int>(lifetime_)] {
               if (!alive.lock()) return;
               GameState& state = main_.state();
               // Written before go, because the room screen's willShow reads the side, the
               // opponent's name and the room to join.
               state.versus = sender;
               state.side = Side::Guest;
               state.whatRoomToJoin = roomId;
               main_.engine().screens().go(std::string(kMultiRoom), flow::kImmediate);
             });
       }});
}

// ---------------------------------------------------------------- the lists

bool PrivateTexts::isFriend(const std::string& name) {
  return contains(namesIn(main_.saveData().readData(kKeyFriends)), name);
}

void PrivateTexts::addFriend(const std::string& name) {
  const std::vector<std::string> friends = namesIn(main_.saveData().readData(kKeyFriends));
  if (contains(friends, name)) return;
  if (friends.size() >= kMaxFriends) {
    faults_.report("the friend list is full", name);
    return;
  }
  // Appending leaves the stored names as they are, with the separator after the new name as
  // namesIn expects.
  main_.saveData().writeData(kKeyFriends, name + std::string(texts::kSeparator), "a");
  platform::trace("friend added: " + traceExample(name));
}

void PrivateTexts::storePending() {
  std::string text;
  for (const std::string& name : pending_) text += name + std::string(texts::kSeparator);
  // Mode "w" replaces the whole list, so names removed from pending_ leave the store too.
  main_.saveData().writeData(kKeyPendingFriends, text, "w");
}

}  // namespace game
