// The headless front-end: no window, a virtual clock, frames as fast as the
// caller asks for them (or, with realtime, as long as they really last, 60 a
// second), input injected by hand, and the scene readable. It renders nothing
// itself: the device runner draws its scene offscreen for screenshots.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/result.h"
#include "platform/engine/device.h"
#include "platform/engine/engine.h"

namespace platform::headless {

struct HeadlessConfig {
  // What the engine is given; its clock is the device's own virtual clock.
  engine::EngineConfig engine{};
  // Where the virtual wall clock starts, in ms since 1970; absent: a fixed
  // date. Runs that talk to real services start at the machine's time, since
  // signed requests carry time stamps that the services check.
  std::optional<std::int64_t> startWallMs{};
  // runFrame and waitForNextFrame follow the machine's clock: each frame moves
  // the virtual clock by the real time since the last one, 60 frames a second.
  // Runs of two processes talking over the network need that.
  bool realtime = false;
};

class HeadlessDevice final : public engine::Device {
 public:
  explicit HeadlessDevice(HeadlessConfig config);
  ~HeadlessDevice() override;

  engine::Engine& engine() override { return *engine_; }
  platform::ManualClock& clock() { return clock_; }

  // The device runner's frame: one step (or, realtime, one frame of the real
  // time elapsed); false once a quit was requested.
  bool runFrame() override;
  // Realtime: sleeps until the next 1/60 s tick; otherwise returns at once.
  void waitForNextFrame() override;

  // Runs frames of 1/60 s each, advancing the virtual clock with them.
  void step(int frames = 1);
  void runMs(double ms);  // as many frames as fit in ms (at least one)
  // One frame that lasted ms: the clock, timers and animations move by ms
  // (the physics world still steps 1/60 s). For runs paced in real time.
  void advanceFrame(double ms);

  // Input, applied at the next frame; each helper below runs one frame per phase.
  void tap(double x, double y);
  void drag(double x1, double y1, double x2, double y2, int frames);
  void type(const std::string& text);  // into the focused field, then one frame
  void key(engine::Key key);
  void pressAlertButton(int index);  // 0-based
  void cancelAlert();

  // Scene reading.
  engine::DisplayObject* find(const std::string& name) const { return engine_->find(name); }
  std::vector<engine::AlertInfo> alerts() const { return engine_->alerts(); }
  std::vector<std::shared_ptr<engine::TextField>> textFields() const {
    return engine_->textFields();
  }
  // This front-end cannot render: always an error saying so.
  Result<void> screenshot(const std::filesystem::path& file) const;

 private:
  platform::ManualClock clock_;
  std::unique_ptr<engine::Engine> engine_{};
  bool realtime_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastFrame_{};  // realtime
  engine::FramePacer pacer_{};
};

}  // namespace platform::headless
