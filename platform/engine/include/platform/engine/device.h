// What every front-end is to the device runner: an engine and its frames.
// The SDL window and the headless device both implement Device, so a game is
// run by one frame loop whichever front-end plays it. FramePacer is the
// 60-a-second pacing that front-ends on the machine's clock share.
#pragma once

#include <chrono>

#include "platform/engine/engine.h"

namespace platform::engine {

// A frame that stalled counts as at most this much real time (ms), so that
// timers and animations do not leap after a pause in the debugger or a swap.
inline constexpr double kLongestFrameMs = 100;

class Device {
 public:
  virtual ~Device() = default;
  virtual Engine& engine() = 0;
  // Takes the device's input, runs one engine frame and shows it where the
  // device shows anything; false once the device closed or a quit was requested.
  virtual bool runFrame() = 0;
  // Returns when the next frame is due (at once on a virtual clock).
  virtual void waitForNextFrame() = 0;
};

// Sleeps until the next 1/60 s tick of the steady clock (no spinning); far
// behind (over kLongestFrameMs), it starts again from now instead of racing
// to catch up.
class FramePacer {
 public:
  void wait();

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

}  // namespace platform::engine
