// The engine: one object that owns the screens, the display tree, native
// controls, timers, animations, physics, files and the input queue. A front-end
// queues input, calls frame() 60 times a second and renders draw(). Every
// callback runs on the caller's thread, inside frame() (or inside the call that
// caused it); listeners may call back into the engine.
//
// Sections: set-up; the loop; screens and display; native controls; time and
// events; animation; physics; storage; scene reading (tests, headless).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/random.h"
#include "platform/engine/animation.h"
#include "platform/engine/credentials.h"
#include "platform/engine/display.h"
#include "platform/engine/documents.h"
#include "platform/engine/draw.h"
#include "platform/engine/image_header.h"
#include "platform/engine/input.h"
#include "platform/engine/native.h"
#include "platform/engine/physics.h"
#include "platform/engine/screens.h"
#include "platform/engine/types.h"
#include "platform/engine/widgets.h"

namespace platform::engine {

struct EngineConfig {
  std::filesystem::path assetDir{};      // image names are looked up here
  std::filesystem::path documentsDir{};  // the game's private files (created on first write)
  platform::Clock* clock = nullptr;      // wall, processor and UTC time for the game; null: system
  std::unique_ptr<CredentialStore> credentials{};  // null: remembers nothing
  std::optional<std::uint64_t> seed{};             // absent: seeded from the system
  std::unique_ptr<TextMeasurer> textMeasurer{};    // null: an estimate from the font size
  int pixelWidth = 320, pixelHeight = 480;         // the device screen (see setDeviceSize)
  // Every value out of its range, named (an Engine requires none).
  Result<void> validate() const;
};

class Engine {
 public:
  explicit Engine(EngineConfig config);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- The loop.
  // One frame: queued input, timers due, frame listeners, animations, the
  // physics step (1/60 s whatever deltaMs is), collision reports, transitions.
  void frame(double deltaMs = kFrameMs);
  DrawList draw() const;
  Input& input();
  double timeMs() const;  // engine time: the sum of the frames' deltaMs
  std::int64_t frameCount() const;
  // Device screen in pixels; the front-end calls this when the window changes.
  void setDeviceSize(int pixelWidth, int pixelHeight);
  const Viewport& viewport() const;
  bool quitRequested() const;  // set by requestQuit (and after an Exit system event)
  void requestQuit();

  // --- Screens and display.
  ScreenManager& screens();
  Group& overlay();  // above every screen; survives screen changes
  Group& stage();    // the root: the screens' views, then the overlay

  // --- Native controls (above the overlay).
  std::shared_ptr<TextField> newTextField(const TextFieldOptions& options);
  std::vector<std::shared_ptr<TextField>> textFields() const;  // live ones, in creation order
  TextField* focusedField() const;
  Id showAlert(AlertOptions options);     // queued behind any open alert; never blocks
  std::vector<AlertInfo> alerts() const;  // the open one first, then the queue
  void setActivityIndicator(bool shown);
  bool activityIndicatorShown() const;
  void setStatusBarHidden(bool hidden);  // no status bar on desktop: only remembered
  bool statusBarHidden() const;
  // The name the device shows for the game (a desktop window's title); empty,
  // as at start: the front-end's own.
  void setTitle(std::string title);
  const std::string& title() const;

  // --- Time and events. Every registration returns an Id for cancel().
  Id after(double ms, std::function<void()> fn);
  Id every(double ms, int iterations, std::function<void()> fn);  // iterations 0: forever
  Id addFrameListener(std::function<void()> fn);
  Id addTouchListener(std::function<void(const TouchEvent&)> fn);  // touches anywhere
  Id addShakeListener(std::function<void()> fn);
  Id addSystemListener(std::function<void(SystemEvent)> fn);
  // Cancels a timer, listener, animation or alert (its onComplete is not called).
  void cancel(Id id);

  // --- Animation.
  Id animate(DisplayObject& object, AnimateOptions options);
  void cancelAnimations(DisplayObject& object);

  // --- Physics (the one world).
  Physics& physics();

  // --- Storage, random numbers and the clock.
  Documents& documents();
  CredentialStore& credentials();
  platform::Random& random();
  platform::Clock& clock();
  // Asset lookup (images): natural size, 0 x 0 and one trace line when missing.
  ImageSize imageSize(const std::string& asset);
  const std::filesystem::path& assetDir() const;
  TextMeasurer& textMeasurer();

  // --- Scene reading.
  DisplayObject* find(const std::string& name) const;  // shown screen(s), then the overlay

  class Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_{};
};

}  // namespace platform::engine
