/*
 * Runs the engine in an SDL window. Opening brings up SDL, a window, a renderer, the fonts, the
 * painter and the engine in that order, since each step needs earlier ones. A frame then flows one
 * way: SDL events become engine input, the engine advances by the elapsed time, and its draw list
 * is painted and presented if it changed or the window needs it. Screenshots and render-only calls
 * use the same drawing path but present nothing.
 */
#include "platform/sdl/sdl_device.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "painter.h"
#include "platform/core/config_check.h"
#include "platform/core/trace.h"
#include "text_cache.h"

namespace platform::sdl {

using engine::DrawCommand;

// Owns everything the device holds, including the SDL subsystems. open() fills it step by step, so
// any member may still be null or false when it is destroyed after a failed start.
struct SdlDevice::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<Fonts> fonts;
  std::unique_ptr<Painter> painter;
  std::unique_ptr<engine::Engine> engine;
  engine::FramePacer pacer;
  std::chrono::steady_clock::time_point lastFrame = std::chrono::steady_clock::now();
  // What the window shows: a frame whose draw list equals it is not drawn
  // again unless the window needs it (exposed, resized, focus, lost textures).
  engine::DrawList shown;
  // Starts true so that the first frame is presented even if its draw list equals the empty one in
  // shown.
  bool mustRedraw = true;
  std::int64_t presented = 0;
  std::string defaultTitle;
  std::string titleShown;  // the engine's title last put on the window
  bool minimised = false;
  bool closed = false;
  // True between a left press and its release; motion and releases outside such a pair do not
  // reach the engine.
  bool mouseDown = false;
  bool sdlStarted = false, ttfStarted = false, imgStarted = false;

  // Tears down in reverse order of creation. The engine holds a text measurer that refers to the
  // fonts, and the painter refers to both the fonts and the renderer, so these go before what they
  // use. Fonts must be closed before TTF_Quit, and the started flags limit the quit calls to
  // subsystems that open() reached.
  ~Impl() {
    engine.reset();
    painter.reset();
    fonts.reset();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    if (imgStarted) IMG_Quit();
    if (ttfStarted) TTF_Quit();
    if (sdlStarted) SDL_Quit();
  }

