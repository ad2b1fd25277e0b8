/*
 * Tests the cluster settings together: the URI and the public address by parsing them, the numbers
 * by range, with one result for all the rules.
 */
#include "cluster_options.h"

#include <charconv>

#include "platform/core/config_check.h"
#include "redis_uri.h"

namespace room_server {

namespace detail {

std::optional<PublicAddress> parsePublicAddress(std::string_view text) {
  const auto colon = text.rfind(':');
  const std::string_view host = text.substr(0, colon);
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (c <= ' ' || c == '"' || c == '\\' || c == '/') return std::nullopt;
  if (colon == std::string_view::npos) return PublicAddress{std::string(host), 0};
  int port = 0;
  const std::string_view digits = text.substr(colon + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that does not fit a number, so `end` must reach the
  // end of the text: "host:80x" is refused, as are "host:" and "host:0", 0 being kept for the
  // bound port.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || port <= 0 ||
      port > 65535)
    return std::nullopt;
  return PublicAddress{std::string(host), port};
}

}  // namespace detail

platform::Result<void> ClusterOptions::validate() const {
  platform::ConfigCheck check;
  auto uri = detail::parseRedisUri(redisUri);
  // With refreshMs at 5000, a ttlMs of 9999 fails and 10000 passes.
  check.that(uri.ok(), uri.ok() ? "" : uri.error().message)
      .that(detail::parsePublicAddress(publicAddress).has_value(),
            "publicAddress must be HOST[:PORT], the address players connect to")
      .atLeast("capacity", capacity, 0)
      .positive("refreshMs", refreshMs)
      .that(ttlMs >= 2 * refreshMs, "ttlMs must be at least twice refreshMs");
  return check.result();
}

}  // namespace room_server
