// The room protocol's code tables, made from the wire format's one list
// (platform/core/room_wire.h, which the server's tables come from too). Each is a
// one-byte code; a byte read from the wire may hold a value outside the table,
// which the enums (fixed to uint8_t) can still carry, so compare against the
// named values and never assume one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/room_wire.h"

namespace room {

// Client-side only; never on the wire.
enum class RellixConnectionState : std::uint8_t {
  CONNECTED = 0,
  CONNECTING = 1,
  DISCONNECTED = 2,
  DISCONNECTING = 3,
  RECOVERING = 4,
};

// The payload type byte: FLAT_STRING (plain text; every such request we write is
// empty), BINARY (opaque bytes), JSON (one JSON object as text).
enum class RellixContentTypeCode : std::uint8_t {
  ROOM_WIRE_CONTENT_TYPES(ROOM_WIRE_WIRE_ENUMERATOR)
};

// The first byte of every message: REQUEST (client to server), RESPONSE (server
// to client, answers one request), UPDATE (server to client, a notification).
enum class RellixMessageTypeCode : std::uint8_t {
  ROOM_WIRE_MESSAGE_TYPES(ROOM_WIRE_WIRE_ENUMERATOR)
};

// The second byte of an UPDATE message.
enum class RellixNotifyTypeCode : std::uint8_t {
  ROOM_WIRE_NOTIFY_TYPES(ROOM_WIRE_WIRE_ENUMERATOR)
};

// The second byte of a REQUEST and of the RESPONSE that answers it. The gaps
// (26, 32-34, 39-62) are not defined; this client never sends CREATE_ZONE,
// DELETE_ZONE, JOIN_ROOM_N_USER or GET_ROOM_WITH_N_USER.
enum class RellixRequestTypeCode : std::uint8_t {
  ROOM_WIRE_REQUEST_TYPES(ROOM_WIRE_WIRE_ENUMERATOR)
};

// The third byte of a RESPONSE; also what the client itself reports to the
// connection, disconnection and UDP listeners.
enum class RellixResponseResultCode : std::uint8_t {
  ROOM_WIRE_RESULT_CODES(ROOM_WIRE_WIRE_ENUMERATOR)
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
