// The trace of the service's answers, bounded under a flood. Answers are
// grouped by kind (the method and the status): the first of a kind is traced
// at once, the others of its kind within the interval are only counted, and
// the count becomes one line when the interval is over. However many requests
// come, the trace grows by at most one line per kind per interval. Lines hold
// the method and the status only, never a value of the request.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/clock.h"

namespace cloud_server {

class AnswerTrace {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Lines go to the sink (by default the program's trace).
  AnswerTrace(const platform::Clock& clock, double intervalMs, Sink sink = {});

  // One answer: traced at once, or counted towards its kind's next line.
  void record(std::string_view method, int status);
  // Traces the counts of the kinds whose interval is over (call it now and then).
  void flushDue();
  // Traces every count still open (when the service stops).
  void flushAll();

  double intervalMs() const { return intervalMs_; }

 private:
  using Kind = std::pair<std::string, int>;  // method, status
  struct Window {
    double startMs = 0;
    long unshown = 0;  // answers of the kind since its last line
  };

  void writeFirst(const Kind& kind);
  void writeCount(const Kind& kind, long count, double overMs);

  const platform::Clock& clock_;
  double intervalMs_;
  Sink sink_;
  std::map<Kind, Window> windows_;
};

}  // namespace cloud_server
