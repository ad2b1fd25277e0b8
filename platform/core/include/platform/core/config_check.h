// Checks the values of a configuration struct and collects a reason for each
// one out of range, so that a config's validate() reads as a list of rules:
//
//   return platform::ConfigCheck()
//       .inRange("bounce", bounce, 0.0, 1.0)
//       .atLeast("radius", radius, 0.0)
//       .result();  // Error{Invalid, "bounce must be in 0..1, not 1.5; ..."}
//
// Values that come from a user, a file or a command line are reported through
// result(); our own callers that pass a bad config have a bug, and
// requireValid() stops them with the reasons.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/number_text.h"
#include "platform/core/result.h"

namespace platform {

class ConfigCheck {
 public:
  // value >= minimum
  template <typename T>
  ConfigCheck& atLeast(std::string_view name, T value, T minimum) {
    if (!(value >= minimum)) add(name, "must be at least " + text(minimum), value);
    return *this;
  }
  // value > 0
  template <typename T>
  ConfigCheck& positive(std::string_view name, T value) {
    if (!(value > T{0})) add(name, "must be above 0", value);
    return *this;
  }
  // low <= value <= high
  template <typename T>
  ConfigCheck& inRange(std::string_view name, T value, T low, T high) {
    if (!(value >= low && value <= high)) {
      add(name, "must be in " + text(low) + ".." + text(high), value);
    }
    return *this;
  }
  // A TCP or UDP port; 0 stands for any free one.
  ConfigCheck& port(std::string_view name, int value) { return inRange(name, value, 0, 65535); }
  // A rule that is no single range: the reason is used as it is.
  ConfigCheck& that(bool holds, std::string reason) {
    if (!holds) reasons_.push_back(std::move(reason));
    return *this;
  }

  // The reasons of a config held inside this one, each under its name
  // ("state: apiKey must not be empty").
  ConfigCheck& part(std::string_view name, const Result<void>& checked) {
    if (checked.ok()) return *this;
    std::string_view rest = checked.error().message;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(kSeparator), rest.size());
      reasons_.push_back(std::string(name) + ": " + std::string(rest.substr(0, end)));
      rest.remove_prefix(std::min(end + kSeparator.size(), rest.size()));
    }
    return *this;
  }

  const std::vector<std::string>& reasons() const { return reasons_; }
  // Success, or an Invalid error with the reasons joined by "; ".
  Result<void> result() const {
    if (reasons_.empty()) return {};
    std::string message;
    for (const std::string& reason : reasons_) {
      if (!message.empty()) message += kSeparator;
      message += reason;
    }
    return Error{ErrorKind::Invalid, std::move(message)};
  }

 private:
  static constexpr std::string_view kSeparator = "; ";

  template <typename T>
  static std::string text(T value) {
    if constexpr (std::is_floating_point_v<T>) {
      return numberText(static_cast<double>(value));
    } else {
      return std::to_string(value);
    }
  }
  template <typename T>
  void add(std::string_view name, const std::string& rule, T value) {
    reasons_.push_back(std::string(name) + " " + rule + ", not " + text(value));
  }

  std::vector<std::string> reasons_;
};

// For configs that our own code builds: a bad one is a bug. Prints what is
// wrong (the assert alone would not say) and stops a debug build.
inline void requireValid(const Result<void>& checked, const char* what) {
  if (checked.ok()) return;
  std::fprintf(stderr, "%s: %s\n", what, checked.error().message.c_str());
  assert(false && "a configuration with values out of range (see the line above)");
}

}  // namespace platform
