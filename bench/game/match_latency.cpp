// How long a paddle target takes from the host's finger to the guest's table:
// two games on the headless front-end, each on its own thread at 60 frames a
// second of real time, against the local room server in this process. The
// host's touch moves set its bottom paddle's target and send it; the guest's
// frames look for that target on their bottom paddle. Reported in the guest's
// frames and in milliseconds, median and 99th percentile, and as a ratio to
// one TCP round trip of the same size measured in the same run.
//   build/bench/game/bench_game_match_latency [samples]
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

#include "bench/tcp_echo.h"
#include "platform/core/trace.h"
#include "two_players.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::engine::kFrameMs;

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(q * double(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

// One polled TCP round trip of an update-peers request's size over loopback.
std::vector<double> tcpRoundTripsMs(int count) {
  std::vector<double> samples;
  auto echo = bench::TcpEcho::open();
  if (!echo) return samples;
  const std::string message(27, 'x');  // an UPDATE_PEERS request of "5, 100, 400"
  for (int i = 0; i < count; ++i) samples.push_back(echo->roundTripUs(message) / 1000);
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  platform::ScopedTraceSink quiet([](std::string_view) {});

  bench::LocalRoomServer room;
  const auto docs = std::filesystem::temp_directory_path() / "th-bench-latency";
  std::filesystem::remove_all(docs);
  bench::Player host("latencyhost", room.services, docs / "host");
  bench::Player guest("latencyguest", room.services, docs / "guest");
  bench::startMatch(host, guest, "latencyguest");
  for (int i = 0; i < 60; ++i) {
    host.device.step();
    guest.device.step();
  }
  game::MultiGame* hostMatch = host.match();
  game::MultiGame* guestMatch = guest.match();
  if (!hostMatch || !guestMatch) bench::fail("no match screen");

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
