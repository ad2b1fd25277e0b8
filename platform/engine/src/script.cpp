/*
 * Turns the text of an input script into timed events and plays them into a running engine, frame
 * by frame. parseScript reads each line through parseLine, gathers errors instead of stopping, and
 * sorts the events by time. ScriptPlayer::update, meant to run once per frame, advances running
 * drags, checks a pending wait, and hands the events that are due to play, which feeds the
 * engine's Input or calls a hook. While a wait is pending the script clock stands still; pausedMs_
 * holds how far it lags behind engine time. The first failure is kept in failure_ and ends
 * playback.
 */
#include "platform/engine/script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/core/number_text.h"
#include "platform/engine/engine.h"

namespace platform::engine {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The views point into line, so they stay valid only as long as the text behind it.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The line after its first n words, without the blanks around it (inner
// blanks kept): the free text of type, tap-field and the waits.
std::string_view restAfterWords(std::string_view line, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n; ++k) {
    while (i < line.size() && blank(line[i])) ++i;
    while (i < line.size() && !blank(line[i])) ++i;
  }
  std::string_view rest = line.substr(i);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  return rest;
}

// The whole word must be a finite number: from_chars stops at the first character it can't use, so
// "12px" leaves ptr short of the end and is refused, and so are "inf", "nan" and a leading plus
// sign. With NaN kept out, the sort by time in parseScript has a proper order.
std::optional<double> number(std::string_view w) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || ptr != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

struct EventShape {
  std::string_view name;
  ScriptEvent::Kind kind;
  int numbers;  // how many numeric arguments follow
};
constexpr EventShape kEventShapes[] = {
    {"tap", ScriptEvent::Kind::Tap, 2},         {"down", ScriptEvent::Kind::Down, 2},
    {"move", ScriptEvent::Kind::Move, 2},       {"up", ScriptEvent::Kind::Up, 2},
    {"drag", ScriptEvent::Kind::Drag, 5},       {"shake", ScriptEvent::Kind::Shake, 0},
    {"suspend", ScriptEvent::Kind::Suspend, 0}, {"resume", ScriptEvent::Kind::Resume, 0},
    {"exit", ScriptEvent::Kind::Exit, 0},       {"quit", ScriptEvent::Kind::Quit, 0},
    {"wheel", ScriptEvent::Kind::Wheel, 3},
};

struct WaitShape {
  std::string_view name;
  ScriptEvent::Kind kind;
  std::string_view what;  // for messages: "a screen name"
};
constexpr WaitShape kWaitShapes[] = {
    {"wait-screen", ScriptEvent::Kind::WaitScreen, "a screen name"},
    {"wait-alert", ScriptEvent::Kind::WaitAlert, "an alert title"},
    {"wait-label", ScriptEvent::Kind::WaitLabel, "a label text"},
};

// Parses one non-blank line (comment removed); an error message on failure.
std::variant<ScriptEvent, std::string> parseLine(std::string_view line) {
  const auto w = words(line);
  ScriptEvent e;
  const auto time = number(w[0]);
  if (!time || *time < 0) return "bad time " + inQuotes(w[0]);
  e.timeMs = *time;
  if (w.size() < 2) return std::string("missing event after the time");
  const std::string_view name = w[1];
  const std::size_t args = w.size() - 2;
  for (const EventShape& shape : kEventShapes) {
    if (shape.name != name) continue;
    e.kind = shape.kind;
    if (args != static_cast<std::size_t>(shape.numbers)) {
      return inQuotes(name) + " takes " + std::to_string(shape.numbers) + " numbers, got " +
             std::to_string(args);
    }
    // Numbers fill these fields from the left: "drag 10 20 110 20 500" goes from (10, 20) to (110,
    // 20) in 500 ms, while a tap sets just the first two.
    double* slots[] = {&e.x1, &e.y1, &e.x2, &e.y2, &e.durationMs};
    for (std::size_t i = 0; i < static_cast<std::size_t>(shape.numbers); ++i) {
      const auto v = number(w[2 + i]);
      if (!v) return "bad number " + inQuotes(w[2 + i]);
      *slots[i] = *v;
    }
    if (shape.kind == ScriptEvent::Kind::Drag && e.durationMs < 0)
      return std::string("negative drag duration");
    // The loop above put the third number of a wheel step in x2: "wheel 100 200 -3" gives x2 = -3,
    // which moves to notches and leaves x2 at 0.
    if (shape.kind == ScriptEvent::Kind::Wheel) e.notches = std::exchange(e.x2, 0);
    return e;
  }
  for (const WaitShape& shape : kWaitShapes) {
    if (shape.name != name) continue;
    e.kind = shape.kind;
    if (args < 2) return inQuotes(name) + " takes a timeout in ms and " + std::string(shape.what);
    const auto timeout = number(w[2]);
    if (!timeout || *timeout <= 0) return "bad timeout " + inQuotes(w[2]) + " (ms, above 0)";
    e.timeoutMs = *timeout;
    if (shape.kind == ScriptEvent::Kind::WaitScreen && args != 2)
      return std::string("\"wait-screen\" takes a timeout and one screen name");
    // Skips the time, the step and the timeout, so "500 wait-label 2000 Play now" waits for "Play
    // now".
    e.text = std::string(restAfterWords(line, 3));
    return e;
  }
  if (name == "type" || name == "tap-field") {
    e.kind = name == "type" ? ScriptEvent::Kind::Type : ScriptEvent::Kind::TapField;
    e.text = std::string(restAfterWords(line, 2));
    if (e.text.empty()) {
      return inQuotes(name) + (name == "type" ? " needs a text" : " needs a field's placeholder");
    }
    return e;
  }
  if (name == "key") {
    e.kind = ScriptEvent::Kind::Key;
    if (args != 1) return std::string("\"key\" takes one of enter, escape, backspace, tab");
    const std::string_view k = w[2];
    if (k == "enter")
      e.key = Key::Enter;
    else if (k == "escape")
      e.key = Key::Escape;
    else if (k == "backspace")
      e.key = Key::Backspace;
    else if (k == "tab")
      e.key = Key::Tab;
    else
      return "unknown key " + inQuotes(k);
    return e;
  }
  if (name == "alert") {
    if (args != 1) return std::string("\"alert\" takes a button number or \"cancel\"");
    if (w[2] == "cancel") {
      e.kind = ScriptEvent::Kind::AlertCancel;
      return e;
    }
    int n = 0;
    auto [ptr, ec] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), n);
    if (ec != std::errc{} || ptr != w[2].data() + w[2].size() || n < 1) {
      return "bad alert button " + inQuotes(w[2]) + " (1 is the first)";
    }
    e.kind = ScriptEvent::Kind::Alert;
    // Scripts count buttons from 1, the event from 0: "alert 1" stores 0.
    e.alertButton = n - 1;
    return e;
  }
  if (name == "screenshot") {
    if (args != 1) return std::string("\"screenshot\" takes one file name");
    e.kind = ScriptEvent::Kind::Screenshot;
    e.text = std::string(w[2]);
    return e;
  }
  return "unknown event " + inQuotes(name);
}

