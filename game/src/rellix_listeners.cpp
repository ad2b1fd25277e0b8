/*
 * Receives the room client's results and notifications and drives the online flow from them. A
 * success asks for the next step: connecting leads to the lobby and its subscription, and making a
 * room leads to joining and subscribing to it. A refused connection goes through reconnect, which
 * recovers the session or starts a new one, and a refusal reported during that call waits in
 * deferred_ for a later frame. Private chat goes to privateTexts_ and match messages to
 * matchTexts_. Progress is written to the stage in the shared game state, which the room screen
 * displays.
 */
#include "game/rellix_listeners.h"

#include <algorithm>

#include "game/main.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"

namespace game {

namespace {

using Code = room::RellixResponseResultCode;
using State = room::RellixConnectionState;

std::string codeText(Code code) {
  return room::describe(code);
}

void trace(const std::string& line) {
  platform::trace("rellixlisteners: " + line);
}

// Routine outcomes, for --log-level verbose.
void detail(const std::string& line) {
  platform::traceDetail("rellixlisteners: " + line);
}

}  // namespace

std::string roomIdText(const platform::Json& roomId) {
  // A string id is returned bare, since writeJson would put quotes round it; an id that is neither
  // string nor number becomes its JSON text.
  if (roomId.isString()) return roomId.asString();
  if (roomId.isNumber()) return platform::numberText(roomId.asNumber());
  return platform::writeJson(roomId);
}

// No id stays no id, so callers can tell it from an empty one.
std::optional<std::string> roomIdText(const std::optional<platform::Json>& roomId) {
  if (!roomId) return std::nullopt;
  return roomIdText(*roomId);
}

// The result is a JSON string whatever type the id had first: the number 42, turned to text by
// roomIdText, comes back as a string.
platform::Json roomIdValue(std::string_view roomId) {
  return platform::Json(roomId);
}

RellixListeners::RellixListeners(Main& main) : main_(main), matchTexts_(main), privateTexts_(main) {
  // The listener is not cancelled, so it carries a token and does nothing once this object is
  // gone.
  main_.engine().addFrameListener([this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.lock()) retryDeferred();
  });
}

RellixListeners::~RellixListeners() = default;

// onCreateRoomDone is not registered here: MultiRoom::makeRoom registers it and forwards the
// result to this object.
void RellixListeners::registerWith(room::RellixClient& client) {
  namespace n = room::name;
  // The room client may outlive this component (its handle is shared): every
  // listener checks that the component is still there.
  auto guard = [alive = std::weak_ptr<int>(lifetime_)] { return !alive.expired(); };
  client.addRequestListener(n::onConnectDone, [this, guard](Code code) {
    if (guard()) onConnectDone(code);
  });
  client.addRequestListener(n::onJoinRoomDone, [this, guard](Code code, const RoomId& id) {
    if (guard()) onJoinRoomDone(code, id);
  });
  client.addRequestListener(n::onSubscribeRoomDone, [this, guard](Code code, const RoomId& id) {
    if (guard()) onSubscribeRoomDone(code, id);
  });
  client.addRequestListener(
      n::onGetMatchedRoomsDone,
      [this, guard](Code code, const std::optional<std::vector<platform::Json>>& rooms) {
        if (guard()) onGetMatchedRoomsDone(code, rooms);
      });
  client.addRequestListener(n::onUnsubscribeRoomDone, [this, guard](Code code, const RoomId& id) {
    if (guard()) onUnsubscribeRoomDone(code, id);
  });
  client.addRequestListener(n::onJoinLobbyDone, [this, guard](Code code) {
    if (guard()) onJoinLobbyDone(code);
  });
  client.addRequestListener(n::onLeaveRoomDone, [this, guard](Code code, const RoomId& id) {
    if (guard()) onLeaveRoomDone(code, id);
  });
  client.addRequestListener(n::onSubscribeLobbyDone, [this, guard](Code code) {
    if (guard()) onSubscribeLobbyDone(code);
  });
  client.addRequestListener(n::onDeleteRoomDone, [this, guard](Code code, const RoomId& id) {
    if (guard()) onDeleteRoomDone(code, id);
  });
  client.addRequestListener(n::onDisconnectDone, [this, guard](Code code) {
    if (guard()) onDisconnectDone(code);
  });
  client.addRequestListener(n::onSendPrivateChatDone, [this, guard](Code code) {
    if (guard()) onSendPrivateChatDone(code);
  });
  client.addNotificationListener(n::onUpdatePeersReceived, [this, guard](std::string_view text) {
    if (guard()) matchTexts_.onUpdatePeersReceived(text);
  });
  client.addNotificationListener(n::onPrivateChatReceived,
                                 [this, guard](const std::optional<std::string>& sender,
                                               const std::optional<std::string>& text) {
                                   if (guard()) privateTexts_.onPrivateChatReceived(sender, text);
                                 });
  client.addNotificationListener(
      n::onUserLeftRoom, [this, guard](const std::optional<std::string>& user, const RoomId& id) {
        // The id is turned into text, the form in which what_room is kept, before matchTexts_ gets
        // it.
        if (guard()) matchTexts_.onUserLeftRoom(user, roomIdText(id));
      });
  client.addNotificationListener(n::onUserJoinedLobby,
                                 [this, guard](const std::optional<std::string>& user) {
                                   if (guard()) privateTexts_.onUserJoinedLobby(user);
                                 });
}

