/*
 * Runs the engine's state forward one frame at a time and offers the calls through which a game
 * reaches it. Engine is a thin front: nearly everything lives in Impl, which timers, animations,
 * listeners, alerts and drawing share. Callers register work and get an id from one common
 * counter, and frame() later runs that work in a fixed order. Callbacks may add or cancel work
 * while they run, so entries are marked dead first and erased once no loop is indexing them.
 * Drawing is separate and reads the state the last frame left.
 */
#include "platform/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "engine_impl.h"
#include "physics.h"
#include "platform/core/config_check.h"
#include "platform/core/trace.h"
#include "screens_impl.h"

namespace platform::engine {
namespace {

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, so a two-byte letter
// counts once.
std::size_t codepoints(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Without fonts: an average glyph is a little over half the font size wide.
class EstimateMeasurer final : public TextMeasurer {
 public:
  // Ten plain characters at size 16 measure 10 x 8.8 = 88; wrapped at 40 they take ceil(2.2) = 3
  // lines, giving 40 by 57.6. Empty text still counts as one line, and a trailing newline adds
  // another.
  Vec2 measure(const std::string& text, double fontSize, bool bold, double wrapWidth) override {
    const double glyph = fontSize * (bold ? 0.6 : 0.55);
    double widest = 0;
    int lines = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const double w =
          double(codepoints(std::string_view(text).substr(start, end - start))) * glyph;
      if (wrapWidth > 0 && w > wrapWidth) {
        lines += static_cast<int>(std::ceil(w / wrapWidth));
        widest = wrapWidth;
      } else {
        lines += 1;
        widest = std::max(widest, w);
      }
      if (end >= text.size()) break;
      start = end + 1;
    }
    return {widest, lines * fontSize * 1.2};
  }
};

}  // namespace

// The smaller of the two scales makes the content fit both ways. Spare width is split evenly left
// and right, while spare height is left at the bottom. Sizes below one pixel count as 1, which
// keeps the scale above zero.
Viewport fitContent(int pixelWidth, int pixelHeight) {
  Viewport v;
  v.pixelWidth = std::max(1, pixelWidth);
  v.pixelHeight = std::max(1, pixelHeight);
  v.scale = std::min(v.pixelWidth / kContentWidth, v.pixelHeight / kContentHeight);
  v.offsetX = (v.pixelWidth - kContentWidth * v.scale) / 2;
  v.offsetY = 0;
  return v;
}

// The members after config read the member, not the parameter, which has been moved from by then;
// this relies on config being declared before them. The credential store and the measurer are
// moved on out of config, so later code must use Impl's own pointers.
Engine::Impl::Impl(Engine& e, EngineConfig c)
    : engine(e),
      config(std::move(c)),
      clock(config.clock != nullptr ? config.clock : &platform::SystemClock::instance()),
      random(config.seed ? platform::Random(*config.seed) : platform::Random()),
      documents(config.documentsDir),
      credentials(config.credentials ? std::move(config.credentials)
                                     : std::make_unique<NullCredentialStore>()),
      measurer(config.textMeasurer ? std::move(config.textMeasurer)
                                   : std::make_unique<EstimateMeasurer>()),
      viewport(fitContent(config.pixelWidth, config.pixelHeight)) {}

// Defined here because the header only forward-declares ScreenRegistry and PhysicsWorld, and their
// unique_ptrs need the complete types to delete them.
Engine::Impl::~Impl() = default;

Result<void> EngineConfig::validate() const {
  return ConfigCheck()
      .positive("pixelWidth", pixelWidth)
      .positive("pixelHeight", pixelHeight)
      .result();
}

Engine::Engine(EngineConfig config) {
  // Checked before Impl is built, since fitContent() would quietly turn a size of 0 into 1.
  requireValid(config.validate(), "Engine");
  impl_ = std::make_unique<Impl>(*this, std::move(config));
  Impl& i = *impl_;
  i.root = std::shared_ptr<Group>(new Group(*this));
  i.screensLayer = i.root->newGroup();
  i.overlayLayer = i.root->newGroup();
  i.screens = std::make_unique<ScreenRegistry>(*this);
  i.physics = std::make_unique<PhysicsWorld>();
  // Collision listeners draw on the same counter as timers and the rest, so cancel() can tell what
  // an id belongs to.
  i.physics->setIdSource([&i] { return i.newId(); });
}

Engine::~Engine() {
  // Screens go first, while the tree, the fields and physics still exist. Left to the reverse
  // order of Impl's members, physics would be destroyed before the screens.
  Impl& i = *impl_;
  i.screens->destroyAll();
  i.graveyard.clear();
  i.root->removeAll();
  i.fields.clear();
  i.physics.reset();
}

// --- The loop

void Engine::frame(double deltaMs) {
  Impl& i = *impl_;
  // Time moves first, so timers and animations below compare themselves with this frame's time.
  i.timeMs += deltaMs;
  ++i.frameCount;
  i.applyInput();
  i.runTimers();
  i.frameListeners.call();
  i.runAnimations();
  // Runs after input, callbacks and animations, so treeVersion already reflects the objects they
  // removed.
  i.physics->frame(i.treeVersion);
  i.screens->advance(deltaMs);
  // Last, when this frame's callbacks have returned and no discarded screen is still running one.
  i.graveyard.clear();
}

DrawList Engine::draw() const {
  return impl_->buildDrawList();
}
Input& Engine::input() {
  return impl_->input;
}
double Engine::timeMs() const {
  return impl_->timeMs;
}
std::int64_t Engine::frameCount() const {
  return impl_->frameCount;
}
void Engine::setDeviceSize(int w, int h) {
  impl_->viewport = fitContent(w, h);
}
const Viewport& Engine::viewport() const {
  return impl_->viewport;
}
bool Engine::quitRequested() const {
  return impl_->quit;
}
// Just sets a flag: frame() does not look at it, so the host loop has to ask quitRequested().
void Engine::requestQuit() {
  impl_->quit = true;
}

ScreenManager& Engine::screens() {
  return *impl_->screens;
}
Group& Engine::overlay() {
  return *impl_->overlayLayer;
}
Group& Engine::stage() {
  return *impl_->root;
}

// --- Native controls

std::shared_ptr<TextField> Engine::newTextField(const TextFieldOptions& options) {
  auto field = std::make_shared<TextField>(*this, options);
  // The engine holds a reference of its own, so the field lives on when the caller drops the
  // returned pointer.
  impl_->fields.push_back(field);
  return field;
}
std::vector<std::shared_ptr<TextField>> Engine::textFields() const {
  return impl_->fields;
}
TextField* Engine::focusedField() const {
  return impl_->focused;
}

Id Engine::showAlert(AlertOptions options) {
  const Id id = impl_->newId();
  impl_->alerts.push_back({id, std::move(options)});
  return id;
}

std::vector<AlertInfo> Engine::alerts() const {
  std::vector<AlertInfo> out;
  for (const auto& a : impl_->alerts) {
    out.push_back({a.id, a.options.title, a.options.message, a.options.buttons});
  }
  return out;
}

void Engine::setActivityIndicator(bool shown) {
  impl_->activity = shown;
}
bool Engine::activityIndicatorShown() const {
  return impl_->activity;
}
void Engine::setStatusBarHidden(bool hidden) {
  impl_->statusBarHidden = hidden;
}
bool Engine::statusBarHidden() const {
  return impl_->statusBarHidden;
}
void Engine::setTitle(std::string title) {
  impl_->title = std::move(title);
}
const std::string& Engine::title() const {
  return impl_->title;
}

// --- Time and events

Id Engine::after(double ms, std::function<void()> fn) {
  return impl_->addTimer(ms, 1, std::move(fn));
}
Id Engine::every(double ms, int iterations, std::function<void()> fn) {
  // 0 iterations means forever, and a negative count is raised to 0, so it repeats forever as
  // well.
  return impl_->addTimer(ms, std::max(0, iterations), std::move(fn));
}
Id Engine::addFrameListener(std::function<void()> fn) {
  const Id id = impl_->newId();
  impl_->frameListeners.add(id, std::move(fn));
  return id;
}
Id Engine::addTouchListener(std::function<void(const TouchEvent&)> fn) {
  const Id id = impl_->newId();
  impl_->touchListeners.add(id, std::move(fn));
  return id;
}
Id Engine::addShakeListener(std::function<void()> fn) {
  const Id id = impl_->newId();
  impl_->shakeListeners.add(id, std::move(fn));
  return id;
}
Id Engine::addSystemListener(std::function<void(SystemEvent)> fn) {
  const Id id = impl_->newId();
  impl_->systemListeners.add(id, std::move(fn));
  return id;
}

// Ids are unique across kinds, so the first list that knows the id ends the search. Counting
// starts at 1, which leaves 0 free to mean nothing to cancel.
void Engine::cancel(Id id) {
  Impl& i = *impl_;
  if (id == 0) return;
  if (i.cancelTimer(id) || i.frameListeners.remove(id) || i.touchListeners.remove(id) ||
      i.shakeListeners.remove(id) || i.systemListeners.remove(id) || i.cancelAnimation(id)) {
    return;
  }
  auto it =
      std::find_if(i.alerts.begin(), i.alerts.end(), [id](const auto& a) { return a.id == id; });
  // The alert is simply erased, shown or still waiting; no choice is reported from here.
  if (it != i.alerts.end()) {
    i.alerts.erase(it);
    return;
  }
  // An id that matched nothing above can only be a collision listener's, or one already finished.
  i.physics->removeCollisionListener(id);
}

Id Engine::Impl::addTimer(double ms, int iterations, std::function<void()> fn) {
  const Id id = newId();
  // A negative delay counts as 0. The timer is due then, but one added from a timer callback still
  // waits for the next frame.
  const double period = std::max(0.0, ms);
  timers.push_back({id, timeMs + period, period, iterations, std::move(fn)});
  return id;
}

bool Engine::Impl::cancelTimer(Id id) {
  for (auto& t : timers) {
    if (t.id == id && !t.dead) {
      t.dead = true;
      // While runTimers() is on the stack, erasing would shift the entries it indexes, so the dead
      // mark stays and the sweep is left to it.
      if (timerDepth == 0) std::erase_if(timers, [](const Timer& x) { return x.dead; });
      return true;
    }
  }
  return false;
}

// Each timer fires at most once per frame, on the first frame at or past its time.
void Engine::Impl::runTimers() {
  // A depth and not a flag: if a callback runs frame() again, the inner call must not erase
  // entries under the outer loop.
  ++timerDepth;
  // The count is fixed up front, so timers added by callbacks are not visited in this pass.
  const std::size_t n = timers.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The small tolerance covers rounding in summed frame times, which could otherwise delay a
    // timer by a whole frame.
    if (timers[k].dead || timeMs + 1e-6 < timers[k].due) continue;
    // Copied because the callback may add a timer and make the vector reallocate. For the same
    // reason t must not be used after fn().
    std::function<void()> fn = timers[k].fn;
    Timer& t = timers[k];
    if (t.remaining == 1) {
      t.dead = true;
    } else {
      if (t.remaining > 1) --t.remaining;
      // Counted from the old due time, not from now, so late frames cause no drift: a 100 ms timer
      // that fires at 112 is next due at 200. After a long stall it catches up by one call a
      // frame.
      t.due += std::max(t.period, 1e-3);
    }
    fn();
  }
  --timerDepth;
  if (timerDepth == 0) std::erase_if(timers, [](const Timer& x) { return x.dead; });
}

