// Engine internals shared by the engine's source files.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace platform::engine {

class PhysicsWorld;    // physics.cpp
class ScreenRegistry;  // screens.cpp
struct Transform;      // below

// Listeners that may be added or removed (even themselves) while being called.
template <typename... Args>
class ListenerList {
 public:
  using Fn = std::function<void(Args...)>;
  void add(Id id, Fn fn) { entries_.push_back({id, std::move(fn), false}); }
  bool remove(Id id) {
    for (auto& e : entries_) {
      if (e.id == id && !e.dead) {
        e.dead = true;
        compact();
        return true;
      }
    }
    return false;
  }
  void call(Args... args) {
    ++depth_;
    const std::size_t n = entries_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (entries_[i].dead) continue;
      Fn fn = entries_[i].fn;  // a copy: the entry may go while it runs
      fn(args...);
    }
    --depth_;
    compact();
  }
  std::size_t size() const { return entries_.size(); }
  void clear() {
    for (auto& e : entries_) e.dead = true;
    compact();
  }

 private:
  struct Entry {
    Id id;
    Fn fn;
    bool dead;
  };
  void compact() {
    if (depth_ == 0) std::erase_if(entries_, [](const Entry& e) { return e.dead; });
  }
  std::vector<Entry> entries_;
  int depth_ = 0;
};

struct AlertLayout {
  Bounds dim;  // the whole device screen
  Bounds box;
  Vec2 titleCentre;
  double titleWidth = 0, titleHeight = 0;
  Bounds message;
  std::vector<Bounds> buttons;
};
AlertLayout layoutAlert(const AlertOptions& alert, TextMeasurer& measurer, const Viewport& vp);

class Engine::Impl {
 public:
  Impl(Engine& engine, EngineConfig config);
  ~Impl();

  Engine& engine;
  EngineConfig config;
  platform::Clock* clock;
  platform::Random random;
  Documents documents;
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<TextMeasurer> measurer;
  Input input;
  Viewport viewport;
  double timeMs = 0;
  std::int64_t frameCount = 0;
  Id nextId = 1;
  bool quit = false;

  std::shared_ptr<Group> root, screensLayer, overlayLayer;
  // Changes whenever an object may have left the live tree (removed, moved to
  // another group, its group emptied): physics looks for bodies to drop then.
  std::uint64_t treeVersion = 0;
  std::unique_ptr<ScreenRegistry> screens;
  std::unique_ptr<PhysicsWorld> physics;

  // Native controls.
  std::vector<std::shared_ptr<TextField>> fields;
  TextField* focused = nullptr;
  struct AlertEntry {
    Id id;
    AlertOptions options;
  };
  std::deque<AlertEntry> alerts;
  bool activity = false;
  bool statusBarHidden = false;
  std::string title;

  // Time and events.
  struct Timer {
    Id id;
    double due;
    double period;
    int remaining;  // 0: forever
    std::function<void()> fn;
    bool dead = false;
  };
  std::vector<Timer> timers;
  int timerDepth = 0;
  ListenerList<> frameListeners;
  ListenerList<const TouchEvent&> touchListeners;
  ListenerList<> shakeListeners;
  ListenerList<SystemEvent> systemListeners;

  struct Animation {
    Id id;
    std::weak_ptr<DisplayObject> object;
    AnimateOptions options;
    double startAt;
    bool started = false;
    double from[5] = {};
    bool dead = false;
  };
  std::vector<Animation> animations;
  int animationDepth = 0;

  // The touch in progress.
  struct Touch {
    bool active = false;
    enum class Route { Scene, Field, Alert } route = Route::Scene;
    std::weak_ptr<DisplayObject> owner;
    double xStart = 0, yStart = 0;
  } touch;

  // Screens discarded during a frame: destroyed once no call of theirs can be running.
  std::vector<std::unique_ptr<Screen>> graveyard;
  std::unordered_map<std::string, bool> missingAssetsTraced;
  std::unordered_map<std::string, ImageSize> imageSizes;

  Id newId() { return nextId++; }
  Id addTimer(double ms, int iterations, std::function<void()> fn);
  bool cancelTimer(Id id);
  void runTimers();
  void runAnimations();
  bool cancelAnimation(Id id);

