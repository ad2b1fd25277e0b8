#include "platform/sdl/sdl_device.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "platform/core/trace.h"
#include "settings/BuildSettings.h"
#include "text_cache.h"

namespace platform::sdl {

using engine::DrawCommand;

struct SdlDevice::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<Fonts> fonts;
  std::unique_ptr<TextCache> texts;
  std::unordered_map<std::string, SDL_Texture*> images;  // null: missing, drawn as a placeholder
  std::unique_ptr<engine::Engine> engine;
  std::chrono::steady_clock::time_point nextFrame = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastFrame = std::chrono::steady_clock::now();
  // What the window shows: a frame whose draw list equals it is not drawn
  // again unless the window needs it (exposed, resized, focus, lost textures).
  engine::DrawList shown;
  bool mustRedraw = true;
  std::int64_t presented = 0;
  bool minimised = false;
  bool closed = false;
  bool mouseDown = false;
  bool sdlStarted = false, ttfStarted = false, imgStarted = false;

  ~Impl() {
    engine.reset();
    texts.reset();
    for (auto& [name, texture] : images) {
      if (texture != nullptr) SDL_DestroyTexture(texture);
    }
    fonts.reset();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    if (imgStarted) IMG_Quit();
    if (ttfStarted) TTF_Quit();
    if (sdlStarted) SDL_Quit();
  }