// --- Animation

Id Engine::animate(DisplayObject& object, AnimateOptions options) {
  Impl& i = *impl_;
  const Id id = i.newId();
  const double startAt = i.timeMs + std::max(0.0, options.delayMs);
  // The object is held weakly, so an animation does not keep it alive.
  i.animations.push_back({id, object.weak_from_this(), std::move(options), startAt});
  return id;
}

void Engine::cancelAnimations(DisplayObject& object) {
  for (auto& a : impl_->animations) {
    // Only marked; runAnimations() erases, so this can be called from a completion callback.
    if (a.object.lock().get() == &object) a.dead = true;
  }
}

bool Engine::Impl::cancelAnimation(Id id) {
  for (auto& a : animations) {
    if (a.id == id && !a.dead) {
      // A cancelled animation stops where it is, and its onComplete does not run.
      a.dead = true;
      return true;
    }
  }
  return false;
}

void Engine::Impl::runAnimations() {
  ++animationDepth;
  const std::size_t n = animations.size();
  for (std::size_t k = 0; k < n; ++k) {
    Animation& a = animations[k];
    if (a.dead) continue;
    auto object = a.object.lock();
    // An animation whose object is gone or removed ends without calling onComplete.
    if (!object || object->removed()) {
      a.dead = true;
      continue;
    }
    if (timeMs + 1e-6 < a.startAt) continue;
    DisplayObject& o = *object;
    // Start values are taken on the first frame after the delay, so changes made to the object
    // while it waits are kept.
    if (!a.started) {
      a.started = true;
      a.from[0] = o.x(), a.from[1] = o.y(), a.from[2] = o.xScale(), a.from[3] = o.yScale();
      a.from[4] = o.alpha();
    }
    // A duration of 0 or less goes straight to the end and avoids dividing by zero. Otherwise 125
    // ms into a 500 ms animation gives 0.25.
    double t = a.options.timeMs <= 0 ? 1.0 : (timeMs - a.startAt) / a.options.timeMs;
    // Frame times add up with rounding: the frame that ends the animation
    // lands exactly on the targets (an out-expo short of 1 is 0.1 % short).
    if (t + 1e-9 >= 1) t = 1;
    const double e = ease(a.options.easing, t);
    // Dereferences the target, so it may only be called for options that are set. Unset properties
    // are left alone, free for other animations to drive.
    auto lerp = [&](int slot, const std::optional<double>& to) {
      return a.from[slot] + (*to - a.from[slot]) * e;
    };
    if (a.options.x) o.setX(lerp(0, a.options.x));
    if (a.options.y) o.setY(lerp(1, a.options.y));
    if (a.options.xScale) o.setXScale(lerp(2, a.options.xScale));
    if (a.options.yScale) o.setYScale(lerp(3, a.options.yScale));
    if (a.options.alpha) o.setAlpha(lerp(4, a.options.alpha));
    if (t >= 1) {
      // Marked dead before the call, so cancelling its own id from the callback finds nothing to
      // stop.
      a.dead = true;
      if (a.options.onComplete) {
        // Copied for the same reason as in runTimers(): starting another animation may reallocate
        // the vector, and a must not be touched after the call.
        auto fn = a.options.onComplete;
        fn();
      }
    }
  }
  --animationDepth;
  if (animationDepth == 0) std::erase_if(animations, [](const Animation& x) { return x.dead; });
}

