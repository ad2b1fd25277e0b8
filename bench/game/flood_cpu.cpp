// A game's CPU under a flood of hostile texts: two headless games in an online
// match against the local room server in this process, each on its own thread
// at 60 frames a second of real time, and a rogue room client subscribed to
// their room that sends texts a match must drop (not finite, huge, off the
// table, wrong arity, unknown codes, not UTF-8) at a steady rate, 10,000 a
// second by default. Each run measures the host's and the guest's thread CPU
// over a few seconds, once with the rogue quiet and once flooding, so that a
// ratio to the quiet match of the same run holds on a loaded machine. Also
// counted: the texts each game dropped and the trace lines the run wrote.
//   build/bench/game/bench_game_flood_cpu [runs] [seconds] [texts per second]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game/rellix_listeners.h"
#include "platform/core/trace.h"
#include "two_players.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kHostile[] = {"8, 1e300, 1e300",
                                "4, 1e300, 1e300",
                                "5, 1e300, 1e300",
                                "7, nan, nan",
                                "6, 1e38, 1e38",
                                "9, 160, 5000",
                                "4, 1",
                                "13, 1, 2",
                                "\xff\xfe, 1, 2",
                                "7, 1000, 240"};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Frames of one player at 60 a second for `length`, the first after `offset`;
// the thread's CPU share
// of one core over that time.
double playFor(bench::Player& player, Clock::duration length, Clock::duration offset) {
  const auto frame = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(platform::engine::kFrameMs));
  const auto start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  auto next = start + offset;
  while (Clock::now() - start < length) {
    std::this_thread::sleep_until(next);
    next += frame;
    player.device.step();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return 100 * (threadCpuSeconds() - cpuStart) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 3;
  const int rate = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10'000;
  std::atomic<long> traceLines{0};
  platform::ScopedTraceSink quiet([&](std::string_view) { ++traceLines; });

  bench::LocalRoomServer room;
  const auto docs = std::filesystem::temp_directory_path() / "th-bench-flood";
  std::filesystem::remove_all(docs);
  bench::Player host("floodhost", room.services, docs / "host");
  bench::Player guest("floodguest", room.services, docs / "guest");
  bench::startMatch(host, guest, "floodguest");

  // The rogue joins the match's room and subscribes, as a third player may.
  room::RellixClient rogue;
  rogue.initialize(settings::kApiKey, settings::kSecretKey, "127.0.0.1");
  rogue.config().rellix_port = room.server.port();
  bool subscribed = false;
  rogue.addRequestListener(
      room::name::onJoinRoomDone,
      [&](room::RellixResponseResultCode code, const std::optional<platform::Json>& id) {
        if (code == room::RellixResponseResultCode::SUCCESS && id) rogue.subscribeRoom(*id);
      });
  rogue.addRequestListener(
      room::name::onSubscribeRoomDone,
      [&](room::RellixResponseResultCode code, const std::optional<platform::Json>&) {
        subscribed = code == room::RellixResponseResultCode::SUCCESS;
      });
  rogue.connectWithUserName("floodrogue");
  if (!bench::stepBoth(host, guest, [&] {
        rogue.Loop();
        return rogue.connectionState() == room::RellixConnectionState::CONNECTED;
      }))
    bench::fail("the rogue did not connect");
  rogue.joinRoom(platform::Json(*host.main->state().what_room));
  if (!bench::stepBoth(host, guest, [&] {
        rogue.Loop();
        return subscribed;
      }))
    bench::fail("the rogue did not subscribe");

  auto dropped = [](bench::Player& p) {
    return p.main->listeners()->matchTexts().faults().total();
  };
  const auto length =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<double> quietHost, quietGuest, floodHost, floodGuest;
  std::printf("%d runs of %.1f s, quiet then %d hostile texts a second\n", runs, seconds, rate);
  for (int run = 0; run < runs; ++run) {
    for (const bool flood : {false, true}) {
      const auto droppedHost = dropped(host), droppedGuest = dropped(guest);
      const long linesBefore = traceLines;
      std::atomic<bool> done{false};
      long sent = 0;
      std::thread rogueThread([&] {
        const auto start = Clock::now();
        while (!done) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          rogue.Loop();
          if (!flood) continue;
          const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
          for (; sent < long(elapsed * rate); ++sent)
            rogue.sendUpdatePeers(kHostile[std::size_t(sent) % std::size(kHostile)]);
        }
      });
      double guestCpu = 0;
      // The two devices' frames are not in step.
      std::thread guestThread(
          [&] { guestCpu = playFor(guest, length, std::chrono::milliseconds(8)); });
      const double hostCpu = playFor(host, length, {});
      guestThread.join();
      done = true;
      rogueThread.join();
      if (host.screen() != game::kMultiGame || guest.screen() != game::kMultiGame)
        bench::fail("the match ended during the run");
      (flood ? floodHost : quietHost).push_back(hostCpu);
      (flood ? floodGuest : quietGuest).push_back(guestCpu);
      std::printf(
          "run %d %-5s: host %5.1f %% of a core, guest %5.1f %%; sent %6ld, dropped by the host "
          "%6llu, by the guest %6llu; trace lines %ld\n",
          run + 1, flood ? "flood" : "quiet", hostCpu, guestCpu, sent,
          static_cast<unsigned long long>(dropped(host) - droppedHost),
          static_cast<unsigned long long>(dropped(guest) - droppedGuest),
          long(traceLines) - linesBefore);
    }
  }
  auto range = [](const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return std::pair{*lo, *hi};
  };
  const auto [qhLo, qhHi] = range(quietHost);
  const auto [fhLo, fhHi] = range(floodHost);
  const auto [fgLo, fgHi] = range(floodGuest);
  std::printf("host, quiet: median %.1f %% (%.1f to %.1f)\n", median(quietHost), qhLo, qhHi);
  std::printf("host, flood: median %.1f %% (%.1f to %.1f)\n", median(floodHost), fhLo, fhHi);
  std::printf("guest, flood: median %.1f %% (%.1f to %.1f); quiet median %.1f %%\n",
              median(floodGuest), fgLo, fgHi, median(quietGuest));
  if (median(quietHost) > 0)
    std::printf("ratio of the host's medians, flood to quiet: %.2f\n",
                median(floodHost) / median(quietHost));
  return 0;
}
