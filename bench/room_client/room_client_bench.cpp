// Room client benchmarks, each printed as a ratio against a baseline measured in
// the same run (absolute times on a shared machine drift; ratios hold):
//   decode: 20-byte update-peers notifications through receivedData to a no-op
//           listener, against a bare walk over the same bytes that only reads
//           each size field (goal: at least 5 million messages a second);
//   relay:  sendUpdatePeers on one client to onUpdatePeersReceived on another,
//           both polling, through the local room server on loopback, against a
//           plain TCP ping-pong of the same bytes with an echo thread (goal:
//           median at most 1.5 x);
//   idle:   Loop with nothing to read, against one non-blocking recv that finds
//           nothing (goal: at most 1.5 x).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include "bench/ratio_reporter.h"
#include "bench/tcp_echo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "platform/core/net.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace {

using room::RellixClient;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- decode

constexpr std::size_t kChunkMessages = 3000;  // 60,000 bytes: about one socket read

std::string notificationStream() {
  std::string stream;
  for (std::size_t i = 0; i < kChunkMessages; ++i) {
    stream.append({'\x02', '\x0A', '\x00', '\x01', '\x00', '\x00', '\x00', '\x0C'});
    stream.append("5, 123, 456\n");  // 12 bytes of payload: 20 bytes a message
  }
  return stream;
}

void BM_DecodeBaseline(benchmark::State& state) {
  const std::string stream = notificationStream();
  for (auto _ : state) {
    std::size_t position = 0, payload = 0;
    while (position + 8 <= stream.size()) {
      const std::size_t size = room::readInteger(stream, position + 4);
      payload += size;
      position += 8 + size;
    }
    benchmark::DoNotOptimize(payload);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunkMessages));
}
BENCHMARK(BM_DecodeBaseline);

void BM_DecodeReceivedData(benchmark::State& state) {
  const std::string stream = notificationStream();
  RellixClient client;
  std::size_t heard = 0;
  (void)client.addNotificationListener("onUpdatePeersReceived",
                                       [&heard](std::string_view) { ++heard; });
  for (auto _ : state) client.receivedData(stream);
  benchmark::DoNotOptimize(heard);
  if (heard != state.iterations() * kChunkMessages) state.SkipWithError("messages lost");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunkMessages));
}
BENCHMARK(BM_DecodeReceivedData);

// ---------------------------------------------------------------- relay

