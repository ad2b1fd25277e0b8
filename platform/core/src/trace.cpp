#include "platform/core/trace.h"

#include <cstdio>
#include <string>

namespace platform {
namespace {

void writeToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The program has one thread of logic; the sink is not locked.
TraceSink& currentSink() {
  static TraceSink sink = writeToStdout;
  return sink;
}

}  // namespace

void trace(std::string_view line) {
  currentSink()(line);
}

ScopedTraceSink::ScopedTraceSink(TraceSink sink) : previous_(std::move(currentSink())) {
  currentSink() = std::move(sink);
}

ScopedTraceSink::~ScopedTraceSink() {
  currentSink() = std::move(previous_);
}

}  // namespace platform