// ---------------------------------------------------------------- connection

void RellixListeners::onConnectDone(Code code) {
  if (code == Code::SUCCESS) {
    main_.state().stage = stages::kConnectedToServer;
    // A success ends the run of failures, so the next one counts from 1 again, and recovering_ is
    // cleared so that a later refusal is not read as a refused recovery.
    main_.state().delay = 0;
    recovering_ = false;
    platform::trace("connected to the room server as " + main_.state().name.value_or(""));
    privateTexts_.onConnected();
    if (room::RellixClient* client = main_.room()) client->joinLobby();
    return;
  }
  // A refusal of the rule's own request, reported before that request has
  // returned: taken up on the next frame, so the rule never nests.
  if (reconnectionDepth_ > 0) {
    deferred_.push_back(code);
    return;
  }
  reconnect(code);
}

void RellixListeners::reconnect(Code code) {
  // Counts down on each way out, including the early return without a client; a count left above 0
  // would make onConnectDone defer each later failure.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(reconnectionDepth_);
  deepestReconnection_ = std::max(deepestReconnection_, reconnectionDepth_);

  GameState& state = main_.state();
  room::RellixClient* client = main_.room();
  ++state.delay;
  // A run of failures gets its first line and then one line in a hundred.
  if (state.delay == 1 || state.delay % 100 == 0) {
    platform::trace("Failed, connecting again :" + codeText(code) + " (failure " +
                    std::to_string(state.delay) + " in a row)");
  }
  if (!client) return;
  // The room server refusing the recovery's AUTH means it holds no session
  // to resume (its allowance has passed): recovering again cannot succeed.
  const bool recoveryRefused = recovering_ && code != Code::CONNECTION_ERROR &&
                               code != Code::CONNECTION_ERROR_RECOVERABLE &&
                               code != Code::BAD_REQUEST && code != Code::SUCCESS_RECOVERED;
  // With a limit of n, failures 1 to n recover and failure n + 1 connects anew. A refused recovery
  // does so at once, while connection errors keep recovering up to the limit.
  if (state.delay > kFailuresBeforeFreshConnection || recoveryRefused) {
    trace(recoveryRefused ? "the session cannot be resumed: a new connection"
                          : "too many failures: a new connection instead of a recovery");
    // Cleared before the call, so that a refusal of the new connection is not taken for a refused
    // recovery.
    recovering_ = false;
    client->connectWithUserName(state.name);
    // A failure reported inside connectWithUserName has only been queued, so it counts from 1 if a
    // later frame takes it up.
    state.delay = 0;
  } else {
    // Set before the call, because a success reported from within it must be able to clear the
    // flag.
    recovering_ = true;
    client->recoverConnection();
  }
}

// One deferred refusal a frame. By then the client may be connected again, or
// an attempt may be under way (the one the refused request found, or a fresh
// one): that attempt reports its own outcome, and asking for another one now
// would only be refused again, every frame.
void RellixListeners::retryDeferred() {
  if (deferred_.empty()) return;
  // Taken off the queue before the check, so a code is either dropped or retried once.
  const Code code = deferred_.front();
  deferred_.pop_front();
  room::RellixClient* client = main_.room();
  // Without a client the state counts as disconnected, and reconnect then counts the failure and
  // returns.
  const State now = client ? client->connectionState() : State::DISCONNECTED;
  if (now == State::CONNECTED || now == State::CONNECTING || now == State::RECOVERING) {
    detail("a refused " + codeText(code) + " is not retried: the connection is " +
           std::string(room::nameOf(now)));
    return;
  }
  reconnect(code);
}

