// The room server's wire format as byte vectors.
#include <gtest/gtest.h>

#include <string>

#include "room_server/protocol.h"

namespace room_server {
namespace {

// Ints let a vector list values above 127 without a cast at each use, and push_back keeps the zero
// bytes at which a C string would end.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// The header is 16 bytes, big-endian: a zero byte, the type in byte 1, the session id in bytes
// 2-5, the payload type in 10-11 and the payload size in 12-15. So 0x3F gives 63 and 0x12345678
// gives 305419896.
TEST(RequestDecoding, KeepAliveExampleGivesEveryField) {
  const std::string keepAlive =
      bytes({0x00, 0x3F, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const DecodeResult d = decodeRequest(keepAlive);
  ASSERT_EQ(d.status, DecodeResult::Status::Complete);
  EXPECT_EQ(d.request.requestType, 63);
  EXPECT_EQ(d.request.sessionId, 305419896u);
  EXPECT_EQ(d.request.payloadType, 0);
  EXPECT_TRUE(d.request.payload.empty());
  EXPECT_EQ(d.consumed, 16u);
}

TEST(RequestDecoding, JoinLobbyVectorAndEveryCutOfIt) {
  const std::string payload = R"({"isPrimary":true})";
  ASSERT_EQ(payload.size(), 18u);
  const std::string join =
      bytes({0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x00, 0x00, 0x12}) +
      payload;
  // Seven bytes of a second request follow the first. Decoding must consume just 16 + 18 = 34
  // bytes, and the 7 left over are too short for a header, hence Incomplete.
  const std::string stream = join + join.substr(0, 7);
  const DecodeResult d = decodeRequest(stream);
  ASSERT_EQ(d.status, DecodeResult::Status::Complete);
  EXPECT_EQ(d.request.requestType, 2);
  EXPECT_EQ(d.request.sessionId, 16909060u);
  EXPECT_EQ(d.request.payloadType, 2);
  EXPECT_EQ(d.request.payload, payload);
  EXPECT_EQ(d.consumed, join.size());
  EXPECT_EQ(decodeRequest(std::string_view(stream).substr(d.consumed)).status,
            DecodeResult::Status::Incomplete);
  // Cuts below 16 bytes split the header, later ones the payload. Both must read as Incomplete,
  // not as an error, so that a stream reader can wait for more.
  for (std::size_t cut = 1; cut < join.size(); ++cut)
    EXPECT_EQ(decodeRequest(std::string_view(join).substr(0, cut)).status,
              DecodeResult::Status::Incomplete)
        << cut;
}

TEST(RequestDecoding, HostileHeaders) {
  struct Case {
    const char* name;
    std::string input;
    DecodeResult::Status expected;
  };
  // A wrong first byte is refused after two or three bytes, before a whole header is there. The
  // cap is inclusive: 0x00010001 is 65537, one over 65536, and is refused from the header alone,
  // while 0x00010000 is accepted and waits for its body.
  const Case cases[] = {
      {"response byte first", bytes({0x01, 0x3F}), DecodeResult::Status::NotRequest},
      {"garbage first", bytes({0x47, 0x45, 0x54}), DecodeResult::Status::NotRequest},
      {"size over the cap", bytes({0, 13, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x00, 0x01, 0x00, 0x01}),
       DecodeResult::Status::TooLarge},
      {"4 GiB size", bytes({0, 13, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}),
       DecodeResult::Status::TooLarge},
      {"size at the cap, body missing",
       bytes({0, 13, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x00, 0x01, 0x00, 0x00}),
       DecodeResult::Status::Incomplete},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeRequest(c.input, 65536).status, c.expected) << c.name;
}

TEST(RequestDecoding, DatagramMustHoldExactlyOneRequest) {
  const std::string assoc = bytes({0, 64, 0, 0, 0, 9, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
  EXPECT_EQ(decodeDatagram(assoc).status, DecodeResult::Status::Complete);
  // In a stream an extra byte would begin the next request; a datagram has no next one, so the
  // same byte makes it invalid.
  EXPECT_EQ(decodeDatagram(assoc + "x").status, DecodeResult::Status::NotRequest);
  EXPECT_EQ(decodeDatagram(assoc.substr(0, 15)).status, DecodeResult::Status::Incomplete);
}

TEST(MessageEncoding, ResponseAndNotifyVectors) {
  EXPECT_EQ(encodeResponse(63, ResultCode::Success), bytes({1, 63, 0, 0, 0, 0, 0, 0, 0}));
  // The last four header bytes are the payload size, here 10 for the ten characters of the JSON.
  EXPECT_EQ(encodeResponse(7, ResultCode::ResourceNotFound, R"({"id":"1"})"),
            bytes({1, 7, 2, 0, 2, 0, 0, 0, 10}) + R"({"id":"1"})");
  EXPECT_EQ(encodeNotify(NotifyType::UpdatePeers, "5,1,2", ContentType::Binary),
            bytes({2, 10, 0, 1, 0, 0, 0, 5}) + "5,1,2");
  std::string big(300, 'x');
  // A size above 255 shows the byte order: 300 is 1 * 256 + 44, so the high byte comes first.
  EXPECT_EQ(encodeNotify(NotifyType::Chat, big).substr(0, 8), bytes({2, 9, 0, 2, 0, 0, 1, 44}));
}

TEST(Signature, MatchesAnIndependentHmac) {
  // Computed with another HMAC-SHA1 implementation over the same text.
  const std::string api = "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
  const std::string secret = "e5ca89b762094fbad734d7bab3216535230c8ca7f5e2eec33e35d7c86a56c3f1";
  EXPECT_EQ(authSignature(api, "cpp-1.6", "alice", "1766246400000", secret),
            "xiyi4CwjLT7EW80fpnaKeXvmO1A%3D");
  EXPECT_EQ(authSignature(api, "cpp-1.6", "bob smith", "1766246401000", secret),
            "ULIamefq%2FOMvY3%2BgX5%2Fhtfz3EH8%3D");
  // A SHA-1 digest is 20 bytes, which Base64 writes as 28 characters with one = at the end;
  // percent-encoded, that is the %3D closing each expected value.
  EXPECT_EQ(authSignature("k", "v", "u", "1000", "s"), "WX9ATFCVqOijhqYFVjgHqF015xw%3D");
}

TEST(Signature, PercentEncodingTable) {
  EXPECT_EQ(percentEncode("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(percentEncode("a+b/c="), "a%2Bb%2Fc%3D");
  EXPECT_EQ(percentEncode("a b"), "a+b");
  // Control and high bytes need two uppercase hex digits: 1 is padded to 01, and 0xFF must not be
  // sign-extended where char is signed.
  EXPECT_EQ(percentEncode(std::string("\x01\xff", 2)), "%01%FF");
}

TEST(Lookup, ParsesTheClientsRequestByteForByte) {
  // The header lines begin with a space, and the parser has to accept them so.
  const std::string request =
      "GET /lookup?api=abc123 HTTP/1.0\r\n Accept:text/html\r\n Connection:keep-alive\r\n\r\n";
  const LookupParse p = parseLookupRequest(request);
  ASSERT_EQ(p.status, LookupParse::Status::Complete) << p.reason;
  EXPECT_EQ(p.request.apiKey, "abc123");
  EXPECT_EQ(p.request.geo, "");
  const LookupParse g = parseLookupRequest("GET /lookup?api=k&geo=eu HTTP/1.0\r\n\r\n");
  ASSERT_EQ(g.status, LookupParse::Status::Complete);
  EXPECT_EQ(g.request.geo, "eu");
  // The hints: a room, and a friend's name as the room client percent-encodes it; a name that
  // does not decode is no hint.
  const LookupParse h =
      parseLookupRequest("GET /lookup?api=k&room=1040000000001&friend=d%20e%25+ HTTP/1.0\r\n\r\n");
  ASSERT_EQ(h.status, LookupParse::Status::Complete);
  EXPECT_EQ(h.request.room, "1040000000001");
  // A + stays a plus when decoded, although percentEncode writes a space as +; here the space
  // comes from %20 and the percent sign from %25.
  EXPECT_EQ(h.request.friendName, "d e%+");
  EXPECT_EQ(parseLookupRequest("GET /lookup?api=k&friend=a%2 HTTP/1.0\r\n\r\n").request.friendName,
            "");
  // Until the closing blank line is whole, even an empty input is Incomplete rather than
  // Malformed.
  for (std::size_t cut = 0; cut < request.size(); ++cut)
    EXPECT_EQ(parseLookupRequest(request.substr(0, cut)).status, LookupParse::Status::Incomplete)
        << cut;
}

TEST(Lookup, MalformedRequests) {
  for (const char* bad :
       {"POST /lookup?api=k HTTP/1.0\r\n\r\n", "GET /other?api=k HTTP/1.0\r\n\r\n",
        "GET /lookup?geo=x HTTP/1.0\r\n\r\n", "GET /lookup?api=k\r\n\r\n"}) {
    EXPECT_EQ(parseLookupRequest(bad).status, LookupParse::Status::Malformed) << bad;
  }
  // Without a line end this could wait for more input forever; a length limit turns it into an
  // error.
  EXPECT_EQ(parseLookupRequest(std::string(9000, 'G')).status, LookupParse::Status::Malformed);
}

TEST(Lookup, ReplyBodyIsTheOnlyUnterminatedLine) {
  const std::string reply = lookupReply(200, "OK", R"({"address":"127.0.0.1"})");
  // Whatever follows the last line feed is the body, so a line feed inside or after the body would
  // break this split.
  const std::size_t lastLf = reply.rfind('\n');
  EXPECT_EQ(reply.substr(lastLf + 1), R"({"address":"127.0.0.1"})");
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

}  // namespace
}  // namespace room_server
