// Clocks. Logic takes a Clock& instead of reading a hidden one, so that tests
// can advance time instead of sleeping.
#pragma once

#include <cstdint>

namespace platform {

struct UtcTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1 January 1970 UTC.
  virtual std::int64_t wallSeconds() const = 0;
  // Processor time used by the program so far, in seconds.
  virtual double processorSeconds() const = 0;
  // The current date and time in UTC.
  virtual UtcTime utcNow() const = 0;
  // A monotonic time in milliseconds, for timeouts and frame pacing.
  virtual double monotonicMs() const = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
 public:
  std::int64_t wallSeconds() const override;
  double processorSeconds() const override;
  UtcTime utcNow() const override;
  double monotonicMs() const override;
  static SystemClock& instance();
};

// A clock that moves only when told to (tests and the headless front-end).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t startWallMs = 1'766'246'400'000) : wallMs_(startWallMs) {}
  std::int64_t wallSeconds() const override { return wallMs_ / 1000; }
  double processorSeconds() const override { return processorSeconds_; }
  UtcTime utcNow() const override;
  double monotonicMs() const override { return monotonicMs_; }

  void advanceMs(double ms);  // moves wall, monotonic and processor time
  void setWallMs(std::int64_t ms) { wallMs_ = ms; }
  void setProcessorSeconds(double s) { processorSeconds_ = s; }

 private:
  std::int64_t wallMs_;
  double monotonicMs_ = 0;
  double processorSeconds_ = 0;
  double wallRemainderMs_ = 0;
};

// Calendar fields of a time given in milliseconds since 1970 UTC.
UtcTime utcFromEpochMs(std::int64_t ms);

}  // namespace platform
