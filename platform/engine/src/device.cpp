/*
 * Paces the frame loop: each call moves the deadline on by one frame period and sleeps until then,
 * so small delays do not add up.
 */
#include "platform/engine/device.h"

#include <thread>

namespace platform::engine {

void FramePacer::wait() {
  using namespace std::chrono;
  const auto period = duration_cast<steady_clock::duration>(duration<double, std::milli>(kFrameMs));
  next_ += period;
  const auto now = steady_clock::now();
  const auto farBehind =
      duration_cast<steady_clock::duration>(duration<double, std::milli>(kLongestFrameMs));
  if (next_ < now - farBehind) next_ = now;  // do not race to catch up
  std::this_thread::sleep_until(next_);
}

}  // namespace platform::engine