  void updateDeviceSize() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    engine->setDeviceSize(w, h);
  }

  void pollEvents() {
    SDL_Event e;
    engine::Input& in = engine->input();
    const engine::Viewport& vp = engine->viewport();
    while (SDL_PollEvent(&e) != 0) {
      switch (e.type) {
        case SDL_QUIT:
          if (!closed) in.system(engine::SystemEvent::Exit);
          closed = true;
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimised) {
            minimised = true;
            in.system(engine::SystemEvent::Suspend);
          } else if ((e.window.event == SDL_WINDOWEVENT_RESTORED ||
                      e.window.event == SDL_WINDOWEVENT_SHOWN) &&
                     minimised) {
            minimised = false;
            in.system(engine::SystemEvent::Resume);
          } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            updateDeviceSize();
          }
          switch (e.window.event) {
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_FOCUS_GAINED:
            case SDL_WINDOWEVENT_FOCUS_LOST:
              mustRedraw = true;
              break;
            default:
              break;
          }
          break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
          mustRedraw = true;
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT) {
            const auto p = vp.toContent(e.button.x, e.button.y);
            in.touchDown(p.x, p.y);
            mouseDown = true;
          }
          break;
        case SDL_MOUSEMOTION:
          if (mouseDown) {
            const auto p = vp.toContent(e.motion.x, e.motion.y);
            in.touchMove(p.x, p.y);
          }
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.button == SDL_BUTTON_LEFT && mouseDown) {
            const auto p = vp.toContent(e.button.x, e.button.y);
            in.touchUp(p.x, p.y);
            mouseDown = false;
          }
          break;
        case SDL_TEXTINPUT:
          in.text(e.text.text);
          break;
        case SDL_KEYDOWN:
          switch (e.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
              in.key(engine::Key::Enter);
              break;
            case SDLK_ESCAPE:
            case SDLK_AC_BACK:
              in.key(engine::Key::Escape);
              break;
            case SDLK_BACKSPACE:
              in.key(engine::Key::Backspace);
              break;
            case SDLK_TAB:
              in.key(engine::Key::Tab);
              break;
            case SDLK_F5:
              in.shake();
              break;
            default:
              break;
          }
          break;
        default:
          break;
      }
    }
  }

  SDL_Texture* image(const std::string& name) {
    if (auto it = images.find(name); it != images.end()) return it->second;
    const auto path = (engine->assetDir() / name).string();
    SDL_Texture* texture = IMG_LoadTexture(renderer, path.c_str());
    if (texture == nullptr) {
      trace("sdl: image \"" + name + "\" cannot be loaded: " + IMG_GetError());
    } else {
      SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    }
    images[name] = texture;
    return texture;
  }

  // The part of the screen a command may touch: the window, cut by its clip.
  static SDL_Rect visibleRect(const std::optional<engine::Bounds>& clip,
                              const engine::Viewport& vp) {
    SDL_Rect window{0, 0, vp.pixelWidth, vp.pixelHeight};
    if (!clip) return window;
    const auto p = vp.toPixels(clip->left, clip->top);
    const SDL_Rect r{static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)),
                     static_cast<int>(std::ceil(clip->width * vp.scale)),
                     static_cast<int>(std::ceil(clip->height * vp.scale))};
    SDL_Rect out{0, 0, 0, 0};
    if (r.w > 0 && r.h > 0) SDL_IntersectRect(&r, &window, &out);
    return out;
  }

  void setClip(const std::optional<engine::Bounds>& clip, const engine::Viewport& vp) {
    if (!clip) {
      SDL_RenderSetClipRect(renderer, nullptr);
      return;
    }
    const SDL_Rect r = visibleRect(clip, vp);
    SDL_RenderSetClipRect(renderer, &r);
  }

  // An unrotated image reaching past the visible rectangle: only its visible
  // part is copied. The software renderer scales the whole destination
  // otherwise (a 160 x 240 image at 100 times its size took 1.6 s a frame).
  // Source rectangles are whole texels in SDL 2, so the part is widened to
  // whole texels, its destination follows from them (the same mapping as the
  // whole image, so the same pixels come out) and the clip rectangle trims it.
  // Nothing is drawn for an image wholly outside.
  void copyVisiblePart(SDL_Texture* texture, const SDL_FRect& dst, int flip,
                       const SDL_Rect& visible) {
    const double left = std::max<double>(dst.x, visible.x);
    const double right = std::min<double>(double(dst.x) + dst.w, visible.x + visible.w);
    const double top = std::max<double>(dst.y, visible.y);
    const double bottom = std::min<double>(double(dst.y) + dst.h, visible.y + visible.h);
    int tw = 0, th = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th);
    if (right <= left || bottom <= top || tw <= 0 || th <= 0 || dst.w <= 0 || dst.h <= 0) return;
    // Along one axis: the visible span [from, to) of the image [start, start
    // + size) in texels [t0, t1) of n, and the on-screen span of those texels.
    struct Span {
      int t0, t1;
      double screen0, screenSize;
    };
    auto span = [](double start, double size, double from, double to, int n, bool flipped) {
      double f0 = (from - start) / size, f1 = (to - start) / size;  // fractions of the image
      if (flipped) std::tie(f0, f1) = std::pair(1 - f1, 1 - f0);
      const int t0 = std::clamp(static_cast<int>(std::floor(f0 * n)), 0, n - 1);
      const int t1 = std::clamp(static_cast<int>(std::ceil(f1 * n)), t0 + 1, n);
      double s0 = double(t0) / n, s1 = double(t1) / n;
      if (flipped) std::tie(s0, s1) = std::pair(1 - s1, 1 - s0);
      return Span{t0, t1, start + s0 * size, (s1 - s0) * size};
    };
    const Span x = span(dst.x, dst.w, left, right, tw, (flip & SDL_FLIP_HORIZONTAL) != 0);
    const Span y = span(dst.y, dst.h, top, bottom, th, (flip & SDL_FLIP_VERTICAL) != 0);
    const SDL_Rect src{x.t0, y.t0, x.t1 - x.t0, y.t1 - y.t0};
    const SDL_FRect part{static_cast<float>(x.screen0), static_cast<float>(y.screen0),
                         static_cast<float>(x.screenSize), static_cast<float>(y.screenSize)};
    SDL_RenderSetClipRect(renderer, &visible);
    SDL_RenderCopyExF(renderer, texture, &src, &part, 0, nullptr,
                      static_cast<SDL_RendererFlip>(flip));
  }

  void fillRect(const DrawCommand& c, const engine::Viewport& vp, engine::Color color,
                double alpha) {
    const auto centre = vp.toPixels(c.cx, c.cy);
    const double hw = c.width * vp.scale / 2, hh = c.height * vp.scale / 2;
    const Uint8 a = static_cast<Uint8>(std::clamp(alpha, 0.0, 1.0) * 255);
    const SDL_Color col{static_cast<Uint8>(color.r * 255), static_cast<Uint8>(color.g * 255),
                        static_cast<Uint8>(color.b * 255), a};
    if (c.rotation == 0) {
      SDL_SetRenderDrawColor(renderer, col.r, col.g, col.b, col.a);
      SDL_FRect r{static_cast<float>(centre.x - hw), static_cast<float>(centre.y - hh),
                  static_cast<float>(2 * hw), static_cast<float>(2 * hh)};
      SDL_RenderFillRectF(renderer, &r);
      return;
    }
    const double rad = c.rotation * M_PI / 180, cs = std::cos(rad), sn = std::sin(rad);
    SDL_Vertex v[4];
    const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    for (int i = 0; i < 4; ++i) {
      v[i].position = {static_cast<float>(centre.x + corners[i][0] * cs - corners[i][1] * sn),
                       static_cast<float>(centre.y + corners[i][0] * sn + corners[i][1] * cs)};
      v[i].color = col;
      v[i].tex_coord = {0, 0};
    }
    const int indices[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(renderer, nullptr, v, 4, indices, 6);
  }

  void render(const engine::DrawList& list) {
    const engine::Viewport& vp = engine->viewport();
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (const DrawCommand& c : list.commands) {
      setClip(c.clip, vp);
      switch (c.kind) {
        case DrawCommand::Kind::Rect:
          fillRect(c, vp, c.color, c.alpha);
          break;
        case DrawCommand::Kind::Image: {
          SDL_Texture* texture = image(c.image);
          if (texture == nullptr) {
            DrawCommand placeholder = c;
            placeholder.width = std::max(std::abs(c.width), 16.0);
            placeholder.height = std::max(std::abs(c.height), 16.0);
            fillRect(placeholder, vp, {1, 0, 1, 1}, 0.6 * c.alpha);
            break;
          }
          const auto centre = vp.toPixels(c.cx, c.cy);
          const double w = std::abs(c.width) * vp.scale, h = std::abs(c.height) * vp.scale;
          SDL_FRect dst{static_cast<float>(centre.x - w / 2), static_cast<float>(centre.y - h / 2),
                        static_cast<float>(w), static_cast<float>(h)};
          const int flip =
              (c.width < 0 ? SDL_FLIP_HORIZONTAL : 0) | (c.height < 0 ? SDL_FLIP_VERTICAL : 0);
          SDL_SetTextureAlphaMod(texture, static_cast<Uint8>(std::clamp(c.alpha, 0.0, 1.0) * 255));
          if (c.rotation == 0) {
            const SDL_Rect visible = visibleRect(c.clip, vp);
            if (dst.x < visible.x || dst.y < visible.y || dst.x + dst.w > visible.x + visible.w ||
                dst.y + dst.h > visible.y + visible.h) {
              copyVisiblePart(texture, dst, flip, visible);
              break;
            }
          }
          SDL_RenderCopyExF(renderer, texture, nullptr, &dst, c.rotation, nullptr,
                            static_cast<SDL_RendererFlip>(flip));
          break;
        }
        case DrawCommand::Kind::Text: {
          const int px = static_cast<int>(std::lround(c.fontSize * vp.scale));
          const int wrap = c.wrap ? static_cast<int>(std::floor(c.width * vp.scale)) : 0;
          const TextCache::Entry* t = texts->get(c.text, px, c.bold, wrap, c.align);
          if (t == nullptr) break;
          const auto centre = vp.toPixels(c.cx, c.cy);
          const double boxW = c.width * vp.scale, boxH = c.height * vp.scale;
          double x = centre.x - t->width / 2.0;
          if (c.align == engine::Align::Left) x = centre.x - boxW / 2;
          if (c.align == engine::Align::Right) x = centre.x + boxW / 2 - t->width;
          const double y = c.wrap ? centre.y - boxH / 2 : centre.y - t->height / 2.0;
          SDL_FRect dst{static_cast<float>(x), static_cast<float>(y), static_cast<float>(t->width),
                        static_cast<float>(t->height)};
          SDL_SetTextureColorMod(t->texture, static_cast<Uint8>(c.color.r * 255),
                                 static_cast<Uint8>(c.color.g * 255),
                                 static_cast<Uint8>(c.color.b * 255));
          SDL_SetTextureAlphaMod(
              t->texture, static_cast<Uint8>(std::clamp(c.alpha * c.color.a, 0.0, 1.0) * 255));
          SDL_RenderCopyF(renderer, t->texture, nullptr, &dst);
          break;
        }
      }
    }
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderFlush(renderer);  // the work is done here, not deferred to the present
  }
};

