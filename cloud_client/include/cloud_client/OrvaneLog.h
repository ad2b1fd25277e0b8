// The cloud client's trace printer. info, error and fatal always print; debug
// prints only while the debug switch is on (off at start). Every line goes to
// platform::trace. Before a line is printed, every secret the client knows of
// (the key pair, the session id, admin key and access token in the shared
// settings) is cut out of it; callers redact structured texts themselves
// (see Redact.h) so that passwords and fresh session ids never get this far.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cloud {

class OrvaneLog {
 public:
  void setDebug(bool flag) { debug_ = flag; }
  bool isDebug() const { return debug_; }

  void info(std::string_view text) const;
  void debug(std::string_view text) const;
  void error(std::string_view text) const;
  void fatal(std::string_view text) const;

  // A value that must never appear in a line (empty texts are ignored).
  void addSecret(std::string_view value);
  void removeSecret(std::string_view value);

  // What a line looks like once the known secrets are cut out.
  std::string scrub(std::string_view text) const;

  // What stands in a line where a secret was.
  static constexpr std::string_view kHidden = "(hidden)";

 private:
  void print(std::string_view text) const;

  bool debug_ = false;
  std::vector<std::string> secrets_;
};

}  // namespace cloud
