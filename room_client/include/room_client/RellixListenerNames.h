// Every listener of RellixClient, one row each: its name and its signature
// (listener::Result and the others in RellixListeners.h). The rows make the
// constants below (room::name::onConnectDone, ...), the lookup by which a name
// given as text finds its signature, and the types through which the client
// calls each listener, so a name, its signature and its calls cannot disagree.
//
// Callers register with the constants: a misspelt name, a request name given
// as a notification (or the reverse) and a callable that does not fit the
// name's signature are compile errors. Names given as text are still accepted
// (a name the client never reports is stored and never called); there a
// callable of the wrong signature is refused with "bad parameter".
#pragma once

#include "room_client/RellixListeners.h"

// Request listeners: the outcome of a request.
#define ROOM_REQUEST_LISTENERS(X)      \
  X(onConnectDone, Result)             \
  X(onDisconnectDone, Result)          \
  X(onInitUDPDone, Result)             \
  X(onJoinLobbyDone, Result)           \
  X(onLeaveLobbyDone, Result)          \
  X(onSubscribeLobbyDone, Result)      \
  X(onUnsubscribeLobbyDone, Result)    \
  X(onSendChatDone, Result)            \
  X(onSendPrivateChatDone, Result)     \
  X(onSendUpdatePeersDone, Result)     \
  X(onLockPropertiesDone, Result)      \
  X(onUnlockPropertiesDone, Result)    \
  X(onSendMoveDone, Result)            \
  X(onStartGameDone, Result)           \
  X(onStopGameDone, Result)            \
  X(onJoinRoomDone, RoomId)            \
  X(onSubscribeRoomDone, RoomId)       \
  X(onUnsubscribeRoomDone, RoomId)     \
  X(onLeaveRoomDone, RoomId)           \
  X(onDeleteRoomDone, RoomId)          \
  X(onCreateRoomDone, CreateRoom)      \
  X(onGetAllRoomsDone, NameList)       \
  X(onGetOnlineUsersDone, NameList)    \
  X(onGetLiveUserInfoDone, UserInfo)   \
  X(onSetCustomUserDataDone, UserInfo) \
  X(onGetLiveRoomInfoDone, RoomInfo)   \
  X(onGetLiveLobbyInfoDone, RoomInfo)  \
  X(onSetCustomRoomDataDone, RoomInfo) \
  X(onUpdateRoomProperties, RoomInfo)  \
  X(onGetMatchedRoomsDone, JsonList)   \
  X(onGetMoveHistoryDone, JsonList)

// Notification listeners: what the server reports of others.
#define ROOM_NOTIFICATION_LISTENERS(X)  \
  X(onUpdatePeersReceived, UpdatePeers) \
  X(onChatReceived, Chat)               \
  X(onPrivateChatReceived, PrivateChat) \
  X(onUserJoinedRoom, UserInRoom)       \
  X(onUserLeftRoom, UserInRoom)         \
  X(onGameStopped, UserInRoom)          \
  X(onUserJoinedLobby, User)            \
  X(onUserLeftLobby, User)              \
  X(onRoomCreated, RoomCreated)         \
  X(onRoomDeleted, RoomDeleted)         \
  X(onGameStarted, GameStarted)         \
  X(onMoveCompleted, MoveCompleted)     \
  X(onUserChangedRoomProperty, RoomPropertyChange)

namespace room::name {

#define ROOM_REQUEST_NAME(name, signature) \
  inline constexpr listener::RequestName<listener::signature> name{#name};
#define ROOM_NOTIFICATION_NAME(name, signature) \
  inline constexpr listener::NotificationName<listener::signature> name{#name};
ROOM_REQUEST_LISTENERS(ROOM_REQUEST_NAME)
ROOM_NOTIFICATION_LISTENERS(ROOM_NOTIFICATION_NAME)
#undef ROOM_REQUEST_NAME
#undef ROOM_NOTIFICATION_NAME

}  // namespace room::name
