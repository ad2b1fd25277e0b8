// Neutral input: what a front-end (or a test, or a script) queues into the
// engine, and the events the engine hands to the game's listeners. The mouse
// wheel reaches no listener: it scrolls the scroll view or list under the pointer.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::engine {

class DisplayObject;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

// One finger (the mouse on desktop). Positions are in content units.
struct TouchEvent {
  TouchPhase phase = TouchPhase::Began;
  double x = 0;
  double y = 0;
  double xStart = 0;  // where the touch began
  double yStart = 0;
  DisplayObject* target = nullptr;  // the object receiving it; null for anywhere listeners
};

enum class Key { Enter, Escape, Backspace, Tab };

// Application life: the system suspended the game, resumed it, or is ending it.
enum class SystemEvent { Suspend, Resume, Exit };

// The input queue. Everything queued is applied, in order, at the start of
// the next Engine::frame(), so listeners never run inside a front-end's poll.
class Input {
 public:
  void touchDown(double x, double y) { queue_.push_back(Touch{TouchPhase::Began, x, y}); }
  void touchMove(double x, double y) { queue_.push_back(Touch{TouchPhase::Moved, x, y}); }
  void touchUp(double x, double y) { queue_.push_back(Touch{TouchPhase::Ended, x, y}); }
  void touchCancel() { queue_.push_back(Touch{TouchPhase::Cancelled, 0, 0}); }
  void text(std::string utf8) { queue_.push_back(Text{std::move(utf8)}); }  // typed characters
  void key(Key key) { queue_.push_back(key); }
  void shake() { queue_.push_back(Shake{}); }
  // The mouse wheel turned with the pointer at (x, y): notches > 0 away from
  // the player, which shows what lies above (the content moves down).
  void wheel(double x, double y, double notches) { queue_.push_back(Wheel{x, y, notches}); }
  void system(SystemEvent event) { queue_.push_back(event); }
  void alertButton(int index) { queue_.push_back(AlertChoice{index}); }  // 0-based, top alert
  void alertCancel() { queue_.push_back(AlertChoice{-1}); }  // closes the top alert another way

  // Engine side.
  struct Touch {
    TouchPhase phase;
    double x;
    double y;
  };
  struct Text {
    std::string utf8{};
  };
  struct Shake {};
  struct Wheel {
    double x;
    double y;
    double notches;
  };
  struct AlertChoice {
    int index;  // -1: cancelled
  };
  using Item = std::variant<Touch, Text, Key, Shake, SystemEvent, AlertChoice, Wheel>;
  std::vector<Item> take() { return std::exchange(queue_, {}); }
  bool empty() const { return queue_.empty(); }

 private:
  std::vector<Item> queue_{};
};

}  // namespace platform::engine
