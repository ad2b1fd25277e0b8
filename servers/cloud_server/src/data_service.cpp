/*
 * Shared helpers for the data services: they look up a call's values, wrap a JSON result in the
 * common success envelope, and decode query strings and clock times. A count goes through the same
 * envelope as other answers, so its shape is decided in one place.
 */
#include "cloud_server/data_service.h"

#include <cstdio>

namespace cloud_server {

const std::string& DataCall::value(const std::string& name) const {
  static const std::string kNone;
  auto found = values.find(name);
  return found == values.end() ? kNone : found->second;
}

HttpResponse successAnswer(platform::Json response) {
  // Anything but an object is replaced by an empty one, so a list or null passed here is dropped.
  if (!response.isObject()) response = platform::Json::object();
  response["success"] = true;
  platform::Json body;
  body["orvane"]["response"] = std::move(response);
  return HttpResponse{200, platform::writeJson(body)};
}

HttpResponse countAnswer(std::int64_t count) {
  platform::Json response;
  response["totalRecords"] = count;
  return successAnswer(std::move(response));
}

std::optional<std::map<std::string, std::string>> parseQueryString(std::string_view query) {
  std::map<std::string, std::string> members;
  auto decode = [](std::string_view text) -> std::optional<std::string> {
    // Plus signs become spaces before percent-decoding, so an escaped %2B survives as a plus.
    std::string plus(text);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return percentDecode(plus);
  };
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // An empty pair is skipped and a missing '=' means an empty value: "a=1&&b" gives a="1" and
    // b="".
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      auto name = decode(pair.substr(0, eq));
      auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      members.emplace(std::move(*name), std::move(*value));  // the first of a name holds
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return members;
}

std::string timestampOf(const platform::Clock& clock) {
  platform::UtcTime t = platform::utcFromEpochMs(clock.wallSeconds() * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

}  // namespace cloud_server