  void applyInput();
  void routeTouch(TouchPhase phase, double x, double y);
  void deliverToOwner(const TouchEvent& event);
  void takeFocus(DisplayObject& newOwner, const TouchEvent& event);
  void wheelInput(double x, double y, double notches);
  void textInput(const std::string& utf8);
  void keyInput(Key key);
  void chooseAlert(int index);  // -1: cancel

  void focusField(TextField& field);
  void endEditing(EditPhase phase);  // Submitted or Ended for the focused field
  void emitEdit(TextField& field, EditPhase phase);
  void removeField(TextField& field);
  // Whether a field is drawn, and whether a touch can reach it: a screen's
  // field only while its view is shown, and takes touches only while its
  // screen is the frontmost (shown, or coming in); where it is now, moved
  // with its screen's view.
  bool fieldShown(const TextField& field) const;
  bool fieldTouchable(const TextField& field) const;
  Bounds fieldBounds(const TextField& field) const;

  DrawList buildDrawList() const;
  void emitField(const TextField& field, const Transform& at, std::vector<DrawCommand>& out) const;
};

// Access to the private parts of display objects and widgets.
class EngineImpl {
 public:
  static Engine::Impl& of(Engine& e) { return e.impl(); }
  static void initButton(Button& b);
  static void initTableView(TableView& t);
  static void initScrollView(ScrollView& s);
  template <typename Panel>
  static void initScrollingPanel(Panel& p);
  static void dropSubtree(DisplayObject& object);  // listeners off, recursively
  static void setParent(DisplayObject& o, Group* g) { o.parent_ = g; }
  static const std::vector<DisplayObject::ListenerEntry>& listeners(const DisplayObject& o) {
    return o.touchListeners_;
  }
  static void scrollTouch(ScrollView& s, const TouchEvent& e) { s.onTouch(e); }
  static std::shared_ptr<Group> contentOf(TableView& t) { return t.content_; }
  static std::shared_ptr<Group> contentOf(ScrollView& s) { return s.content_; }
  static std::vector<std::weak_ptr<TextField>>& fieldsOf(Screen& s) { return s.fields_; }
  static std::vector<Id>& scopedOf(Screen& s) { return s.scoped_; }
  static std::string& textOf(TextField& f) { return f.text_; }
  static const std::function<void(const EditEvent&)>& onEditOf(TextField& f) { return f.o_.onEdit; }
  static bool& removedOf(TextField& f) { return f.removed_; }
  static double fontSizeOf(const TextField& f) { return f.o_.fontSize; }
  static void setScreenView(TextField& f, const std::shared_ptr<Group>& view) {
    f.screenView_ = view;
    f.ofScreen_ = true;
  }
  // The screen's view a field belongs to: null for an Engine's field, and for
  // a screen's field whose view has gone.
  static std::shared_ptr<Group> screenViewOf(const TextField& f) { return f.screenView_.lock(); }
  static bool ofScreen(const TextField& f) { return f.ofScreen_; }
  static void attach(Screen& s, std::string name, Engine& e, std::shared_ptr<Group> view) {
    s.name_ = std::move(name);
    s.engine_ = &e;
    s.view_ = std::move(view);
  }
};

// Clip and transform while walking the tree.
struct Transform {
  double ox = 0, oy = 0, sx = 1, sy = 1, alpha = 1;
  std::optional<Bounds> clip;
  Transform child(const DisplayObject& o) const {
    Transform t = *this;
    t.ox = ox + sx * o.x();
    t.oy = oy + sy * o.y();
    t.sx = sx * o.xScale();
    t.sy = sy * o.yScale();
    t.alpha = alpha * o.alpha();
    return t;
  }
  // The object's own box, given the object's transform (from child()).
  Bounds box(const DisplayObject& o) const {
    const double w = std::abs(o.width() * sx), h = std::abs(o.height() * sy);
    return {ox - w / 2, oy - h / 2, w, h};
  }
};
std::optional<Bounds> intersect(const std::optional<Bounds>& a, const Bounds& b);
bool clipsChildren(const DisplayObject& o);  // table views and scroll views

}  // namespace platform::engine
