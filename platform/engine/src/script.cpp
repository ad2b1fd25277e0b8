#include "platform/engine/script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

#include "platform/engine/engine.h"

namespace platform::engine {
namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<double> number(std::string_view w) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || ptr != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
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
};

// Parses one non-blank line (comment removed); an error message on failure.
std::variant<ScriptEvent, std::string> parseLine(std::string_view line) {
  const auto w = words(line);
  ScriptEvent e;
  const auto time = number(w[0]);
  if (!time || *time < 0) return "bad time \"" + std::string(w[0]) + "\"";
  e.timeMs = *time;
  if (w.size() < 2) return std::string("missing event after the time");
  const std::string_view name = w[1];
  const std::size_t args = w.size() - 2;
  for (const EventShape& shape : kEventShapes) {
    if (shape.name != name) continue;
    e.kind = shape.kind;
    if (args != static_cast<std::size_t>(shape.numbers)) {
      return "\"" + std::string(name) + "\" takes " + std::to_string(shape.numbers) +
             " numbers, got " + std::to_string(args);
    }
    double* slots[] = {&e.x1, &e.y1, &e.x2, &e.y2, &e.durationMs};
    if (shape.kind == ScriptEvent::Kind::Drag) {
      for (int i = 0; i < 5; ++i) {
        const auto v = number(w[2 + static_cast<std::size_t>(i)]);
        if (!v) return "bad number \"" + std::string(w[2 + static_cast<std::size_t>(i)]) + "\"";
        *slots[i] = *v;
      }
      if (e.durationMs < 0) return std::string("negative drag duration");
    } else {
      for (int i = 0; i < shape.numbers; ++i) {
        const auto v = number(w[2 + static_cast<std::size_t>(i)]);
        if (!v) return "bad number \"" + std::string(w[2 + static_cast<std::size_t>(i)]) + "\"";
        *slots[i] = *v;
      }
    }
    return e;
  }
  if (name == "type") {
    e.kind = ScriptEvent::Kind::Type;
    // The text is the rest of the line after "type " (inner blanks kept).
    const std::size_t at = line.find("type") + 4;
    std::string_view rest = line.substr(at);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
      rest.remove_suffix(1);
    }
    if (rest.empty()) return std::string("\"type\" needs a text");
    e.text = std::string(rest);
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
      return "unknown key \"" + std::string(k) + "\"";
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
      return "bad alert button \"" + std::string(w[2]) + "\" (1 is the first)";
    }
    e.kind = ScriptEvent::Kind::Alert;
    e.alertButton = n - 1;
    return e;
  }
  if (name == "screenshot") {
    if (args != 1) return std::string("\"screenshot\" takes one file name");
    e.kind = ScriptEvent::Kind::Screenshot;
    e.text = std::string(w[2]);
    return e;
  }
  return "unknown event \"" + std::string(name) + "\"";
}

}  // namespace

Script parseScript(std::string_view text, std::string_view sourceName) {
  Script script;
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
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
      script.events.push_back(std::move(*event));
    } else {
      script.errors.push_back(std::string(sourceName) + ":" + std::to_string(lineNumber) + ": " +
                              std::get<std::string>(parsed));
    }
    if (end == text.size()) break;
  }
  std::stable_sort(script.events.begin(), script.events.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.timeMs < b.timeMs; });
  return script;
}

ScriptPlayer::ScriptPlayer(Script script, Hooks hooks)
    : script_(std::move(script)), hooks_(std::move(hooks)) {}

bool ScriptPlayer::finished() const {
  return next_ >= script_.events.size() && drags_.empty();
}

void ScriptPlayer::update(Engine& engine) {
  // The frame about to run ends at now + one frame; events due by then go in.
  const double now = engine.timeMs() + kFrameMs;
  Input& in = engine.input();
  // Drags in progress: one move per frame, then the end.
  for (auto it = drags_.begin(); it != drags_.end();) {
    const ScriptEvent& d = it->event;
    const double t =
        d.durationMs <= 0 ? 1.0 : std::clamp((now - d.timeMs) / d.durationMs, 0.0, 1.0);
    const double x = d.x1 + (d.x2 - d.x1) * t, y = d.y1 + (d.y2 - d.y1) * t;
    if (!it->began) {
      in.touchDown(d.x1, d.y1);
      it->began = true;
      ++it;
      continue;
    }
    in.touchMove(x, y);
    if (t >= 1) {
      in.touchUp(d.x2, d.y2);
      it = drags_.erase(it);
    } else {
      ++it;
    }
  }
  while (next_ < script_.events.size() && script_.events[next_].timeMs <= now) {
    const ScriptEvent& e = script_.events[next_++];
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
        in.touchDown(e.x1, e.y1);
        drags_.push_back({e, true});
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
    }
  }
}

}  // namespace platform::engine
