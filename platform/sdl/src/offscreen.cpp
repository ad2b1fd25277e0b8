// The offscreen renderer: a memory surface with SDL's software renderer on it,
// drawn by the same painter as the window.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include "painter.h"
#include "platform/sdl/sdl_device.h"
#include "text_cache.h"

namespace platform::sdl {

// The fonts live as long as the renderer object, while surface, SDL renderer and painter are made
// and dropped as one group.
struct OffscreenRenderer::Impl {
  std::filesystem::path assetDir;
  std::unique_ptr<Fonts> fonts;
  // Made for the first screenshot, and again when the device size changes
  // (textures belong to one renderer, so the painter goes with it).
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<Painter> painter;
  // Each is set only after its library's init call, so an early return from open() shuts down no
  // more than was begun.
  bool ttfStarted = false, imgStarted = false;

  // Fonts must close before SDL_ttf shuts down, and the painter, which refers to them, goes before
  // them.
  ~Impl() {
    dropSurface();
    fonts.reset();
    if (imgStarted) IMG_Quit();
    if (ttfStarted) TTF_Quit();
  }

  // The painter destroys its textures, so it goes before their renderer, and the renderer before
  // the surface it draws into. Nulling the pointers makes a repeated call harmless.
  void dropSurface() {
    painter.reset();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (surface != nullptr) SDL_FreeSurface(surface);
    renderer = nullptr;
    surface = nullptr;
  }

  Result<void> ensureSurface(int width, int height) {
    // The same size keeps the painter and its loaded images; going from 320 x 480 to 640 x 960
    // rebuilds all three. A failed attempt leaves the surface null, so the next call tries again.
    if (surface != nullptr && surface->w == width && surface->h == height) return {};
    dropSurface();
    surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return Error{std::string("offscreen surface: ") + SDL_GetError()};
    renderer = SDL_CreateSoftwareRenderer(surface);
    if (renderer == nullptr) {
      dropSurface();
      return Error{std::string("offscreen renderer: ") + SDL_GetError()};
    }
    painter = std::make_unique<Painter>(renderer, *fonts, assetDir);
    return {};
  }
};

Result<std::unique_ptr<OffscreenRenderer>> OffscreenRenderer::open(std::filesystem::path assetDir,
                                                                   FontFiles fonts) {
  auto impl = std::make_unique<Impl>();
  impl->assetDir = std::move(assetDir);
  if (TTF_Init() != 0) return Error{std::string("SDL_ttf cannot start: ") + TTF_GetError()};
  impl->ttfStarted = true;
  IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
  impl->imgStarted = true;
  impl->fonts = std::make_unique<Fonts>(fonts.regular.string(), fonts.bold.string());
  // A trial request at size 16 reports an unusable regular font now instead of at the first text.
  if (impl->fonts->get(16, false) == nullptr) {
    return Error{"cannot open the font " + fonts.regular.string() + ": " + TTF_GetError()};
  }
  return std::unique_ptr<OffscreenRenderer>(new OffscreenRenderer(std::move(impl)));
}

OffscreenRenderer::OffscreenRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OffscreenRenderer::~OffscreenRenderer() = default;

std::unique_ptr<engine::TextMeasurer> OffscreenRenderer::textMeasurer() {
  // It refers to the fonts, which a change of surface size does not replace.
  return std::make_unique<TtfMeasurer>(*impl_->fonts);
}

Result<void> OffscreenRenderer::screenshot(const engine::Engine& engine,
                                           const std::filesystem::path& file) {
  const engine::Viewport& vp = engine.viewport();
  // The surface must match the viewport first, since this may replace the painter used below.
  if (auto made = impl_->ensureSurface(vp.pixelWidth, vp.pixelHeight); !made) return made;
  impl_->painter->render(engine.draw(), vp);
  return impl_->painter->writePng(file);
}

}  // namespace platform::sdl
