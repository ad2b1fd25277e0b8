// How long a paddle target takes from the host's finger to the guest's table:
// two games on the headless front-end, each on its own thread at 60 frames a
// second of real time, against the local room server in this process. The
// host's touch moves set its bottom paddle's target and send it; the guest's
// frames look for that target on their bottom paddle. Reported in the guest's
// frames and in milliseconds, median and 99th percentile, and as a ratio to
// one TCP round trip of the same size measured in the same run.
//   build/bench/game/bench_game_match_latency [samples]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/main.h"
#include "game/multi_game.h"
#include "game/screen_flow.h"
#include "platform/core/net.h"
#include "platform/core/trace.h"
#include "platform/headless/headless.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::engine::kFrameMs;

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(q * double(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

// One polled TCP round trip of an update-peers request's size over loopback,
// to an echo thread: the floor under any relay through a server.
std::vector<double> tcpRoundTripsMs(int count) {
  std::vector<double> samples;
  auto listener = platform::TcpListener::onLoopback(1);
  if (!listener) return samples;
  auto connected = platform::connectBlocking(listener->endpoint());
  if (!connected) return samples;
  int pair[2] = {*connected, listener->accept()};
  listener->close();
  const int one = 1;
  for (int fd : pair) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([fd = pair[1]] {
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      (void)::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
  });
  auto socket = platform::TcpSocket::adopt(pair[0]);
  const std::string message(27, 'x');  // an UPDATE_PEERS request of "5, 100, 400"
  char buffer[256];
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    (void)socket.send(message.data(), message.size());
    std::size_t got = 0;
    while (got < message.size()) {
      const auto r = socket.recv(buffer, sizeof buffer);
      if (r.status == platform::IoResult::Status::Done) got += r.bytes;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  socket.close();
  echo.join();
  ::close(pair[1]);
  return samples;
}

struct Player {
  Player(const std::string& name, const game::ServiceEndpoints& services,
         const std::filesystem::path& docs)
      : device({.assetDir = settings::kAssetDir,
                .documentsDir = docs,
                .seed = 1,
                .startWallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()}),
        main(std::make_unique<game::Main>(device.engine())) {
    main->start({.startScreen = std::string(game::kMenu), .services = services});
    game::GameState& state = main->state();
    state.name = name;
    state.myLoggedUserName = name;
    room::RellixClient& client = main->startRoomClient();
    main->loadListeners();
    client.setRecoveryAllowance(8);
    device.engine().addFrameListener([&client] { client.Loop(); });
    client.connectWithUserName(name);
    state.disconnectPause = false;
  }
  std::string screen() { return device.engine().screens().current(); }
  game::MultiGame* match() {
    return dynamic_cast<game::MultiGame*>(
        device.engine().screens().find(std::string(game::kMultiGame)));
  }

  platform::headless::HeadlessDevice device;
  std::unique_ptr<game::Main> main;
};

// Frames of both players, alternately and paced lightly, until ready() holds.
template <typename F>
bool stepBoth(Player& a, Player& b, F ready, double seconds = 20) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    a.device.step();
    b.device.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void fail(const char* what) {
  std::fprintf(stderr, "match latency: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  platform::ScopedTraceSink quiet([](std::string_view) {});

  room_server::ServerOptions roomOptions;
  roomOptions.port = 0;
  roomOptions.lookupPort = 0;
  roomOptions.state.logLevel = room_server::LogLevel::Error;
  room_server::RoomServer server(roomOptions);
  if (!server.start()) fail("cannot start the room server");
  game::ServiceEndpoints services;
  services.lookupHost = "127.0.0.1";
  services.lookupPort = server.lookupPort();
  services.roomPort = server.port();

  const auto docs = std::filesystem::temp_directory_path() / "th-bench-latency";
  std::filesystem::remove_all(docs);
  Player host("latencyhost", services, docs / "host");
  Player guest("latencyguest", services, docs / "guest");
  auto connected = [](Player& p) {
    return p.main->room()->connectionState() == room::RellixConnectionState::CONNECTED;
  };
  if (!stepBoth(host, guest, [&] { return connected(host) && connected(guest); }))
    fail("the players did not connect");

  // The host creates a match and invites the guest, who joins: the game's own handshake.
  host.main->state().myUserName = "latencyhost";
  host.main->state().side = "server";
  host.device.engine().screens().go(std::string(game::kMultiRoom), game::flow::kMenuToRoom);
  if (!stepBoth(host, guest, [&] { return host.main->state().curRoom.has_value(); }))
    fail("the host's room was not made");
  host.main->room()->sendPrivateChat("latencyguest", *host.main->state().curRoom);
  if (!stepBoth(host, guest, [&] { return !guest.device.alerts().empty(); }))
    fail("the invitation did not arrive");
  guest.device.pressAlertButton(0);  // "Join"
  if (!stepBoth(host, guest, [&] {
        return host.screen() == game::kMultiGame && guest.screen() == game::kMultiGame;
      }))
    fail("the match did not start");
  for (int i = 0; i < 60; ++i) {
    host.device.step();
    guest.device.step();
  }
  game::MultiGame* hostMatch = host.match();
  game::MultiGame* guestMatch = guest.match();
  if (!hostMatch || !guestMatch) fail("no match screen");

  // Each sample: one touch move on the host; its target is unique, so the
  // guest can tell when it has arrived.
  struct Sample {
    std::atomic<bool> sent{false};
    Clock::time_point sentAt{};
    std::int64_t guestFramesAtSend = 0;
    std::atomic<bool> arrived{false};
    double ms = 0;
    std::int64_t frames = 0;
  };
  std::vector<Sample> results(static_cast<std::size_t>(samples));
  auto target = [](int i) {
    return platform::engine::Vec2{double(60 + (i * 7) % 200), double(390 + (i * 3) % 40)};
  };
  std::atomic<std::int64_t> guestFrames{0};
  std::atomic<bool> done{false};
  const auto frame = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(kFrameMs));

  std::thread guestThread([&] {
    auto next = Clock::now() + frame / 2;  // the two devices' frames are not in step
    int waiting = 0;
    while (!done) {
      std::this_thread::sleep_until(next);
      next += frame;
      guest.device.step();
      const std::int64_t frames = ++guestFrames;
      for (; waiting < samples && results[std::size_t(waiting)].sent; ++waiting) {
        Sample& s = results[std::size_t(waiting)];
        const auto want = target(waiting);
        if (!(guestMatch->bottomJoint().target() == want)) break;
        s.ms = std::chrono::duration<double, std::milli>(Clock::now() - s.sentAt).count();
        s.frames = frames - s.guestFramesAtSend;
        s.arrived = true;
      }
    }
  });
  {
    auto next = Clock::now();
    host.device.engine().input().touchDown(target(0).x, target(0).y);
    for (int i = 0; i < samples; ++i) {
      for (int pause = 0; pause < 3; ++pause) {  // a move every third frame
        std::this_thread::sleep_until(next);
        next += frame;
        host.device.step();
      }
      std::this_thread::sleep_until(next);
      next += frame;
      const auto want = target(i);
      host.device.engine().input().touchMove(want.x, want.y);
      Sample& s = results[std::size_t(i)];
      s.guestFramesAtSend = guestFrames;
      s.sentAt = Clock::now();
      host.device.step();  // the touch rule sends "5" inside this frame
      s.sent = true;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!results.back().arrived && Clock::now() < deadline) {
      std::this_thread::sleep_until(next);
      next += frame;
      host.device.step();
    }
  }
  done = true;
  guestThread.join();

  std::vector<double> ms, frames;
  for (const Sample& s : results) {
    if (!s.arrived) continue;
    ms.push_back(s.ms);
    frames.push_back(double(s.frames));
  }
  const std::vector<double> rtt = tcpRoundTripsMs(2000);
  const double rttMedian = quantile(rtt, 0.5);
  std::printf("samples: %zu of %d arrived\n", ms.size(), samples);
  std::printf(
      "host touch -> guest target: median %.3f ms, p99 %.3f ms; median %.0f frames, p99 %.0f "
      "frames\n",
      quantile(ms, 0.5), quantile(ms, 0.99), quantile(frames, 0.5), quantile(frames, 0.99));
  std::printf("TCP round trip (loopback, polled): median %.4f ms, p99 %.4f ms\n", rttMedian,
              quantile(rtt, 0.99));
  if (rttMedian > 0)
    std::printf(
        "ratio of the medians: %.1f (the guest waits for its next frame: half a frame, %.1f ms, on "
        "average)\n",
        quantile(ms, 0.5) / rttMedian, kFrameMs / 2);
  return ms.size() == std::size_t(samples) ? 0 : 1;
}
