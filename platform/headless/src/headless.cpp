/*
 * Drives an engine without a window by moving a virtual clock and running one engine frame for
 * each move. The input helpers queue an event and then step, so its effects can be read from the
 * scene when they return. Every frame passes through advanceFrame, which moves the clock first so
 * that the engine sees the new time.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <cmath>

namespace platform::headless {

HeadlessDevice::HeadlessDevice(HeadlessConfig config) : realtime_(config.realtime) {
  if (config.startWallMs) clock_.setWallMs(*config.startWallMs);
  engine::EngineConfig c = std::move(config.engine);
  // Replaces any clock the caller put in the config. clock_ is declared before engine_, so it
  // outlives the engine that points to it.
  c.clock = &clock_;
  engine_ = std::make_unique<engine::Engine>(std::move(c));
}

HeadlessDevice::~HeadlessDevice() = default;

void HeadlessDevice::step(int frames) {
  for (int i = 0; i < frames; ++i) advanceFrame(engine::kFrameMs);
}

void HeadlessDevice::advanceFrame(double ms) {
  clock_.advanceMs(ms);  // wall, monotonic and processor time alike
  engine_->frame(ms);
}

bool HeadlessDevice::runFrame() {
  if (realtime_) {
    // The virtual clock moves by the real time since the last frame.
    const auto now = std::chrono::steady_clock::now();
    const double elapsed =
        lastFrame_ ? std::chrono::duration<double, std::milli>(now - *lastFrame_).count()
                   : engine::kFrameMs;
    lastFrame_ = now;
    // After a long stall only kLongestFrameMs is played and the rest is dropped, since lastFrame_
    // has already moved on to now.
    advanceFrame(std::clamp(elapsed, 0.0, engine::kLongestFrameMs));
  } else {
    step();
  }
  return !engine_->quitRequested();
}

void HeadlessDevice::waitForNextFrame() {
  if (realtime_) pacer_.wait();
}

void HeadlessDevice::runMs(double ms) {
  // Rounds up to whole frames: 100 ms is 6 and 101 ms is 7. The small subtraction keeps rounding
  // noise in the division from adding a frame.
  step(std::max(1, static_cast<int>(std::ceil(ms / engine::kFrameMs - 1e-9))));
}

void HeadlessDevice::tap(double x, double y) {
  engine_->input().touchDown(x, y);
  step();
  engine_->input().touchUp(x, y);
  step();
}

void HeadlessDevice::drag(double x1, double y1, double x2, double y2, int frames) {
  engine_->input().touchDown(x1, y1);
  step();
  frames = std::max(1, frames);
  for (int i = 1; i <= frames; ++i) {
    // From x 0 to 100 in 4 frames the moves are 25, 50, 75 and 100, so the finger is at the end
    // point before it lifts. With the down and up frames that makes 6.
    const double t = double(i) / frames;
    engine_->input().touchMove(x1 + (x2 - x1) * t, y1 + (y2 - y1) * t);
    step();
  }
  engine_->input().touchUp(x2, y2);
  step();
}

void HeadlessDevice::type(const std::string& text) {
  engine_->input().text(text);
  step();
}

void HeadlessDevice::key(engine::Key key) {
  engine_->input().key(key);
  step();
}

void HeadlessDevice::pressAlertButton(int index) {
  engine_->input().alertButton(index);
  step();
}

void HeadlessDevice::cancelAlert() {
  engine_->input().alertCancel();
  step();
}

Result<void> HeadlessDevice::screenshot(const std::filesystem::path& file) const {
  return Error{"screenshot " + file.string() +
               ": the headless front-end renders nothing (the device runner draws offscreen)"};
}

}  // namespace platform::headless
