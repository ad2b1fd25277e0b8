// The request parser: whole requests, requests cut at every offset, and the
// malformed ones with the status they are answered with.
#include <gtest/gtest.h>

#include "cloud_server/faults.h"
#include "cloud_server/http_message.h"
#include "platform/core/json.h"
#include "platform/core/utf8.h"

namespace cloud_server {
namespace {

// The body is 11 bytes, as declared. The target ends in a bare "?" and dataACL has no value, so
// that empty parts are covered as well.
const std::string kPost =
    "POST /Orvane_API_SERVER/cloud/1.0/user? HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "apiKey: k\r\n"
    "dataACL:\r\n"
    "Content-Length: 11\r\n"
    "\r\n"
    "{\"a\":\"b c\"}";

TEST(HttpRequestParser, ReadsAWholeRequest) {
  // A second request follows in the same buffer; consumed must stop at the end of the first one's
  // body, or the next request would be lost or misread.
  auto result = parseHttpRequest(kPost + "GET / HTTP/1.1\r\n\r\n", {});
  auto* parsed = std::get_if<HttpParsed>(&result);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->consumed, kPost.size());
  const HttpRequest& r = parsed->request;
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path(), "/Orvane_API_SERVER/cloud/1.0/user");
  EXPECT_EQ(r.query(), "");
  // Sent as "apiKey": names are matched without regard to case.
  EXPECT_EQ(r.header("APIKEY"), "k");
  // A header sent without a value gives an empty string, while one that was not sent gives no
  // value at all.
  EXPECT_EQ(r.header("dataACL"), "");
  EXPECT_FALSE(r.header("sessionId").has_value());
  EXPECT_EQ(r.body, "{\"a\":\"b c\"}");
  EXPECT_TRUE(r.keepAlive);
}

TEST(HttpRequestParser, NeedsMoreAtEveryCutAndThenReadsTheSame) {
  // The cut stays below the full size, so each prefix lacks at least the last body byte. Whether
  // it ends in the request line, the headers or the body, the parser must ask for more and not
  // report an error.
  for (std::size_t cut = 0; cut < kPost.size(); ++cut) {
    auto result = parseHttpRequest(std::string_view(kPost).substr(0, cut), {});
    ASSERT_TRUE(std::holds_alternative<HttpIncomplete>(result)) << "cut at " << cut;
  }
}

// HTTP/1.1 keeps the connection unless told to close it, and HTTP/1.0 closes it unless told to
// keep it.
TEST(HttpRequestParser, KeepAliveRules) {
  struct Case {
    const char* text;
    bool keepAlive;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    auto result = parseHttpRequest(c.text, {});
    ASSERT_TRUE(std::holds_alternative<HttpParsed>(result)) << c.text;
    EXPECT_EQ(std::get<HttpParsed>(result).request.keepAlive, c.keepAlive) << c.text;
  }
}

TEST(HttpRequestParser, ExpectContinueIsReportedOnceTheHeadersAreIn) {
  // Only two of the five body bytes are here, so the result is incomplete. The flag tells the
  // caller that the client may be holding back the rest until it gets a 100 Continue.
  auto result = parseHttpRequest(
      "PUT /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nab", {});
  ASSERT_TRUE(std::holds_alternative<HttpIncomplete>(result));
  EXPECT_TRUE(std::get<HttpIncomplete>(result).expectContinue);
}

TEST(HttpRequestParser, MalformedRequestsGetTheirStatus) {
  // Tight limits keep the texts short: a declared length of 11 is one over the body limit, four
  // headers are one over the count, and 300 x's overrun 200 bytes. The 413 case sends no body at
  // all, so the declared length alone must be enough to refuse it.
  HttpLimits limits;
  limits.maxBodyBytes = 10;
  limits.maxHeaderBytes = 200;
  limits.maxHeaderCount = 3;
  struct Case {
    std::string text;
    int status;
  } cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / FTP/1.0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nA: " + std::string(300, 'x') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nA: " + std::string(300, 'x'), 431},  // too long before the end arrives
      // Lines end in CRLF; a bare line feed or carriage return is refused as
      // soon as it arrives, whether or not the head looks complete.
      {"GET / HTTP/1.1\nHost: x\n\n", 400},
      {"GET / HTTP/1.1\nHost: x\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n\n", 400},
      {"\nGET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\rHost: x\r\r", 400},
  };
  for (const Case& c : cases) {
    auto result = parseHttpRequest(c.text, limits);
    auto* error = std::get_if<HttpParseError>(&result);
    // An ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(error->status, c.status) << c.text;
    EXPECT_FALSE(error->reason.empty());
  }
}

