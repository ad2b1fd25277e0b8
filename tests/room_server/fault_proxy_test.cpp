// The fault proxy on its own (an echo target) and in front of the room server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "fault_proxy/fault_proxy.h"
#include "platform/core/json.h"
#include "platform/core/net.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace {

// Echoes every connection back until it closes; one thread per connection.
class EchoServer {
 public:
  // The thread starts in the body, after listener_ has been built, because its loop uses the
  // listener straight away.
  EchoServer() : listener_(std::move(platform::TcpListener::onLoopback().value())) {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = listener_.accept();
        if (c < 0) return;
        // Detached, so it may outlive the EchoServer; it therefore captures just its own
        // descriptor, by value, and closes it itself.
        std::thread([c] {
          char buf[4096];
          // Ends on 0 (peer closed) or a negative result (error). MSG_NOSIGNAL turns a write to a
          // vanished peer into an error, where SIGPIPE would kill the test process.
          for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
            ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
          ::close(c);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    // The order matters: stop, join, then close, so the descriptor is not closed while the thread
    // may still be in accept.
    listener_.stopAccepting();  // ends the accept loop
    thread_.join();
    listener_.close();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  platform::TcpListener listener_;
  std::thread thread_;
};

std::string randomBytes(std::size_t n) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

fault_proxy::ProxyOptions towards(std::uint16_t port) {
  fault_proxy::ProxyOptions o;
  o.targetPort = port;
  return o;
}

TEST(FaultProxy, SlicingAndJitterKeepEveryByteInOrder) {
  EchoServer echo;
  auto o = towards(echo.port());
  o.toServer.sliceBytes = 7;
  // 50,000 bytes do not divide evenly by 3 or 7, so both directions also end on a short slice: 2
  // bytes here, 6 on the way up.
  o.toClient.sliceBytes = 3;
  o.toClient.jitterMs = 2;
  fault_proxy::FaultProxy proxy(o);
  ASSERT_TRUE(proxy.start());
  wire::Tcp c(proxy.port());
  ASSERT_TRUE(c.ok());
  const std::string data = randomBytes(50'000);
  c.send(data);
  std::string back;
  // A lost byte ends in a size mismatch after 20 s and not in an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (back.size() < data.size() && std::chrono::steady_clock::now() < deadline)
    back += c.readAll(100);
  EXPECT_EQ(back.size(), data.size());
  // Compared inside EXPECT_TRUE so that a failure does not print 50 kB of binary data.
  EXPECT_TRUE(back == data);
  EXPECT_EQ(proxy.bytesToServer(), data.size());
}

TEST(FaultProxy, CutAfterNBytesDeliversExactlyNThenCloses) {
  EchoServer echo;
  auto o = towards(echo.port());
  o.toClient.cutAfterBytes = 1000;
  fault_proxy::FaultProxy proxy(o);
  ASSERT_TRUE(proxy.start());
  wire::Tcp c(proxy.port());
  const std::string data = randomBytes(5000);
  c.send(data);
  std::string back;
  // Reads until a read brings nothing, so bytes beyond the first 1000 would be collected as well
  // and fail the comparison.
  for (std::string more; !(more = c.readAll(3000)).empty();) back += more;
  EXPECT_EQ(back, data.substr(0, 1000));
  EXPECT_TRUE(c.closedWithin());
}

TEST(FaultProxy, StallHoldsBytesUntilResumed) {
  EchoServer echo;
  fault_proxy::FaultProxy proxy(towards(echo.port()));
  ASSERT_TRUE(proxy.start());
  wire::Tcp c(proxy.port());
  c.send("a");
  std::string first;
  // One byte makes the round trip first, which proves the path is up; the silence below is then
  // due to the stall.
  for (int i = 0; i < 100 && first.empty(); ++i) first = c.readAll(50);
  EXPECT_EQ(first, "a");
  proxy.stall();
  c.send("held");
  EXPECT_TRUE(c.silentFor(150));
  proxy.resume();
  std::string back;
  // The four bytes may come back in pieces, so they are gathered until complete or the tries run
  // out.
  for (int i = 0; i < 100 && back.size() < 4; ++i) back += c.readAll(50);
  EXPECT_EQ(back, "held");
  proxy.cutAll();
  EXPECT_TRUE(c.closedWithin());
}

TEST(FaultProxy, RoomServerReassemblesRequestsSlicedIntoSingleBytes) {
  room_server::ServerOptions so;
  so.port = 0;
  so.lookupPort = -1;
  so.state.apiKey = settings::kApiKey;
  so.state.secretKey = settings::kSecretKey;
  so.state.logLevel = room_server::LogLevel::Off;
  room_server::RoomServer server(so);
  ASSERT_TRUE(server.start());
  auto o = towards(server.port());
  o.toServer.sliceBytes = 1;
  o.toClient.sliceBytes = 5;
  fault_proxy::FaultProxy proxy(o);
  ASSERT_TRUE(proxy.start());

  wire::Tcp c(proxy.port());
  wire::AuthFields f;
  f.user = "slicer";
  // Milliseconds from the system clock, which suits a server given no clock of its own.
  f.timeStampMs = platform::SystemClock::instance().wallSeconds() * 1000;
  f.apiKey = settings::kApiKey;
  f.secretKey = settings::kSecretKey;
  // Two requests in one send: both must be answered, in order.
  c.send(wire::request(1, 0, wire::authPayload(f)) + wire::request(63, 0, "", 0));
  auto auth = c.next();
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->type, 1);
  EXPECT_EQ(auth->result, 0);
  // The answer to the second request, which shared a send with the AUTH; type 63 coming second
  // shows that the boundary between them was found.
  auto ka = c.next();
  ASSERT_TRUE(ka);
  EXPECT_EQ(ka->type, 63);
}

TEST(FaultProxy, LookupRequestArrivingOneByteAtATimeIsAnswered) {
  room_server::ServerOptions so;
  so.port = 0;
  so.lookupPort = 0;
  so.state.apiKey = settings::kApiKey;
  so.state.secretKey = settings::kSecretKey;
  so.state.logLevel = room_server::LogLevel::Off;
  room_server::RoomServer server(so);
  ASSERT_TRUE(server.start());
  auto o = towards(server.lookupPort());
  o.toServer.sliceBytes = 1;
  fault_proxy::FaultProxy proxy(o);
  ASSERT_TRUE(proxy.start());
  wire::Tcp c(proxy.port());
  c.send(std::string("GET /lookup?api=") + settings::kApiKey +
         " HTTP/1.0\r\n Accept:text/html\r\n Connection:keep-alive\r\n\r\n");
  const std::string reply = c.readAll();
  // Takes what follows the last newline as the body, so it relies on the JSON being a single line
  // with no newline after it.
  auto body = platform::parseJson(reply.substr(reply.rfind('\n') + 1));
  ASSERT_TRUE(body) << reply;
  // The reply names the room server's own port, not the proxy's or the lookup port.
  EXPECT_EQ(body->getNumber("port"), server.port());
}

}  // namespace