// --- What the waits look at.

// Shown to the player: visible and not fully transparent up the tree, and
// reaching into the content area.
bool shown(const DisplayObject& o) {
  for (const DisplayObject* p = &o; p != nullptr; p = p->parent()) {
    if (!p->visible() || p->alpha() <= 0) return false;
  }
  const Bounds b = o.contentBounds();
  return b.left < kContentWidth && b.left + b.width > 0 && b.top < kContentHeight &&
         b.top + b.height > 0;
}

// Walks the tree depth first, in child order. A hidden group is skipped with all it holds;
// transparency and position are left to shown, which checks each label against its whole chain of
// parents.
void collectLabels(const Group& group, std::vector<std::string>& out) {
  for (const auto& child : group.children()) {
    if (!child->visible()) continue;
    if (const auto* text = dynamic_cast<const Text*>(child.get())) {
      if (shown(*text)) out.push_back(text->text());
    } else if (const auto* inner = dynamic_cast<const Group*>(child.get())) {
      collectLabels(*inner, out);
    }
  }
}

// The visible labels, screens' views and the overlay alike.
std::vector<std::string> shownLabels(Engine& engine) {
  std::vector<std::string> out;
  collectLabels(engine.stage(), out);
  return out;
}

std::string listed(const std::vector<std::string>& texts, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < texts.size() && i < most; ++i) {
    if (i > 0) out += ", ";
    out += inQuotes(texts[i]);
  }
  if (texts.size() > most) out += ", ...";
  return out;
}

