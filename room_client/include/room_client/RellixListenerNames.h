// The names under which listeners are registered with RellixClient
// (addRequestListener, addNotificationListener) and under which the client
// calls them. Callers use these constants rather than string literals, so that
// a misspelt name fails to compile instead of never being called. Each name's
// signature is listed in RellixListeners.h.
#pragma once

#include <string_view>

namespace room::name {

// Request listeners: the outcome of a request.
inline constexpr std::string_view onConnectDone = "onConnectDone";
inline constexpr std::string_view onDisconnectDone = "onDisconnectDone";
inline constexpr std::string_view onInitUDPDone = "onInitUDPDone";
inline constexpr std::string_view onJoinLobbyDone = "onJoinLobbyDone";
inline constexpr std::string_view onLeaveLobbyDone = "onLeaveLobbyDone";
inline constexpr std::string_view onSubscribeLobbyDone = "onSubscribeLobbyDone";
inline constexpr std::string_view onUnsubscribeLobbyDone = "onUnsubscribeLobbyDone";
inline constexpr std::string_view onSendChatDone = "onSendChatDone";
inline constexpr std::string_view onSendPrivateChatDone = "onSendPrivateChatDone";
inline constexpr std::string_view onSendUpdatePeersDone = "onSendUpdatePeersDone";
inline constexpr std::string_view onLockPropertiesDone = "onLockPropertiesDone";
inline constexpr std::string_view onUnlockPropertiesDone = "onUnlockPropertiesDone";
inline constexpr std::string_view onSendMoveDone = "onSendMoveDone";
inline constexpr std::string_view onStartGameDone = "onStartGameDone";
inline constexpr std::string_view onStopGameDone = "onStopGameDone";
inline constexpr std::string_view onJoinRoomDone = "onJoinRoomDone";
inline constexpr std::string_view onSubscribeRoomDone = "onSubscribeRoomDone";
inline constexpr std::string_view onUnsubscribeRoomDone = "onUnsubscribeRoomDone";
inline constexpr std::string_view onLeaveRoomDone = "onLeaveRoomDone";
inline constexpr std::string_view onDeleteRoomDone = "onDeleteRoomDone";
inline constexpr std::string_view onCreateRoomDone = "onCreateRoomDone";
inline constexpr std::string_view onGetAllRoomsDone = "onGetAllRoomsDone";
inline constexpr std::string_view onGetOnlineUsersDone = "onGetOnlineUsersDone";
inline constexpr std::string_view onGetLiveUserInfoDone = "onGetLiveUserInfoDone";
inline constexpr std::string_view onSetCustomUserDataDone = "onSetCustomUserDataDone";
inline constexpr std::string_view onGetLiveRoomInfoDone = "onGetLiveRoomInfoDone";
inline constexpr std::string_view onGetLiveLobbyInfoDone = "onGetLiveLobbyInfoDone";
inline constexpr std::string_view onSetCustomRoomDataDone = "onSetCustomRoomDataDone";
inline constexpr std::string_view onUpdateRoomProperties = "onUpdateRoomProperties";
inline constexpr std::string_view onGetMatchedRoomsDone = "onGetMatchedRoomsDone";
inline constexpr std::string_view onGetMoveHistoryDone = "onGetMoveHistoryDone";

// Notification listeners: what the server reports of others.
inline constexpr std::string_view onUpdatePeersReceived = "onUpdatePeersReceived";
inline constexpr std::string_view onChatReceived = "onChatReceived";
inline constexpr std::string_view onPrivateChatReceived = "onPrivateChatReceived";
inline constexpr std::string_view onUserJoinedRoom = "onUserJoinedRoom";
inline constexpr std::string_view onUserLeftRoom = "onUserLeftRoom";
inline constexpr std::string_view onGameStopped = "onGameStopped";
inline constexpr std::string_view onUserJoinedLobby = "onUserJoinedLobby";
inline constexpr std::string_view onUserLeftLobby = "onUserLeftLobby";
inline constexpr std::string_view onRoomCreated = "onRoomCreated";
inline constexpr std::string_view onRoomDeleted = "onRoomDeleted";
inline constexpr std::string_view onGameStarted = "onGameStarted";
inline constexpr std::string_view onMoveCompleted = "onMoveCompleted";
inline constexpr std::string_view onUserChangedRoomProperty = "onUserChangedRoomProperty";

}  // namespace room::name
