/*
 * Turns bytes from the room server and the lookup into messages, JSON objects and listener tables,
 * and builds the lookup request and the sign-in signature. For a stream buffer, isCompleteMessage
 * tells whether a whole message starts at an offset, one of the two decoders splits it, and its
 * size leads to the next one. The payload then goes through decodePayloadObject, whose object the
 * build functions read. No function here keeps state between calls, so a partial message or lookup
 * reply is examined again from its start once more bytes have come.
 */
#include "room_client/RellixUtilities.h"

#include <cmath>

#include "platform/core/number_text.h"
#include "platform/core/percent.h"
#include "platform/core/room_wire.h"
#include "platform/core/trace.h"

namespace room {

using platform::Json;

// ---------------------------------------------------------------- trace

void RellixLog::rellixlog(std::string_view message) const {
  // Covers callers that did not ask first. The decoders below test enabled() themselves, which
  // spares them building text that would be thrown away.
  if (!config_->trace) return;
  std::string line;
  platform::appendNumberText(line, clock_->processorSeconds());
  line.append(" : ").append(message);
  platform::trace(line);
}

// Makes bytes fit for a log line: a line feed becomes \x0A. The backslash is escaped too, as \x5C,
// so an escape cannot be confused with text that was received. The limit counts input bytes, so
// the result can be four times as long, plus the dots that mark a cut.
std::string printableBytes(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
  out.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    // Without the unsigned step a byte above 127 could be negative where char is signed, and the
    // shift below would index outside kHex.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 32 && byte < 127 && byte != '\\') {
      out.push_back(static_cast<char>(byte));
    } else {
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  if (shown < bytes.size()) out.append("...");
  return out;
}

// ---------------------------------------------------------------- messages

std::uint32_t readInteger(std::string_view bytes, std::size_t offset) {
  // Going through unsigned char keeps a byte such as 0xFF from being sign-extended over its
  // neighbours. Nothing checks the bounds here: the caller must know that four bytes exist at the
  // offset.
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i]));
  };
  // Most significant byte first: 00 00 01 02 reads as 258.
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

namespace {

// Header bytes and the offset of the size field for a first byte; 0 for others.
struct Layout {
  std::size_t header = 0;
  std::size_t sizeField = 0;
};

// The first byte decides which header follows, because responses and notifications keep their size
// field at different offsets.
Layout layoutOf(unsigned char first) {
  if (first == static_cast<unsigned char>(RellixMessageTypeCode::RESPONSE)) {
    return {kResponseHeaderBytes, kResponseSizeOffset};
  }
  if (first == static_cast<unsigned char>(RellixMessageTypeCode::UPDATE)) {
    return {kNotifyHeaderBytes, kNotifySizeOffset};
  }
  return {};
}

// Uses log without a null test, so callers check it first.
void traceNumber(const RellixLog* log, std::string_view label, std::uint64_t value) {
  std::string line(label);
  line.append(std::to_string(value));
  log->rellixlog(line);
}

}  // namespace

// False stands for an empty rest, a message still arriving and an unknown first byte alike. More
// bytes cure the first two but not the last, and just the trace tells them apart.
bool isCompleteMessage(std::string_view buffer, std::size_t offset, const RellixLog* log) {
  if (offset >= buffer.size()) return false;
  const std::size_t remaining = buffer.size() - offset;
  const Layout layout = layoutOf(static_cast<unsigned char>(buffer[offset]));
  if (layout.header == 0) {
    if (log && log->enabled()) log->rellixlog("isCompleteMessage unknown message type");
    return false;
  }
  if (remaining < layout.header) {
    if (log && log->enabled()) traceNumber(log, "isCompleteMessage header incomplete ", remaining);
    return false;
  }
  // Read after the header test, which guarantees that the size field has arrived. The sum below is
  // done in 64 bits: in 32 bits a size near 4294967295 would wrap round and pass as complete.
  const std::uint64_t size = readInteger(buffer, offset + layout.sizeField);
  if (layout.header + size > remaining) {
    if (log && log->enabled()) traceNumber(log, "isCompleteMessage payload incomplete ", remaining);
    return false;
  }
  return true;
}

