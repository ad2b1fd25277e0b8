// The screen registry behind Engine::screens().
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/engine/engine.h"

namespace platform::engine {

// Owns the screens and the state of the one transition that can run at a time; the engine it
// refers to must outlive it. go() starts a change and advance() carries it on.
class ScreenRegistry final : public ScreenManager {
 public:
  explicit ScreenRegistry(Engine& engine);
  ~ScreenRegistry() override;
  void add(const std::string& name, ScreenFactory factory) override;
  void go(const std::string& name, Transition transition) override;
  void discard(const std::string& name) override;
  void discardHidden() override;
  std::string current() const override;
  bool isBuilt(const std::string& name) const override;
  bool transitioning() const override;
  Screen* find(const std::string& name) override;

  void setDiscardWhenHidden(const std::string& name, bool on);
  void setKeepOnly(const std::string& name);
  void advance(double deltaMs);  // once per frame
  void destroyAll();             // engine shutdown: no steps run

 private:
  // Outlives its screen: a discard empties the pointer, and the factory can build a new one.
  struct Entry {
    ScreenFactory factory;
    std::unique_ptr<Screen> screen;
    bool discardWhenHidden = false;
  };
  struct Active {
    // An empty from means the first screen, with nothing to hide.
    std::string from, to;
    Transition transition;
    double elapsed;
  };
  struct Pending {
    std::string name;
    Transition transition;
  };
  Entry* entry(const std::string& name);
  void start(const std::string& name, Transition transition);
  void apply(double t);
  void finish();
  void discardEntry(const std::string& name, Entry& e);

  Engine& engine_;
  std::map<std::string, Entry> entries_;
  std::string current_;
  std::optional<Active> active_;
  // Only the latest request made during a go is kept.
  std::optional<Pending> pending_;
  // Unset means that no screen is discarded by this rule.
  std::optional<std::string> keepOnly_;
  bool going_ = false;
};

}  // namespace platform::engine
