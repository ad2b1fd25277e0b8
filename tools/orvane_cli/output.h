// What orvane-cli prints: answers as indented JSON with their secret members
// hidden, and every printed line passed through a scrub of the secrets the
// run knows (keys, session id, passwords, tokens), so that none is ever shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

namespace orvane_cli {

inline constexpr const char* kHidden = "********";

// A member whose value is a credential: any name holding "password",
// "secret" or "accesstoken", and apiKey, adminKey, sessionId, token (any
// case). A device token is the address of a device's outbox, not a
// credential, and is shown.
bool isSecretName(std::string_view name);

// value with the values of secret members replaced by kHidden, at any depth.
platform::Json redact(const platform::Json& value);

// JSON text indented by two spaces a level, members in byte order.
std::string prettyJson(const platform::Json& value);

// Replaces every known secret in a text about to be printed.
class Scrub {
 public:
  // Secrets shorter than 4 bytes are not worth hunting (they would hide
  // ordinary words) and are left out.
  void add(std::string secret);
  std::string operator()(std::string text) const;

 private:
  std::vector<std::string> secrets_;
};

}  // namespace orvane_cli
