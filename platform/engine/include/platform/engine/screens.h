// Named screens with their six steps, transitions between them, and the rules
// that discard hidden screens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/animation.h"
#include "platform/engine/display.h"
#include "platform/engine/native.h"

namespace platform::engine {

class ScreenManager;

// The game derives one class per screen and overrides the steps it needs.
// The view, the engine and the scoped registrations below are ready from
// build() on. Everything registered through a Screen dies with it.
class Screen {
 public:
  virtual ~Screen();
  virtual void build() {}      // create the objects into view()
  virtual void willShow() {}   // about to appear (before the transition)
  virtual void didShow() {}    // has appeared (after the transition)
  virtual void willHide() {}   // about to hide
  virtual void didHide() {}    // hidden (transition over)
  virtual void discarded() {}  // about to be destroyed; view() still holds the objects

  const std::string& name() const { return name_; }
  Group& view() { return *view_; }
  Engine& engine() { return *engine_; }

  // Scoped registrations: like the Engine's, but cancelled when the screen is discarded.
  Id after(double ms, std::function<void()> fn);
  Id every(double ms, int iterations, std::function<void()> fn);  // iterations 0: forever
  Id addFrameListener(std::function<void()> fn);
  Id addTouchListener(std::function<void(const TouchEvent&)> fn);  // touches anywhere
  std::shared_ptr<TextField> newTextField(const TextFieldOptions& options);
  void cancel(Id id);

  // Retention: discard this screen as soon as it has been hidden.
  void setDiscardWhenHidden(bool on);
  // From now on, every screen other than this one is discarded the moment it
  // stops being shown (the one being left included).
  void discardOthersWhenHidden();

 private:
  friend class ScreenManager;
  friend class EngineImpl;
  std::string name_{};
  Engine* engine_ = nullptr;
  std::shared_ptr<Group> view_{};
  std::vector<Id> scoped_{};
  std::vector<std::weak_ptr<TextField>> fields_{};
};

enum class Effect {
  None,
  CrossFade,  // the old fades out while the new fades in
  Fade,       // the old fades out, then the new fades in
  FromLeft,   // the new slides in over the old, from that side
  FromRight,
  FromTop,
  FromBottom,
  SlideLeft,  // the old slides out to the left as the new comes in from the right
  SlideRight,
  SlideUp,
  SlideDown,
};

// The platform's standard duration of a transition.
inline constexpr double kDefaultTransitionMs = 500;

struct Transition {
  Effect effect = Effect::None;
  double timeMs = kDefaultTransitionMs;  // ignored for Effect::None
};

using ScreenFactory = std::function<std::unique_ptr<Screen>()>;

class ScreenManager {
 public:
  virtual ~ScreenManager() = default;
  // Registers a screen under its name; building happens at its first showing.
  virtual void add(const std::string& name, ScreenFactory factory) = 0;
  // Goes to a screen: build (if needed), old willHide, new willShow, the
  // transition over the following frames, old didHide, new didShow. Effect
  // None (or time 0) completes within the call. Going to the current screen
  // does nothing; going while a transition runs completes that one first.
  virtual void go(const std::string& name, Transition transition = {}) = 0;
  virtual void discard(const std::string& name) = 0;  // if built and not shown
  virtual void discardHidden() = 0;                   // every built screen that is not shown
  virtual std::string current() const = 0;            // "" before the first go
  virtual bool isBuilt(const std::string& name) const = 0;
  virtual bool transitioning() const = 0;
  virtual Screen* find(const std::string& name) = 0;  // built screens only
};

}  // namespace platform::engine
