// Round trips through the room server and through the fault proxy, each also
// reported as a ratio to a plain loopback TCP ping-pong measured in the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fault_proxy/fault_proxy.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/net.h"
#include "room_server/protocol.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace {

// Returns a connected descriptor that the caller must close, or -1 when the connect fails.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  // Without this, Nagle's algorithm could hold a small message back until earlier data is
  // acknowledged, and that wait would count as latency.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// TCP may deliver a message in pieces, so this loops until n bytes have come and discards them.
// The min keeps it from taking bytes that belong to the next message. False means the peer closed
// or recv failed.
bool readExactly(int fd, std::size_t n) {
  char buf[4096];
  while (n > 0) {
    const ssize_t r = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (r <= 0) return false;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A loopback echo on its own thread.
class Echo {
 public:
  // The listener is open before the thread starts, so port() is usable at once and an early
  // connect waits in the backlog.
  Echo() : listener_(std::move(platform::TcpListener::onLoopback(4).value())) {
    thread_ = std::thread([this] {
      // Serves one connection at a time: the next accept comes only after the current client
      // closes.
      for (int c; (c = listener_.accept()) >= 0;) {
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char b[4096];
        for (ssize_t n; (n = ::recv(c, b, sizeof b, 0)) > 0;)
          ::send(c, b, static_cast<size_t>(n), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // Close the client's descriptor before an Echo goes out of scope. Otherwise the thread may still
  // be waiting in recv on that connection, and the join would not return.
  ~Echo() {
    listener_.close();  // ends the accept loop
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  platform::TcpListener listener_;
  std::thread thread_;
};

const std::string kPayload(20, 'p');  // the size of a paddle target text

// Stays 0 when a filter leaves the first benchmark out; x_pingpong is then not reported.
double g_pingPongUs = 0;  // measured by the first benchmark, the baseline

// For example, 50000 us over 1000 rounds is 50 us a round trip, and with a baseline of 25 us
// x_pingpong is 2.
void reportRatio(benchmark::State& state, double totalUs, std::int64_t rounds) {
  const double us = totalUs / static_cast<double>(rounds);
  state.counters["us_per_round_trip"] = us;
  if (g_pingPongUs > 0) state.counters["x_pingpong"] = us / g_pingPongUs;
}

// Round trips of the payload over fd, one per iteration; their total in microseconds.
double pingPongMicroseconds(benchmark::State& state, int fd) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ::send(fd, kPayload.data(), kPayload.size(), MSG_NOSIGNAL);
    readExactly(fd, kPayload.size());
    total +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  return total;
}

void BM_PlainTcpPingPong(benchmark::State& state) {
  Echo echo;
  const int fd = connectTo(echo.port());
  const double total = pingPongMicroseconds(state, fd);
  ::close(fd);
  // Set before reportRatio, so the baseline reports a ratio of 1 to itself. It must be registered
  // first, since the later benchmarks divide by this value.
  g_pingPongUs = total / static_cast<double>(state.iterations());
  reportRatio(state, total, state.iterations());
}
// The thread mostly sleeps in recv, so CPU time would miss the wait; wall time has to set the
// iteration count.
BENCHMARK(BM_PlainTcpPingPong)->UseRealTime();

// One client in a room hears its own update-peers message back through the server.
void BM_RoomServerRelayRoundTrip(benchmark::State& state) {
  room_server::ServerOptions o;
  o.port = 0;
  o.lookupPort = -1;
  o.state.apiKey = settings::kApiKey;
  o.state.secretKey = settings::kSecretKey;
  o.state.logLevel = room_server::LogLevel::Off;
  room_server::RoomServer server(o);
  if (!server.start()) return state.SkipWithError("server did not start");
  const int fd = connectTo(server.port());
  // One value serves both the signature and the timeStamp field, because the signature is computed
  // over it.
  const std::int64_t ts = platform::SystemClock::instance().wallSeconds() * 1000;
  platform::Json auth = platform::Json::object();
  auth["apiKey"] = settings::kApiKey;
  auth["signature"] = room_server::authSignature(settings::kApiKey, "cpp-1.6", "bench",
                                                 std::to_string(ts), settings::kSecretKey);
  auth["timeStamp"] = static_cast<double>(ts);
  auth["user"] = "bench";
  auth["version"] = "cpp-1.6";
  // Used for the setup only. An answer has a 9-byte header whose last four bytes, from offset 5,
  // give the payload size. An empty string is returned both for a missing header and for an answer
  // without payload.
  auto roundTrip = [&](const std::string& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[9];
    if (::recv(fd, head, 9, MSG_WAITALL) != 9) return std::string();
    const std::uint32_t size = room_server::readU32(std::string_view(head, 9), 5);
    std::string body(size, '\0');
    if (size) ::recv(fd, body.data(), size, MSG_WAITALL);
    return body;
  };
  auto answer =
      platform::parseJson(roundTrip(room_server::encodeRequest(1, 0, platform::writeJson(auth))));
  if (!answer) return state.SkipWithError("AUTH failed");
  const auto session = static_cast<std::uint32_t>(answer->getNumber("sessionid").value_or(0));
  auto created = platform::parseJson(roundTrip(room_server::encodeRequest(
      6, session, R"({"maxUsers":2,"name":"b","owner":"bench","properties":[]})")));
  const std::string id = R"({"id":")" + created->getString("id").value_or("") + "\"}";
  // Both answers are read here, so that their bytes are not counted as replies in the timed loop.
  roundTrip(room_server::encodeRequest(7, session, id));
  roundTrip(room_server::encodeRequest(8, session, id));
  const std::string update =
      room_server::encodeRequest(13, session, kPayload, room_server::ContentType::Binary);
  // 9 bytes of answer header, 8 of message header and 20 of payload make 37. Only the total is
  // awaited, so the two may arrive in either order.
  const std::size_t reply = 9 + 8 + kPayload.size();  // the answer and the relayed message
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ::send(fd, update.data(), update.size(), MSG_NOSIGNAL);
    readExactly(fd, reply);
    total +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  ::close(fd);
  reportRatio(state, total, state.iterations());
}
BENCHMARK(BM_RoomServerRelayRoundTrip)->UseRealTime();

// A ping-pong through the fault proxy with the given one-way latency (ms).
void BM_PingPongThroughFaultProxy(benchmark::State& state) {
  // Declared before the proxy, so it is destroyed after it and the proxy's target outlives the
  // proxy.
  Echo echo;
  fault_proxy::ProxyOptions o;
  o.targetPort = echo.port();
  // The delay applies in each direction, so an argument of 5 adds about 10 ms to a round trip.
  o.toServer.latencyMs = static_cast<double>(state.range(0));
  o.toClient.latencyMs = static_cast<double>(state.range(0));
  fault_proxy::FaultProxy proxy(o);
  if (!proxy.start()) return state.SkipWithError("proxy did not start");
  const int fd = connectTo(proxy.port());
  const double total = pingPongMicroseconds(state, fd);
  ::close(fd);
  reportRatio(state, total, state.iterations());
  // A round trip of 10050 us against a baseline of 50 us gives 10 ms.
  state.counters["added_ms"] =
      (total / static_cast<double>(state.iterations()) - g_pingPongUs) / 1000.0;
}
BENCHMARK(BM_PingPongThroughFaultProxy)->Arg(0)->Arg(5)->Arg(20)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