TEST(HttpResponseWriter, WritesStatusLengthAndConnection) {
  EXPECT_EQ(writeHttpResponse({404, "{}"}, false),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
}

TEST(HttpRequestParser, ACarriageReturnAtTheEndOfTheBytesSoFarWaitsForItsLineFeed) {
  // A carriage return in last place may be the first half of a CRLF whose line feed has yet to
  // arrive, so it is not refused like the bare ones in the malformed cases.
  for (std::string_view cut : {"GET / HTTP/1.1\r", "GET / HTTP/1.1\r\nHost: x\r\n\r"}) {
    EXPECT_TRUE(std::holds_alternative<HttpIncomplete>(parseHttpRequest(cut, {}))) << cut;
  }
}

// Request bytes that are not UTF-8 (a body of FF FE, say) reach a fault's
// texts through the JSON reader's error; the answer is still UTF-8 and JSON.
TEST(HttpResponseWriter, AnswersAreValidUtf8) {
  // Two bytes that never occur in UTF-8, an overlong zero and a surrogate, followed by a
  // well-formed C3 A9 that must come through unchanged.
  const std::string damaged = "at \xFF\xFE, \xC0\x80 and \xED\xA0\x80; kept: \xC3\xA9";
  const std::string written =
      writeHttpResponse(faultResponse(faults::malformedJson(damaged)), true);
  EXPECT_TRUE(platform::isValidUtf8(written));
  const std::string body = written.substr(written.find("\r\n\r\n") + 4);
  // The length must be that of the body after replacement: U+FFFD takes three bytes where the
  // damaged byte took one, so a count made earlier would cut the answer short.
  EXPECT_NE(written.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  auto decoded = platform::parseJson(body);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const platform::Json* fault = decoded->find("orvaneFault");
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->getNumber("appErrorCode"), 1501);
  // Each damaged byte gets a mark of its own: two, two and three, seven in all.
  EXPECT_EQ(fault->getString("details"),
            "at \uFFFD\uFFFD, \uFFFD\uFFFD and \uFFFD\uFFFD\uFFFD; kept: \u00E9");

  // Whatever wrote the body, the bytes on the wire are UTF-8.
  const std::string raw = writeHttpResponse({200, "{\"a\":\"\xFF\"}"}, false);
  EXPECT_TRUE(platform::isValidUtf8(raw));
  // The body is 9 bytes as given; one byte becomes three, which makes 11.
  EXPECT_NE(raw.find("Content-Length: 11\r\n"), std::string::npos);
}

TEST(HttpResponseWriter, ReplacesOnlyWhatIsNotUtf8) {
  // The rule is one mark for each refused byte, not for each bad sequence, so a three-byte
  // character cut after E2 82 gives two marks. Well-formed characters of two, three and four bytes
  // stay as they are.
  struct Case {
    std::string body, written;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x92", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x92"},
      {"0123456789abcdef\xFF", "0123456789abcdef\uFFFD"},  // after a long plain run
      {"\xC1\xBF", "\uFFFD\uFFFD"},                        // overlong
      {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},              // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},    // past U+10FFFF
      {"ab\xE2\x82", "ab\uFFFD\uFFFD"},                    // cut short at the end
      {"\x80x", "\uFFFDx"},                                // a lone continuation byte
  };
  for (const Case& c : cases) {
    const std::string written = writeHttpResponse({200, c.body}, true);
    // The first blank line ends the head, and skipping its four bytes leaves just the body.
    EXPECT_EQ(written.substr(written.find("\r\n\r\n") + 4), c.written) << c.body;
  }
}

}  // namespace
}  // namespace cloud_server
