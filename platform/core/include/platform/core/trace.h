// The console trace. Every component writes its lines here; a test can catch
// them by installing a sink. Never pass a key, a password, a session id or a
// token to it.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Writes one line (a newline is added) to the current sink; the default sink is
// standard output, flushed per line. Any thread may trace; lines do not mix.
void trace(std::string_view line);

// Lines an operator needs only when looking closely (one per message received,
// per key, per touch phase): written only while detail is on. Off by default;
// the game turns it on with --log-level verbose.
void traceDetail(std::string_view line);
void setTraceDetail(bool on);
bool traceDetailOn();

using TraceSink = std::function<void(std::string_view line)>;

// Replaces the sink for as long as the guard lives (tests); restores the
// previous one on destruction. The sink runs with the trace locked: it must
// not trace itself.
class ScopedTraceSink {
 public:
  explicit ScopedTraceSink(TraceSink sink);
  ~ScopedTraceSink();
  ScopedTraceSink(const ScopedTraceSink&) = delete;
  ScopedTraceSink& operator=(const ScopedTraceSink&) = delete;

 private:
  TraceSink previous_;
};

}  // namespace platform