// The one test of whether a wait is met, asked both when the wait comes up and on each update
// while it is pending. A screen must have finished its transition, only the front alert counts,
// and titles and labels must match the whole text, including case.
bool holds(const ScriptEvent& e, Engine& engine) {
  switch (e.kind) {
    case ScriptEvent::Kind::WaitScreen:
      return engine.screens().current() == e.text && !engine.screens().transitioning();
    case ScriptEvent::Kind::WaitAlert: {
      const auto alerts = engine.alerts();
      return !alerts.empty() && alerts.front().title == e.text;
    }
    case ScriptEvent::Kind::WaitLabel: {
      const auto labels = shownLabels(engine);
      return std::find(labels.begin(), labels.end(), e.text) != labels.end();
    }
    default:
      return true;
  }
}

// "waited 10000 ms for screen menu; the screen is login"
std::string timedOut(const ScriptEvent& e, Engine& engine) {
  const std::string waited =
      "waited " + std::to_string(static_cast<long long>(std::lround(e.timeoutMs))) + " ms for ";
  switch (e.kind) {
    case ScriptEvent::Kind::WaitScreen: {
      const std::string current = engine.screens().current();
      return waited + "screen " + e.text + "; the screen is " +
             (current.empty() ? "none" : current) +
             (engine.screens().transitioning() ? " (in transition)" : "");
    }
    case ScriptEvent::Kind::WaitAlert: {
      const auto alerts = engine.alerts();
      return waited + "an alert titled " + inQuotes(e.text) + "; " +
             (alerts.empty() ? std::string("no alert is open")
                             : "the open alert is " + inQuotes(alerts.front().title));
    }
    case ScriptEvent::Kind::WaitLabel: {
      const auto labels = shownLabels(engine);
      return waited + "a label reading " + inQuotes(e.text) + "; " +
             (labels.empty() ? std::string("no label is shown")
                             : "the labels read " + listed(labels, 12));
    }
    default:
      return waited + "nothing";
  }
}

// Takes the first match in the engine's order. The caller gets a bare pointer that it doesn't own,
// or null when nothing matches.
TextField* fieldWithPlaceholder(Engine& engine, const std::string& placeholder) {
  for (const auto& field : engine.textFields()) {
    if (field->placeholder() == placeholder && field->visible() && !field->removed())
      return field.get();
  }
  return nullptr;
}

}  // namespace

bool ScriptEvent::isWait() const {
  return kind == Kind::WaitScreen || kind == Kind::WaitAlert || kind == Kind::WaitLabel;
}

// Bad lines go to errors as "source:line: message" and parsing carries on, so one pass reports
// them all. The good lines still end up in events, so a caller has to look at errors before it
// plays the script.
Script parseScript(std::string_view text, std::string_view sourceName) {
  Script script;
  script.sourceName = std::string(sourceName);
  std::optional<ScriptEvent> lastWait;
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    // The cut comes before the line is split into words, so it applies inside free text too: "type
    // a#b" types "a".
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (words(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    auto parsed = parseLine(line);
    if (auto* event = std::get_if<ScriptEvent>(&parsed)) {
      event->line = lineNumber;
      // Accepted waits never go back in time, since each must pass this same test, so comparing
      // with the latest one covers all earlier ones. An equal time passes: the stable sort below
      // keeps the step behind the wait.
      if (lastWait && event->timeMs < lastWait->timeMs) {
        // Sorted by time, it would play before the wait it is written after.
        parsed = "time " + platform::numberText(event->timeMs) + " comes before the wait on line " +
                 std::to_string(lastWait->line) + " (at " + platform::numberText(lastWait->timeMs) +
                 "); a step after a wait needs a later time";
      } else {
        if (event->isWait()) lastWait = *event;
        script.events.push_back(std::move(*event));
      }
    }
    // Not an else branch: the time check above may have replaced the event in parsed by a message,
    // which also destroyed what event points to.
    if (auto* message = std::get_if<std::string>(&parsed)) {
      script.errors.push_back(std::string(sourceName) + ":" + std::to_string(lineNumber) + ": " +
                              *message);
    }
    if (end == text.size()) break;
  }
  // Stable, so steps with the same time play in the order they are written. Steps with no wait
  // before them may be out of order: a tap at 300 written above a tap at 100 plays second.
  std::stable_sort(script.events.begin(), script.events.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.timeMs < b.timeMs; });
  return script;
}

