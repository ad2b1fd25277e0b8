// The room wire format's tables, one for the room client and the room server: every message
// type, payload type, request type, notification type and result code with its one-byte code and
// its name (the name traces and logs print), a request's payload with its kind; and the AUTH
// signature. Each side makes its own enums from these lists, spelled its own way
// (room_client/RellixTypes.h, room_server/protocol.h), and keeps its own encoder and decoder:
// they differ in what each must accept.
//
// Each list is an X-macro: X(Name, WIRE_NAME, code, ...) for every entry, in code order; a
// request's fourth argument is the kind of payload it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/crypto.h"
#include "platform/core/percent.h"

// clang-format off
#define ROOM_WIRE_MESSAGE_TYPES(X) \
  X(Request, REQUEST, 0)           \
  X(Response, RESPONSE, 1)         \
  X(Update, UPDATE, 2)

#define ROOM_WIRE_CONTENT_TYPES(X) \
  X(FlatString, FLAT_STRING, 0)    \
  X(Binary, BINARY, 1)             \
  X(Json, JSON, 2)

// The gaps (26, 32-34, 39-62) are no request.
#define ROOM_WIRE_REQUEST_TYPES(X)                                \
  X(Auth, AUTH, 1, Json)                                          \
  X(JoinLobby, JOIN_LOBBY, 2, Json)                               \
  X(SubscribeLobby, SUBSCRIBE_LOBBY, 3, Json)                     \
  X(UnsubscribeLobby, UNSUBSCRIBE_LOBBY, 4, Json)                 \
  X(LeaveLobby, LEAVE_LOBBY, 5, Json)                             \
  X(CreateRoom, CREATE_ROOM, 6, Json)                             \
  X(JoinRoom, JOIN_ROOM, 7, Json)                                 \
  X(SubscribeRoom, SUBSCRIBE_ROOM, 8, Json)                       \
  X(UnsubscribeRoom, UNSUBSCRIBE_ROOM, 9, Json)                   \
  X(LeaveRoom, LEAVE_ROOM, 10, Json)                              \
  X(DeleteRoom, DELETE_ROOM, 11, Json)                            \
  X(Chat, CHAT, 12, Json)                                         \
  X(UpdatePeers, UPDATE_PEERS, 13, Binary)                        \
  X(Signout, SIGNOUT, 14, None)                                   \
  X(CreateZone, CREATE_ZONE, 15, Json)                            \
  X(DeleteZone, DELETE_ZONE, 16, Json)                            \
  X(GetRooms, GET_ROOMS, 17, Json)                                \
  X(GetUsers, GET_USERS, 18, Json)                                \
  X(GetUserInfo, GET_USER_INFO, 19, Json)                         \
  X(GetRoomInfo, GET_ROOM_INFO, 20, Json)                         \
  X(SetCustomRoomData, SET_CUSTOM_ROOM_DATA, 21, Json)            \
  X(SetCustomUserData, SET_CUSTOM_USER_DATA, 22, Json)            \
  X(GetLobbyInfo, GET_LOBBY_INFO, 23, Json)                       \
  X(JoinRoomNUser, JOIN_ROOM_N_USER, 24, Json)                    \
  X(UpdateRoomProperty, UPDATE_ROOM_PROPERTY, 25, Json)           \
  X(JoinRoomWithProperties, JOIN_ROOM_WITH_PROPERTIES, 27, Json)  \
  X(GetRoomWithNUser, GET_ROOM_WITH_N_USER, 28, Json)             \
  X(GetRoomWithProperties, GET_ROOM_WITH_PROPERTIES, 29, Json)    \
  X(PrivateChat, PRIVATE_CHAT, 30, Json)                          \
  X(Move, MOVE, 31, Json)                                         \
  X(LockProperties, LOCK_PROPERTIES, 35, Json)                    \
  X(UnlockProperties, UNLOCK_PROPERTIES, 36, Json)                \
  X(JoinRoomInRange, JOIN_ROOM_IN_RANGE, 37, Json)                \
  X(GetRoomInRange, GET_ROOM_IN_RANGE, 38, Json)                  \
  X(KeepAlive, KEEP_ALIVE, 63, None)                              \
  X(AssocPort, ASSOC_PORT, 64, None)                              \
  X(AckAssocPort, ACK_ASSOC_PORT, 65, None)                       \
  X(StartGame, START_GAME, 66, Json)                              \
  X(StopGame, STOP_GAME, 67, Json)                                \
  X(GetMoveHistory, GET_MOVE_HISTORY, 68, Json)