Result<std::unique_ptr<SdlDevice>> SdlDevice::open(SdlConfig config) {
  auto impl = std::make_unique<Impl>();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return Error{std::string("SDL cannot start: ") + SDL_GetError()};
  impl->sdlStarted = true;
  if (TTF_Init() != 0) return Error{std::string("SDL_ttf cannot start: ") + TTF_GetError()};
  impl->ttfStarted = true;
  IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
  impl->imgStarted = true;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (config.hiddenWindow) flags |= SDL_WINDOW_HIDDEN;
  impl->window =
      SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       config.windowWidth, config.windowHeight, flags);
  if (impl->window == nullptr) return Error{std::string("cannot open a window: ") + SDL_GetError()};
  if (!config.softwareRenderer)
    impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_ACCELERATED);
  if (impl->renderer == nullptr)
    impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
  if (impl->renderer == nullptr)
    return Error{std::string("cannot create a renderer: ") + SDL_GetError()};
  impl->fonts = std::make_unique<Fonts>(settings::kFontFile, settings::kFontBoldFile);
  if (impl->fonts->get(16, false) == nullptr) {
    return Error{std::string("cannot open the font ") + settings::kFontFile + ": " +
                 TTF_GetError()};
  }
  impl->texts = std::make_unique<TextCache>(impl->renderer, *impl->fonts);

  engine::EngineConfig c;
  c.assetDir = std::move(config.assetDir);
  c.documentsDir = std::move(config.documentsDir);
  c.clock = &platform::SystemClock::instance();
  c.credentials = std::move(config.credentials);
  c.seed = config.seed;
  c.textMeasurer = std::make_unique<TtfMeasurer>(*impl->fonts);
  impl->engine = std::make_unique<engine::Engine>(std::move(c));
  impl->updateDeviceSize();
  SDL_StartTextInput();
  return std::unique_ptr<SdlDevice>(new SdlDevice(std::move(impl)));
}

