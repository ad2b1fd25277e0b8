// Requests as bytes. Every request is a 16-byte header (message type, request
// type, session id, request id, reserved byte, payload type, payload size) and
// the payload; integers are 32-bit big-endian. JSON payloads are written in the
// JSON text form of platform::writeJson (members in byte order of their keys).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "room_client/RellixConfig.h"
#include "room_client/RellixTypes.h"

namespace room {

inline constexpr std::size_t kRequestHeaderBytes = 16;
// The reserved byte of the requests that set up or use the UDP path.
inline constexpr std::uint8_t kUdpReservedByte = 2;

// Four bytes, most significant first.
void appendIntegerInRquestString(std::string& out, std::uint32_t value);
std::string appendIntegerInRquestString(std::uint32_t value);

// One request message. The argument order is not the byte order (the request
// type is the fourth argument and the second byte). payloadSize must equal the
// payload's length; the payload may be absent when the size is 0.
std::string buildRellixRequest(RellixMessageTypeCode messageType, std::uint32_t sessionId,
                               std::uint32_t requestId, RellixRequestTypeCode requestType,
                               std::uint8_t reserved, RellixContentTypeCode payloadType,
                               std::uint32_t payloadSize,
                               std::optional<std::string_view> payload = std::nullopt);

// Builds whole request messages carrying the config's current session id (AUTH
// takes the session id to write). Reads the clock only for AUTH's time stamp.
class RellixRequestBuilder {
 public:
  RellixRequestBuilder(const RellixConfig& config, const platform::Clock& clock)
      : config_(&config), clock_(&clock) {}

  // Signed AUTH; sessionId 0 on a fresh connection, the kept one to recover.
  std::string buildAuthRequest(std::string_view userName, std::uint32_t sessionId) const;
  // JOIN_ROOM, SUBSCRIBE_ROOM, UNSUBSCRIBE_ROOM, LEAVE_ROOM, DELETE_ROOM, GET_ROOM_INFO.
  std::string buildRoomRequest(RellixRequestTypeCode type, const platform::Json& roomId) const;
  // JOIN_LOBBY, SUBSCRIBE_LOBBY, UNSUBSCRIBE_LOBBY, LEAVE_LOBBY, GET_LOBBY_INFO.
  std::string buildLobbyRequest(RellixRequestTypeCode type) const;
  std::string buildUserInfoRequest(std::string_view userName) const;
  std::string buildSetUserDataRequest(std::string_view userName, const platform::Json& data) const;
  std::string buildSetRoomDataRequest(const platform::Json& roomId,
                                      const platform::Json& data) const;
  std::string buildChatRequest(std::string_view text) const;
  std::string buildPrivateChatRequest(std::string_view toUser, std::string_view text) const;
  std::string buildUpdatePeersRequest(std::string_view bytes) const;     // by TCP, reserved 0
  std::string buildUDPUpdatePeersRequest(std::string_view bytes) const;  // by UDP, reserved 2
  // turnTime above 0 adds "inox" (true) and "turnTime".
  std::string buildCreateRoomRequest(std::string_view name, std::string_view owner, int maxUsers,
                                     const platform::Json::Object& properties,
                                     double turnTime) const;

  // The other requests: a JSON object payload, or an empty FLAT_STRING one.
  std::string buildJsonRequest(RellixRequestTypeCode type, const platform::Json& payload) const;
  std::string buildEmptyRequest(RellixRequestTypeCode type, std::uint8_t reserved = 0) const;

 private:
  const RellixConfig* config_;
  const platform::Clock* clock_;
};

}  // namespace room
