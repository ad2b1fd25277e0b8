// The SDL front-end: a resizable window showing the 320 x 480 content area
// scaled uniformly against the top edge (bars elsewhere), the mouse as the
// finger (left button only), the keyboard into the focused text field, F5 for
// a shake, minimise = suspend, restore = resume, close = exit, the mouse
// wheel scrolls the scroll view or list under the pointer, and the window's
// title is the engine's (Engine::setTitle) once the game names one. No SDL type
// appears here; the game never sees SDL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/result.h"
#include "platform/engine/device.h"
#include "platform/engine/engine.h"

namespace platform::sdl {

// The TrueType files text is drawn with; the caller says where they are.
struct FontFiles {
  std::filesystem::path regular{};
  std::filesystem::path bold{};
};

struct SdlConfig {
  // What the engine is given. The window sets the rest: the clock is the
  // system's, text widths are the fonts', and the device size is the window's.
  engine::EngineConfig engine{};
  FontFiles fonts{};
  std::string title = "Table Hockey";         // until the engine names one (Engine::setTitle)
  int windowWidth = 320, windowHeight = 480;  // initial window size in pixels
  std::optional<std::pair<int, int>> windowPosition{};  // top-left corner; absent: centred
  bool hiddenWindow = false;                            // tests and benchmarks
  bool softwareRenderer = false;                        // force SDL's software renderer
  Result<void> validate() const;                        // every value out of its range, named
};

class SdlDevice final : public engine::Device {
 public:
  // Opens the window (an error when the config is not valid, or SDL, the
  // renderer or the font cannot start).
  static Result<std::unique_ptr<SdlDevice>> open(SdlConfig config);
  ~SdlDevice() override;

  engine::Engine& engine() override;
  // Polls window events, runs one engine frame and renders it; false once the
  // window was closed or a quit was requested. A frame whose picture equals
  // the one shown is not drawn again (unless the window was exposed, resized
  // or changed focus): an idle screen costs little CPU.
  bool runFrame() override;
  // Frames runFrame() drew and presented so far (the others were unchanged).
  std::int64_t framesPresented() const;
  // Sleeps until the next 1/60 s tick of the monotonic clock (no spinning).
  void waitForNextFrame() override;
  // Renders the current scene and writes it as a PNG (pixels read before present).
  Result<void> screenshot(const std::filesystem::path& file);
  // Renders the current scene without presenting it (benchmarks).
  void renderOnly();
  // What the desktop shows of the window (tests).
  std::string windowTitle() const;
  std::pair<int, int> windowPosition() const;

  struct Impl;

 private:
  explicit SdlDevice(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_{};
};

// The window's drawing without a window: the draw list of any engine (a
// headless one) rendered into memory by SDL's software renderer and written
// as a PNG. Needs neither a display nor a video driver.
class OffscreenRenderer {
 public:
  // An error when SDL_ttf or the font cannot start.
  static Result<std::unique_ptr<OffscreenRenderer>> open(std::filesystem::path assetDir,
                                                         FontFiles fonts);
  ~OffscreenRenderer();

  // Text widths as this renderer draws them, for the engine's configuration;
  // the renderer must outlive the measurer.
  std::unique_ptr<engine::TextMeasurer> textMeasurer();
  // Renders the engine's current scene at its device size and writes it as a PNG.
  Result<void> screenshot(const engine::Engine& engine, const std::filesystem::path& file);

  struct Impl;

 private:
  explicit OffscreenRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_{};
};

}  // namespace platform::sdl
