// From decoded responses and notifications to listener calls.
#include <utility>

#include "RellixChannels.h"
#include "room_client/RellixClient.h"

namespace room {

using platform::Json;
using Code = RellixResponseResultCode;

namespace listener {
namespace {

// Pairs a listener's name with the slot its signature maps to. Several names can share a slot,
// since the slot comes from the signature alone.
struct Row {
  std::string_view name;
  std::size_t slot;
};

// Stringizes the listener's name and resolves its signature to a slot during compilation, so both
// tables below follow the listener lists without being edited by hand.
#define ROOM_LISTENER_ROW(name, signature) Row{#name, slotIndexOf<signature>()},
constexpr Row kRequestListeners[] = {ROOM_REQUEST_LISTENERS(ROOM_LISTENER_ROW)};
constexpr Row kNotificationListeners[] = {ROOM_NOTIFICATION_LISTENERS(ROOM_LISTENER_ROW)};
#undef ROOM_LISTENER_ROW

// Scans the rows in order and returns the slot of the first exact, case-sensitive match. N is
// deduced from the array, so the bound follows the table. A name that is not there gives
// kUnknownSlot, which callers have to test before using the result as an index.
template <std::size_t N>
std::size_t lookup(const Row (&rows)[N], std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return row.slot;
  }
  return kUnknownSlot;
}

}  // namespace

// Request and notification names are looked up in separate tables, so a notification's name asked
// for here gives kUnknownSlot unless the request list has it too.
std::size_t requestSlotOf(std::string_view name) {
  return lookup(kRequestListeners, name);
}
std::size_t notificationSlotOf(std::string_view name) {
  return lookup(kNotificationListeners, name);
}

}  // namespace listener

