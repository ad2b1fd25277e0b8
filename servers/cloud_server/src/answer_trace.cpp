#include "cloud_server/answer_trace.h"

#include <array>
#include <cmath>

#include "platform/core/number_text.h"
#include "platform/core/trace.h"

namespace cloud_server {
namespace {

// A method as a kind names it: any token is a method to the parser, so the
// unknown ones share one kind and the number of kinds stays small.
std::string methodKind(std::string_view method) {
  static constexpr std::array<std::string_view, 8> kKnown = {"GET",  "POST",    "PUT",   "DELETE",
                                                             "HEAD", "OPTIONS", "PATCH", "-"};
  for (std::string_view known : kKnown) {
    if (method == known) return std::string(known);
  }
  return "other";
}

}  // namespace

AnswerTrace::AnswerTrace(const platform::Clock& clock, double intervalMs, Sink sink)
    : clock_(clock), intervalMs_(intervalMs >= 1 ? intervalMs : 1), sink_(std::move(sink)) {
  if (!sink_) sink_ = [](std::string_view line) { platform::trace(line); };
}

void AnswerTrace::record(std::string_view method, int status) {
  const double now = clock_.monotonicMs();
  const Kind kind{methodKind(method), status};
  auto it = windows_.find(kind);
  if (it == windows_.end()) {
    windows_.emplace(kind, Window{now, 0});
    return writeFirst(kind);
  }
  Window& window = it->second;
  if (now - window.startMs < intervalMs_) {
    ++window.unshown;
    return;
  }
  // The interval is over and no flush has come yet.
  if (window.unshown == 0) {
    window.startMs = now;
    return writeFirst(kind);
  }
  writeCount(kind, window.unshown, now - window.startMs);
  window = Window{now, 1};  // this one is told in the next interval's line
}

void AnswerTrace::flushDue() {
  const double now = clock_.monotonicMs();
  for (auto it = windows_.begin(); it != windows_.end();) {
    Window& window = it->second;
    if (now - window.startMs < intervalMs_) {
      ++it;
    } else if (window.unshown == 0) {
      it = windows_.erase(it);  // quiet for an interval: its next answer shows at once
    } else {
      writeCount(it->first, window.unshown, now - window.startMs);
      window = Window{now, 0};  // still busy: the next ones are counted, not shown
      ++it;
    }
  }
}

void AnswerTrace::flushAll() {
  const double now = clock_.monotonicMs();
  for (const auto& [kind, window] : windows_) {
    if (window.unshown > 0) writeCount(kind, window.unshown, now - window.startMs);
  }
  windows_.clear();
}

void AnswerTrace::writeFirst(const Kind& kind) {
  sink_("cloud: " + kind.first + " -> " + std::to_string(kind.second));
}

void AnswerTrace::writeCount(const Kind& kind, long count, double overMs) {
  sink_("cloud: " + kind.first + " -> " + std::to_string(kind.second) + " x" +
        std::to_string(count) + " more in " + platform::numberText(std::round(overMs / 100) / 10) +
        " s");
}

}  // namespace cloud_server
