/*
 * Turns calls on the client into the byte strings that go on the wire: a fixed binary header
 * followed by an optional payload. The public builders gather their fields in a JSON object, or
 * take raw bytes, and pass them through one local helper to buildRellixRequest, which alone lays
 * out the header. The session id comes from the shared configuration at the moment of building, so
 * a request built before the session id is set carries the old value; authentication takes its id
 * as an argument instead. Nothing is sent here.
 */
#include "room_client/RellixRequestBuilder.h"

#include <cassert>

#include "room_client/RellixUtilities.h"

namespace room {

using platform::Json;

// Writes the most significant byte first, whatever the byte order of the machine; readInteger is
// the inverse. For example, 300 is appended as 00 00 01 2C.
void appendIntegerInRquestString(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

std::string appendIntegerInRquestString(std::uint32_t value) {
  std::string out;
  appendIntegerInRquestString(out, value);
  return out;
}

// The order of the appends is the wire format: message type, request type, session id, request id,
// reserved byte, payload type, payload size, payload. With three four-byte integers and four
// single bytes the header comes to 16 bytes, and moving any line shifts the fields after it.
std::string buildRellixRequest(RellixMessageTypeCode messageType, std::uint32_t sessionId,
                               std::uint32_t requestId, RellixRequestTypeCode requestType,
                               std::uint8_t reserved, RellixContentTypeCode payloadType,
                               std::uint32_t payloadSize, std::optional<std::string_view> payload) {
  // Checked only in builds with assertions on. Elsewhere a wrong size would go out in the header,
  // and a reader that trusts it would lose the start of the next message.
  assert((payload ? payload->size() : 0) == payloadSize &&
         "buildRellixRequest: payloadSize must be the payload's length");
  std::string message;
  message.reserve(kRequestHeaderBytes + payloadSize);
  message.push_back(static_cast<char>(messageType));
  message.push_back(static_cast<char>(requestType));
  appendIntegerInRquestString(message, sessionId);
  appendIntegerInRquestString(message, requestId);
  message.push_back(static_cast<char>(reserved));
  message.push_back(static_cast<char>(payloadType));
  appendIntegerInRquestString(message, payloadSize);
  // An absent payload and an empty one produce the same bytes, because both have size 0.
  if (payload) message.append(*payload);
  return message;
}

namespace {
// Takes the size from the payload itself, which keeps the assertion in buildRellixRequest true for
// payloads whose length fits in 32 bits. The request id is 0 for every request built this way.
std::string request(std::uint32_t sessionId, RellixRequestTypeCode type, std::uint8_t reserved,
                    RellixContentTypeCode payloadType, std::string_view payload) {
  return buildRellixRequest(RellixMessageTypeCode::REQUEST, sessionId, 0, type, reserved,
                            payloadType, static_cast<std::uint32_t>(payload.size()), payload);
}
}  // namespace

std::string RellixRequestBuilder::buildJsonRequest(RellixRequestTypeCode type,
                                                   const Json& payload) const {
  return request(config_->session_id, type, 0, RellixContentTypeCode::JSON,
                 platform::writeJson(payload));
}

// Sends a header with a payload size of 0. The caller chooses the reserved byte, as the dispatcher
// does with kUdpReservedByte for its UDP acknowledgement.
std::string RellixRequestBuilder::buildEmptyRequest(RellixRequestTypeCode type,
                                                    std::uint8_t reserved) const {
  return request(config_->session_id, type, reserved, RellixContentTypeCode::FLAT_STRING, {});
}

// The session id is a parameter here, so the caller decides which id goes into the header,
// whatever the configuration holds.
std::string RellixRequestBuilder::buildAuthRequest(std::string_view userName,
                                                   std::uint32_t sessionId) const {
  // Read once and used twice: the signature and the payload must carry the same time stamp, or the
  // signature would not match the fields sent with it. The same holds for the key, user and
  // version.
  const std::int64_t timeStamp = clock_->wallSeconds() * 1000;
  Json payload = Json::object();
  payload["apiKey"] = Json(config_->apiKey);
  payload["keepalive"] = Json(config_->keepAliveInterval);
  payload["recoverytime"] = Json(config_->recoveryAllowance);
  payload["signature"] = Json(calculateSignature(config_->apiKey, config_->version, userName,
                                                 timeStamp, config_->secretKey));
  payload["timeStamp"] = Json(timeStamp);
  payload["user"] = Json(userName);
  payload["version"] = Json(config_->version);
  return request(sessionId, RellixRequestTypeCode::AUTH, 0, RellixContentTypeCode::JSON,
                 platform::writeJson(payload));
}

// The id goes out with the JSON type it has in roomId, so an id taken from an earlier answer is
// sent back unchanged.
std::string RellixRequestBuilder::buildRoomRequest(RellixRequestTypeCode type,
                                                   const Json& roomId) const {
  Json payload = Json::object();
  payload["id"] = roomId;
  return buildJsonRequest(type, payload);
}

std::string RellixRequestBuilder::buildLobbyRequest(RellixRequestTypeCode type) const {
  Json payload = Json::object();
  payload["isPrimary"] = Json(true);
  return buildJsonRequest(type, payload);
}

std::string RellixRequestBuilder::buildUserInfoRequest(std::string_view userName) const {
  Json payload = Json::object();
  payload["name"] = Json(userName);
  return buildJsonRequest(RellixRequestTypeCode::GET_USER_INFO, payload);
}

std::string RellixRequestBuilder::buildSetUserDataRequest(std::string_view userName,
                                                          const Json& data) const {
  Json payload = Json::object();
  payload["data"] = data;
  payload["name"] = Json(userName);
  return buildJsonRequest(RellixRequestTypeCode::SET_CUSTOM_USER_DATA, payload);
}

std::string RellixRequestBuilder::buildSetRoomDataRequest(const Json& roomId,
                                                          const Json& data) const {
  Json payload = Json::object();
  payload["data"] = data;
  payload["id"] = roomId;
  return buildJsonRequest(RellixRequestTypeCode::SET_CUSTOM_ROOM_DATA, payload);
}

std::string RellixRequestBuilder::buildChatRequest(std::string_view text) const {
  Json payload = Json::object();
  payload["chat"] = Json(text);
  return buildJsonRequest(RellixRequestTypeCode::CHAT, payload);
}

std::string RellixRequestBuilder::buildPrivateChatRequest(std::string_view toUser,
                                                          std::string_view text) const {
  Json payload = Json::object();
  payload["chat"] = Json(text);
  payload["to"] = Json(toUser);
  return buildJsonRequest(RellixRequestTypeCode::PRIVATE_CHAT, payload);
}

std::string RellixRequestBuilder::buildUpdatePeersRequest(std::string_view bytes) const {
  return request(config_->session_id, RellixRequestTypeCode::UPDATE_PEERS, 0,
                 RellixContentTypeCode::BINARY, bytes);
}

// Differs from buildUpdatePeersRequest only in the reserved byte, which is kUdpReservedByte
// instead of 0.
std::string RellixRequestBuilder::buildUDPUpdatePeersRequest(std::string_view bytes) const {
  return request(config_->session_id, RellixRequestTypeCode::UPDATE_PEERS, kUdpReservedByte,
                 RellixContentTypeCode::BINARY, bytes);
}

std::string RellixRequestBuilder::buildCreateRoomRequest(std::string_view name,
                                                         std::string_view owner, int maxUsers,
                                                         const Json::Object& properties,
                                                         double turnTime) const {
  Json payload = Json::object();
  // The two turn fields are sent together or not at all. A turnTime of 30 adds both; 0 or a
  // negative value leaves both out of the payload.
  if (turnTime > 0) {
    payload["inox"] = Json(true);
    payload["turnTime"] = Json(turnTime);
  }
  payload["maxUsers"] = Json(maxUsers);
  payload["name"] = Json(name);
  payload["owner"] = Json(owner);
  payload["properties"] = Json(properties);
  return buildJsonRequest(RellixRequestTypeCode::CREATE_ROOM, payload);
}

}  // namespace room
