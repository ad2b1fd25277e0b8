#include "room_directory/redis_uri.h"

#include <charconv>

namespace room_directory {

namespace {

// Five characters at most keep the value well inside an int. The whole text must be a number, and
// `out` is untouched on failure, so defaults survive.
bool wholeNumber(std::string_view text, int max, int& out) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::string RedisUri::shown() const {
  return "redis://" + host + ":" + std::to_string(port) +
         (database ? "/" + std::to_string(database) : "");
}

// The error never repeats the text: it may hold a password.
platform::Result<RedisUri> parseRedisUri(std::string_view text) {
  constexpr std::string_view kScheme = "redis://";
  if (text.substr(0, kScheme.size()) != kScheme)
    return platform::Error{"the cluster address must begin with redis://"};
  std::string_view rest = text.substr(kScheme.size());
  RedisUri uri;
  // The last '@' ends the credentials, so a password may contain one.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // The first colon separates the user, so later ones belong to the password; without a colon it
    // is all password.
    const auto colon = credentials.find(':');
    if (colon == std::string_view::npos) {
      uri.password = std::string(credentials);
    } else {
      uri.user = std::string(credentials.substr(0, colon));
      uri.password = std::string(credentials.substr(colon + 1));
    }
  }
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    // A bare trailing '/' keeps database 0.
    if (!db.empty() && !wholeNumber(db, 15, uri.database))
      return platform::Error{"bad database number in the cluster address"};
  }
  // No colon keeps port 6379, but a colon with nothing after it is an error.
  const auto colon = rest.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? rest : rest.substr(0, colon);
  if (colon != std::string_view::npos &&
      (!wholeNumber(rest.substr(colon + 1), 65535, uri.port) || uri.port == 0))
    return platform::Error{"bad port in the cluster address"};
  if (host.empty()) return platform::Error{"no host in the cluster address"};
  for (char c : host)
    if (c <= ' ' || c == '/' || c == '@') return platform::Error{"bad host in the cluster address"};
  uri.host = std::string(host);
  return uri;
}

}  // namespace room_directory
