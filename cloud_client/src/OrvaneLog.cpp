/*
 * Prints trace lines with the registered secrets cut out. The four levels share print, and only
 * debug depends on a switch. A secret has to be registered through addSecret before a line that
 * holds it is printed.
 */
#include "cloud_client/OrvaneLog.h"

#include <algorithm>

#include "platform/core/trace.h"

namespace cloud {

void OrvaneLog::info(std::string_view text) const {
  print(text);
}
void OrvaneLog::error(std::string_view text) const {
  print(text);
}
void OrvaneLog::fatal(std::string_view text) const {
  print(text);
}
void OrvaneLog::debug(std::string_view text) const {
  if (debug_) print(text);
}

void OrvaneLog::addSecret(std::string_view value) {
  // An empty secret would match at every position, and the loop in scrub would never end.
  if (value.empty()) return;
  if (std::find(secrets_.begin(), secrets_.end(), value) != secrets_.end()) return;
  secrets_.emplace_back(value);
  // Longer secrets first, so that one holding another is cut out whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void OrvaneLog::removeSecret(std::string_view value) {
  secrets_.erase(std::remove(secrets_.begin(), secrets_.end(), value), secrets_.end());
}

std::string OrvaneLog::scrub(std::string_view text) const {
  std::string out(text);
  for (const std::string& secret : secrets_) {
    std::size_t at = 0;
    while ((at = out.find(secret, at)) != std::string::npos) {
      out.replace(at, secret.size(), kHidden);
      // The search goes on behind the inserted mark, so a secret that occurs within kHidden is not
      // replaced again and again.
      at += kHidden.size();
    }
  }
  return out;
}

void OrvaneLog::print(std::string_view text) const {
  if (secrets_.empty()) {
    platform::trace(text);
  } else {
    platform::trace(scrub(text));
  }
}

}  // namespace cloud
