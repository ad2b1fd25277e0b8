// Scripts of input events and waits, one per line: "<time-ms> <step> <args>".
// Input: tap X Y | down X Y | move X Y | up X Y | drag X1 Y1 X2 Y2 DURATION_MS
//   type TEXT... | key enter|escape|backspace|tab | alert N (1-based) | alert cancel
//   tap-field PLACEHOLDER... (taps the centre of the visible text field with it)
//   wheel X Y NOTCHES (the mouse wheel; NOTCHES < 0 turns it towards the player)
//   shake | suspend | resume | exit | screenshot FILE.png | quit
// Waits, each failing the run after TIMEOUT_MS (engine time):
//   wait-screen TIMEOUT_MS NAME      the screen NAME is shown (no transition running)
//   wait-alert TIMEOUT_MS TITLE...   the open alert has this title
//   wait-label TIMEOUT_MS TEXT...    a visible text label on the screen reads TEXT
// Times are on the script clock: engine time, except that it stands still
// while a wait is pending, so a step after a wait comes its time difference
// after the moment the wait held. A script without waits plays on engine time.
// '#' starts a comment; blank lines are ignored. A bad line is reported with
// its number and skipped; the rest still plays.
#pragma once

#include <functional>
#include <optional>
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
    TapField,
    Wheel,
    Shake,
    Suspend,
    Resume,
    Exit,
    Screenshot,
    Quit,
    WaitScreen,
    WaitAlert,
    WaitLabel,
  };
  double timeMs = 0;  // on the script clock
  Kind kind = Kind::Tap;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double durationMs = 0;  // drag
  double notches = 0;     // wheel
  double timeoutMs = 0;   // waits
  // type: the text; screenshot: the file; tap-field: the placeholder; waits:
  // the screen name, alert title or label text.
  std::string text{};
  engine::Key key = engine::Key::Enter;
  int alertButton = 0;  // 0-based (the script says 1-based)
  int line = 0;         // source line number
  bool isWait() const;
};

struct Script {
  std::string sourceName = "script";  // for messages: "name:line: ..."
  std::vector<ScriptEvent> events{};  // in time order (stable for equal times)
  std::vector<std::string> errors{};  // "name:line: message", one per bad line
};

Script parseScript(std::string_view text, std::string_view sourceName = "script");

// The format above, for --help.
std::string_view scriptFormatHelp();

// Plays a script into an engine's input queue at the events' times; call
// update() before each frame. Screenshots and quits go to the front-end.
// A wait that times out, or a tap-field that finds no field, ends the play:
// failure() then says what was awaited and what the engine showed instead.
class ScriptPlayer {
 public:
  struct Hooks {
    std::function<void(const std::string& file)> screenshot{};
    std::function<void()> quit{};
    std::function<void(const std::string& message)> failed{};
  };
  ScriptPlayer(Script script, Hooks hooks);
  void update(Engine& engine);  // queues everything due by the end of the coming frame
  bool finished() const;        // every step played (or the play failed)
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  struct ActiveDrag {
    ScriptEvent event;
    double startMs;  // engine time of the touch's start
  };
  struct PendingWait {
    std::size_t index;
    double sinceMs;  // engine time at which the wait became due
  };
  void play(const ScriptEvent& e, Engine& engine, double engineNow);
  void fail(const ScriptEvent& e, const std::string& message);
  Script script_;
  Hooks hooks_;
  std::size_t next_ = 0;
  double pausedMs_ = 0;  // engine time that the script clock did not count (waits)
  std::optional<PendingWait> waiting_{};
  std::vector<ActiveDrag> drags_{};
  std::optional<std::string> failure_{};
};

}  // namespace platform::engine