#define ROOM_WIRE_NOTIFY_TYPES(X)                       \
  X(RoomCreated, ROOM_CREATED, 1)                       \
  X(RoomDeleted, ROOM_DELETED, 2)                       \
  X(UserJoinedLobby, USER_JOINED_LOBBY, 3)              \
  X(UserLeftLobby, USER_LEFT_LOBBY, 4)                  \
  X(UserJoinedRoom, USER_JOINED_ROOM, 5)                \
  X(UserLeftRoom, USER_LEFT_ROOM, 6)                    \
  X(UserOnline, USER_ONLINE, 7)                         \
  X(UserOffline, USER_OFFLINE, 8)                       \
  X(Chat, CHAT, 9)                                      \
  X(UpdatePeers, UPDATE_PEERS, 10)                      \
  X(RoomPropertyChange, ROOM_PROPERTY_CHANGE, 11)       \
  X(PrivateChat, PRIVATE_CHAT, 12)                      \
  X(MoveCompleted, MOVE_COMPLETED, 13)                  \
  X(UserPaused, USER_PAUSED, 14)                        \
  X(UserResumed, USER_RESUMED, 15)                      \
  X(GameStarted, GAME_STARTED, 16)                      \
  X(GameStopped, GAME_STOPPED, 17)

#define ROOM_WIRE_RESULT_CODES(X)                                 \
  X(Success, SUCCESS, 0)                                          \
  X(AuthError, AUTH_ERROR, 1)                                     \
  X(ResourceNotFound, RESOURCE_NOT_FOUND, 2)                      \
  X(ResourceMoved, RESOURCE_MOVED, 3)                             \
  X(BadRequest, BAD_REQUEST, 4)                                   \
  X(ConnectionError, CONNECTION_ERROR, 5)                         \
  X(UnknownError, UNKNOWN_ERROR, 6)                               \
  X(ResultSizeError, RESULT_SIZE_ERROR, 7)                        \
  X(SuccessRecovered, SUCCESS_RECOVERED, 8)                       \
  X(ConnectionErrorRecoverable, CONNECTION_ERROR_RECOVERABLE, 9)

// Enumerators from a list: `Name = code,` or `WIRE_NAME = code,`.
#define ROOM_WIRE_ENUMERATOR(name, wire, code, ...) name = code,
#define ROOM_WIRE_WIRE_ENUMERATOR(name, wire, code, ...) wire = code,
// clang-format on

namespace platform::room_wire {

// What a request carries: nothing (an empty FLAT_STRING payload), one JSON object, or bytes
// passed on as they are.
enum class PayloadKind : std::uint8_t { None, Json, Binary };

struct Entry {
  std::uint8_t code;
  std::string_view name;
  PayloadKind payload = PayloadKind::None;  // requests only
};

#define ROOM_WIRE_ENTRY(name, wire, code, ...) \
  Entry{code, #wire __VA_OPT__(, PayloadKind::__VA_ARGS__)},
inline constexpr Entry kMessageTypes[] = {ROOM_WIRE_MESSAGE_TYPES(ROOM_WIRE_ENTRY)};
inline constexpr Entry kContentTypes[] = {ROOM_WIRE_CONTENT_TYPES(ROOM_WIRE_ENTRY)};
inline constexpr Entry kRequestTypes[] = {ROOM_WIRE_REQUEST_TYPES(ROOM_WIRE_ENTRY)};
inline constexpr Entry kNotifyTypes[] = {ROOM_WIRE_NOTIFY_TYPES(ROOM_WIRE_ENTRY)};
inline constexpr Entry kResultCodes[] = {ROOM_WIRE_RESULT_CODES(ROOM_WIRE_ENTRY)};
#undef ROOM_WIRE_ENTRY

// The entry of `code` in `table`; null outside it.
template <std::size_t N>
constexpr const Entry* find(const Entry (&table)[N], std::uint8_t code) {
  for (const Entry& e : table)
    if (e.code == code) return &e;
  return nullptr;
}
// The code named `name` in `table`; absent outside it.
template <std::size_t N>
constexpr std::optional<std::uint8_t> codeNamed(const Entry (&table)[N], std::string_view name) {
  for (const Entry& e : table)
    if (e.name == name) return e.code;
  return std::nullopt;
}
// The name of `code` in `table` ("JOIN_ROOM"); empty outside it.
template <std::size_t N>
constexpr std::string_view nameIn(const Entry (&table)[N], std::uint8_t code) {
  const Entry* e = find(table, code);
  return e ? e->name : std::string_view();
}

// Each list in code order, no code twice.
template <std::size_t N>
constexpr bool ordered(const Entry (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (table[i - 1].code >= table[i].code) return false;
  return true;
}
static_assert(ordered(kMessageTypes) && ordered(kContentTypes) && ordered(kRequestTypes) &&
              ordered(kNotifyTypes) && ordered(kResultCodes));

// The signature a client sends in AUTH: Base64 of HMAC-SHA1 under the secret key over
// "apiKey<key>timeStamp<digits>user<name>version<tag>", percent-encoded ("+" "/" "=" become
// %2B %2F %3D).
inline std::string authSignature(std::string_view apiKey, std::string_view version,
                                 std::string_view user, std::string_view timeStampDigits,
                                 std::string_view secretKey) {
  std::string text;
  text.reserve(32 + apiKey.size() + version.size() + user.size() + timeStampDigits.size());
  text.append("apiKey").append(apiKey);
  text.append("timeStamp").append(timeStampDigits);
  text.append("user").append(user);
  text.append("version").append(version);
  return percentEncode(base64Encode(hmacSha1(secretKey, text)), {.spaceAsPlus = true});
}

}  // namespace platform::room_wire
