// When a loop polls for events instead of sleeping until the kernel wakes it.
//
// Shortly after a turn with events a loop polls instead of sleeping, so that the next message
// does not wait for the thread to be woken. Empty polls may take at most a tenth of the loop's
// time, so that the scheduler does not treat it as a CPU hog; and a loop whose turns with events
// took three quarters of the last window does not poll at all: its next events come soon anyway,
// and polling would only split them into smaller turns, each with its own writes, which near a
// core's limit cost more than the wake-ups they save. (Two players relaying to each other keep a
// loop half busy: they are served by polling.)
#pragma once

#include <cstdint>

namespace room_server::detail {

class SpinPolicy {
 public:
  // Polls for up to `spinNs` after a turn with events; 0: never.
  explicit SpinPolicy(std::int64_t spinNs) : spinNs_(spinNs) {}

  bool enabled() const { return spinNs_ > 0; }

  // Before waiting for events at `nowNs`: whether to poll (not sleep).
  bool beforeWait(std::int64_t nowNs) {
    before_ = nowNs;
    if (turnStartNs_ > 0) busyNs_ += nowNs - turnStartNs_;
    if (nowNs - windowStartNs_ > kWindowNs) {
      lightlyLoaded_ = busyNs_ * 4 < (nowNs - windowStartNs_) * 3;
      windowStartNs_ = nowNs;
      spunNs_ = 0;
      busyNs_ = 0;
    }
    spinning_ = lightlyLoaded_ && nowNs - lastBusyNs_ < spinNs_ && spunNs_ < kWindowNs / 10;
    return spinning_;
  }

  // After the wait, at `nowNs`, which found events or not.
  void afterWait(std::int64_t nowNs, bool hadEvents) {
    if (hadEvents)
      lastBusyNs_ = nowNs;
    else if (spinning_)
      spunNs_ += nowNs - before_;
    turnStartNs_ = hadEvents ? nowNs : 0;  // the loop is busy for the turns that had events
  }

 private:
  static constexpr std::int64_t kWindowNs = 100'000'000;
  const std::int64_t spinNs_;
  std::int64_t lastBusyNs_ = 0, windowStartNs_ = 0, spunNs_ = 0, busyNs_ = 0, turnStartNs_ = 0;
  std::int64_t before_ = 0;
  bool lightlyLoaded_ = true;
  bool spinning_ = false;
};

}  // namespace room_server::detail