std::string_view scriptFormatHelp() {
  return "Script lines: <time-ms> <step> <arguments>; '#' starts a comment.\n"
         "  tap X Y | down X Y | move X Y | up X Y | drag X1 Y1 X2 Y2 DURATION_MS\n"
         "  type TEXT | key enter|escape|backspace|tab | alert N (1 = first button) | alert "
         "cancel\n"
         "  tap-field PLACEHOLDER      tap the visible text field showing this placeholder\n"
         "  wheel X Y NOTCHES          turn the mouse wheel there (NOTCHES < 0: towards you)\n"
         "  shake | suspend | resume | exit | screenshot FILE.png | quit\n"
         "  wait-screen TIMEOUT_MS NAME   until the screen NAME is shown\n"
         "  wait-alert TIMEOUT_MS TITLE   until the open alert has this title\n"
         "  wait-label TIMEOUT_MS TEXT    until a visible text label reads TEXT\n"
         "While a wait is pending the script clock stands still: a step after a wait comes\n"
         "its time difference after the wait held. A wait that times out ends the run\n"
         "(exit code 3) with a message naming the line and what was shown instead.\n";
}

ScriptPlayer::ScriptPlayer(Script script, Hooks hooks)
    : script_(std::move(script)), hooks_(std::move(hooks)) {}

// The end of the event list is not enough: a drag started by the last event still needs later
// frames, and a final wait must hold or time out first.
bool ScriptPlayer::finished() const {
  return failure_.has_value() ||
         (next_ >= script_.events.size() && drags_.empty() && !waiting_.has_value());
}

// Clearing the drags and the wait leaves nothing to carry on, and failure_ makes update return at
// once from now on. It is set before the hook runs, so a hook that asks finished() already gets
// true.
void ScriptPlayer::fail(const ScriptEvent& e, const std::string& message) {
  failure_ = script_.sourceName + ":" + std::to_string(e.line) + ": " + message;
  drags_.clear();
  waiting_.reset();
  if (hooks_.failed) hooks_.failed(*failure_);
}

