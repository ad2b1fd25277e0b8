// Golden byte vectors for what the client writes, and the decoders and helpers
// for what it reads.
#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "room_client/RellixRequestBuilder.h"
#include "room_client/RellixUtilities.h"
#include "support/Bytes.h"

namespace room {
namespace {

using platform::Json;
using test::bytes;
using test::hex;
using R = RellixRequestTypeCode;

// The auth builder test and the first signature case share this key and the secret below, and both
// expect the same signature text. Changing either constant means recomputing that golden value in
// both tests.
constexpr const char* kGameApiKey =
    "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
constexpr const char* kGameSecret =
    "e5cb08b260648425e037751af077a44ac0cdb695c6bdbc7ecfe9d713a0af8257";

// The cases sit on both sides of each byte boundary, such as 255 and 256, so a lost carry or
// swapped byte shows up. 305419896 is 0x12345678, whose four bytes all differ, and 4294967295 has
// the top bit set, which a signed conversion would get wrong.
TEST(IntegerWriter, BigEndianFourBytes) {
  const struct {
    std::uint32_t value;
    const char* expected;
  } cases[] = {
      {0, "00 00 00 00"},           {255, "00 00 00 FF"},       {256, "00 00 01 00"},
      {65535, "00 00 FF FF"},       {65536, "00 01 00 00"},     {16777216, "01 00 00 00"},
      {4294967295u, "FF FF FF FF"}, {305419896, "12 34 56 78"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(appendIntegerInRquestString(c.value)), c.expected) << c.value;
    // Reading back what was just written ties the two helpers together; the hex check above is
    // still needed, because a shared mistake in byte order would survive a round trip.
    EXPECT_EQ(readInteger(appendIntegerInRquestString(c.value), 0), c.value);
  }
}

// Pins the 16-byte request header: message type at byte 0, request type at 1 (KEEP_ALIVE is 63, so
// 3F), session id at 2..5, request id at 6..9, the reserved byte at 10, content type at 11 and
// payload size at 12..15, with integers big-endian.
TEST(BuildRellixRequest, KeepAliveExample) {
  EXPECT_EQ(hex(buildRellixRequest(RellixMessageTypeCode::REQUEST, 305419896, 0, R::KEEP_ALIVE, 0,
                                   RellixContentTypeCode::FLAT_STRING, 0)),
            "00 3F 12 34 56 78 00 00 00 00 00 00 00 00 00 00");
}

// The payload starts with a zero byte, so its string_view is given the length 2; built from the
// literal alone it would be empty. Both 07 bytes are expected: the first is JOIN_ROOM, the second
// the reserved argument.
TEST(BuildRellixRequest, ArgumentOrderIsNotByteOrder) {
  // request type is the fourth argument and the second byte; request id goes at 6..9
  EXPECT_EQ(
      hex(buildRellixRequest(RellixMessageTypeCode::REQUEST, 1, 0xA0B0C0D0, R::JOIN_ROOM, 7,
                             RellixContentTypeCode::BINARY, 2, std::string_view("\x00\xFF", 2))),
      "00 07 00 00 00 01 A0 B0 C0 D0 07 01 00 00 00 02 00 FF");
}

// Supplies the config and clock that a builder works from. Members are initialised in declaration
// order, so both must stay declared above the builder that receives them. Tests change the config
// after construction and expect the next message to reflect it.
struct Fixture {
  RellixConfig config;
  platform::ManualClock clock;  // wall clock 1766246400 s
  RellixRequestBuilder builder{config, clock};
  // The id is set after the builder already exists. Its four bytes differ, so a header that drops
  // or reorders one cannot match.
  Fixture() { config.session_id = 16909060; }  // 01 02 03 04
};

// Assembles the expected header by hand instead of calling buildRellixRequest, so a layout mistake
// there cannot cancel itself out. The session id is the one from Fixture and the request id is
// zero. Only the size goes through a production helper, which IntegerWriter checks separately.
std::string header(std::uint8_t type, std::uint8_t reserved, std::uint8_t payloadType,
                   std::size_t size) {
  std::string out = bytes("00");
  out.push_back(static_cast<char>(type));
  out += bytes("01 02 03 04 00 00 00 00");
  out.push_back(static_cast<char>(reserved));
  out.push_back(static_cast<char>(payloadType));
  out += appendIntegerInRquestString(static_cast<std::uint32_t>(size));
  return out;
}

// The last header byte, 12 in hex, is 18, the length of the JSON text that follows; the 02 before
// the size marks the payload as JSON.
TEST(RequestBuilder, JoinLobbyExample) {
  Fixture f;
  const std::string message = f.builder.buildLobbyRequest(R::JOIN_LOBBY);
  EXPECT_EQ(hex(message.substr(0, 16)), "00 02 01 02 03 04 00 00 00 00 00 02 00 00 00 12");
  EXPECT_EQ(message.substr(16), R"({"isPrimary":true})");
}

// Each row holds a finished message and the fields it should contain. JSON keys are expected in
// name order whatever order the builder adds them, so data comes before name. Empty properties are
// written as [] and not {}, and a turn time of 30 adds both inox and turnTime, which a turn time
// of 0 leaves out.
TEST(RequestBuilder, EveryBuilderWritesItsHeaderAndPayload) {
  Fixture f;
  auto& b = f.builder;
  // Listed with zeta first on purpose: the create room row expects alpha first, which shows that
  // nested objects are written in key order too.
  Json::Object properties{{"zeta", Json(1)}, {"alpha", Json("x")}};
  const struct {
    const char* what;
    std::string message;
    R type;
    std::uint8_t reserved;
    std::uint8_t payloadType;
    // A std::string and not a const char*, because the binary peers payload begins with a zero
    // byte and its length must survive.
    std::string payload;
  } cases[] = {
      {"lobby subscribe", b.buildLobbyRequest(R::SUBSCRIBE_LOBBY), R::SUBSCRIBE_LOBBY, 0, 2,
       R"({"isPrimary":true})"},
      {"lobby info", b.buildLobbyRequest(R::GET_LOBBY_INFO), R::GET_LOBBY_INFO, 0, 2,
       R"({"isPrimary":true})"},
      {"room text id", b.buildRoomRequest(R::JOIN_ROOM, Json("1766246400123")), R::JOIN_ROOM, 0, 2,
       R"({"id":"1766246400123"})"},
      {"room number id", b.buildRoomRequest(R::DELETE_ROOM, Json(42)), R::DELETE_ROOM, 0, 2,
       R"({"id":42})"},
      {"user info", b.buildUserInfoRequest("bob"), R::GET_USER_INFO, 0, 2, R"({"name":"bob"})"},
      {"user data", b.buildSetUserDataRequest("bob", Json(0.1)), R::SET_CUSTOM_USER_DATA, 0, 2,
       R"({"data":0.1,"name":"bob"})"},
      {"room data", b.buildSetRoomDataRequest(Json("7"), Json("blue")), R::SET_CUSTOM_ROOM_DATA, 0,
       2, R"({"data":"blue","id":"7"})"},
      {"chat", b.buildChatRequest("hi"), R::CHAT, 0, 2, R"({"chat":"hi"})"},
      {"chat escapes", b.buildChatRequest(std::string("q\"b\\n\nc\x01", 8)), R::CHAT, 0, 2,
       R"({"chat":"q\"b\\n\nc\u0001"})"},
      {"chat other bytes", b.buildChatRequest(std::string("\r\t\b\f\x1F\x7F\xC3\xA9/", 9)), R::CHAT,
       0, 2, "{\"chat\":\"\\r\\t\\b\\f\\u001f\x7F\xC3\xA9/\"}"},
      {"private chat", b.buildPrivateChatRequest("ann", "1"), R::PRIVATE_CHAT, 0, 2,
       R"({"chat":"1","to":"ann"})"},
      {"update peers", b.buildUpdatePeersRequest("5, 10, 20"), R::UPDATE_PEERS, 0, 1, "5, 10, 20"},
      {"update peers empty", b.buildUpdatePeersRequest(""), R::UPDATE_PEERS, 0, 1, ""},
      {"update peers binary", b.buildUpdatePeersRequest(std::string("\x00\x02\xFF", 3)),
       R::UPDATE_PEERS, 0, 1, std::string("\x00\x02\xFF", 3)},
      {"udp update peers", b.buildUDPUpdatePeersRequest("4, 1, 2"), R::UPDATE_PEERS, 2, 1,
       "4, 1, 2"},
      {"create room", b.buildCreateRoomRequest("r", "ann", 2, properties, 0), R::CREATE_ROOM, 0, 2,
       R"({"maxUsers":2,"name":"r","owner":"ann","properties":{"alpha":"x","zeta":1}})"},
      {"create turn room", b.buildCreateRoomRequest("r", "ann", 2, {}, 30), R::CREATE_ROOM, 0, 2,
       R"({"inox":true,"maxUsers":2,"name":"r","owner":"ann","properties":[],"turnTime":30})"},
      {"create room empty properties", b.buildCreateRoomRequest("r", "o", 4, {}, 0), R::CREATE_ROOM,
       0, 2, R"({"maxUsers":4,"name":"r","owner":"o","properties":[]})"},
      {"keep alive", b.buildEmptyRequest(R::KEEP_ALIVE), R::KEEP_ALIVE, 0, 0, ""},
      {"assoc port", b.buildEmptyRequest(R::ASSOC_PORT, 2), R::ASSOC_PORT, 2, 0, ""},
      {"ack assoc port", b.buildEmptyRequest(R::ACK_ASSOC_PORT, 2), R::ACK_ASSOC_PORT, 2, 0, ""},
      {"signout", b.buildEmptyRequest(R::SIGNOUT), R::SIGNOUT, 0, 0, ""},
  };
  // The expected size comes from the expected payload, so a wrong length field and a wrong payload
  // both fail. Comparing as hex keeps control bytes readable in the failure output.
  for (const auto& c : cases) {
    EXPECT_EQ(hex(c.message), hex(header(static_cast<std::uint8_t>(c.type), c.reserved,
                                         c.payloadType, c.payload.size()) +
                                  c.payload))
        << c.what;
  }
}

// The session id in an auth header comes from the second argument and not from the config: Fixture
// sets 01 02 03 04, yet the fresh request must carry four zero bytes.
TEST(RequestBuilder, AuthIsSignedAndCarriesTheGivenSessionId) {
  Fixture f;
  f.config.apiKey = kGameApiKey;
  f.config.secretKey = kGameSecret;
  // Appears in the payload as recoverytime. The keepalive value of 6 is not set here, so the test
  // also depends on that default.
  f.config.recoveryAllowance = 8;
  // The signature is already percent-encoded inside the JSON. The timestamp is in milliseconds, so
  // the clock's 1766246400 seconds become 1766246400000, and the signature is valid only for that
  // same number.
  const std::string payload =
      std::string(R"({"apiKey":")") + kGameApiKey +
      R"(","keepalive":6,"recoverytime":8,"signature":"eYnq%2BYdfH8t12f2blTbXRMyeoQo%3D",)"
      R"("timeStamp":1766246400000,"user":"alice","version":"Cpp_1.6"})";
  const std::string fresh = f.builder.buildAuthRequest("alice", 0);
  EXPECT_EQ(hex(fresh.substr(0, 16)),
            hex(bytes("00 01 00 00 00 00 00 00 00 00 00 02") +
                appendIntegerInRquestString(static_cast<std::uint32_t>(payload.size()))));
  EXPECT_EQ(fresh.substr(16), payload);
  // A recovery writes the kept session id, whatever the config holds now.
  EXPECT_EQ(hex(f.builder.buildAuthRequest("alice", 0xDEADBEEF).substr(2, 4)), "DE AD BE EF");
  // The secret key itself never goes on the wire.
  EXPECT_EQ(fresh.find(kGameSecret), std::string::npos);
}

