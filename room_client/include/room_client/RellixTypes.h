// The room protocol's code tables. Each is a one-byte code; a byte read from the
// wire may hold a value outside the table, which the enums (fixed to uint8_t)
// can still carry, so compare against the named values and never assume one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace room {

// Client-side only; never on the wire.
enum class RellixConnectionState : std::uint8_t {
  CONNECTED = 0,
  CONNECTING = 1,
  DISCONNECTED = 2,
  DISCONNECTING = 3,
  RECOVERING = 4,
};

// The payload type byte.
enum class RellixContentTypeCode : std::uint8_t {
  FLAT_STRING = 0,  // plain text; every such request we write is empty
  BINARY = 1,       // opaque bytes
  JSON = 2,         // one JSON object as text
};

// The first byte of every message.
enum class RellixMessageTypeCode : std::uint8_t {
  REQUEST = 0,   // client to server
  RESPONSE = 1,  // server to client, answers one request
  UPDATE = 2,    // server to client, a notification
};

// The second byte of an UPDATE message.
enum class RellixNotifyTypeCode : std::uint8_t {
  ROOM_CREATED = 1,
  ROOM_DELETED = 2,
  USER_JOINED_LOBBY = 3,
  USER_LEFT_LOBBY = 4,
  USER_JOINED_ROOM = 5,
  USER_LEFT_ROOM = 6,
  USER_ONLINE = 7,
  USER_OFFLINE = 8,
  CHAT = 9,
  UPDATE_PEERS = 10,
  ROOM_PROPERTY_CHANGE = 11,
  PRIVATE_CHAT = 12,
  MOVE_COMPLETED = 13,
  USER_PAUSED = 14,
  USER_RESUMED = 15,
  GAME_STARTED = 16,
  GAME_STOPPED = 17,
};

// The second byte of a REQUEST and of the RESPONSE that answers it. The gaps
// (26, 32-34, 39-62) are not defined.
enum class RellixRequestTypeCode : std::uint8_t {
  AUTH = 1,
  JOIN_LOBBY = 2,
  SUBSCRIBE_LOBBY = 3,
  UNSUBSCRIBE_LOBBY = 4,
  LEAVE_LOBBY = 5,
  CREATE_ROOM = 6,
  JOIN_ROOM = 7,
  SUBSCRIBE_ROOM = 8,
  UNSUBSCRIBE_ROOM = 9,
  LEAVE_ROOM = 10,
  DELETE_ROOM = 11,
  CHAT = 12,
  UPDATE_PEERS = 13,
  SIGNOUT = 14,
  CREATE_ZONE = 15,  // never sent by this client
  DELETE_ZONE = 16,  // never sent by this client
  GET_ROOMS = 17,
  GET_USERS = 18,
  GET_USER_INFO = 19,
  GET_ROOM_INFO = 20,
  SET_CUSTOM_ROOM_DATA = 21,
  SET_CUSTOM_USER_DATA = 22,
  GET_LOBBY_INFO = 23,
  JOIN_ROOM_N_USER = 24,  // never sent by this client
  UPDATE_ROOM_PROPERTY = 25,
  JOIN_ROOM_WITH_PROPERTIES = 27,
  GET_ROOM_WITH_N_USER = 28,  // never sent by this client
  GET_ROOM_WITH_PROPERTIES = 29,
  PRIVATE_CHAT = 30,
  MOVE = 31,
  LOCK_PROPERTIES = 35,
  UNLOCK_PROPERTIES = 36,
  JOIN_ROOM_IN_RANGE = 37,
  GET_ROOM_IN_RANGE = 38,
  KEEP_ALIVE = 63,
  ASSOC_PORT = 64,
  ACK_ASSOC_PORT = 65,
  START_GAME = 66,
  STOP_GAME = 67,
  GET_MOVE_HISTORY = 68,
};

// The third byte of a RESPONSE; also what the client itself reports to the
// connection, disconnection and UDP listeners.
enum class RellixResponseResultCode : std::uint8_t {
  SUCCESS = 0,
  AUTH_ERROR = 1,
  RESOURCE_NOT_FOUND = 2,
  RESOURCE_MOVED = 3,
  BAD_REQUEST = 4,
  CONNECTION_ERROR = 5,
  UNKNOWN_ERROR = 6,
  RESULT_SIZE_ERROR = 7,
  SUCCESS_RECOVERED = 8,
  CONNECTION_ERROR_RECOVERABLE = 9,
};

// Table names ("JOIN_ROOM"); empty for a value outside the table.
std::string_view nameOf(RellixConnectionState value);
std::string_view nameOf(RellixContentTypeCode value);
std::string_view nameOf(RellixMessageTypeCode value);
std::string_view nameOf(RellixNotifyTypeCode value);
std::string_view nameOf(RellixRequestTypeCode value);
std::string_view nameOf(RellixResponseResultCode value);

// The table name, or the decimal value for one outside the table (for lines
// printed by tools and traces).
template <typename Code>
std::string describe(Code value) {
  const std::string_view name = nameOf(value);
  if (!name.empty()) return std::string(name);
  return std::to_string(static_cast<unsigned>(value));
}

// Name to code; absent for a name outside the table.
std::optional<RellixRequestTypeCode> requestTypeFromName(std::string_view name);
std::optional<RellixNotifyTypeCode> notifyTypeFromName(std::string_view name);
std::optional<RellixResponseResultCode> resultCodeFromName(std::string_view name);

}  // namespace room
