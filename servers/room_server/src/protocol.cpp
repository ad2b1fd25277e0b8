/*
 * Turns the room protocol's messages into bytes and back, and parses and answers the small HTTP
 * lookup. Lengths and ids pass through appendU32 and readU32, most significant byte first.
 * decodeRequest takes one message from the front of a buffer and says how many bytes it used, and
 * decodeDatagram adds a stricter rule on top. The append functions for responses and notifies
 * write onto a caller's buffer, while their encode partners start a fresh string. Nothing is kept
 * between calls, so a message or head that was incomplete is parsed again from its start once more
 * bytes are there.
 */
#include "room_server/protocol.h"

#include "platform/core/percent.h"

namespace room_server {

bool isKnownRequestType(std::uint8_t code) {
  return platform::room_wire::find(platform::room_wire::kRequestTypes, code) != nullptr;
}

const char* requestTypeName(std::uint8_t code) {
  // The table's names are literals: their data ends in a NUL.
  const auto* e = platform::room_wire::find(platform::room_wire::kRequestTypes, code);
  return e ? e->name.data() : "UNKNOWN";
}

void appendU32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// There is no bounds check: the caller makes sure that offset + 4 bytes exist. The bytes 00 00 01
// 02 give 258.
std::uint32_t readU32(std::string_view bytes, std::size_t offset) {
  auto b = [&](std::size_t i) {
    // By way of unsigned char, since a plain char may be signed: 0x80 would then widen to
    // 0xFFFFFF80 and spoil the higher bytes in the OR.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

DecodeResult decodeRequest(std::string_view bytes, std::size_t maxPayloadBytes) {
  DecodeResult result;
  if (bytes.empty()) return result;
  // Tested before the length, so a stream that is not ours is refused at its first byte instead of
  // waiting for a whole header.
  if (static_cast<std::uint8_t>(bytes[0]) != static_cast<std::uint8_t>(MessageType::Request)) {
    result.status = DecodeResult::Status::NotRequest;
    return result;
  }
  // Too short for the fixed offsets below; the result goes back with its default status and no
  // field filled in.
  if (bytes.size() < kRequestHeaderBytes) return result;
  const std::uint32_t size = readU32(bytes, 12);
  // Refused on the claimed size alone, before the payload arrives, so the caller need not buffer
  // what it will not accept.
  if (size > maxPayloadBytes) {
    result.status = DecodeResult::Status::TooLarge;
    return result;
  }
  // The header is known to be there, so the subtraction cannot wrap. With a 16-byte header, 20
  // bytes held and a size of 10, only 4 payload bytes are in and the message has to wait.
  if (bytes.size() - kRequestHeaderBytes < size) return result;
  Request& r = result.request;
  r.requestType = static_cast<std::uint8_t>(bytes[1]);
  r.sessionId = readU32(bytes, 2);
  r.requestId = readU32(bytes, 6);
  r.reserved = static_cast<std::uint8_t>(bytes[10]);
  r.payloadType = static_cast<std::uint8_t>(bytes[11]);
  r.payload = bytes.substr(kRequestHeaderBytes, size);
  // May be less than bytes.size() when more messages follow; the next one starts at this offset.
  result.consumed = kRequestHeaderBytes + size;
  result.status = DecodeResult::Status::Complete;
  return result;
}

DecodeResult decodeDatagram(std::string_view datagram, std::size_t maxPayloadBytes) {
  DecodeResult result = decodeRequest(datagram, maxPayloadBytes);
  if (result.status == DecodeResult::Status::Complete && result.consumed != datagram.size()) {
    // A datagram carries one message; extra bytes mean the sizes lie.
    result = DecodeResult{};
    // The reset above also discards the fields already decoded, so none go out with the refusal. A
    // datagram cut short is not changed here and keeps the status decodeRequest gave it.
    result.status = DecodeResult::Status::NotRequest;
  }
  return result;
}

void appendResponse(std::string& out, std::uint8_t requestType, ResultCode code,
                    std::string_view payload, ContentType payloadType) {
  // An empty payload goes out as FlatString, whatever type the caller passed.
  if (payload.empty()) payloadType = ContentType::FlatString;
  out.push_back(static_cast<char>(MessageType::Response));
  out.push_back(static_cast<char>(requestType));
  out.push_back(static_cast<char>(code));
  out.push_back(0);
  out.push_back(static_cast<char>(payloadType));
  appendU32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
}

std::string encodeResponse(std::uint8_t requestType, ResultCode code, std::string_view payload,
                           ContentType payloadType) {
  std::string out;
  out.reserve(kResponseHeaderBytes + payload.size());
  appendResponse(out, requestType, code, payload, payloadType);
  return out;
}

// The header is 8 bytes, one less than a response's, as it has no result code. The payload type is
// written as given, even for an empty payload.
void appendNotify(std::string& out, NotifyType type, std::string_view payload,
                  ContentType payloadType) {
  out.push_back(static_cast<char>(MessageType::Update));
  out.push_back(static_cast<char>(type));
  out.push_back(0);
  out.push_back(static_cast<char>(payloadType));
  appendU32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
}

std::string encodeNotify(NotifyType type, std::string_view payload, ContentType payloadType) {
  std::string out;
  out.reserve(kNotifyHeaderBytes + payload.size());
  appendNotify(out, type, payload, payloadType);
  return out;
}

// The order and widths here must match the offsets decodeRequest reads: session id at 2, request
// id at 6, reserved at 10, payload type at 11, size at 12.
std::string encodeRequest(std::uint8_t requestType, std::uint32_t sessionId,
                          std::string_view payload, ContentType payloadType,
                          std::uint8_t reserved) {
  std::string out;
  out.reserve(kRequestHeaderBytes + payload.size());
  out.push_back(static_cast<char>(MessageType::Request));
  out.push_back(static_cast<char>(requestType));
  appendU32(out, sessionId);
  // The request id is always 0 in requests built here.
  appendU32(out, 0);
  out.push_back(static_cast<char>(reserved));
  out.push_back(static_cast<char>(payloadType));
  appendU32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string percentEncode(std::string_view text) {
  return platform::percentEncode(text, {.spaceAsPlus = true});
}

namespace {

// Returns the query value of `name` in "a=1&b=2", or absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  // Each turn looks at one pair and cuts it off with its '&': for "b" in "a=1&b=2", "a=1" goes
  // first and "b=2" then matches. The first match wins, a pair without '=' is passed over, and
  // "b=" gives an empty value, not an absent one. Values are returned as sent, still
  // percent-encoded.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

LookupParse parseLookupRequest(std::string_view bytes, std::size_t maxHeadBytes) {
  LookupParse result;
  std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) headEnd = bytes.find("\n\n");
  if (headEnd == std::string_view::npos) {
    // Without a blank line the head may still be arriving, so the default status stands until more
    // than maxHeadBytes have come in.
    if (bytes.size() > maxHeadBytes) {
      result.status = LookupParse::Status::Malformed;
      result.reason = "request head too long";
    }
    return result;
  }
  // Set ahead of the checks, so each early return only has to give its reason; the last step
  // replaces it with Complete.
  result.status = LookupParse::Status::Malformed;
  const std::size_t lineEnd = bytes.find('\n');
  std::string_view line = bytes.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 4) != "GET ") {
    result.reason = "not a GET request";
    return result;
  }
  line.remove_prefix(4);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    result.reason = "request line without a version";
    return result;
  }
  // For "GET /lookup?api=k HTTP/1.0" the target is "/lookup?api=k" and the version "HTTP/1.0".
  const std::string_view target = line.substr(0, space);
  const std::string_view version = line.substr(space + 1);
  if (version.substr(0, 5) != "HTTP/") {
    result.reason = "request line without a version";
    return result;
  }
  const std::size_t question = target.find('?');
  // Without a '?' the substr takes the whole target. The match is exact, so "/lookup/" is an
  // unknown path.
  if (target.substr(0, question) != "/lookup") {
    result.reason = "unknown path";
    return result;
  }
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  auto api = queryValue(query, "api");
  if (!api) {
    result.reason = "no api parameter";
    return result;
  }
  result.request.apiKey = std::move(*api);
  // A missing geo or room becomes an empty string, so the two cases look the same to the caller.
  result.request.geo = queryValue(query, "geo").value_or("");
  result.request.room = queryValue(query, "room").value_or("");
  // A hint that does not decode is no hint.
  result.request.friendName =
      platform::percentDecode(queryValue(query, "friend").value_or("")).value_or("");
  result.status = LookupParse::Status::Complete;
  return result;
}

// The body goes out unchanged and its length is counted in bytes, so "{}" is announced as 2.
std::string lookupReply(int status, std::string_view reasonPhrase, std::string_view jsonBody) {
  std::string out = "HTTP/1.0 " + std::to_string(status) + " ";
  out.append(reasonPhrase);
  out.append("\r\nContent-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(jsonBody.size()));
  out.append("\r\nConnection: close\r\n\r\n");
  out.append(jsonBody);
  return out;
}

}  // namespace room_server
