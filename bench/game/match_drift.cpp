// How far apart the two tables' pucks drift between the puck syncs: two games
// on the headless front-end, each on its own thread at 60 frames a second of
// real time, against the local room server in this process. Each side keeps
// goal with its own paddle (its finger follows the puck's x along its goal
// line); the host opens by striking the puck. The host's thread compares its
// puck with the guest's (the guest's extrapolated to the host's moment) after
// every frame; reported are the distance on the frame just before each of the
// host's 2000 ms syncs and the largest distance in each 2000 ms window,
// over matches that add up to the asked-for seconds of play.
//   build/bench/game/bench_game_match_drift [seconds of play]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "game/match_texts.h"
#include "platform/core/trace.h"
#include "two_players.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::engine::kFrameMs;
using platform::engine::Vec2;

constexpr int kFramesPerSync = 120;  // 2000 ms
constexpr double kHostGoalLineY = 420, kGuestGoalLineY = 60;

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(q * double(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

// What one thread shows the other of its table after each frame.
struct Published {
  std::atomic<double> x{0}, y{0}, vx{0}, vy{0};
  std::atomic<double> atMs{0};  // steady clock, ms
  std::atomic<bool> playing{true};
};

double nowMs() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// One frame of a player keeping goal: the finger follows the puck's x on the
// goal line (the guest touches 250 units below its paddle's line).
void keepGoal(bench::Player& player, game::MultiGame& match, double lineY, bool opening) {
  const Vec2 puck = match.puckPosition();
  double x = std::clamp(puck.x, 80.0, 240.0), y = lineY;
  if (opening) x = puck.x - 12, y = puck.y - 30;  // drive through the resting puck
  player.device.engine().input().touchMove(x, y);
}

struct MatchResult {
  double seconds = 0;
  std::vector<double> beforeSync;  // distance on the host's last frame before each sync
  std::vector<double> windowMax;   // largest distance in each 2000 ms window
};

MatchResult playOneMatch(bench::Player& host, bench::Player& guest, double maxSeconds) {
  game::MultiGame* hostMatch = host.match();
  game::MultiGame* guestMatch = guest.match();
  if (!hostMatch || !guestMatch) bench::fail("no match screen");
  Published guestTable;
  std::atomic<bool> stop{false};
  const auto frame = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(kFrameMs));

  std::thread guestThread([&] {
    auto next = Clock::now() + frame / 2;  // the two devices' frames are not in step
    guest.device.engine().input().touchDown(160, kGuestGoalLineY + game::kGuestTouchOffset);
    while (!stop) {
      std::this_thread::sleep_until(next);
      next += frame;
      if (guest.screen() != game::kMultiGame) {
        guestTable.playing = false;
        continue;
      }
      keepGoal(guest, *guestMatch, kGuestGoalLineY + game::kGuestTouchOffset, false);
      guest.device.step();
      if (!guestMatch->hasPuck()) continue;
      const Vec2 p = guestMatch->puckPosition(), v = guestMatch->ball().velocity();
      guestTable.x = p.x, guestTable.y = p.y, guestTable.vx = v.x, guestTable.vy = v.y;
      guestTable.atMs = nowMs();
    }
  });

  MatchResult result;
  const auto start = Clock::now();
  auto next = Clock::now();
  host.device.engine().input().touchDown(160, kHostGoalLineY);
  double windowMax = 0;
  for (int frames = 1;; ++frames) {
    std::this_thread::sleep_until(next);
    next += frame;
    if (host.screen() != game::kMultiGame || !guestTable.playing) break;
    if (std::chrono::duration<double>(Clock::now() - start).count() > maxSeconds) break;
    keepGoal(host, *hostMatch, kHostGoalLineY, frames < 40);
    host.device.step();
    if (!hostMatch->hasPuck()) break;
    const Vec2 mine = hostMatch->puckPosition();
    const double dt = (nowMs() - guestTable.atMs) / 1000;
    const double gx = guestTable.x + guestTable.vx * dt, gy = guestTable.y + guestTable.vy * dt;
    const double apart = std::hypot(mine.x - gx, mine.y - gy);
    windowMax = std::max(windowMax, apart);
    // The host's sync timer started as its match screen appeared, 120 frames a round.
    if (frames % kFramesPerSync == kFramesPerSync - 1) {
      if (std::getenv("TH_DRIFT_VERBOSE"))
        std::printf("  host puck (%.1f, %.1f), guest puck (%.1f, %.1f): %.2f apart\n", mine.x,
                    mine.y, gx, gy, apart);
      result.beforeSync.push_back(apart);
      result.windowMax.push_back(windowMax);
      windowMax = 0;
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  guestThread.join();
  host.device.engine().input().touchUp(160, kHostGoalLineY);
  guest.device.engine().input().touchUp(160, kGuestGoalLineY + game::kGuestTouchOffset);
  // Out of time: the host ends the match as if the puck had left its table.
  if (host.screen() == game::kMultiGame && hostMatch->hasPuck()) {
    host.main->room()->sendUpdatePeers(game::texts::kPuckLeft);
    hostMatch->endGame();
  }
  bench::stepBoth(
      host, guest, [&] { return host.screen() == game::kMenu && guest.screen() == game::kMenu; },
      5);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(5.0, std::atof(argv[1])) : 60;
  platform::ScopedTraceSink quiet([](std::string_view) {});

  bench::LocalRoomServer room;
  const auto docs = std::filesystem::temp_directory_path() / "th-bench-drift";
  std::filesystem::remove_all(docs);
  bench::Player host("drifthost", room.services, docs / "host");
  bench::Player guest("driftguest", room.services, docs / "guest");

  double played = 0;
  int matches = 0;
  std::vector<double> beforeSync, windowMax;
  while (played < seconds && matches < 20) {
    bench::startMatch(host, guest, "driftguest");
    for (int i = 0; i < 30; ++i) host.device.step(), guest.device.step();
    const MatchResult r = playOneMatch(host, guest, seconds - played);
    ++matches;
    played += r.seconds;
    beforeSync.insert(beforeSync.end(), r.beforeSync.begin(), r.beforeSync.end());
    windowMax.insert(windowMax.end(), r.windowMax.begin(), r.windowMax.end());
    std::printf(
        "match %d: %.1f s, %zu syncs, largest distance before a sync %.2f\n", matches, r.seconds,
        r.beforeSync.size(),
        r.beforeSync.empty() ? 0 : *std::max_element(r.beforeSync.begin(), r.beforeSync.end()));
    if (host.screen() != game::kMenu || guest.screen() != game::kMenu)
      bench::fail("a player did not come back to the menu");
  }
  std::printf("played %.1f s in %d matches, %zu sync rounds\n", played, matches, beforeSync.size());
  std::printf("puck distance just before a host sync: median %.2f, p90 %.2f, largest %.2f units\n",
              quantile(beforeSync, 0.5), quantile(beforeSync, 0.9),
              beforeSync.empty() ? 0 : *std::max_element(beforeSync.begin(), beforeSync.end()));
  std::printf("largest distance within a 2000 ms window: median %.2f, largest %.2f units\n",
              quantile(windowMax, 0.5),
              windowMax.empty() ? 0 : *std::max_element(windowMax.begin(), windowMax.end()));
  return 0;
}
