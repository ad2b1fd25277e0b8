/*
 * Keeps named screens, builds each one when it is first needed and switches between them, at once
 * or with an animation. go() leads to start(), which builds the target, calls willHide and
 * willShow and places the views; advance() then moves the transition on by elapsed time until
 * finish() hides the old view and calls didHide and didShow. current_ names the target from early
 * in start(), while active_ holds both names until the transition ends. A screen's timers,
 * listeners and text fields are remembered with it, so that discarding the screen also ends them.
 */
#include "screens_impl.h"

#include "engine_impl.h"
#include "platform/core/trace.h"

namespace platform::engine {

Screen::~Screen() = default;

// The id is kept so that discardEntry can cancel the timer; otherwise it could fire after the
// screen is gone. The same holds for the next three methods.
Id Screen::after(double ms, std::function<void()> fn) {
  const Id id = engine_->after(ms, std::move(fn));
  scoped_.push_back(id);
  return id;
}
Id Screen::every(double ms, int iterations, std::function<void()> fn) {
  const Id id = engine_->every(ms, iterations, std::move(fn));
  scoped_.push_back(id);
  return id;
}
Id Screen::addFrameListener(std::function<void()> fn) {
  const Id id = engine_->addFrameListener(std::move(fn));
  scoped_.push_back(id);
  return id;
}
Id Screen::addTouchListener(std::function<void(const TouchEvent&)> fn) {
  const Id id = engine_->addTouchListener(std::move(fn));
  scoped_.push_back(id);
  return id;
}
std::shared_ptr<TextField> Screen::newTextField(const TextFieldOptions& options) {
  auto field = engine_->newTextField(options);
  EngineImpl::setScreenView(*field, view_);
  fields_.push_back(field);
  return field;
}
void Screen::cancel(Id id) {
  engine_->cancel(id);
}

void Screen::setDiscardWhenHidden(bool on) {
  EngineImpl::of(*engine_).screens->setDiscardWhenHidden(name_, on);
}
void Screen::discardOthersWhenHidden() {
  EngineImpl::of(*engine_).screens->setKeepOnly(name_);
}

ScreenRegistry::ScreenRegistry(Engine& engine) : engine_(engine) {}
ScreenRegistry::~ScreenRegistry() = default;

void ScreenRegistry::add(const std::string& name, ScreenFactory factory) {
  entries_[name].factory = std::move(factory);
}

ScreenRegistry::Entry* ScreenRegistry::entry(const std::string& name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

void ScreenRegistry::setDiscardWhenHidden(const std::string& name, bool on) {
  if (Entry* e = entry(name)) e->discardWhenHidden = on;
}

void ScreenRegistry::setKeepOnly(const std::string& name) {
  keepOnly_ = name;
}

void ScreenRegistry::go(const std::string& name, Transition transition) {
  // Only one go can wait, and a later one replaces it: if willShow asks for A and then B, only B
  // follows.
  if (going_) {
    // A go from inside a step of another go runs once that one has done its part.
    pending_ = Pending{name, transition};
    return;
  }
  going_ = true;
  start(name, transition);
  going_ = false;
  while (pending_) {
    Pending p = *pending_;
    pending_.reset();
    going_ = true;
    start(p.name, p.transition);
    going_ = false;
  }
}

void ScreenRegistry::start(const std::string& name, Transition transition) {
  Entry* to = entry(name);
  if (to == nullptr) {
    trace("engine: no screen named \"" + name + "\"");
    return;
  }
  // A running transition is completed at once, even when name is already current and nothing else
  // happens.
  if (active_) finish();
  if (name == current_) return;
  Engine::Impl& impl = EngineImpl::of(engine_);
  if (!to->screen) {
    if (!to->factory) return;
    to->screen = to->factory();
    if (!to->screen) {
      trace("engine: the factory of screen \"" + name + "\" made nothing");
      return;
    }
    auto view = impl.screensLayer->newGroup();
    view->setVisible(false);
    EngineImpl::attach(*to->screen, name, engine_, view);
    to->screen->build();
  }
  const std::string fromName = current_;
  Entry* from = fromName.empty() ? nullptr : entry(fromName);
  // Changed before the hooks, so willHide already sees the new name in current(). active_ is set
  // only after willShow, so transitioning() is false in both hooks.
  current_ = name;
  if (from && from->screen) from->screen->willHide();
  Screen& screen = *to->screen;
  screen.view().setVisible(true);
  screen.view().setPosition(0, 0);
  screen.view().setAlpha(1);
  screen.view().toFront();
  screen.willShow();
  active_ = Active{fromName, name, transition, 0};
  // A time of zero or less ends here, which also keeps advance() from dividing by it.
  if (transition.effect == Effect::None || transition.timeMs <= 0) {
    finish();
  } else {
    apply(0);
  }
}

// Positions and opacities of the two views at progress t (0..1).
void ScreenRegistry::apply(double t) {
  Entry* from = active_->from.empty() ? nullptr : entry(active_->from);
  Entry* to = entry(active_->to);
  Group* a = from && from->screen ? &from->screen->view() : nullptr;
  Group* b = to && to->screen ? &to->screen->view() : nullptr;
  auto set = [](Group* g, double x, double y, double alpha) {
    if (g == nullptr) return;
    g->setPosition(x, y);
    g->setAlpha(alpha);
  };
  const double W = kContentWidth, H = kContentHeight;
  // The From effects move only the new view, over the old one, since start() brought it to the
  // front. The slides keep the views one content size apart: at t = 0.25 SlideLeft has the old at
  // -W/4 and the new at 3W/4. Fade runs one after the other: at 0.25 the opacities are 0.5 and 0,
  // at 0.75 they are 0 and 0.5.
  switch (active_->transition.effect) {
    case Effect::None:
      break;
    case Effect::CrossFade:
      set(a, 0, 0, 1 - t), set(b, 0, 0, t);
      break;
    case Effect::Fade:
      set(a, 0, 0, t < 0.5 ? 1 - 2 * t : 0);
      set(b, 0, 0, t < 0.5 ? 0 : 2 * t - 1);
      break;
    case Effect::FromLeft:
      set(b, -W * (1 - t), 0, 1);
      break;
    case Effect::FromRight:
      set(b, W * (1 - t), 0, 1);
      break;
    case Effect::FromTop:
      set(b, 0, -H * (1 - t), 1);
      break;
    case Effect::FromBottom:
      set(b, 0, H * (1 - t), 1);
      break;
    case Effect::SlideLeft:
      set(a, -W * t, 0, 1), set(b, W * (1 - t), 0, 1);
      break;
    case Effect::SlideRight:
      set(a, W * t, 0, 1), set(b, -W * (1 - t), 0, 1);
      break;
    case Effect::SlideUp:
      set(a, 0, -H * t, 1), set(b, 0, H * (1 - t), 1);
      break;
    case Effect::SlideDown:
      set(a, 0, H * t, 1), set(b, 0, -H * (1 - t), 1);
      break;
  }
}

void ScreenRegistry::advance(double deltaMs) {
  if (!active_) return;
  active_->elapsed += deltaMs;
  // The small margin absorbs rounding in the summed frame times, so 499.9999999 of 500 ms counts
  // as done.
  if (active_->elapsed + 1e-6 >= active_->transition.timeMs) {
    finish();
  } else {
    apply(active_->elapsed / active_->transition.timeMs);
  }
}

void ScreenRegistry::finish() {
  // Copied and reset first, so the hooks see no running transition. active_ must be set on entry.
  const Active done = *active_;
  active_.reset();
  Entry* from = done.from.empty() ? nullptr : entry(done.from);
  Entry* to = entry(done.to);
  if (to && to->screen) {
    to->screen->view().setPosition(0, 0);
    to->screen->view().setAlpha(1);
  }
  if (from && from->screen) {
    Group& view = from->screen->view();
    view.setVisible(false);
    view.setPosition(0, 0);
    view.setAlpha(1);
    from->screen->didHide();
    const bool discardIt = from->discardWhenHidden || (keepOnly_ && *keepOnly_ != done.from);
    // current_ is read again after didHide: when advance() led here, a go() from that hook runs at
    // once and may have made this screen current again. The test before didShow has the same
    // reason.
    if (discardIt && current_ != done.from) discardEntry(done.from, *from);
  }
  if (to && to->screen && current_ == done.to) to->screen->didShow();
}

void ScreenRegistry::discardEntry(const std::string& name, Entry& e) {
  if (!e.screen) return;
  if (name == current_ || (active_ && (active_->from == name || active_->to == name))) {
    trace("engine: screen \"" + name + "\" is shown and cannot be discarded");
    return;
  }
  Engine::Impl& impl = EngineImpl::of(engine_);
  Screen& s = *e.screen;
  // The hook comes first, while the view, timers and fields are still in place.
  s.discarded();
  for (Id id : EngineImpl::scopedOf(s)) engine_.cancel(id);
  for (auto& weak : EngineImpl::fieldsOf(s)) {
    if (auto field = weak.lock()) field->removeSelf();
  }
  s.view().removeAll();
  s.view().removeSelf();
  // The screen outlives this call, so one of its own callbacks may discard it.
  impl.graveyard.push_back(std::move(e.screen));
}

void ScreenRegistry::discard(const std::string& name) {
  if (Entry* e = entry(name)) discardEntry(name, *e);
}

void ScreenRegistry::discardHidden() {
  for (auto& [name, e] : entries_) {
    if (e.screen && name != current_ && !(active_ && active_->from == name)) discardEntry(name, e);
  }
}

std::string ScreenRegistry::current() const {
  return current_;
}

bool ScreenRegistry::isBuilt(const std::string& name) const {
  auto it = entries_.find(name);
  return it != entries_.end() && it->second.screen != nullptr;
}

bool ScreenRegistry::transitioning() const {
  return active_.has_value();
}

// Null for an unknown name and for a screen not built yet or discarded; the registry keeps
// ownership.
Screen* ScreenRegistry::find(const std::string& name) {
  Entry* e = entry(name);
  return e ? e->screen.get() : nullptr;
}

// Runs none of the screen hooks and cancels nothing, unlike discardEntry; the factories stay
// registered.
void ScreenRegistry::destroyAll() {
  for (auto& [name, e] : entries_) e.screen.reset();
}

}  // namespace platform::engine
