// The signature recipe on golden vectors (HMACs computed with openssl dgst),
// the URL encoding, path decoding and the time stamps.
#include <gtest/gtest.h>

#include "cloud_server/signature.h"
#include "cloud_test_support.h"

namespace cloud_server {
namespace {

const std::string kDevApiKey = "4659f7e6965002b45f3669e5be7b0f5b528b8cc894ef5b65f370e4c67f7eabda";
const std::string kDevSecret = "e5ca89b762094fbad734d7bab3216535230c8ca7f5e2eec33e35d7c86a56c3f1";

TEST(RequestSignature, MatchesIndependentlyComputedHmacs) {
  // printf '%s' "apiKey${A}body${B}timeStamp...version1.0" | openssl dgst -sha1 -hmac "$S" -binary
  // | base64
  SignParams create = {
      {"apiKey", kDevApiKey},
      {"version", "1.0"},
      {"timeStamp", "2014-03-05T09:07:02.000Z"},
      {"body", R"({"orvane":{"user":{"email":"a@b.co","password":"pw","userName":"ann"}}})"}};
  // Keys and values are joined with no separators, sorted by key whatever the order of the list:
  // body comes before timeStamp although it was added last.
  EXPECT_EQ(signatureText(create),
            "apiKey" + kDevApiKey +
                R"(body{"orvane":{"user":{"email":"a@b.co","password":"pw","userName":"ann"}}})"
                "timeStamp2014-03-05T09:07:02.000Zversion1.0");
  // The signature is a base64 text that has then been URL encoded: %2B stands for a plus sign and
  // %3D for the final padding.
  EXPECT_EQ(requestSignature(kDevSecret, create), "x0WrpvciJ7jAh%2BzzxwFKjCINY08%3D");

  SignParams getUser = {{"apiKey", kDevApiKey},
                        {"version", "1.0"},
                        {"timeStamp", "2014-03-05T09:07:02.000Z"},
                        {"userName", "x y"}};
  EXPECT_EQ(requestSignature(kDevSecret, getUser), "a2CY05XjbpdN%2F9dF5Ie%2FJxny4js%3D");
}

TEST(RequestSignature, KeysAreWalkedInByteOrder) {
  // Byte order puts capitals first, then the underscore, then small letters: S is 0x53, Z 0x5A, _
  // 0x5F and a 0x61. A sort that ignored case would put apiKey first.
  SignParams params = {{"apiKey", "1"}, {"SDKName", "2"}, {"_x", "3"}, {"Zeta", "4"}};
  EXPECT_EQ(signatureText(params), "SDKName2Zeta4_x3apiKey1");
}

TEST(UrlEncoding, FollowsTheValueRules) {
  // A blank becomes a plus, the tilde stays as it is, and a lone line feed is sent as the pair CR
  // LF.
  EXPECT_EQ(urlEncodeValue("a b~c\n"), "a+b~c%0D%0A");
  EXPECT_EQ(urlEncodeValue("+/=%-_.Az09"), "%2B%2F%3D%25-_.Az09");
  // Text is encoded byte by byte, so one two-byte UTF-8 letter gives two escapes.
  EXPECT_EQ(urlEncodeValue("\xC3\xA9"), "%C3%A9");
}

TEST(PathDecoding, DecodesEscapesAndRefusesBrokenOnes) {
  // Unlike in the value encoding, a plus in a path is a literal plus and must not turn into a
  // blank.
  EXPECT_EQ(percentDecode("x%20y%2Fz+"), "x y/z+");
  EXPECT_EQ(percentDecode(""), "");
  // A percent sign needs two hex digits after it. The whole text is refused, even when the part
  // before the broken escape is good, as in "ab%2".
  for (const char* bad : {"%", "%2", "%G0", "ab%2"}) {
    EXPECT_FALSE(percentDecode(bad).has_value()) << bad;
  }
}

TEST(Timestamps, ParseTheWireFormOnly) {
  EXPECT_EQ(parseTimestamp("1970-01-01T00:00:00.000Z"), 0);
  EXPECT_EQ(parseTimestamp("2014-03-05T07:05:09.000Z"), 1394003109);
  // The milliseconds are cut off and not rounded: .999 still gives the second 23:59:59 of the leap
  // day.
  EXPECT_EQ(parseTimestamp("2024-02-29T23:59:59.999Z"), 1709251199);
  // Each text misses the form in one way: no milliseconds, a blank for the T, month 13, 29
  // February in a common year, hour 24, a small z, a letter among the digits, nothing at all.
  for (const char* bad :
       {"2014-03-05T07:05:09Z", "2014-03-05 07:05:09.000Z", "2014-13-05T07:05:09.000Z",
        "2023-02-29T00:00:00.000Z", "2014-03-05T24:00:00.000Z", "2014-03-05T07:05:09.000z",
        "2014-0a-05T07:05:09.000Z", ""}) {
    EXPECT_FALSE(parseTimestamp(bad).has_value()) << bad;
  }
  // Checks the helper against the same instant as above, since the signature tests build their
  // stamps with it.
  EXPECT_EQ(cloud_test::timestampAt(1394003109), "2014-03-05T07:05:09.000Z");
}

TEST(SignatureCheck, WindowIsFiveMinutesEachWay) {
  // The clock is set in milliseconds, while requestAt and the window below count in seconds.
  platform::ManualClock clock(1394003109'000);
  KeyPair keys{"api", "secret"};
  // Builds a request whose signature is right for its own stamp, so the age of the stamp is the
  // only thing left to refuse.
  auto requestAt = [&](std::int64_t seconds) {
    HttpRequest r;
    std::string stamp = cloud_test::timestampAt(seconds);
    SignParams p = {{"apiKey", "api"}, {"version", "1.0"}, {"timeStamp", stamp}};
    r.headers = {{"apiKey", "api"},
                 {"version", "1.0"},
                 {"timeStamp", stamp},
                 {"signature", requestSignature("secret", p)}};
    return r;
  };
  const std::int64_t now = clock.wallSeconds();
  // No value means the request is accepted. Exactly 300 seconds is still inside the window on
  // either side; 301 gives error 1402.
  EXPECT_FALSE(checkSignature(requestAt(now - 300), {}, keys, clock).has_value());
  EXPECT_FALSE(checkSignature(requestAt(now + 300), {}, keys, clock).has_value());
  EXPECT_EQ(checkSignature(requestAt(now - 301), {}, keys, clock)->appErrorCode, 1402);
  EXPECT_EQ(checkSignature(requestAt(now + 301), {}, keys, clock)->appErrorCode, 1402);

  HttpRequest wrongKey = requestAt(now);
  // Changes the apiKey by position, so the order of the header list in requestAt matters here and
  // in the erase below, where index 2 is the timeStamp.
  wrongKey.headers[0].second = "other";
  EXPECT_EQ(checkSignature(wrongKey, {}, keys, clock)->appErrorCode, 1403);
  HttpRequest noStamp = requestAt(now);
  noStamp.headers.erase(noStamp.headers.begin() + 2);
  EXPECT_EQ(checkSignature(noStamp, {}, keys, clock)->appErrorCode, 1404);
  // An empty session id is neither signed nor required.
  HttpRequest emptySession = requestAt(now);
  // The signature was made without a sessionId. The request passes only if the empty header is
  // left out when the server computes its own.
  emptySession.headers.emplace_back("sessionId", "");
  EXPECT_FALSE(checkSignature(emptySession, {}, keys, clock).has_value());
}

}  // namespace
}  // namespace cloud_server