// Expected values computed with `openssl dgst -sha1 -hmac KEY -binary | base64`.
TEST(Signature, MatchesAnIndependentHmac) {
  // The expected strings are the base64 digests after percent-encoding: + becomes %2B, / becomes
  // %2F and = becomes %3D. A SHA-1 digest has 20 bytes, which base64 pads with one =, so each
  // value ends in %3D. The last row covers a user name with a space.
  const struct {
    const char *apiKey, *version, *user;
    std::int64_t timeStamp;
    const char *secret, *expected;
  } cases[] = {
      {kGameApiKey, "Cpp_1.6", "alice", 1766246400000, kGameSecret,
       "eYnq%2BYdfH8t12f2blTbXRMyeoQo%3D"},
      {"k", "v", "u", 1000, "key", "BFZF6%2F8DP9ZPIzzUGBr2fLijPDA%3D"},
      {"ABC", "Cpp_1.6", "bob smith", 1766246400000, "secret", "YNqB3qQ%2BO7YOL2Yuif2F4lycRS4%3D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculateSignature(c.apiKey, c.version, c.user, c.timeStamp, c.secret), c.expected)
        << c.user;
  }
}

TEST(Signature, PercentEncoding) {
  EXPECT_EQ(percentEncode("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(percentEncode("+/="), "%2B%2F%3D");
  // A space becomes a plus sign here, while the lookup request below expects %20 for the same
  // character, so the two encodings are not interchangeable.
  EXPECT_EQ(percentEncode("a b"), "a+b");
  // The byte FF is negative where char is signed, so it has to be handled as unsigned to give %FF;
  // the explicit length keeps the leading zero byte.
  EXPECT_EQ(percentEncode(std::string("\x00\xFF", 2)), "%00%FF");
}

// One config is filled in step by step, so each expectation includes the parameters set before it.
// They are written in the order api, geo, room, friend, and an unset one is left out together with
// its name. The space that starts each header line is part of the expected text.
TEST(LookupRequest, ExactText) {
  RellixConfig config;
  config.apiKey = "abc123";
  EXPECT_EQ(
      getLookupRequest(config),
      "GET /lookup?api=abc123 HTTP/1.0\r\n Accept:text/html\r\n Connection:keep-alive\r\n\r\n");
  config.geo = "eu";
  EXPECT_EQ(getLookupRequest(config),
            "GET /lookup?api=abc123&geo=eu HTTP/1.0\r\n Accept:text/html\r\n "
            "Connection:keep-alive\r\n\r\n");
  config.lookupRoom = "1230000000042";
  EXPECT_EQ(getLookupRequest(config),
            "GET /lookup?api=abc123&geo=eu&room=1230000000042 HTTP/1.0\r\n Accept:text/html\r\n "
            "Connection:keep-alive\r\n\r\n");
  config.lookupFriend = "b ob";
  EXPECT_EQ(getLookupRequest(config),
            "GET /lookup?api=abc123&geo=eu&room=1230000000042&friend=b%20ob HTTP/1.0\r\n "
            "Accept:text/html\r\n Connection:keep-alive\r\n\r\n");
  // Removes the earlier parameters so that the request line below ends right after the geo value.
  config.lookupRoom.clear();
  config.lookupFriend.clear();
  // A value cannot add a header line or change the request line.
  config.geo = "eu HTTP/1.0\r\nHost: x";
  // The check takes the text up to the first line break. If the break inside geo were copied
  // unencoded, the cut would fall there and the comparison would fail.
  const std::string injected = getLookupRequest(config);
  EXPECT_EQ(injected.substr(0, injected.find("\r\n")),
            "GET /lookup?api=abc123&geo=eu%20HTTP%2F1.0%0D%0AHost%3A%20x HTTP/1.0");
}

// A response has a 9-byte header with its size in bytes 5..8; a notification has an 8-byte header
// with its size in bytes 4..7. The first byte, 1 or 2, decides which applies, and any payload must
// have arrived in full. An unknown first byte is reported as incomplete.
TEST(IsCompleteMessage, Cases) {
  const std::string response0 = bytes("01 07 00 00 02 00 00 00 00");
  const std::string notify0 = bytes("02 0A 00 01 00 00 00 00");
  const struct {
    const char* what;
    std::string buffer;
    // Only the message starting here is judged. The same buffer is complete at 0, where the
    // response lies, and incomplete at 9, where the notification has just 5 bytes.
    std::size_t offset;
    bool complete;
  } cases[] = {
      {"8 bytes of a response", response0.substr(0, 8), 0, false},
      {"9 bytes, size 0", response0, 0, true},
      {"8 bytes notification, size 0", notify0, 0, true},
      {"7 bytes notification", notify0.substr(0, 7), 0, false},
      {"size 10, 9 follow", bytes("01 07 00 00 02 00 00 00 0A") + std::string(9, 'x'), 0, false},
      {"size 10, 10 follow", bytes("01 07 00 00 02 00 00 00 0A") + std::string(10, 'x'), 0, true},
      {"at an offset", "zz" + notify0, 2, true},
      {"notification start after a response", response0 + notify0.substr(0, 5), 9, false},
      {"response before a partial notification", response0 + notify0.substr(0, 5), 0, true},
      {"unknown first byte", bytes("07 00 00 00 00 00 00 00 00"), 0, false},
      {"offset at the end", response0, 9, false},
      {"huge size", bytes("01 07 00 00 02 FF FF FF FF"), 0, false},
  };
  // In the huge size row, adding the 9-byte header to FFFFFFFF in 32 bits would wrap to 8, and the
  // 9-byte buffer would look complete. The sum must therefore be done in a wider type or avoided.
  for (const auto& c : cases)
    EXPECT_EQ(isCompleteMessage(c.buffer, c.offset), c.complete) << c.what;
}

// The stream holds two messages back to back, 9 + 2 and 8 + 3 bytes, so the second starts at 11
// and the whole is 22 bytes long.
TEST(Decoders, ResponseAndNotification) {
  const std::string stream =
      bytes("01 07 02 09 02 00 00 00 02") + "{}" + bytes("02 0A 05 01 00 00 00 03") + "a,b";
  const auto response = decodeRellixResponseMessage(stream, 0);
  // A fatal assertion, because the lines below dereference the result.
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->requestType, R::JOIN_ROOM);
  EXPECT_EQ(response->resultCode, RellixResponseResultCode::RESOURCE_NOT_FOUND);
  EXPECT_EQ(response->payload, "{}");
  // The size counts header and payload together, which lets a caller add it to the offset to find
  // the next message, as the notification decode below does.
  EXPECT_EQ(response->size, 11u);
  const auto notify = decodeRellixNotifyMessage(stream, response->size);
  ASSERT_TRUE(notify.ok());
  EXPECT_EQ(notify->notifyType, RellixNotifyTypeCode::UPDATE_PEERS);
  EXPECT_EQ(notify->payload, "a,b");
  EXPECT_EQ(notify->size, 11u);
  // Wrong kind, truncated header, truncated payload: errors, never a read past the end.
  EXPECT_FALSE(decodeRellixNotifyMessage(stream, 0).ok());
  // Offset 11 is where the notification starts, so its first byte is 2 and the response decoder
  // must refuse it.
  EXPECT_FALSE(decodeRellixResponseMessage(stream, 11).ok());
  EXPECT_FALSE(decodeRellixResponseMessage(stream.substr(0, 8), 0).ok());
  // Ten bytes hold the full header but only one of the two payload bytes.
  EXPECT_FALSE(decodeRellixResponseMessage(stream.substr(0, 10), 0).ok());
  // Cutting at 20 leaves 9 bytes from offset 11: the 8-byte header and one of three payload bytes.
  EXPECT_FALSE(decodeRellixNotifyMessage(stream.substr(0, 20), 11).ok());
  // The offset lies past the end, so it must be compared with the length before subtracting; an
  // unsigned 22 - 100 would turn into a huge remaining count.
  EXPECT_FALSE(decodeRellixNotifyMessage(stream, 100).ok());
  // Values outside the tables pass through as numbers.
  const auto odd = decodeRellixResponseMessage(bytes("01 FE FD 00 00 00 00 00 00"), 0);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(static_cast<int>(odd->requestType), 0xFE);
  // FD is 253, which has no name in the result table, so describe falls back to the decimal
  // number.
  EXPECT_EQ(describe(odd->resultCode), "253");
}

// An empty or blank payload counts as an empty object, so field lookups simply find nothing.
// Arrays, cut-off JSON and plain text are errors, even when they are valid JSON of another kind.
TEST(Decoders, PayloadObject) {
  EXPECT_EQ(decodePayloadObject("").value(), Json::object());
  EXPECT_EQ(decodePayloadObject(" \r\n\t").value(), Json::object());
  EXPECT_EQ(decodePayloadObject(R"({"id":42})")->getNumber("id"), 42);
  EXPECT_FALSE(decodePayloadObject("[1]").ok());
  EXPECT_FALSE(decodePayloadObject("{\"id\":").ok());
  EXPECT_FALSE(decodePayloadObject("5, 1, 2").ok());
}

// The id may arrive as a number or as decimal text and must lie in 1..4294967295. Zero is refused,
// and so is 4294967296, which would wrap to 0 in 32 bits. Fractions, negatives, trailing letters
// and booleans give no id.
TEST(Decoders, SessionId) {
  const struct {
    const char* json;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {R"({"sessionid":305419896})", 305419896u},
      {R"({"sessionid":"4294967295"})", 4294967295u},
      {R"({"sessionid":1})", 1u},
      {R"({"sessionid":0})", std::nullopt},
      {R"({"sessionid":4294967296})", std::nullopt},
      {R"({"sessionid":1.5})", std::nullopt},
      {R"({"sessionid":-3})", std::nullopt},
      {R"({"sessionid":"12a"})", std::nullopt},
      {R"({"sessionid":""})", std::nullopt},
      {R"({"sessionid":"99999999999"})", std::nullopt},
      {R"({"sessionid":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readSessionId(platform::parseJson(c.json).value()), c.expected) << c.json;
  }
}

// The HTTP status is ignored; only the address in the body decides success. The same partial body
// is Incomplete while the connection is open and Failed once it has closed, since no more can
// come. A reply closed with no body at all stays Incomplete, so the caller must handle that close
// itself.
TEST(LookupReply, Cases) {
  using S = LookupReply::Status;
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
  const struct {
    const char* what;
    std::string received;
    bool closed;
    S status;
    const char* address;
  } cases[] = {
      {"whole reply", head + R"({"address":"10.1.2.3"})", false, S::Found, "10.1.2.3"},
      {"status ignored", "HTTP/1.0 500 Oops\r\n\r\n{\"address\":\"h\"}", false, S::Found, "h"},
      {"headers only", head, false, S::Incomplete, ""},
      {"partial body", head + R"({"addre)", false, S::Incomplete, ""},
      {"partial body then close", head + R"({"addre)", true, S::Failed, ""},
      {"no address", head + R"({"host":"x"})", false, S::Failed, ""},
      {"address not text", head + R"({"address":7})", false, S::Failed, ""},
      {"empty address", head + R"({"address":""})", false, S::Failed, ""},
      {"not an object", head + "[1,2]", true, S::Failed, ""},
      {"body ending in a line feed", head + "{\"address\":\"a.b\"}\n", true, S::Found, "a.b"},
      {"bare line feeds", "HTTP/1.0 200 OK\nX: y\n\n{\"address\":\"q\"}", false, S::Found, "q"},
      {"nothing yet", "", false, S::Incomplete, ""},
      {"closed with no body", head, true, S::Incomplete, ""},
  };
  for (const auto& c : cases) {
    const LookupReply reply = parseLookupReply(c.received, c.closed);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // Checked for the unsuccessful rows too, where the address must be left empty.
    EXPECT_EQ(reply.address, c.address) << c.what;
  }
}

// One empty piece at the start and one at the end are dropped, while empty pieces in between are
// kept. For ";;a" the pieces would be two empty ones and a; losing the first leaves an empty one
// and a.
TEST(Helpers, SplitString) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V pieces;
  } cases[] = {
      {"a;b;c", {"a", "b", "c"}},
      {"a;b;", {"a", "b"}},
      {";a", {"a"}},
      {"a;;b", {"a", "", "b"}},
      {";;a", {"", "a"}},
      {"", {}},
      {";", {}},
      {"abc", {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitString(c.text, ';'), c.pieces) << c.text;
}

// The limit is 25 bytes, inclusive, and an empty name passes.
TEST(Helpers, UserNameRule) {
  EXPECT_TRUE(isUserNameValid(""));
  EXPECT_TRUE(isUserNameValid(std::string(25, 'a')));
  EXPECT_FALSE(isUserNameValid(std::string(26, 'a')));
  // These are 13 two-byte characters: well under 25 when counted as characters, but over the limit
  // as 26 bytes.
  EXPECT_FALSE(
      isUserNameValid("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));  // 26 bytes
}

// The data field is nested JSON, but properties arrives as a string that holds JSON and has to be
// parsed a second time. The user names are one string split at semicolons, and an empty
// lockProperties string means no lock table.
TEST(Records, LiveRoomInfo) {
  const Json answer =
      platform::parseJson(
          R"({"id":"77","name":"r","maxUsers":2,"owner":"ann","data":{"k":1},)"
          R"("usernames":"a;b","properties":"{\"color\":\"red\"}","lockProperties":""})")
          .value();
  const LiveRoomInfo info = buildLiveRoomInfoTable(answer);
  EXPECT_EQ(info.joinedUsersTable, (std::vector<std::string>{"a", "b"}));
  // The id keeps its JSON type, so the text "77" does not become the number 77.
  EXPECT_EQ(info.id, Json("77"));
  EXPECT_EQ(info.name, "r");
  EXPECT_EQ(info.maxUsers, 2);
  EXPECT_EQ(info.owner, "ann");
  EXPECT_EQ(platform::writeJson(*info.customData), R"({"k":1})");
  ASSERT_TRUE(info.propertyTable.has_value());
  EXPECT_EQ(info.propertyTable->size(), 1u);
  EXPECT_EQ(info.propertyTable->at("color"), Json("red"));
  EXPECT_FALSE(info.lockTable.has_value());

  // Fields missing from the answer stay unset instead of becoming an empty string or zero, so
  // callers can tell the two apart; the user list is just empty.
  const LiveRoomInfo empty = buildLiveRoomInfoTable(Json::object());
  EXPECT_TRUE(empty.joinedUsersTable.empty());
  EXPECT_FALSE(empty.id || empty.name || empty.maxUsers || empty.propertyTable);
  // A properties text that is not an object is absent, not a failure.
  EXPECT_FALSE(buildLiveRoomInfoTable(platform::parseJson(R"({"properties":"[1"})").value())
                   .propertyTable.has_value());
}

// Matched rooms arrive as an object keyed by room id. Each key is moved into its room as a text
// id, and an entry that is not an object, such as 13, is skipped, so three entries give two rooms.
TEST(Records, MatchedRoomsAndMoveHistory) {
  const Json rooms =
      platform::parseJson(R"({"11":{"name":"a"},"12":{"name":"b","maxUsers":2},"13":5})").value();
  const auto list = buildMatchedRoomsTable(rooms);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(platform::writeJson(list[0]), R"({"id":"11","name":"a"})");
  EXPECT_EQ(platform::writeJson(list[1]), R"({"id":"12","maxUsers":2,"name":"b"})");
  EXPECT_TRUE(buildMatchedRoomsTable(Json::object()).empty());

  const Json history = platform::parseJson(R"({"history":[{"m":1},"x",3]})").value();
  // History elements pass through in order and unconverted, whatever their type; a history field
  // that is not an array gives an empty list.
  EXPECT_EQ(platform::writeJson(Json(buildMoveHistoryTable(history))), R"([{"m":1},"x",3])");
  EXPECT_TRUE(buildMoveHistoryTable(platform::parseJson(R"({"history":"no"})").value()).empty());
}

// Every code's wire value, by name, as the room server numbers them.
TEST(CodeTables, EveryValue) {
  // The numbering has gaps at 26, 32 to 34 and 39 to 62, so the value is listed beside each name
  // instead of being taken from the position.
  const std::pair<const char*, int> requests[] = {
      {"AUTH", 1},
      {"JOIN_LOBBY", 2},
      {"SUBSCRIBE_LOBBY", 3},
      {"UNSUBSCRIBE_LOBBY", 4},
      {"LEAVE_LOBBY", 5},
      {"CREATE_ROOM", 6},
      {"JOIN_ROOM", 7},
      {"SUBSCRIBE_ROOM", 8},
      {"UNSUBSCRIBE_ROOM", 9},
      {"LEAVE_ROOM", 10},
      {"DELETE_ROOM", 11},
      {"CHAT", 12},
      {"UPDATE_PEERS", 13},
      {"SIGNOUT", 14},
      {"CREATE_ZONE", 15},
      {"DELETE_ZONE", 16},
      {"GET_ROOMS", 17},
      {"GET_USERS", 18},
      {"GET_USER_INFO", 19},
      {"GET_ROOM_INFO", 20},
      {"SET_CUSTOM_ROOM_DATA", 21},
      {"SET_CUSTOM_USER_DATA", 22},
      {"GET_LOBBY_INFO", 23},
      {"JOIN_ROOM_N_USER", 24},
      {"UPDATE_ROOM_PROPERTY", 25},
      {"JOIN_ROOM_WITH_PROPERTIES", 27},
      {"GET_ROOM_WITH_N_USER", 28},
      {"GET_ROOM_WITH_PROPERTIES", 29},
      {"PRIVATE_CHAT", 30},
      {"MOVE", 31},
      {"LOCK_PROPERTIES", 35},
      {"UNLOCK_PROPERTIES", 36},
      {"JOIN_ROOM_IN_RANGE", 37},
      {"GET_ROOM_IN_RANGE", 38},
      {"KEEP_ALIVE", 63},
      {"ASSOC_PORT", 64},
      {"ACK_ASSOC_PORT", 65},
      {"START_GAME", 66},
      {"STOP_GAME", 67},
      {"GET_MOVE_HISTORY", 68},
  };
  for (const auto& [name, value] : requests) {
    // Stops the test at an unknown name, because the next line dereferences the lookup result.
    ASSERT_TRUE(requestTypeFromName(name)) << name;
    EXPECT_EQ(static_cast<int>(*requestTypeFromName(name)), value) << name;
    EXPECT_EQ(nameOf(static_cast<R>(value)), name);
  }
  // Position gives the wire value here, starting at 1, so the order matters. Requests and
  // notifications are numbered separately: UPDATE_PEERS is 13 as a request and 10 as a
  // notification.
  const char* notifications[] = {"ROOM_CREATED",    "ROOM_DELETED",         "USER_JOINED_LOBBY",
                                 "USER_LEFT_LOBBY", "USER_JOINED_ROOM",     "USER_LEFT_ROOM",
                                 "USER_ONLINE",     "USER_OFFLINE",         "CHAT",
                                 "UPDATE_PEERS",    "ROOM_PROPERTY_CHANGE", "PRIVATE_CHAT",
                                 "MOVE_COMPLETED",  "USER_PAUSED",          "USER_RESUMED",
                                 "GAME_STARTED",    "GAME_STOPPED"};  // 1 to 17
  for (int value = 1; value <= 17; ++value) {
    EXPECT_EQ(nameOf(static_cast<RellixNotifyTypeCode>(value)), notifications[value - 1]);
    EXPECT_EQ(notifyTypeFromName(notifications[value - 1]),
              static_cast<RellixNotifyTypeCode>(value));
  }
  const char* results[] = {"SUCCESS",
                           "AUTH_ERROR",
                           "RESOURCE_NOT_FOUND",
                           "RESOURCE_MOVED",
                           "BAD_REQUEST",
                           "CONNECTION_ERROR",
                           "UNKNOWN_ERROR",
                           "RESULT_SIZE_ERROR",
                           "SUCCESS_RECOVERED",
                           "CONNECTION_ERROR_RECOVERABLE"};  // 0 to 9
  // Results start at 0, so the value is the index itself, unlike the notifications above. The
  // bound must grow with the array when a code is added.
  for (int value = 0; value <= 9; ++value) {
    EXPECT_EQ(nameOf(static_cast<RellixResponseResultCode>(value)), results[value]);
    EXPECT_EQ(resultCodeFromName(results[value]), static_cast<RellixResponseResultCode>(value));
  }
  const char* states[] = {"CONNECTED", "CONNECTING", "DISCONNECTED", "DISCONNECTING", "RECOVERING"};
  for (int value = 0; value <= 4; ++value) {
    EXPECT_EQ(nameOf(static_cast<RellixConnectionState>(value)), states[value]);
  }
  EXPECT_EQ(nameOf(static_cast<RellixContentTypeCode>(0)), "FLAT_STRING");
  EXPECT_EQ(nameOf(static_cast<RellixContentTypeCode>(1)), "BINARY");
  EXPECT_EQ(nameOf(static_cast<RellixContentTypeCode>(2)), "JSON");
  EXPECT_EQ(nameOf(static_cast<RellixMessageTypeCode>(0)), "REQUEST");
  EXPECT_EQ(nameOf(static_cast<RellixMessageTypeCode>(1)), "RESPONSE");
  // The value 2 is the first byte of the messages that decodeRellixNotifyMessage accepts.
  EXPECT_EQ(nameOf(static_cast<RellixMessageTypeCode>(2)), "UPDATE");
}

TEST(CodeTables, NamesRoundTrip) {
  EXPECT_EQ(nameOf(R::GET_MOVE_HISTORY), "GET_MOVE_HISTORY");
  EXPECT_EQ(requestTypeFromName("UPDATE_PEERS"), R::UPDATE_PEERS);
  // An unassigned number yields an empty name, while an unknown name yields no value.
  EXPECT_EQ(nameOf(static_cast<R>(26)), "");  // a gap in the numbering
  EXPECT_EQ(resultCodeFromName("CONNECTION_ERROR_RECOVERABLE"),
            RellixResponseResultCode::CONNECTION_ERROR_RECOVERABLE);
  EXPECT_EQ(notifyTypeFromName("GAME_STOPPED"), RellixNotifyTypeCode::GAME_STOPPED);
  EXPECT_FALSE(notifyTypeFromName("NOPE").has_value());
}

}  // namespace
}  // namespace room