// Repeats the checks of isCompleteMessage, so it can be called on its own and gives an error
// instead of a partial message.
platform::Result<RellixResponseMessage> decodeRellixResponseMessage(std::string_view buffer,
                                                                    std::size_t offset,
                                                                    const RellixLog* log) {
  // The offset is tested first, since the second half reads the byte at it.
  if (offset >= buffer.size() ||
      buffer[offset] != static_cast<char>(RellixMessageTypeCode::RESPONSE)) {
    return platform::Error{"not a response message"};
  }
  const std::size_t remaining = buffer.size() - offset;
  if (remaining < kResponseHeaderBytes) return platform::Error{"response header incomplete"};
  const std::uint64_t size = readInteger(buffer, offset + kResponseSizeOffset);
  if (kResponseHeaderBytes + size > remaining)
    return platform::Error{"response payload incomplete"};

  RellixResponseMessage message;
  // The codes are cast without being checked against the known ones; a request type that
  // dispatchResponse does not know ends in its default case.
  message.requestType = static_cast<RellixRequestTypeCode>(buffer[offset + 1]);
  message.resultCode = static_cast<RellixResponseResultCode>(buffer[offset + 2]);
  message.payload = buffer.substr(offset + kResponseHeaderBytes, size);
  // Counts header and payload together, so the offset plus this size is where the next message
  // starts.
  message.size = kResponseHeaderBytes + size;
  if (log && log->enabled()) {
    traceNumber(log, "buffer length ", buffer.size());
    log->rellixlog("messageType RESPONSE");
    log->rellixlog("requestType " + describe(message.requestType));
    log->rellixlog("resultCode " + describe(message.resultCode));
    traceNumber(log, "reserved ", static_cast<unsigned char>(buffer[offset + 3]));
    traceNumber(log, "payloadType ", static_cast<unsigned char>(buffer[offset + 4]));
    traceNumber(log, "payloadSize ", size);
    // The AUTH answer carries the session id.
    if (message.requestType != RellixRequestTypeCode::AUTH) {
      log->rellixlog("payload " + printableBytes(message.payload));
    }
  }
  return message;
}

// Works as the response decoder does, but a notification has no result code: the byte after its
// type is the reserved one and the payload type follows at 3 instead of 4.
platform::Result<RellixNotifyMessage> decodeRellixNotifyMessage(std::string_view buffer,
                                                                std::size_t offset,
                                                                const RellixLog* log) {
  if (offset >= buffer.size() ||
      buffer[offset] != static_cast<char>(RellixMessageTypeCode::UPDATE)) {
    return platform::Error{"not a notification message"};
  }
  const std::size_t remaining = buffer.size() - offset;
  if (remaining < kNotifyHeaderBytes) return platform::Error{"notification header incomplete"};
  const std::uint64_t size = readInteger(buffer, offset + kNotifySizeOffset);
  if (kNotifyHeaderBytes + size > remaining) {
    return platform::Error{"notification payload incomplete"};
  }

  RellixNotifyMessage message;
  message.notifyType = static_cast<RellixNotifyTypeCode>(buffer[offset + 1]);
  message.payload = buffer.substr(offset + kNotifyHeaderBytes, size);
  message.size = kNotifyHeaderBytes + size;
  if (log && log->enabled()) {
    traceNumber(log, "buffer length ", buffer.size());
    log->rellixlog("messageType UPDATE");
    log->rellixlog("notifyType " + describe(message.notifyType));
    traceNumber(log, "reserved ", static_cast<unsigned char>(buffer[offset + 2]));
    traceNumber(log, "payloadType ", static_cast<unsigned char>(buffer[offset + 3]));
    traceNumber(log, "payloadSize ", size);
    log->rellixlog("payload " + printableBytes(message.payload));
  }
  return message;
}

namespace {
// Empty text counts as blank. The four characters are the ones JSON allows as white space.
bool isBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}
}  // namespace

// A blank payload becomes an empty object, so a message without a body is not an error. Arrays and
// bare values are refused because the readers look fields up by key.
platform::Result<Json> decodePayloadObject(std::string_view payload) {
  if (isBlank(payload)) return Json::object();
  auto parsed = platform::parseJson(payload);
  if (!parsed) return parsed.error();
  if (!parsed->isObject()) return platform::Error{"payload is not a JSON object"};
  return std::move(parsed).value();
}