double median(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_RelayBaselinePingPong(benchmark::State& state) {
  auto echo = bench::TcpEcho::open();
  if (!echo) return state.SkipWithError("loopback TCP cannot be set up");
  const std::string message(27, 'x');  // an UPDATE_PEERS request of "5, 100, 200"
  std::vector<double> samples;
  for (auto _ : state) samples.push_back(echo->roundTripUs(message));
  state.counters["median_us"] = median(samples);
}
BENCHMARK(BM_RelayBaselinePingPong)->Iterations(20000);

struct ServerAndPair {
  std::unique_ptr<room_server::RoomServer> server;
  RellixClient a, b;
  std::size_t heardByB = 0;
  bool ok = false;

  ServerAndPair() {
    room_server::ServerOptions options;
    options.port = 0;
    options.lookupPort = -1;
    options.state.apiKey = settings::kApiKey;
    options.state.secretKey = settings::kSecretKey;
    options.state.logLevel = room_server::LogLevel::Off;
    server = std::make_unique<room_server::RoomServer>(options);
    if (!server->start().ok()) return;
    std::optional<platform::Json> room;
    for (RellixClient* c : {&a, &b}) {
      c->initialize(settings::kApiKey, settings::kSecretKey, "127.0.0.1");
      c->config().rellix_port = server->port();
      (void)c->addRequestListener("onJoinRoomDone", [c](room::RellixResponseResultCode,
                                                        const std::optional<platform::Json>& id) {
        if (id) c->subscribeRoom(*id);
      });
    }
    (void)a.addRequestListener("onCreateRoomDone", [&](room::RellixResponseResultCode,
                                                       const std::optional<platform::Json>& id,
                                                       const std::optional<std::string>&) {
      room = id;
      if (id) a.joinRoom(*id);
    });
    (void)b.addNotificationListener("onUpdatePeersReceived",
                                    [this](std::string_view) { ++heardByB; });
    a.connectWithUserName("bench-a");
    b.connectWithUserName("bench-b");
    if (!pump([&] {
          return a.connectionState() == room::RellixConnectionState::CONNECTED &&
                 b.connectionState() == room::RellixConnectionState::CONNECTED;
        })) {
      return;
    }
    a.createRoom("bench", "bench-a", 2);
    if (!pump([&] { return room.has_value(); })) return;
    b.joinRoom(*room);
    // Subscribed once a probe from A reaches B.
    ok = pump([&] {
      a.sendUpdatePeers("probe");
      return heardByB > 0;
    });
  }
  template <typename Done>
  bool pump(Done done) {
    for (int i = 0; i < 20000; ++i) {
      a.Loop();
      b.Loop();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }
};

void BM_RelayUpdatePeers(benchmark::State& state) {
  ServerAndPair net;
  if (!net.ok) {
    state.SkipWithError("no room server");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    const std::size_t before = net.heardByB;
    const auto start = Clock::now();
    net.a.sendUpdatePeers("5, 100, 200");
    while (net.heardByB == before) {  // both polling, like two games' frames
      net.a.Loop();
      net.b.Loop();
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["median_us"] = median(samples);
}
BENCHMARK(BM_RelayUpdatePeers)->Iterations(20000);

// The client's own share of the relay: the same client path (sendUpdatePeers,
// Loop, receivedData, listener) against a thread that answers every request at
// once with an update-peers notification, without the room server in between.
void BM_RelayClientOnlyEcho(benchmark::State& state) {
  auto listener = platform::TcpListener::onLoopback(1);
  if (!listener) return state.SkipWithError(listener.error().message.c_str());
  std::thread peer([&listener] {
    const int fd = listener->accept();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char buffer[4096];
    bool authenticated = false;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<std::size_t>(n));
      while (in.size() >= 16 && in.size() >= 16 + room::readInteger(in, 12)) {
        const std::size_t size = 16 + room::readInteger(in, 12);
        std::string reply;
        if (!authenticated) {
          const std::string body = R"({"sessionid":5})";
          reply = {'\x01', '\x01', '\x00', '\x00', '\x02'};
          room::appendIntegerInRquestString(reply, static_cast<std::uint32_t>(body.size()));
          reply += body;
          authenticated = true;
        } else {
          const std::string_view payload = std::string_view(in).substr(16, size - 16);
          reply = {'\x02', '\x0A', '\x00', '\x01'};
          room::appendIntegerInRquestString(reply, static_cast<std::uint32_t>(payload.size()));
          reply.append(payload);
        }
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        in.erase(0, size);
      }
    }
    ::close(fd);
  });
  std::vector<double> samples;
  {
    RellixClient client;
    client.initialize("k", "s", "127.0.0.1");
    client.config().rellix_port = listener->port();
    std::size_t heard = 0;
    (void)client.addNotificationListener("onUpdatePeersReceived",
                                         [&](std::string_view) { ++heard; });
    client.connectWithUserName("echo");
    while (client.connectionState() != room::RellixConnectionState::CONNECTED) client.Loop();
    for (auto _ : state) {
      const std::size_t before = heard;
      const auto start = Clock::now();
      client.sendUpdatePeers("5, 100, 200");
      while (heard == before) client.Loop();
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }  // the client's socket closes here, which ends the peer thread
  listener->close();
  peer.join();
  state.counters["median_us"] = median(samples);
}
BENCHMARK(BM_RelayClientOnlyEcho)->Iterations(20000);

// ---------------------------------------------------------------- idle Loop

void BM_IdleBaselineRecv(benchmark::State& state) {
  ServerAndPair net;  // the same kind of idle loopback connection as below
  // An idle TCP socket: connect a fresh one to the room server and never write.
  auto socket = platform::TcpSocket::connect(platform::Endpoint{0x7F000001, net.server->port()});
  while (socket->connectState() == platform::TcpSocket::ConnectState::Connecting) {
  }
  char buffer[65536];
  for (auto _ : state) {
    const auto r = socket->recv(buffer, sizeof buffer);
    benchmark::DoNotOptimize(r.status);
  }
}
BENCHMARK(BM_IdleBaselineRecv);

void BM_IdleLoop(benchmark::State& state) {
  ServerAndPair net;
  if (!net.ok) {
    state.SkipWithError("no room server");
    return;
  }
  for (int i = 0; i < 1000; ++i) net.b.Loop();  // drain the probes
  for (auto _ : state) net.b.Loop();
}
BENCHMARK(BM_IdleLoop);

// ---------------------------------------------------------------- ratios

// The relay figures compare the medians of per-message latencies (counter
// "median_us"), not the mean time per iteration.
void printSummary(const bench::RatioReporter& r) {
  if (const auto decode = r.time("BM_DecodeReceivedData")) {
    std::printf("decode: %.2f million messages/s (goal at least 5)\n",
                kChunkMessages / (*decode * 1e-9) / 1e6);
  }
  const auto base = r.counter("BM_RelayBaselinePingPong", "median_us");
  const auto relay = r.counter("BM_RelayUpdatePeers", "median_us");
  const auto echo = r.counter("BM_RelayClientOnlyEcho", "median_us");
  if (base && relay) {
    std::printf("relay: median %.1f us vs ping-pong %.1f us: %.2f x (goal at most 1.5)\n", *relay,
                *base, *relay / *base);
  }
  if (base && echo) {
    std::printf("client share: median %.1f us vs ping-pong %.1f us: %.2f x\n", *echo, *base,
                *echo / *base);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(argc, argv,
                              {{"decode through receivedData / bare walk of the stream",
                                "BM_DecodeReceivedData", "BM_DecodeBaseline", ""},
                               {"idle Loop / one empty non-blocking recv", "BM_IdleLoop",
                                "BM_IdleBaselineRecv", "at most 1.5"}},
                              printSummary);
}