// The order matters: drags first, so that one started by play in this frame gets its first move in
// the next; then the pending wait, which holds back all later events; then the events that are
// due.
void ScriptPlayer::update(Engine& engine) {
  if (failure_) return;
  // The frame about to run ends at now + one frame; events due by then go in.
  const double now = engine.timeMs() + kFrameMs;
  Input& in = engine.input();
  // Drags in progress (on engine time, waits or not): one move per frame, then the end.
  for (auto it = drags_.begin(); it != drags_.end();) {
    const ScriptEvent& d = it->event;
    // The share of the way covered so far: for a drag of 200 ms from x 0 to 100 that began at
    // 1000, now = 1050 gives 0.25 and x = 25. A duration of 0 counts as done, which also avoids
    // dividing by zero.
    const double t =
        d.durationMs <= 0 ? 1.0 : std::clamp((now - it->startMs) / d.durationMs, 0.0, 1.0);
    in.touchMove(d.x1 + (d.x2 - d.x1) * t, d.y1 + (d.y2 - d.y1) * t);
    if (t >= 1) {
      in.touchUp(d.x2, d.y2);
      it = drags_.erase(it);
    } else {
      ++it;
    }
  }
  if (waiting_) {
    const ScriptEvent& w = script_.events[waiting_->index];
    if (!holds(w, engine)) {
      // sinceMs is the frame time at which the wait came up, not its time in the script, so
      // earlier pauses don't eat into the timeout. As holds is asked first, a condition met on the
      // last frame wins over the timeout.
      if (now - waiting_->sinceMs > w.timeoutMs) fail(w, timedOut(w, engine));
      return;
    }
    // The script clock stood at the wait's time; it runs on from there.
    pausedMs_ = now - w.timeMs;
    // A wait at 1000 that holds at engine time 3500 has just set pausedMs_ to 2500, so a step at
    // 1200 plays once now reaches 3700. The value is replaced, not added to, because now already
    // contains the earlier pauses.
    waiting_.reset();
  }
  while (next_ < script_.events.size() && script_.events[next_].timeMs <= now - pausedMs_) {
    // next_ moves on before the event plays, so a wait left pending isn't taken again once it
    // holds; waiting_->index finds it in the meantime.
    const std::size_t index = next_++;
    const ScriptEvent& e = script_.events[index];
    if (e.isWait()) {
      if (holds(e, engine)) continue;
      waiting_ = PendingWait{index, now};
      return;
    }
    play(e, engine, now);
    if (failure_) return;
  }
}

void ScriptPlayer::play(const ScriptEvent& e, Engine& engine, double engineNow) {
  Input& in = engine.input();
  switch (e.kind) {
    case ScriptEvent::Kind::Tap:
      in.touchDown(e.x1, e.y1);
      in.touchUp(e.x1, e.y1);
      break;
    case ScriptEvent::Kind::Down:
      in.touchDown(e.x1, e.y1);
      break;
    case ScriptEvent::Kind::Move:
      in.touchMove(e.x1, e.y1);
      break;
    case ScriptEvent::Kind::Up:
      in.touchUp(e.x1, e.y1);
      break;
    case ScriptEvent::Kind::Drag:
      // Only the press happens here; update makes the moves and the release on later frames.
      in.touchDown(e.x1, e.y1);
      drags_.push_back({e, engineNow});
      break;
    case ScriptEvent::Kind::Type:
      in.text(e.text);
      break;
    case ScriptEvent::Kind::Key:
      in.key(e.key);
      break;
    case ScriptEvent::Kind::Alert:
      in.alertButton(e.alertButton);
      break;
    case ScriptEvent::Kind::AlertCancel:
      in.alertCancel();
      break;
    case ScriptEvent::Kind::TapField: {
      const TextField* field = fieldWithPlaceholder(engine, e.text);
      if (field == nullptr) {
        std::vector<std::string> shownFields;
        for (const auto& f : engine.textFields()) {
          if (f->visible()) shownFields.push_back(f->placeholder());
        }
        fail(e, "no visible text field with the placeholder " + inQuotes(e.text) + "; " +
                    (shownFields.empty() ? std::string("there is none")
                                         : "the fields show " + listed(shownFields, 12)));
        return;
      }
      in.touchDown(field->x(), field->y());
      in.touchUp(field->x(), field->y());
      break;
    }
    case ScriptEvent::Kind::Wheel:
      in.wheel(e.x1, e.y1, e.notches);
      break;
    case ScriptEvent::Kind::Shake:
      in.shake();
      break;
    case ScriptEvent::Kind::Suspend:
      in.system(SystemEvent::Suspend);
      break;
    case ScriptEvent::Kind::Resume:
      in.system(SystemEvent::Resume);
      break;
    case ScriptEvent::Kind::Exit:
      in.system(SystemEvent::Exit);
      break;
    case ScriptEvent::Kind::Screenshot:
      if (hooks_.screenshot) hooks_.screenshot(e.text);
      break;
    case ScriptEvent::Kind::Quit:
      if (hooks_.quit) hooks_.quit();
      break;
    case ScriptEvent::Kind::WaitScreen:
    case ScriptEvent::Kind::WaitAlert:
    case ScriptEvent::Kind::WaitLabel:
      break;  // handled by update()
  }
}

}  // namespace platform::engine
