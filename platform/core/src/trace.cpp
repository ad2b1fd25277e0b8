#include "platform/core/trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

void writeToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Servers and clients may trace from threads of their own, and a test may
// swap the sink meanwhile: each line and each swap holds the lock, so a line is
// never written to a sink that is being replaced. A sink must not trace.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<bool>& detailSwitch() {
  static std::atomic<bool> on{false};
  return on;
}

TraceSink& currentSink() {
  static TraceSink sink = writeToStdout;
  return sink;
}

}  // namespace

void trace(std::string_view line) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  currentSink()(line);
}

void traceDetail(std::string_view line) {
  if (traceDetailOn()) trace(line);
}

void setTraceDetail(bool on) {
  detailSwitch().store(on, std::memory_order_relaxed);
}

bool traceDetailOn() {
  return detailSwitch().load(std::memory_order_relaxed);
}

ScopedTraceSink::ScopedTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  previous_ = std::move(currentSink());
  currentSink() = std::move(sink);
}

ScopedTraceSink::~ScopedTraceSink() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  currentSink() = std::move(previous_);
}

}  // namespace platform