  // Takes the size from the renderer, not the window: with high-DPI allowed, the output can have
  // more pixels than the window has units. Needs both the renderer and the engine to exist.
  void updateDeviceSize() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    engine->setDeviceSize(w, h);
  }

  // Empties the SDL queue into the engine's input without waiting. runFrame calls it before the
  // engine's frame, so that frame already sees these events.
  void pollEvents() {
    SDL_Event e;
    engine::Input& in = engine->input();
    const engine::Viewport& vp = engine->viewport();
    while (SDL_PollEvent(&e) != 0) {
      switch (e.type) {
        case SDL_QUIT:
          // Exit is reported once, however many quit events arrive; closed then makes runFrame
          // return false.
          if (!closed) in.system(engine::SystemEvent::Exit);
          closed = true;
          break;
        case SDL_WINDOWEVENT:
          // The minimised flag pairs the events: one Suspend, then one Resume, even when SDL sends
          // both RESTORED and SHOWN. A SHOWN without a preceding minimise resumes nothing.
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
          // Looks at the same event a second time, because one event can do both jobs: RESTORED
          // resumes the engine above and forces a redraw here.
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
        case SDL_MOUSEWHEEL: {
          // At the pointer; a notch away from the player shows what lies above.
          int px = 0, py = 0;
          SDL_GetMouseState(&px, &py);
          const auto p = vp.toContent(px, py);
          // Flipped scrolling arrives with its sign reversed, so it is negated back: a flipped
          // preciseY of -1 becomes 1 notch. The precise value keeps fractions of a notch.
          const double notches =
              e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
          if (notches != 0) in.wheel(p.x, p.y, notches);
          break;
        }
        case SDL_TEXTINPUT:
          in.text(e.text.text);
          break;
        // Only keys that yield no text are handled here; typed characters come through
        // SDL_TEXTINPUT.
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

  // Draws without presenting; runFrame presents by itself.
  void render(const engine::DrawList& list) { painter->render(list, engine->viewport()); }
};

// Whether the renderer is OpenGL drawn by the CPU (Mesa's llvmpipe, softpipe
// or swrast, as on a machine or virtual display without a GPU). There SDL's
// own software renderer on the window's native framebuffer does the same work
// for a third of the CPU: a match whose paddles move every frame took 15 % of
// a core that way against 46 % through the emulated OpenGL.
bool drawsOpenGlInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  // A prefix test: "opengl" and "opengles2" pass, while "software" or "direct3d" end the check
  // here.
  if (std::string_view(info.name).rfind("opengl", 0) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  // The lookup goes through SDL, so this code needs no OpenGL header or link. The query needs a
  // current context, which creating the OpenGL renderer has provided.
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* text = getString(kGlRenderer);
  if (text == nullptr) return false;
  const std::string_view name(reinterpret_cast<const char*>(text));
  for (std::string_view cpu : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (name.find(cpu) != std::string_view::npos) return true;
  }
  return false;
}

Result<void> SdlConfig::validate() const {
  return ConfigCheck()
      .part("engine", engine.validate())
      .positive("windowWidth", windowWidth)
      .positive("windowHeight", windowHeight)
      .result();
}

// Each early return destroys impl, which undoes exactly the steps completed so far.
Result<std::unique_ptr<SdlDevice>> SdlDevice::open(SdlConfig config) {
  if (auto valid = config.validate(); !valid) return valid.error();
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
  const int x = config.windowPosition ? config.windowPosition->first : SDL_WINDOWPOS_CENTERED;
  const int y = config.windowPosition ? config.windowPosition->second : SDL_WINDOWPOS_CENTERED;
  impl->window =
      SDL_CreateWindow(config.title.c_str(), x, y, config.windowWidth, config.windowHeight, flags);
  impl->defaultTitle = config.title;
  if (impl->window == nullptr) return Error{std::string("cannot open a window: ") + SDL_GetError()};
  if (!config.softwareRenderer)
    impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_ACCELERATED);
  // A renderer that turns out to be emulated is destroyed first, as SDL allows one renderer per
  // window. The null pointer then leads into the same fallback as a failed creation or a
  // configured software renderer.
  if (impl->renderer != nullptr && drawsOpenGlInSoftware(impl->renderer)) {
    trace("sdl: OpenGL is drawn by the CPU here; drawing with the software renderer instead");
    SDL_DestroyRenderer(impl->renderer);
    impl->renderer = nullptr;
  }
  if (impl->renderer == nullptr) {
    // The window's own framebuffer, not one more renderer under the software one.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (impl->renderer == nullptr)
    return Error{std::string("cannot create a renderer: ") + SDL_GetError()};
  impl->fonts = std::make_unique<Fonts>(config.fonts.regular.string(), config.fonts.bold.string());
  // Opens the regular font once as a probe, so that a bad path fails here and not at the first
  // text drawn.
  if (impl->fonts->get(16, false) == nullptr) {
    return Error{"cannot open the font " + config.fonts.regular.string() + ": " + TTF_GetError()};
  }

  engine::EngineConfig c = std::move(config.engine);
  // Reads c.assetDir before c is moved into the engine below.
  impl->painter = std::make_unique<Painter>(impl->renderer, *impl->fonts, c.assetDir);
  c.clock = &platform::SystemClock::instance();
  c.textMeasurer = std::make_unique<TtfMeasurer>(*impl->fonts);
  impl->engine = std::make_unique<engine::Engine>(std::move(c));
  impl->updateDeviceSize();
  // Without this SDL may send no SDL_TEXTINPUT events.
  SDL_StartTextInput();
  return std::unique_ptr<SdlDevice>(new SdlDevice(std::move(impl)));
}

SdlDevice::SdlDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
SdlDevice::~SdlDevice() = default;

engine::Engine& SdlDevice::engine() {
  return *impl_->engine;
}

// Runs one frame and returns false once the window was closed or the engine asked to quit. The
// frame in which the close arrives still runs in full, so the engine gets to handle Exit.
bool SdlDevice::runFrame() {
  Impl& i = *impl_;
  i.pollEvents();
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double, std::milli>(now - i.lastFrame).count();
  i.lastFrame = now;
  // Real time drives timers and animations; a stall counts as at most kLongestFrameMs.
  i.engine->frame(std::clamp(elapsed, 0.0, engine::kLongestFrameMs));
  // Both titles start empty, so the window keeps its configured title until the engine sets one.
  // If the engine later clears its title, the configured one returns.
  if (i.engine->title() != i.titleShown) {
    i.titleShown = i.engine->title();
    const std::string& shown = i.titleShown.empty() ? i.defaultTitle : i.titleShown;
    SDL_SetWindowTitle(i.window, shown.c_str());
  }
  // An idle screen costs almost nothing: the engine's frame still runs, but an
  // unchanged picture is neither drawn nor presented again.
  engine::DrawList list = i.engine->draw();
  if (i.mustRedraw || list != i.shown) {
    i.render(list);
    SDL_RenderPresent(i.renderer);
    // The list is moved only after it has been drawn, and becomes the picture the next frame
    // compares with.
    i.shown = std::move(list);
    i.mustRedraw = false;
    ++i.presented;
  }
  return !(i.closed || i.engine->quitRequested());
}

void SdlDevice::waitForNextFrame() {
  impl_->pacer.wait();
}

// Draws the current list but leaves shown, mustRedraw and the presented count alone, so the next
// runFrame decides as if this call had not happened.
void SdlDevice::renderOnly() {
  impl_->render(impl_->engine->draw());
}

std::string SdlDevice::windowTitle() const {
  return SDL_GetWindowTitle(impl_->window);
}

std::pair<int, int> SdlDevice::windowPosition() const {
  int x = 0, y = 0;
  SDL_GetWindowPosition(impl_->window, &x, &y);
  return {x, y};
}

std::int64_t SdlDevice::framesPresented() const {
  return impl_->presented;
}

// Draws afresh because the renderer's buffer is not dependable after a present, and writePng must
// read it before the next one. The engine is not advanced.
Result<void> SdlDevice::screenshot(const std::filesystem::path& file) {
  impl_->render(impl_->engine->draw());
  return impl_->painter->writePng(file);
}

}  // namespace platform::sdl
