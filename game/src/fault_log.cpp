/*
 * Thins out repeated fault reports: the first report of a kind is traced at once with an example,
 * and later ones are only counted. The count is traced when a report comes kSummaryMs or more
 * after that kind's last line, or on flush.
 */
#include "game/fault_log.h"

#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "platform/core/utf8.h"

namespace game {

FaultLog::FaultLog(std::string area, const platform::Clock& clock)
    : area_(std::move(area)), clock_(clock) {}

void FaultLog::report(std::string_view kind, std::string_view example) {
  ++total_;
  const double now = clock_.monotonicMs();
  auto it = tallies_.find(kind);
  if (it == tallies_.end()) {
    tallies_.emplace(std::string(kind), Tally{.lastLineMs = now});
    platform::trace(area_ + ": dropped (" + std::string(kind) + "): " + traceExample(example) +
                    "; repeats are summarised");
    return;
  }
  ++it->second.unsaid;
  // Time is checked only when a report arrives, so a count left after the last report waits for
  // flush.
  if (now - it->second.lastLineMs >= kSummaryMs) summarise(it->first, it->second, now);
}

void FaultLog::flush() {
  const double now = clock_.monotonicMs();
  for (auto& [kind, tally] : tallies_) {
    if (tally.unsaid > 0) summarise(kind, tally, now);
  }
}

void FaultLog::summarise(const std::string& kind, Tally& tally, double nowMs) {
  platform::trace(area_ + ": dropped " + std::to_string(tally.unsaid) + " more (" + kind + ")");
  tally.unsaid = 0;
  tally.lastLineMs = nowMs;
}

std::string traceExample(std::string_view text, std::size_t bytes) {
  // The cut counts bytes and can split a character, so validUtf8 has to run after it.
  std::string out = platform::validUtf8(text.substr(0, bytes));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (text.size() > bytes) out += "...";
  return out;
}

}  // namespace game