SdlDevice::SdlDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SdlDevice::~SdlDevice() = default;

engine::Engine& SdlDevice::engine() {
  return *impl_->engine;
}

bool SdlDevice::runFrame() {
  Impl& i = *impl_;
  i.pollEvents();
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double, std::milli>(now - i.lastFrame).count();
  i.lastFrame = now;
  // Real time drives timers and animations; a stall counts as at most 100 ms.
  i.engine->frame(std::clamp(elapsed, 0.0, 100.0));
  // An idle screen costs almost nothing: the engine's frame still runs, but an
  // unchanged picture is neither drawn nor presented again.
  engine::DrawList list = i.engine->draw();
  if (i.mustRedraw || list != i.shown) {
    i.render(list);
    SDL_RenderPresent(i.renderer);
    i.shown = std::move(list);
    i.mustRedraw = false;
    ++i.presented;
  }
  return !(i.closed || i.engine->quitRequested());
}

void SdlDevice::waitForNextFrame() {
  Impl& i = *impl_;
  using namespace std::chrono;
  const auto period =
      duration_cast<steady_clock::duration>(duration<double, std::milli>(engine::kFrameMs));
  i.nextFrame += period;
  const auto now = steady_clock::now();
  if (i.nextFrame < now - milliseconds(100))
    i.nextFrame = now;  // far behind: do not race to catch up
  std::this_thread::sleep_until(i.nextFrame);
}

void SdlDevice::renderOnly() {
  impl_->render(impl_->engine->draw());
}

std::int64_t SdlDevice::framesPresented() const {
  return impl_->presented;
}

Result<void> SdlDevice::screenshot(const std::filesystem::path& file) {
  Impl& i = *impl_;
  i.render(i.engine->draw());
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(i.renderer, &w, &h);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return Error{std::string("screenshot: ") + SDL_GetError()};
  // Pixels are read before any present.
  if (SDL_RenderReadPixels(i.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                           surface->pitch) != 0) {
    SDL_FreeSurface(surface);
    return Error{std::string("screenshot: cannot read pixels: ") + SDL_GetError()};
  }
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const int saved = IMG_SavePNG(surface, file.string().c_str());
  SDL_FreeSurface(surface);
  if (saved != 0) return Error{"screenshot: cannot write " + file.string() + ": " + IMG_GetError()};
  return {};
}

}  // namespace platform::sdl