void RellixListeners::onDisconnectDone(Code code) {
  if (code == Code::SUCCESS) detail("disconnected");
}

// ---------------------------------------------------------------- rooms

void RellixListeners::onCreateRoomDone(Code code, const RoomId& roomId,
                                       const std::optional<std::string>& /*roomName*/) {
  if (code != Code::SUCCESS) return;
  detail("room made: " + roomIdText(roomId).value_or("(no id)"));
  main_.state().stage = stages::kNewRoomMade;
  // Needs both a client and an id; lacking either, the steps stop here and the stage stays at
  // kNewRoomMade.
  if (room::RellixClient* client = main_.room(); client && roomId) client->joinRoom(*roomId);
}

void RellixListeners::onJoinRoomDone(Code code, const RoomId& roomId) {
  if (code != Code::SUCCESS) {
    trace("joining the room failed: " + codeText(code));
    return;
  }
  main_.state().stage = stages::kConnectedToRoom;
  if (room::RellixClient* client = main_.room(); client && roomId) client->subscribeRoom(*roomId);
}

void RellixListeners::onSubscribeRoomDone(Code code, const RoomId& roomId) {
  if (code != Code::SUCCESS) return;
  GameState& state = main_.state();
  const std::optional<std::string> id = roomIdText(roomId);
  // what_room is kept for host and guest, since the end of a match uses it; an answer without an
  // id leaves the old value.
  if (id) state.what_room = id;
  state.stage = stages::kConnected;
  room::RellixClient* client = main_.room();
  if (state.side == Side::Host) {
    if (client) main_.sendUpdatePeers(texts::kServerMessageTest);
    // Invitations read curRoom, so a friend can be invited once this line has run.
    if (id) state.curRoom = id;
  } else if (state.side == Side::Guest) {
    if (client) {
      // The guest announces its logged-in name, where the host sends a fixed text.
      main_.sendUpdatePeers(
          texts::updatePeersText(texts::kGuestArrived, state.myLoggedUserName.value_or("")));
    }
  }
}

void RellixListeners::onGetMatchedRoomsDone(
    Code code, const std::optional<std::vector<platform::Json>>& rooms) {
  if (code == Code::SUCCESS) {
    detail("matched rooms: " + std::to_string(rooms ? rooms->size() : 0));
  }
}

// The end of a match unsubscribes, leaves and deletes what_room; each outcome
// of the first two asks for the next step again, whatever the answer.
void RellixListeners::onUnsubscribeRoomDone(Code code, const RoomId& roomId) {
  detail("unsubscribed from " + roomIdText(roomId).value_or("(no id)") + ": " + codeText(code));
  // The answer's id is used for the trace alone; the room to leave is what_room, and without one
  // the chain ends.
  const auto& room = main_.state().what_room;
  if (room::RellixClient* client = main_.room(); client && room) {
    client->leaveRoom(roomIdValue(*room));
  }
}

void RellixListeners::onLeaveRoomDone(Code code, const RoomId& roomId) {
  // deleteRoom is asked for even if leaving failed, by host and guest alike.
  const auto& room = main_.state().what_room;
  if (room::RellixClient* client = main_.room(); client && room) {
    client->deleteRoom(roomIdValue(*room));
  }
  detail("left " + roomIdText(roomId).value_or("(no id)") + ": " + codeText(code));
}

void RellixListeners::onDeleteRoomDone(Code code, const RoomId& roomId) {
  if (code == Code::SUCCESS) trace("deleted " + roomIdText(roomId).value_or("(no id)"));
}

// ---------------------------------------------------------------- lobby, chat

void RellixListeners::onJoinLobbyDone(Code code) {
  if (code != Code::SUCCESS) {
    trace("joining the lobby failed: " + codeText(code));
    return;
  }
  // Subscribed after the join succeeds; a failed join returns above and is not tried again here.
  if (room::RellixClient* client = main_.room()) client->subscribeLobby();
  detail("in the lobby");
}

void RellixListeners::onSubscribeLobbyDone(Code code) {
  detail(code == Code::SUCCESS ? std::string("subscribed to the lobby")
                               : "subscribing to the lobby failed: " + codeText(code));
}

void RellixListeners::onSendPrivateChatDone(Code code) {
  privateTexts_.onSendPrivateChatDone(code);
}

}  // namespace game
