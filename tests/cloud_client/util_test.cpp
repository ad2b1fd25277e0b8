// The pure helpers: URL encoding, query strings, signing, timestamps, email
// addresses, access-rule and query texts.
#include <gtest/gtest.h>

#include "cloud_client/Query.h"
#include "cloud_client/Util.h"
#include "platform/core/clock.h"

using cloud::ACL;
using cloud::ParamMap;
namespace Util = cloud::Util;

// Compares the text the helpers produce with literals, character by character, without a network
// or shared state. Parameters pass through three stages: signedText joins them in key order,
// calculateSignature turns that into a base64 HMAC, and sign adds URL encoding. Access rules and
// queries end as JSON text, where key order and the number of enclosing brackets count. The
// argument checks are observed through callbacks that fill a list.
TEST(Util, UrlEncode) {
  struct Case {
    std::string in, out;
  };
  // A blank becomes +, so a real + has to become %2B to stay distinct. A lone \n is written as the
  // pair CR LF, %0D%0A, and é as its two UTF-8 bytes.
  const Case cases[] = {
      {"a b~c\n", "a+b~c%0D%0A"},   {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"a+b/c=d", "a%2Bb%2Fc%3Dd"}, {"é", "%C3%A9"},
      {"@&?%", "%40%26%3F%25"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Util::urlEncode(c.in), c.out) << c.in;
  EXPECT_EQ(Util::urlEncode(1.5), "1.5");
  EXPECT_EQ(Util::urlEncode(0.00001), "1e-05");
  // A null value gives no text at all, which differs from the empty text an empty string gives.
  EXPECT_FALSE(Util::urlEncodeParam(platform::Json()).has_value());
}

TEST(Util, BuildQueryString) {
  EXPECT_EQ(Util::buildQueryString({}), "");
  // Keys come out sorted whatever order they were given in, and the last pair also ends in &.
  EXPECT_EQ(Util::buildQueryString({{"userName", "x y"}, {"deviceToken", "t"}}),
            "deviceToken=t&userName=x+y&");
  // Sorting is by byte value, so S (0x53) precedes m (0x6D). The & inside the value is encoded, or
  // it would split the pair.
  EXPECT_EQ(Util::buildQueryString({{"max", 10}, {"SDK", "a&b"}}), "SDK=a%26b&max=10&");
}

TEST(Util, SignatureMatchesAnHmacComputedByOpenssl) {
  // printf '%s' "apiKey…body…timeStamp…version1.0" | openssl dgst -sha1 -hmac SECRET -binary |
  // base64
  const std::string key = "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
  const std::string secret = "e5ca89b762094fbad734d7bab3216535230c8ca7f5e2eec33e35d7c86a56c3f1";
  const std::string body =
      R"({"orvane":{"user":{"email":"ann@example.com","password":"pw 1","userName":"ann"}}})";
  const ParamMap params{{"version", "1.0"},
                        {"apiKey", key},
                        {"timeStamp", "2014-03-05T07:05:09.000Z"},
                        {"body", body}};
  // Names and values are joined raw, with no separator and no URL encoding: the body keeps its
  // quotes and the blank in pw 1.
  EXPECT_EQ(Util::signedText(params),
            "apiKey" + key + "body" + body + "timeStamp2014-03-05T07:05:09.000Zversion1.0");
  // SHA-1 yields 20 bytes, which base64 writes as 28 characters with one = of padding; sign then
  // encodes that = as %3D.
  EXPECT_EQ(Util::calculateSignature(secret, Util::signedText(params)),
            "dw509SbEhaf27gi1rnZ9kry1Okg=");
  EXPECT_EQ(Util::sign(secret, params), "dw509SbEhaf27gi1rnZ9kry1Okg%3D");
  // Capitals sort first; numbers are written in the number text form.
  EXPECT_EQ(Util::signedText({{"b", 2.5}, {"a", "x"}, {"Z", 10}}), "Z10axb2.5");
}

TEST(Util, Timestamps) {
  platform::ManualClock clock(1394003109000);  // 2014-03-05 07:05:09 UTC
  EXPECT_EQ(Util::getUTCFormattedTimestamp(clock), "2014-03-05T07:05:09.000Z");
  // 999 is the largest step that stays within second 09, so rounding instead of cutting off would
  // show here as 10.
  clock.advanceMs(999);  // milliseconds are always written as 000
  EXPECT_EQ(Util::getUTCFormattedTimestamp(clock), "2014-03-05T07:05:09.000Z");
  platform::UtcTime date{.year = 2014, .month = 3, .day = 5, .hour = 9, .minute = 7, .second = 2};
  EXPECT_EQ(Util::getUTCFormattedTimestampWithUserInputDate(date), "2014-03-05T09:07:02.000Z");
  // The year is not padded to four digits: 999 stays 999.
  date = {.year = 999, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59};
  EXPECT_EQ(Util::getUTCFormattedTimestampWithUserInputDate(date), "999-12-31T23:59:59.000Z");
}

TEST(Util, EmailAddresses) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"user@example.com", true},
      {"x y user@example.com z", true},
      {"a.b%c+d-e@sub.example.co", true},
      {"a@b.cd", true},
      {"a@b.c1x", true},  // the match need not reach the end
      {"a@b", false},
      {"a@b.c", false},
      {"@b.com", false},
      {"a@.com", false},
      {"a@@b.com", false},
      {"a@b_c.com", false},
      {"", false},
      {"plain", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Util::isValidEmailAddress(c.text), c.valid) << c.text;
}

