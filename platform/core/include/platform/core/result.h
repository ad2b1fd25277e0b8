// Result<T>: a value or an Error with a reason. Used for everything that can
// fail because of outside input (a peer, a file, a user); misuse of our own API
// is an assert instead.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// Why something failed, for callers that act on the cause; the message is
// for people and logs and is never parsed.
enum class ErrorKind {
  Unspecified,  // no finer kind given
  Invalid,      // malformed input: bytes, text or a value outside its format's rules
  TooLarge,     // past a size, count or nesting limit
  NotFound,     // a named thing (a file, a key, a host) does not exist
  Io,           // the system failed an open, read or write
  Network,      // connecting, resolving, sending or receiving failed
  Timeout,      // no answer in time
  Closed,       // the other end closed first
  Unsupported,  // well formed, but of a kind not handled here
};

// "invalid", "too large", ...: for log lines and test output.
constexpr std::string_view toText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Unspecified:
      return "unspecified";
    case ErrorKind::Invalid:
      return "invalid";
    case ErrorKind::TooLarge:
      return "too large";
    case ErrorKind::NotFound:
      return "not found";
    case ErrorKind::Io:
      return "i/o failure";
    case ErrorKind::Network:
      return "network failure";
    case ErrorKind::Timeout:
      return "timed out";
    case ErrorKind::Closed:
      return "closed";
    case ErrorKind::Unsupported:
      return "unsupported";
  }
  return "unspecified";
}

struct Error {
  Error() = default;
  explicit Error(std::string message) : message(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind(kind), message(std::move(message)) {}

  ErrorKind kind = ErrorKind::Unspecified;
  std::string message;  // what went wrong, for a log line or a test
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok() && "Result::value() on an error");
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok() && "Result::value() on an error");
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok() && "Result::value() on an error");
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok() && "Result::error() on a value");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_ && "Result::error() on success");
    return error_;
  }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace platform
