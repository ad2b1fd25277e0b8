// From decoded responses and notifications to listener calls.
#include <array>
#include <utility>

#include "RellixChannels.h"
#include "room_client/RellixClient.h"

namespace room {

using platform::Json;
using Code = RellixResponseResultCode;

namespace listener {
namespace {

constexpr std::array<std::pair<std::string_view, Signature>, 31> kRequestListeners{{
    {name::onConnectDone, kResult},
    {name::onDisconnectDone, kResult},
    {name::onInitUDPDone, kResult},
    {name::onJoinLobbyDone, kResult},
    {name::onLeaveLobbyDone, kResult},
    {name::onSubscribeLobbyDone, kResult},
    {name::onUnsubscribeLobbyDone, kResult},
    {name::onSendChatDone, kResult},
    {name::onSendPrivateChatDone, kResult},
    {name::onSendUpdatePeersDone, kResult},
    {name::onLockPropertiesDone, kResult},
    {name::onUnlockPropertiesDone, kResult},
    {name::onSendMoveDone, kResult},
    {name::onStartGameDone, kResult},
    {name::onStopGameDone, kResult},
    {name::onJoinRoomDone, kRoomId},
    {name::onSubscribeRoomDone, kRoomId},
    {name::onUnsubscribeRoomDone, kRoomId},
    {name::onLeaveRoomDone, kRoomId},
    {name::onDeleteRoomDone, kRoomId},
    {name::onCreateRoomDone, kCreateRoom},
    {name::onGetAllRoomsDone, kNameList},
    {name::onGetOnlineUsersDone, kNameList},
    {name::onGetLiveUserInfoDone, kUserInfo},
    {name::onSetCustomUserDataDone, kUserInfo},
    {name::onGetLiveRoomInfoDone, kRoomInfo},
    {name::onGetLiveLobbyInfoDone, kRoomInfo},
    {name::onSetCustomRoomDataDone, kRoomInfo},
    {name::onUpdateRoomProperties, kRoomInfo},
    {name::onGetMatchedRoomsDone, kJsonList},
    {name::onGetMoveHistoryDone, kJsonList},
}};

constexpr std::array<std::pair<std::string_view, Signature>, 13> kNotificationListeners{{
    {name::onUpdatePeersReceived, kUpdatePeers},
    {name::onChatReceived, kChat},
    {name::onPrivateChatReceived, kPrivateChat},
    {name::onUserJoinedRoom, kUserInRoom},
    {name::onUserLeftRoom, kUserInRoom},
    {name::onGameStopped, kUserInRoom},
    {name::onUserJoinedLobby, kUser},
    {name::onUserLeftLobby, kUser},
    {name::onRoomCreated, kRoomCreated},
    {name::onRoomDeleted, kRoomDeleted},
    {name::onGameStarted, kGameStarted},
    {name::onMoveCompleted, kMoveCompleted},
    {name::onUserChangedRoomProperty, kRoomPropertyChange},
}};

template <std::size_t N>
std::size_t lookup(const std::array<std::pair<std::string_view, Signature>, N>& table,
                   std::string_view name) {
  for (const auto& [known, signature] : table) {
    if (known == name) return signature;
  }
  return kUnknown;
}

}  // namespace

std::size_t requestSignatureOf(std::string_view name) {
  return lookup(kRequestListeners, name);
}
std::size_t notificationSignatureOf(std::string_view name) {
  return lookup(kNotificationListeners, name);
}

}  // namespace listener

namespace {

std::optional<Json> member(const Json& object, std::string_view key) {
  const Json* found = object.find(key);
  if (!found) return std::nullopt;
  return *found;
}

bool has(const Json& object, std::string_view key) {
  return object.find(key) != nullptr;
}

// Request types whose listener takes only the result code: their payload is
// never read, so one that does not parse costs nothing.
bool answerUnused(RellixRequestTypeCode type) {
  using R = RellixRequestTypeCode;
  switch (type) {
    case R::ASSOC_PORT:
    case R::JOIN_LOBBY:
    case R::LEAVE_LOBBY:
    case R::SUBSCRIBE_LOBBY:
    case R::UNSUBSCRIBE_LOBBY:
    case R::CHAT:
    case R::PRIVATE_CHAT:
    case R::UPDATE_PEERS:
    case R::LOCK_PROPERTIES:
    case R::UNLOCK_PROPERTIES:
    case R::MOVE:
    case R::START_GAME:
    case R::STOP_GAME:
      return true;
    default:
      return false;
  }
}

}  // namespace

void RellixClient::handleResponse(RellixRequestTypeCode requestType, Code resultCode,
                                  std::string_view payload) {
  if (requestType == RellixRequestTypeCode::KEEP_ALIVE) {
    --pendingKeepAlives_;  // whatever the code, by whichever channel
    return;
  }
  Json answer = Json::object();
  if (resultCode == Code::SUCCESS) {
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

void RellixClient::dispatchResponse(RellixRequestTypeCode type, Code code, const Json& answer) {
  using R = RellixRequestTypeCode;
  using namespace listener;
  const bool ok = code == Code::SUCCESS;
  switch (type) {
    case R::AUTH:
      handleAuthResponse(code, answer);
      return;
    case R::ASSOC_PORT:
      udp_->endAssociationWait();
      if (ok) {
        fireUDPEvent(Code::SUCCESS);
        sendUdp(R::ACK_ASSOC_PORT, builder_.buildEmptyRequest(R::ACK_ASSOC_PORT, kUdpReservedByte));
      } else {
        fireUDPEvent(Code::BAD_REQUEST);
      }
      return;
    case R::JOIN_ROOM:
    case R::JOIN_ROOM_WITH_PROPERTIES:
    case R::JOIN_ROOM_IN_RANGE:
      fireRequest<kRoomId>(name::onJoinRoomDone, code, member(answer, "id"));
      return;
    case R::SUBSCRIBE_ROOM:
      fireRequest<kRoomId>(name::onSubscribeRoomDone, code, member(answer, "id"));
      return;
    case R::UNSUBSCRIBE_ROOM:
      fireRequest<kRoomId>(name::onUnsubscribeRoomDone, code, member(answer, "id"));
      return;
    case R::LEAVE_ROOM:
      fireRequest<kRoomId>(name::onLeaveRoomDone, code, member(answer, "id"));
      return;
    case R::DELETE_ROOM:
      fireRequest<kRoomId>(name::onDeleteRoomDone, code, member(answer, "id"));
      return;
    case R::CREATE_ROOM:
      fireRequest<kCreateRoom>(name::onCreateRoomDone, code, member(answer, "id"),
                               answer.getString("name"));
      return;
    case R::JOIN_LOBBY:
      fireRequest<kResult>(name::onJoinLobbyDone, code);
      return;
    case R::LEAVE_LOBBY:
      fireRequest<kResult>(name::onLeaveLobbyDone, code);
      return;
    case R::SUBSCRIBE_LOBBY:
      fireRequest<kResult>(name::onSubscribeLobbyDone, code);
      return;
    case R::UNSUBSCRIBE_LOBBY:
      fireRequest<kResult>(name::onUnsubscribeLobbyDone, code);
      return;
    case R::CHAT:
      fireRequest<kResult>(name::onSendChatDone, code);
      return;
    case R::PRIVATE_CHAT:
      fireRequest<kResult>(name::onSendPrivateChatDone, code);
      return;
    case R::UPDATE_PEERS:
      fireRequest<kResult>(name::onSendUpdatePeersDone, code);
      return;
    case R::GET_ROOMS:
    case R::GET_USERS: {
      std::optional<std::vector<std::string>> names;
      const std::string_view key = type == R::GET_ROOMS ? "ids" : "names";
      if (ok) names = splitString(answer.getString(key).value_or(""), ';');
      fireRequest<kNameList>(type == R::GET_ROOMS ? name::onGetAllRoomsDone : name::onGetOnlineUsersDone,
                             code, names);
      return;
    }
    case R::GET_USER_INFO:
    case R::SET_CUSTOM_USER_DATA:
      fireRequest<kUserInfo>(
          type == R::GET_USER_INFO ? name::onGetLiveUserInfoDone : name::onSetCustomUserDataDone, code,
          answer.getString("name"), member(answer, "custom"), member(answer, "locationId"),
          has(answer, "isLobby"));
      return;
    case R::GET_ROOM_INFO:
    case R::GET_LOBBY_INFO:
    case R::SET_CUSTOM_ROOM_DATA:
    case R::UPDATE_ROOM_PROPERTY: {
      std::optional<LiveRoomInfo> info;
      if (ok) info = buildLiveRoomInfoTable(answer);
      const std::string_view name = type == R::GET_ROOM_INFO          ? name::onGetLiveRoomInfoDone
                                    : type == R::GET_LOBBY_INFO       ? name::onGetLiveLobbyInfoDone
                                    : type == R::SET_CUSTOM_ROOM_DATA ? name::onSetCustomRoomDataDone
                                                                      : name::onUpdateRoomProperties;
      fireRequest<kRoomInfo>(name, code, info);
      return;
    }
    case R::GET_ROOM_WITH_PROPERTIES:
    case R::GET_ROOM_IN_RANGE: {
      std::optional<std::vector<Json>> rooms;
      if (ok) rooms = buildMatchedRoomsTable(answer);
      fireRequest<kJsonList>(name::onGetMatchedRoomsDone, code, rooms);
      return;
    }
    case R::LOCK_PROPERTIES:
      fireRequest<kResult>(name::onLockPropertiesDone, code);
      return;
    case R::UNLOCK_PROPERTIES:
      fireRequest<kResult>(name::onUnlockPropertiesDone, code);
      return;
    case R::MOVE:
      fireRequest<kResult>(name::onSendMoveDone, code);
      return;
    case R::START_GAME:
      fireRequest<kResult>(name::onStartGameDone, code);
      return;
    case R::STOP_GAME:
      fireRequest<kResult>(name::onStopGameDone, code);
      return;
    case R::GET_MOVE_HISTORY: {
      std::optional<std::vector<Json>> moves;
      if (ok) moves = buildMoveHistoryTable(answer);
      fireRequest<kJsonList>(name::onGetMoveHistoryDone, code, moves);
      return;
    }
    default:
      return;  // a request type without a listener
  }
}

void RellixClient::handleNotify(RellixNotifyTypeCode notifyType, std::string_view payload) {
  if (notifyType == RellixNotifyTypeCode::UPDATE_PEERS) {
    fireNotification<listener::kUpdatePeers>(name::onUpdatePeersReceived, payload);
    return;
  }
  auto decoded = decodePayloadObject(payload);
  if (!decoded) {
    log_.rellixlog("dropped " + describe(notifyType) + " notification: " + decoded.error().message);
    return;
  }
  dispatchNotify(notifyType, *decoded);
}

void RellixClient::dispatchNotify(RellixNotifyTypeCode type, const Json& o) {
  using T = RellixNotifyTypeCode;
  using namespace listener;
  switch (type) {
    case T::CHAT:
      fireNotification<kChat>(name::onChatReceived, o.getString("sender"), o.getString("chat"),
                              member(o, "id"), has(o, "isLobby"));
      return;
    case T::PRIVATE_CHAT:
      fireNotification<kPrivateChat>(name::onPrivateChatReceived, o.getString("sender"),
                                     o.getString("chat"));
      return;
    case T::USER_JOINED_ROOM:
      fireNotification<kUserInRoom>(name::onUserJoinedRoom, o.getString("user"), member(o, "id"));
      return;
    case T::USER_LEFT_ROOM:
      fireNotification<kUserInRoom>(name::onUserLeftRoom, o.getString("user"), member(o, "id"));
      return;
    case T::USER_JOINED_LOBBY:
      fireNotification<kUser>(name::onUserJoinedLobby, o.getString("user"));
      return;
    case T::USER_LEFT_LOBBY:
      fireNotification<kUser>(name::onUserLeftLobby, o.getString("user"));
      return;
    case T::ROOM_CREATED:
      fireNotification<kRoomCreated>(name::onRoomCreated, member(o, "id"), o.getString("name"),
                                     o.getNumber("maxUsers"));
      return;
    case T::ROOM_DELETED:
      fireNotification<kRoomDeleted>(name::onRoomDeleted, member(o, "id"), o.getString("name"));
      return;
    case T::GAME_STARTED:
      fireNotification<kGameStarted>(name::onGameStarted, o.getString("sender"), member(o, "id"),
                                     member(o, "nextTurn"));
      return;
    case T::GAME_STOPPED:
      fireNotification<kUserInRoom>(name::onGameStopped, o.getString("sender"), member(o, "id"));
      return;
    case T::MOVE_COMPLETED:
      fireNotification<kMoveCompleted>(name::onMoveCompleted, o.getString("sender"), member(o, "id"),
                                       member(o, "nextTurn"), member(o, "moveData"));
      return;
    case T::ROOM_PROPERTY_CHANGE:
      fireNotification<kRoomPropertyChange>(name::onUserChangedRoomProperty, o.getString("sender"),
                                            member(o, "id"), decodeNestedObject(o, "properties"),
                                            decodeNestedObject(o, "lockProperties"));
      return;
    default:
      return;  // USER_ONLINE, USER_OFFLINE, USER_PAUSED, USER_RESUMED and unknown types
  }
}

}  // namespace room
