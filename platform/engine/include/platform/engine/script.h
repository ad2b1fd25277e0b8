// Scripts of timed input events, one per line: "<time-ms> <event> <args>".
//   tap X Y | down X Y | move X Y | up X Y | drag X1 Y1 X2 Y2 DURATION_MS
//   type TEXT... | key enter|escape|backspace|tab | alert N (1-based) | alert cancel
//   shake | suspend | resume | exit | screenshot FILE.png | quit
// '#' starts a comment; blank lines are ignored. A bad line is reported with
// its number and skipped; the rest still plays.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/input.h"

namespace platform::engine {

class Engine;

struct ScriptEvent {
  enum class Kind {
    Tap,
    Down,
    Move,
    Up,
    Drag,
    Type,
    Key,
    Alert,
    AlertCancel,
    Shake,
    Suspend,
    Resume,
    Exit,
    Screenshot,
    Quit,
  };
  double timeMs = 0;  // from the start of the run (engine time)
  Kind kind = Kind::Tap;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double durationMs = 0;  // drag
  std::string text{};     // type: the text; screenshot: the file
  engine::Key key = engine::Key::Enter;
  int alertButton = 0;  // 0-based (the script says 1-based)
  int line = 0;         // source line number
};

struct Script {
  std::vector<ScriptEvent> events{};  // in time order (stable for equal times)
  std::vector<std::string> errors{};  // "name:line: message", one per bad line
};

Script parseScript(std::string_view text, std::string_view sourceName = "script");

// Plays a script into an engine's input queue at the events' times; call
// update() before each frame. Screenshots and quits go to the front-end.
class ScriptPlayer {
 public:
  struct Hooks {
    std::function<void(const std::string& file)> screenshot{};
    std::function<void()> quit{};
  };
  ScriptPlayer(Script script, Hooks hooks);
  void update(Engine& engine);  // queues everything due at engine.timeMs() (+ one frame)
  bool finished() const;

 private:
  struct ActiveDrag {
    ScriptEvent event;
    bool began = false;
  };
  Script script_;
  Hooks hooks_;
  std::size_t next_ = 0;
  std::vector<ActiveDrag> drags_{};
};

}  // namespace platform::engine