// Accepts the id as a number or as a string of digits and gives it back if it is whole and between
// 1 and 4294967295. Zero is refused: the client stores 0 as its session id when it signs out to
// move.
std::optional<std::uint32_t> readSessionId(const Json& answer) {
  const Json* member = answer.find("sessionid");
  if (!member) return std::nullopt;
  double value = 0;
  if (member->isNumber()) {
    value = member->asNumber();
  } else if (member->isString()) {
    const std::string& text = member->asString();
    // Ten digits are enough for the largest id and keep the conversion below exact and free of
    // overflow. With the digit test, forms such as "+5" or "1e3" are refused; "4294967296" passes
    // here and fails the range test.
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    value = std::stod(text);
  } else {
    return std::nullopt;
  }
  // Phrased as a negation so that NaN fails as well. The cast needs this test first, because
  // converting a double outside the target's range is undefined.
  if (!(value >= 1 && value <= 4294967295.0) || std::floor(value) != value) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// ---------------------------------------------------------------- lookup

std::string getLookupRequest(const RellixConfig& config) {
  std::string request = "GET /lookup?api=";
  // Blanks as %20 and line feeds as %0A: nothing in the key or region can end
  // the request line early.
  platform::appendPercentEncoded(request, config.apiKey);
  // The api parameter is sent even when empty, whereas these three are left out when they have no
  // value.
  if (!config.geo.empty()) {
    request.append("&geo=");
    platform::appendPercentEncoded(request, config.geo);
  }
  if (!config.lookupRoom.empty()) {
    request.append("&room=");
    platform::appendPercentEncoded(request, config.lookupRoom);
  }
  if (!config.lookupFriend.empty()) {
    request.append("&friend=");
    platform::appendPercentEncoded(request, config.lookupFriend);
  }
  // HTTP/1.0 has no chunked bodies, which suits parseLookupReply: it reads the body as it stands.
  request.append(" HTTP/1.0\r\n");
  request.append(" Accept:text/html\r\n");
  request.append(" Connection:keep-alive\r\n");
  request.append("\r\n");
  return request;
}

// Takes everything received so far, not just the newest bytes. The status line and Content-Length
// are not read: the body counts as whole once it parses, and an object that is cut short does not
// parse.
LookupReply parseLookupReply(std::string_view received, bool closed) {
  LookupReply reply;
  // The body follows the blank line that ends the headers; without one, every
  // line ending in a line feed is skipped and the unterminated rest is the body.
  std::string_view body;
  // Headers may end in CRLF or in bare line feeds, and the earlier blank line wins, so one inside
  // the body is not mistaken for the end. In "HTTP/1.0 200 OK" followed by two line feeds, the end
  // is found at 15 and the body starts at 17.
  std::size_t headerEnd = received.find("\r\n\r\n");
  std::size_t skip = 4;
  const std::size_t bareEnd = received.find("\n\n");
  if (bareEnd != std::string_view::npos &&
      (headerEnd == std::string_view::npos || bareEnd < headerEnd)) {
    headerEnd = bareEnd;
    skip = 2;
  }
  if (headerEnd != std::string_view::npos) {
    body = received.substr(headerEnd + skip);
  } else {
    const std::size_t lastLineFeed = received.rfind('\n');
    body = lastLineFeed == std::string_view::npos ? received : received.substr(lastLineFeed + 1);
  }
  if (isBlank(body)) {
    if (received.size() > kMaxLookupReplyBytes) {
      reply.status = LookupReply::Status::Failed;
      reply.reason = "lookup reply too large";
    }
    return reply;  // Incomplete: nothing to read yet
  }
  auto parsed = platform::parseJson(body);
  if (!parsed) {
    // A body that does not parse is a failure once no more can come or the size limit is passed;
    // until then it is taken as unfinished.
    if (!closed && received.size() <= kMaxLookupReplyBytes) return reply;  // may still grow
    reply.status = LookupReply::Status::Failed;
    reply.reason = "lookup body is not JSON: " + parsed.error().message;
    return reply;
  }
  const auto address = parsed->getString("address");
  if (!parsed->isObject() || !address || address->empty()) {
    reply.status = LookupReply::Status::Failed;
    reply.reason = "lookup body has no address";
    return reply;
  }
  reply.status = LookupReply::Status::Found;
  reply.address = *address;
  // The number is optional: without a whole one in range, the reply is still Found and server
  // stays absent, which the client treats as being outside a cluster. A value of 101.5 is ignored
  // in this way.
  if (const auto server = parsed->getNumber("server"); server && *server >= 1 &&
                                                       *server <= kMaxLookupServerNumber &&
                                                       *server == std::floor(*server)) {
    reply.server = static_cast<std::uint32_t>(*server);
  }
  return reply;
}

// Reads the holder's number from the first three of a room id's thirteen digits: "1010000000007"
// gives 101. An id of another length or JSON type gives nothing, and takeJoinAnswer then reports
// the failed join without a move.
std::optional<std::uint32_t> roomServerNumber(const platform::Json& roomId) {
  constexpr std::size_t kDigits = 13;
  constexpr std::uint32_t kFirstNumber = 100;
  if (!roomId.isString()) return std::nullopt;
  const std::string& text = roomId.asString();
  if (text.size() != kDigits) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const auto number =
      static_cast<std::uint32_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
  // Refuses ids with a leading zero, such as one starting with 099.
  if (number < kFirstNumber) return std::nullopt;
  return number;
}

// ---------------------------------------------------------------- signing

std::string percentEncode(std::string_view text) {
  // A blank becomes a plus sign here, unlike in the lookup request, so the two encodings cannot be
  // swapped.
  return platform::percentEncode(text, {.spaceAsPlus = true});
}

std::string calculateSignature(std::string_view apiKey, std::string_view version,
                               std::string_view user, std::int64_t timeStamp,
                               std::string_view secretKey) {
  // The time stamp passes through a double, which is exact for whole numbers up to
  // 9007199254740992.
  return platform::room_wire::authSignature(
      apiKey, version, user, platform::numberText(static_cast<double>(timeStamp)), secretKey);
}

// ---------------------------------------------------------------- helpers

bool isUserNameValid(std::string_view name) {
  // The limit is in bytes, so a letter that takes two in UTF-8 counts twice. An empty name passes.
  return name.size() <= kMaxUserNameBytes;
}

// Empty pieces are kept in the middle but not for a separator at the very start or end: "a;;b"
// gives "a", "" and "b", while ";a;" gives just "a". Empty text gives no pieces.
std::vector<std::string> splitString(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    if (i != 0) pieces.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

namespace {
std::optional<Json> member(const Json& object, std::string_view key) {
  const Json* found = object.find(key);
  if (!found) return std::nullopt;
  return *found;
}
}  // namespace

// Decodes an object sent as JSON text inside a string. The text "{}" gives an empty object, while
// a missing, empty or malformed one gives nothing, so the caller can tell "no properties" from
// "not sent".
std::optional<Json::Object> decodeNestedObject(const Json& answer, std::string_view key) {
  const auto text = answer.getString(key);
  if (!text || text->empty()) return std::nullopt;
  auto parsed = platform::parseJson(*text);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  return std::move(parsed->asObject());
}

// Copies what the answer holds and leaves missing fields absent without reporting an error, so it
// must be given a successful answer.
LiveRoomInfo buildLiveRoomInfoTable(const Json& answer) {
  LiveRoomInfo info;
  if (const auto users = answer.getString("usernames")) {
    info.joinedUsersTable = splitString(*users, ';');
  }
  info.id = member(answer, "id");
  info.name = answer.getString("name");
  info.maxUsers = answer.getNumber("maxUsers");
  info.owner = answer.getString("owner");
  info.customData = member(answer, "data");
  info.propertyTable = decodeNestedObject(answer, "properties");
  info.lockTable = decodeNestedObject(answer, "lockProperties");
  return info;
}

// The answer maps room ids to room objects. Each id is written into its entry, over any "id"
// already there, and members that are not objects are skipped: {"5":{"name":"x"},"count":1} gives
// one room with the id "5".
std::vector<Json> buildMatchedRoomsTable(const Json& answer) {
  std::vector<Json> rooms;
  if (!answer.isObject()) return rooms;
  for (const auto& [key, room] : answer.asObject()) {
    if (!room.isObject()) continue;
    Json entry = room;
    entry["id"] = Json(key);
    rooms.push_back(std::move(entry));
  }
  return rooms;
}

// Keeps the order and content of the array as sent, without checking the entries. A missing
// history or one that is not an array gives an empty list.
std::vector<Json> buildMoveHistoryTable(const Json& answer) {
  const Json* history = answer.find("history");
  if (!history || !history->isArray()) return {};
  return history->asArray();
}

}  // namespace room