// --- Services

Physics& Engine::physics() {
  return *impl_->physics;
}
Documents& Engine::documents() {
  return impl_->documents;
}
CredentialStore& Engine::credentials() {
  return *impl_->credentials;
}
platform::Random& Engine::random() {
  return impl_->random;
}
platform::Clock& Engine::clock() {
  return *impl_->clock;
}
const std::filesystem::path& Engine::assetDir() const {
  return impl_->config.assetDir;
}
TextMeasurer& Engine::textMeasurer() {
  return *impl_->measurer;
}

ImageSize Engine::imageSize(const std::string& asset) {
  Impl& i = *impl_;
  // Failures are cached too, so a bad image is read and traced once, and a file that appears later
  // is not noticed.
  if (auto it = i.imageSizes.find(asset); it != i.imageSizes.end()) return it->second;
  constexpr std::uintmax_t kMaxImageBytes = 32u << 20;
  std::string reason;
  ImageSize size;
  const auto path = i.config.assetDir / asset;
  std::error_code ec;
  // The error_code form reports a missing file without throwing, and the size is known before
  // memory is set aside for it.
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    reason = "missing";
  } else if (bytes > kMaxImageBytes) {
    reason = "larger than 32 MiB";
  } else {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
      reason = "unreadable";
    } else if (auto r = readImageSize(data)) {
      size = *r;
    } else {
      reason = r.error().message;
    }
  }
  if (!reason.empty()) trace("engine: image \"" + asset + "\": " + reason + "; shown with size 0");
  i.imageSizes[asset] = size;
  return size;
}

// Screens are searched before the overlay, so they win when both hold the name. Objects put
// directly on the stage are not searched.
DisplayObject* Engine::find(const std::string& name) const {
  if (DisplayObject* o = impl_->screensLayer->find(name)) return o;
  return impl_->overlayLayer->find(name);
}

}  // namespace platform::engine