namespace {

// Returns a copy, whatever JSON type the value has, so an id is passed on as a number or a string
// just as it was sent. Absent means that the key was missing.
std::optional<Json> member(const Json& object, std::string_view key) {
  const Json* found = object.find(key);
  if (!found) return std::nullopt;
  return *found;
}

// Presence alone counts and the value is not read: a key sent with the value false still gives
// true.
bool has(const Json& object, std::string_view key) {
  return object.find(key) != nullptr;
}

using R = RellixRequestTypeCode;

// Responses whose listener takes only the result code: their payload is never
// read, so one that does not parse costs nothing.
struct ResultRow {
  R type;
  listener::RequestName<listener::Result> listener;
};
// A row here does two things: dispatchResponse fires the listener before it reaches its switch,
// and answerUnused lets a payload that does not parse pass. A type whose listener needs a field
// must not be listed.
constexpr ResultRow kResultResponses[] = {
    {R::JOIN_LOBBY, name::onJoinLobbyDone},
    {R::LEAVE_LOBBY, name::onLeaveLobbyDone},
    {R::SUBSCRIBE_LOBBY, name::onSubscribeLobbyDone},
    {R::UNSUBSCRIBE_LOBBY, name::onUnsubscribeLobbyDone},
    {R::CHAT, name::onSendChatDone},
    {R::PRIVATE_CHAT, name::onSendPrivateChatDone},
    {R::UPDATE_PEERS, name::onSendUpdatePeersDone},
    {R::LOCK_PROPERTIES, name::onLockPropertiesDone},
    {R::UNLOCK_PROPERTIES, name::onUnlockPropertiesDone},
    {R::MOVE, name::onSendMoveDone},
    {R::START_GAME, name::onStartGameDone},
    {R::STOP_GAME, name::onStopGameDone},
};

// Responses whose listener takes the result code and the room id ("id").
struct RoomIdRow {
  R type;
  listener::RequestName<listener::RoomId> listener;
};
// The three ways of joining share one listener. Of them JOIN_ROOM alone passes through
// takeJoinAnswer before its row is used.
constexpr RoomIdRow kRoomIdResponses[] = {
    {R::JOIN_ROOM, name::onJoinRoomDone},
    {R::JOIN_ROOM_WITH_PROPERTIES, name::onJoinRoomDone},
    {R::JOIN_ROOM_IN_RANGE, name::onJoinRoomDone},
    {R::SUBSCRIBE_ROOM, name::onSubscribeRoomDone},
    {R::UNSUBSCRIBE_ROOM, name::onUnsubscribeRoomDone},
    {R::LEAVE_ROOM, name::onLeaveRoomDone},
    {R::DELETE_ROOM, name::onDeleteRoomDone},
};

// The pointer leads into the static table, so it stays valid; null means that the type has no row.
template <typename Row, std::size_t N>
const Row* rowFor(const Row (&rows)[N], R type) {
  for (const Row& row : rows) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// ASSOC_PORT has its own case in dispatchResponse instead of a row, but that case reads just the
// result code, so it is counted here too.
bool answerUnused(R type) {
  return type == R::ASSOC_PORT || rowFor(kResultResponses, type) != nullptr;
}

}  // namespace

// Decodes the payload on SUCCESS alone. Any other code goes on with an empty object, so the
// listener is still told of the failure and the optional fields come out absent.
void RellixClient::handleResponse(R requestType, Code resultCode, std::string_view payload) {
  if (requestType == RellixRequestTypeCode::KEEP_ALIVE) {
    --pendingKeepAlives_;  // whatever the code, by whichever channel
    return;
  }
  Json answer = Json::object();
  if (resultCode == Code::SUCCESS) {
    // A payload that does not decode drops the response, with two exceptions: types that ignore
    // their payload, and AUTH, which goes on with the empty object so that handleAuthResponse
    // still gets its turn.
    auto decoded = decodePayloadObject(payload);
    if (decoded) {
      answer = std::move(decoded).value();
    } else if (requestType != RellixRequestTypeCode::AUTH && !answerUnused(requestType)) {
      log_.rellixlog("dropped " + describe(requestType) + " response: " + decoded.error().message);
      return;
    }
  }
  dispatchResponse(requestType, resultCode, answer);
}

// Tries the result-only table, then the room id table, then the switch for answers that need their
// own handling. A type found in a table does not reach the switch.
void RellixClient::dispatchResponse(RellixRequestTypeCode type, Code code, const Json& answer) {
  const bool ok = code == Code::SUCCESS;
  if (const ResultRow* row = rowFor(kResultResponses, type)) {
    fire(row->listener, code);
    return;
  }
  // This has to run before the row lookup and for each JOIN_ROOM answer, because it takes one
  // remembered join off the queue. True means a move has begun: on server 100, RESOURCE_NOT_FOUND
  // for room 1010000000007 asks the lookup for server 101, and onJoinRoomDone is held back until
  // that ends.
  if (type == R::JOIN_ROOM && takeJoinAnswer(code)) return;
  if (const RoomIdRow* row = rowFor(kRoomIdResponses, type)) {
    fire(row->listener, code, member(answer, "id"));
    return;
  }
  switch (type) {
    case R::AUTH:
      handleAuthResponse(code, answer);
      return;
    case R::ASSOC_PORT:
      // The wait ends on a refusal as well as on success, since either one is the answer.
      udp_->endAssociationWait();
      if (ok) {
        fireUDPEvent(Code::SUCCESS);
        sendUdp(R::ACK_ASSOC_PORT, builder_.buildEmptyRequest(R::ACK_ASSOC_PORT, kUdpReservedByte));
      } else {
        // The listener sees BAD_REQUEST whichever failure code the server sent.
        fireUDPEvent(Code::BAD_REQUEST);
      }
      return;
    case R::CREATE_ROOM:
      fire(name::onCreateRoomDone, code, member(answer, "id"), answer.getString("name"));
      return;
    case R::GET_ROOMS:
    case R::GET_USERS: {
      // Stays absent on failure. On success a missing or empty list becomes an empty vector, so a
      // listener can tell "none" from "failed"; "ann;bob" gives two names.
      std::optional<std::vector<std::string>> names;
      const std::string_view key = type == R::GET_ROOMS ? "ids" : "names";
      if (ok) names = splitString(answer.getString(key).value_or(""), ';');
      fire(type == R::GET_ROOMS ? name::onGetAllRoomsDone : name::onGetOnlineUsersDone, code,
           names);
      return;
    }
    case R::GET_USER_INFO:
    case R::SET_CUSTOM_USER_DATA:
      fire(type == R::GET_USER_INFO ? name::onGetLiveUserInfoDone : name::onSetCustomUserDataDone,
           code, answer.getString("name"), member(answer, "custom"), member(answer, "locationId"),
           has(answer, "isLobby"));
      return;
    case R::GET_ROOM_INFO:
    case R::GET_LOBBY_INFO:
    case R::SET_CUSTOM_ROOM_DATA:
    case R::UPDATE_ROOM_PROPERTY: {
      // Built on success alone: from the empty object of a failure the builder would still return
      // a LiveRoomInfo, and the listener could not tell it from a real one.
      std::optional<LiveRoomInfo> info;
      if (ok) info = buildLiveRoomInfoTable(answer);
      const auto listenerName = type == R::GET_ROOM_INFO          ? name::onGetLiveRoomInfoDone
                                : type == R::GET_LOBBY_INFO       ? name::onGetLiveLobbyInfoDone
                                : type == R::SET_CUSTOM_ROOM_DATA ? name::onSetCustomRoomDataDone
                                                                  : name::onUpdateRoomProperties;
      fire(listenerName, code, info);
      return;
    }
    case R::GET_ROOM_WITH_PROPERTIES:
    case R::GET_ROOM_IN_RANGE: {
      std::optional<std::vector<Json>> rooms;
      if (ok) rooms = buildMatchedRoomsTable(answer);
      fire(name::onGetMatchedRoomsDone, code, rooms);
      return;
    }
    case R::GET_MOVE_HISTORY: {
      std::optional<std::vector<Json>> moves;
      if (ok) moves = buildMoveHistoryTable(answer);
      fire(name::onGetMoveHistoryDone, code, moves);
      return;
    }
    default:
      return;  // a request type without a listener
  }
}

// UPDATE_PEERS carries the peers' own bytes, which need not be JSON, so it is handed over before
// any decoding. Other payloads must decode to an object; a blank one counts as an empty object and
// is still dispatched.
void RellixClient::handleNotify(RellixNotifyTypeCode notifyType, std::string_view payload) {
  if (notifyType == RellixNotifyTypeCode::UPDATE_PEERS) {
    fire(name::onUpdatePeersReceived, payload);
    return;
  }
  auto decoded = decodePayloadObject(payload);
  if (!decoded) {
    log_.rellixlog("dropped " + describe(notifyType) + " notification: " + decoded.error().message);
    return;
  }
  dispatchNotify(notifyType, *decoded);
}

// A missing field reaches the listener as an absent value; it does not stop the notification.
void RellixClient::dispatchNotify(RellixNotifyTypeCode type, const Json& o) {
  using T = RellixNotifyTypeCode;
  switch (type) {
    case T::CHAT:
      fire(name::onChatReceived, o.getString("sender"), o.getString("chat"), member(o, "id"),
           has(o, "isLobby"));
      return;
    case T::PRIVATE_CHAT:
      fire(name::onPrivateChatReceived, o.getString("sender"), o.getString("chat"));
      return;
    case T::USER_JOINED_ROOM:
      fire(name::onUserJoinedRoom, o.getString("user"), member(o, "id"));
      return;
    case T::USER_LEFT_ROOM:
      fire(name::onUserLeftRoom, o.getString("user"), member(o, "id"));
      return;
    case T::USER_JOINED_LOBBY:
      fire(name::onUserJoinedLobby, o.getString("user"));
      return;
    case T::USER_LEFT_LOBBY:
      fire(name::onUserLeftLobby, o.getString("user"));
      return;
    case T::ROOM_CREATED:
      fire(name::onRoomCreated, member(o, "id"), o.getString("name"), o.getNumber("maxUsers"));
      return;
    case T::ROOM_DELETED:
      fire(name::onRoomDeleted, member(o, "id"), o.getString("name"));
      return;
    case T::GAME_STARTED:
      fire(name::onGameStarted, o.getString("sender"), member(o, "id"), member(o, "nextTurn"));
      return;
    case T::GAME_STOPPED:
      fire(name::onGameStopped, o.getString("sender"), member(o, "id"));
      return;
    case T::MOVE_COMPLETED:
      fire(name::onMoveCompleted, o.getString("sender"), member(o, "id"), member(o, "nextTurn"),
           member(o, "moveData"));
      return;
    case T::ROOM_PROPERTY_CHANGE:
      // Both tables travel as JSON text inside a string, hence the second decoding. Text that is
      // missing, empty or not an object arrives as absent.
      fire(name::onUserChangedRoomProperty, o.getString("sender"), member(o, "id"),
           decodeNestedObject(o, "properties"), decodeNestedObject(o, "lockProperties"));
      return;
    default:
      return;  // USER_ONLINE, USER_OFFLINE, USER_PAUSED, USER_RESUMED and unknown types
  }
}

}  // namespace room
