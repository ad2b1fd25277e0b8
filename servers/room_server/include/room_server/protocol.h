// The room server's side of the wire format: the code tables, the decoding of
// client requests from a TCP stream or a UDP datagram, the encoding of responses
// and notifications, the request signature, and the lookup service's request and
// reply. Pure functions over bytes; every length read from a peer is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/room_wire.h"

namespace room_server {

// The code tables, from the wire format's one list (platform/core/room_wire.h).
enum class MessageType : std::uint8_t { ROOM_WIRE_MESSAGE_TYPES(ROOM_WIRE_ENUMERATOR) };
enum class ContentType : std::uint8_t { ROOM_WIRE_CONTENT_TYPES(ROOM_WIRE_ENUMERATOR) };
enum class RequestType : std::uint8_t { ROOM_WIRE_REQUEST_TYPES(ROOM_WIRE_ENUMERATOR) };
enum class NotifyType : std::uint8_t { ROOM_WIRE_NOTIFY_TYPES(ROOM_WIRE_ENUMERATOR) };
enum class ResultCode : std::uint8_t { ROOM_WIRE_RESULT_CODES(ROOM_WIRE_ENUMERATOR) };

inline constexpr std::size_t kRequestHeaderBytes = 16;
inline constexpr std::size_t kResponseHeaderBytes = 9;
inline constexpr std::size_t kNotifyHeaderBytes = 8;
inline constexpr std::size_t kDefaultMaxPayloadBytes = 64 * 1024;
inline constexpr std::size_t kMaxUserNameBytes = 25;

// The request type byte names a request the server knows (the gaps are not).
bool isKnownRequestType(std::uint8_t code);
// "AUTH", "UPDATE_PEERS", ... for log lines; "UNKNOWN" for the gaps.
const char* requestTypeName(std::uint8_t code);

// Big-endian 32-bit integers.
void appendU32(std::string& out, std::uint32_t value);
std::uint32_t readU32(std::string_view bytes, std::size_t offset);  // caller checks the length

// One request as it came in. The payload views the caller's buffer.
struct Request {
  std::uint8_t requestType = 0;  // raw byte; may be outside RequestType
  std::uint32_t sessionId = 0;
  std::uint32_t requestId = 0;
  std::uint8_t reserved = 0;
  std::uint8_t payloadType = 0;
  std::string_view payload;
};

// The outcome of looking for one request at the front of some bytes.
struct DecodeResult {
  enum class Status {
    Complete,    // `request` holds it and `consumed` bytes were used
    Incomplete,  // more bytes are needed; nothing was used
    NotRequest,  // the first byte is not REQUEST: the stream cannot be resynchronised
    TooLarge,    // the payload size is over the cap
  };
  Status status = Status::Incomplete;
  Request request;
  std::size_t consumed = 0;
};

// Decodes the request at the front of `bytes`, a stream buffer.
DecodeResult decodeRequest(std::string_view bytes,
                           std::size_t maxPayloadBytes = kDefaultMaxPayloadBytes);

// Decodes a UDP datagram, which holds exactly one request; trailing bytes or a
// short datagram make it malformed (returned as NotRequest or Incomplete).
DecodeResult decodeDatagram(std::string_view datagram,
                            std::size_t maxPayloadBytes = kDefaultMaxPayloadBytes);

// Messages the server writes. The payload type byte is JSON when a payload is
// present for a JSON answer, BINARY for relayed update-peers bytes, and
// FLAT_STRING for an empty payload.
void appendResponse(std::string& out, std::uint8_t requestType, ResultCode result,
                    std::string_view payload = {}, ContentType payloadType = ContentType::Json);
std::string encodeResponse(std::uint8_t requestType, ResultCode result,
                           std::string_view payload = {},
                           ContentType payloadType = ContentType::Json);
void appendNotify(std::string& out, NotifyType type, std::string_view payload,
                  ContentType payloadType = ContentType::Json);
std::string encodeNotify(NotifyType type, std::string_view payload,
                         ContentType payloadType = ContentType::Json);

// Builds a client request (tests, benchmarks and tools that speak to the server).
std::string encodeRequest(std::uint8_t requestType, std::uint32_t sessionId,
                          std::string_view payload, ContentType payloadType = ContentType::Json,
                          std::uint8_t reserved = 0);

// Percent-encoding of the signature text: every byte other than a letter, a
// digit, a space, '-', '_', '.', '~' becomes %XX (upper-case), then spaces '+'.
std::string percentEncode(std::string_view text);

// The signature a client must send in AUTH (the one both sides compute).
using platform::room_wire::authSignature;

// The lookup service's request line, "GET /lookup?api=KEY[&geo=G] HTTP/1.0".
struct LookupRequest {
  std::string apiKey;
  std::string geo;
  std::string room;  // a room the caller will join: its server is named (in a cluster)
  // A friend the caller will play with (`friend=`, percent-encoded): the server holding it is
  // named, unless `room` names one.
  std::string friendName;
};
struct LookupParse {
  enum class Status { Complete, Incomplete, Malformed };
  Status status = Status::Incomplete;
  LookupRequest request;
  std::string reason;  // when Malformed
};
// Parses the request head once a blank line ends it (CRLF or bare LF).
LookupParse parseLookupRequest(std::string_view bytes, std::size_t maxHeadBytes = 8192);

// An HTTP/1.0 reply whose body is one JSON object on a single line, no line end.
std::string lookupReply(int status, std::string_view reasonPhrase, std::string_view jsonBody);

}  // namespace room_server