TEST(Util, BlankAndTrim) {
  EXPECT_TRUE(Util::isNullOrBlank(std::nullopt));
  EXPECT_TRUE(Util::isNullOrBlank(""));
  EXPECT_TRUE(Util::isNullOrBlank(" \t\n"));
  EXPECT_FALSE(Util::isNullOrBlank(" a "));
  EXPECT_EQ(Util::trim("  a b \n"), "a b");
  EXPECT_EQ(Util::trim("   "), "");
}

TEST(Util, ArgumentCheckHelpers) {
  struct Case {
    cloud::Text value;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {std::nullopt, {"UserName parameter can not be null."}},
      {"", {"UserName parameter can not be blank."}},
      {" \t\r\n", {"UserName parameter can not be blank."}},
      {" a ", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Despite the name, the failure arrives through onException, and before the call returns,
    // since got is compared right after it.
    Util::throwExceptionIfNullOrBlank(
        c.value, "UserName",
        {.onSuccess = [&](const cloud::OrvaneResult&) { got.push_back("success"); },
         .onException =
             [&](const cloud::OrvaneException& e) {
               got.push_back(e.getMessage());
               EXPECT_EQ(e.getAppErrorCode(), "null");
               EXPECT_EQ(e.getHttpErrorCode(), "null");
               EXPECT_EQ(e.getDetails(), "null");
             }});
    EXPECT_EQ(got, c.messages) << c.value.value_or("(absent)");
  }
  // The address, not the argument name, leads the message.
  std::vector<std::string> got;
  Util::throwExceptionIfEmailIsNotValid(
      "a@b", "EmailId",
      {.onException = [&](const cloud::OrvaneException& e) { got.push_back(e.getMessage()); }});
  EXPECT_EQ(got, std::vector<std::string>{"a@b is not valid email address."});
  // Without onException nothing happens.
  Util::throwExceptionIfNullOrBlank(std::nullopt, "UserName", {});
  Util::throwExceptionIfEmailIsNotValid("a@b", "EmailId", {});
}

TEST(Util, AclRequest) {
  EXPECT_EQ(Util::buildAclRequest(ACL("u", cloud::Permission::WRITE)), R"([{"u":"W"}])");
  // All rules share one object sorted by name; user2 was given first but comes second.
  EXPECT_EQ(Util::buildAclRequest({ACL("user2", "W"), ACL("user1", "R")}),
            R"([{"user1":"R","user2":"W"}])");
  // For a repeated name the last rule wins, so R then W leaves W.
  EXPECT_EQ(Util::buildAclRequest({ACL("u", "R"), ACL("u", "W")}), R"([{"u":"W"}])");
  EXPECT_EQ(Util::buildAclRequest(std::vector<ACL>{ACL("u", "R")}),
            Util::buildAclRequest(ACL("u", "R")));
}

TEST(Util, QueryTexts) {
  cloud::QueryBuilder q;
  const auto a = q.build("level", 3, cloud::Operator::GREATER_THAN);
  const auto b = q.build("name", "x", cloud::Operator::EQUALS);
  const auto c =
      q.build("tag", platform::Json(platform::Json::Array{"r", "g"}), cloud::Operator::INLIST);
  // queryLength returns the query's text, not a count, and encloses a single condition in an
  // array.
  EXPECT_EQ(Util::queryLength(a), R"([{"key":"level","operator":"$gt","value":3}])");
  EXPECT_EQ(Util::queryLength(c), R"([{"key":"tag","operator":"$in","value":["r","g"]}])");
  // A compound is already an array of left side, connector and right side, so it gets no second
  // pair of brackets.
  EXPECT_EQ(Util::queryLength(q.compoundOperator(a, cloud::Operator::OR, b)),
            R"([{"key":"level","operator":"$gt","value":3},{"compoundOpt":"$or"},)"
            R"({"key":"name","operator":"$eq","value":"x"}])");
  EXPECT_EQ(
      Util::queryLength(q.buildGeoQuery(cloud::GeoTag(12.5, 77.25), cloud::GeoOperator::NEAR, 5)),
      R"([{"lat":12.5,"lng":77.25,"maxDistance":5,"operator":"$near"}])");
  // A list of one is enclosed twice.
  EXPECT_EQ(Util::queryLength(platform::Json(platform::Json::Array{a})),
            R"([[{"key":"level","operator":"$gt","value":3}]])");
  // The inner compound stays an array of its own, which keeps the grouping (a and b) or c.
  const auto nested =
      q.compoundOperator(q.compoundOperator(a, cloud::Operator::AND, b), cloud::Operator::OR, c);
  EXPECT_EQ(platform::writeJson(nested),
            "[[" + platform::writeJson(a) + R"(,{"compoundOpt":"$and"},)" + platform::writeJson(b) +
                R"(],{"compoundOpt":"$or"},)" + platform::writeJson(c) + "]");
  EXPECT_EQ(q.setLoggedInUser("u"), q.build("_$owner.owner", "u", "$eq"));
  cloud::Query holder;
  holder.query(a, platform::Json::array());
  EXPECT_EQ(holder.getStr(), a);
}
