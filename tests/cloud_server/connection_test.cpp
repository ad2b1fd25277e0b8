// The service below the HTTP client: raw bytes on a loopback socket, for
// pipelining, "100 Continue", malformed HTTP, the request and idle time
// limits, the connection cap (idle connections make room for new clients) and
// the busy answer of a full hasher queue.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud_server/answer_trace.h"
#include "cloud_test_support.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"

namespace cloud_test {
namespace {

class RawSocket {
 public:
  explicit RawSocket(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};  // a guard against a hung test, not a measurement
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawSocket() { close(fd_); }
  bool connected() const { return connected_; }

  void write(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the text holds `count` whole answers, or the peer closes.
  std::string readAnswers(int count) {
    std::string text;
    while (countAnswers(text) < count) {
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }
  // True when answer bytes are waiting to be read now (no waiting for more).
  bool hasBytesNow() {
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // True when the peer has closed (recv gives 0 or an error other than the time-out).
  bool closedByPeer() {
    char byte;
    ssize_t n = recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  static int countAnswers(const std::string& text) {
    int count = 0;
    std::size_t at = 0;
    for (;;) {
      std::size_t head = text.find("\r\n\r\n", at);
      if (head == std::string::npos) return count;
      std::size_t lengthAt = text.find("Content-Length: ", at);
      std::size_t length = 0;
      if (lengthAt != std::string::npos && lengthAt < head) {
        length = std::stoul(text.substr(lengthAt + 16));
      }
      if (text.size() < head + 4 + length) return count;
      at = head + 4 + length;
      ++count;
    }
  }
  int fd_ = -1;
  bool connected_ = false;
};

class Connection : public CloudFixture {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override {
    c.requestTimeoutMs = 300;
    c.idleTimeoutMs = 300;
    c.maxConnections = 4;
  }
  Call read(const std::string& name) {
    return {.path = "1.0/user/" + name, .signedValues = {{"userName", name}}};
  }
};

TEST_F(Connection, AnswersPipelinedRequestsInOrder) {
  ASSERT_EQ(createUser("ann", "pw", "ann@example.com").status, 200);
  ASSERT_EQ(createUser("bob", "pw", "bob@example.com").status, 200);
  RawSocket socket(server->port());
  ASSERT_TRUE(socket.connected());
  socket.write(rawRequest(read("bob")) + rawRequest(read("zed")) + rawRequest(read("ann")));
  std::string answers = socket.readAnswers(3);
  std::size_t bob = answers.find("\"bob\""), zed = answers.find("404 Not Found"),
              ann = answers.find("\"ann\"");
  ASSERT_NE(bob, std::string::npos) << answers;
  ASSERT_NE(zed, std::string::npos) << answers;
  ASSERT_NE(ann, std::string::npos) << answers;
  EXPECT_LT(bob, zed);
  EXPECT_LT(zed, ann);
}

TEST_F(Connection, SendsContinueBeforeTheBody) {
  std::string raw = rawRequest(
      {.method = "POST",
       .path = "1.0/user",
       .body = userBody({{"userName", "cy"}, {"password", "pw"}, {"email", "cy@example.com"}}),
       .signBody = true},
      "Expect: 100-continue\r\n");
  std::size_t bodyAt = raw.find("\r\n\r\n") + 4;
  RawSocket socket(server->port());
  socket.write(raw.substr(0, bodyAt));
  EXPECT_EQ(socket.readAnswers(1), "HTTP/1.1 100 Continue\r\n\r\n");
  socket.write(raw.substr(bodyAt));
  EXPECT_EQ(socket.readAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(Connection, MalformedHttpGetsAFaultAndTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* statusLine;
  } cases[] = {
      {"garbage", "hello\r\n\r\n", "HTTP/1.1 400 "},
      {"chunked body", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 "},
      {"huge headers", "GET /x HTTP/1.1\r\nA: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"huge body announced", "POST /x HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
       "HTTP/1.1 413 "},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 400 "},
      // Answered at once, not after the request time limit.
      {"bare line feeds", "GET /Orvane_API_SERVER/cloud/1.0/user HTTP/1.1\nHost: x\n\n",
       "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(server->port());
    socket.write(c.bytes);
    std::string answer = socket.readAnswers(1);
    EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
    EXPECT_NE(answer.find("\"orvaneFault\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(socket.closedByPeer());
  }
  EXPECT_EQ(createUser("still", "pw", "still@example.com").status, 200);
}

TEST_F(Connection, ClosesARequestThatDoesNotArriveInTimeAndAnIdleConnection) {
  RawSocket slow(server->port());
  slow.write("GET /Orvane_API_SERVER/cloud/1.0/user HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(slow.closedByPeer());  // after requestTimeoutMs (300 ms here)

  ASSERT_EQ(createUser("ida", "pw", "ida@example.com").status, 200);
  RawSocket idle(server->port());
  idle.write(rawRequest(read("ida")));
  EXPECT_NE(idle.readAnswers(1).find("\"ida\""), std::string::npos);
  EXPECT_TRUE(idle.closedByPeer());  // after idleTimeoutMs (300 ms here)
}

TEST_F(Connection, ClosesConnectionsBeyondTheCapWhenNoneIsIdle) {
  std::vector<std::unique_ptr<RawSocket>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawSocket>(server->port()));
    held.back()->write("GET /Orvane_API_SERVER/cloud/1.0/user HTTP/1.1\r\n");  // a head begun
  }
  // Once the four are accepted, a fifth is closed at once.
  for (int i = 0; i < 200 && server->openConnections() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->openConnections(), 4u);
  RawSocket extra(server->port());
  EXPECT_TRUE(extra.closedByPeer());
  held.clear();
  for (int i = 0; i < 200 && server->openConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(createUser("after", "pw", "after@example.com").status, 200);
}

// Idle keep-alive connections at the cap, with time-outs long enough that none
// ends on its own during the test.
class ConnectionCap : public Connection {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override {
    c.requestTimeoutMs = 60'000;
    c.idleTimeoutMs = 60'000;
    c.maxConnections = 4;
  }
};

TEST_F(ConnectionCap, ServesANewClientInPlaceOfTheLongestIdleConnection) {
  {
    RawSocket once(server->port());  // closed after its answer, so the cap holds only the four
    once.write(rawRequest(
        {.method = "POST",
         .path = "1.0/user",
         .body = userBody({{"userName", "ann"}, {"password", "pw"}, {"email", "ann@example.com"}}),
         .signBody = true},
        "Connection: close\r\n"));
    ASSERT_EQ(once.readAnswers(1).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(once.closedByPeer());
  }
  for (int i = 0; i < 200 && server->openConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::unique_ptr<RawSocket>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawSocket>(server->port()));
    idle.back()->write(rawRequest(read("ann")));
    ASSERT_NE(idle.back()->readAnswers(1).find("\"ann\""), std::string::npos);
  }
  ASSERT_EQ(server->openConnections(), 4u);

  EXPECT_EQ(createUser("new", "pw", "new@example.com").status, 200);
  EXPECT_TRUE(idle[0]->closedByPeer()) << "the longest-idle connection made room";
  idle[1]->write(rawRequest(read("new")));
  EXPECT_NE(idle[1]->readAnswers(1).find("\"new\""), std::string::npos)
      << "the others are still served";
}

TEST_F(ConnectionCap, WhenEveryConnectionIsBusyANewClientWaitsForRoomInsteadOfBeingRefused) {
  const std::string request = rawRequest(read("nobody"));
  std::vector<std::unique_ptr<RawSocket>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawSocket>(server->port()));
    busy.back()->write(request.substr(0, request.size() - 2));  // a head not yet ended
  }
  for (int i = 0; i < 200 && server->openConnections() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->openConnections(), 4u);

  RawSocket late(server->port());
  ASSERT_TRUE(late.connected());
  late.write(request);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(late.hasBytesNow()) << "it waits while every connection is busy";

  busy[0]->write(request.substr(request.size() - 2));
  EXPECT_EQ(busy[0]->readAnswers(1).rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(late.readAnswers(1).rfind("HTTP/1.1 404", 0), 0u)
      << "served once a connection has finished its request";
}

// The client sends a request at most once, so it must not pick a kept
// connection that the service has already closed.
TEST_F(Connection, AClientGoesOnAfterItsKeptConnectionTimedOut) {
  ASSERT_EQ(createUser("kim", "pw", "kim@example.com").status, 200);
  for (int i = 0; i < 2000 && server->openConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the idle time-out closes it
  }
  ASSERT_EQ(server->openConnections(), 0u);
  const Answer again = getUser("kim");
  EXPECT_FALSE(again.networkFailure);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(http.connectionsOpened(), 2u);
}

TEST_F(Connection, AFaultAboutBytesThatAreNotUtf8IsValidUtf8) {
  const Answer answer = post("1.0/user", "\xFF\xFE");
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(platform::isValidUtf8(answer.body)) << answer.body;
  const platform::Json* fault = answer.json.find("orvaneFault");
  ASSERT_NE(fault, nullptr) << answer.body;
  EXPECT_EQ(fault->getNumber("appErrorCode"), 1501);
}

// A pause after a refused login long enough that it cannot end during the test.
class RefusalPause : public Connection {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override {
    c.requestTimeoutMs = 60'000;
    c.idleTimeoutMs = 60'000;
    c.refusalPauseMs = 60'000;
  }
};

TEST_F(RefusalPause, ARefusedClientsNextRequestWaitsWhileOthersAreServed) {
  ASSERT_EQ(createUser("ann", "right", "ann@example.com").status, 200);
  Call login{.method = "POST",
             .path = "1.0/user/authenticateAndCreateSession",
             .body = userBody({{"userName", "ann"}, {"password", "wrong"}}),
             .signBody = true};
  RawSocket guesser(server->port());
  for (int i = 0; i < 5; ++i) {
    guesser.write(rawRequest(login));
    ASSERT_EQ(guesser.readAnswers(1).rfind("HTTP/1.1 401 ", 0), 0u) << i;
  }
  guesser.write(rawRequest(login));
  ASSERT_EQ(guesser.readAnswers(1).rfind("HTTP/1.1 429 Too Many Requests\r\n", 0), 0u);
  guesser.write(rawRequest(read("ann")));

  RawSocket other(server->port());
  other.write(rawRequest(read("ann")));
  EXPECT_NE(other.readAnswers(1).find("\"ann\""), std::string::npos);
  EXPECT_FALSE(guesser.hasBytesNow()) << "the refused connection's next request is not read yet";
}

class FullHasher : public CloudFixture {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override { c.hasher.maxQueued = 0; }
};

TEST_F(FullHasher, AnswersBusyAndStoresNothing) {
  Answer a = createUser("dan", "pw", "dan@example.com");
  EXPECT_EQ(a.status, 503) << a.body;
  EXPECT_EQ(a.appErrorCode(), 1601);
  EXPECT_EQ(getUser("dan").status, 404);
  EXPECT_EQ(authenticate("dan", "pw").appErrorCode(), 1601);
}

}  // namespace
}  // namespace cloud_test

// The trace of answers under a flood: one line per kind (method and status) per
// interval, the first of a kind at once, the rest as a count.
namespace cloud_test {
namespace {

struct TraceLines {
  std::vector<std::string> lines;
  cloud_server::AnswerTrace::Sink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(AnswerTrace, AFloodMakesOneLinePerKindPerInterval) {
  platform::ManualClock clock;
  TraceLines out;
  cloud_server::AnswerTrace trace(clock, 10'000, out.sink());
  for (int i = 0; i < 1000; ++i) trace.record("POST", 401);
  trace.record("GET", 200);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"cloud: POST -> 401", "cloud: GET -> 200"}));

  clock.advanceMs(9'999);
  trace.flushDue();
  EXPECT_EQ(out.lines.size(), 2u);
  clock.advanceMs(1);
  trace.flushDue();
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[2], "cloud: POST -> 401 x999 more in 10 s");

  // The flood goes on: counted, not shown; a kind quiet for an interval shows at once.
  for (int i = 0; i < 500; ++i) trace.record("POST", 401);
  trace.record("GET", 200);
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[3], "cloud: GET -> 200");
  clock.advanceMs(10'000);
  trace.flushDue();
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_EQ(out.lines[4], "cloud: POST -> 401 x500 more in 10 s");

  // The flood is over: after a quiet interval the kind's next answer shows at once.
  clock.advanceMs(10'000);
  trace.flushDue();
  EXPECT_EQ(out.lines.size(), 5u);
  trace.record("POST", 401);
  ASSERT_EQ(out.lines.size(), 6u);
  EXPECT_EQ(out.lines[5], "cloud: POST -> 401");
}

TEST(AnswerTrace, WithoutAFlushTheNextAnswerOrTheStopTellsTheCount) {
  platform::ManualClock clock;
  TraceLines out;
  cloud_server::AnswerTrace trace(clock, 10'000, out.sink());
  // Any token is a method to the parser; the unknown ones are one kind.
  trace.record("BREW", 400);
  trace.record(std::string(5000, 'X'), 400);
  trace.record("BREW", 400);
  clock.advanceMs(12'000);
  trace.record("COFFEE", 400);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"cloud: other -> 400",
                                                 "cloud: other -> 400 x2 more in 12 s"}));
  trace.flushAll();
  EXPECT_EQ(out.lines.back(), "cloud: other -> 400 x1 more in 0 s");
}

class TracedConnection : public CloudFixture {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override { c.traceRequests = true; }
  void TearDown() override { server.reset(); }  // before the sink goes
  TraceLines out;
  platform::ScopedTraceSink sink{out.sink()};  // in place before the service starts
};

TEST_F(TracedConnection, AFloodOfFaultsTakesOneLineAndACount) {
  const Call forged{
      .path = "1.0/user/ann", .signedValues = {{"userName", "ann"}}, .signatureOverride = "forged"};
  for (int i = 0; i < 200; ++i) ASSERT_EQ(send(forged).status, 401);
  EXPECT_EQ(out.lines, std::vector<std::string>{"cloud: GET -> 401"});
  clock.advanceMs(10'000);
  ASSERT_EQ(send(forged).status, 401);
  server.reset();  // the count still open is told when the service stops
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"cloud: GET -> 401", "cloud: GET -> 401 x199 more in 10 s",
                                      "cloud: GET -> 401 x1 more in 0 s"}));
}

}  // namespace
}  // namespace cloud_test
