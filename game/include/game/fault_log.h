// Faults in what others send, traced without flooding the console: the first
// fault of each kind gets its line at once; repeats of that kind are counted
// and summarised in one line at most every kSummaryMs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace game {

class FaultLog {
 public:
  static constexpr double kSummaryMs = 10'000;
  static constexpr std::size_t kExampleBytes = 40;  // of the offending text, in the line

  // area prefixes every line ("match texts"); the clock times the summaries.
  FaultLog(std::string area, const platform::Clock& clock);

  // One fault of `kind` ("not finite"); example is what was dropped.
  void report(std::string_view kind, std::string_view example);
  // Summary lines for every kind with uncounted repeats (at the end of a match).
  void flush();

  std::uint64_t total() const { return total_; }  // faults reported so far

 private:
  struct Tally {
    double lastLineMs = 0;
    std::uint64_t unsaid = 0;  // repeats since the last line
  };
  void summarise(const std::string& kind, Tally& tally, double nowMs);

  std::string area_;
  const platform::Clock& clock_;
  std::map<std::string, Tally, std::less<>> tallies_;
  std::uint64_t total_ = 0;
};

// At most `bytes` of text, as printable well-formed UTF-8 (a peer's bytes in a trace).
std::string traceExample(std::string_view text, std::size_t bytes = FaultLog::kExampleBytes);

}  // namespace game
