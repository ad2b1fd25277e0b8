/*
 * Writes and reads a server's directory entry as blank-separated words, and maps server numbers to
 * keys and back. Decoding is strict: the value is taken apart word by word, and one bad field
 * rejects the whole record, so callers never see a partly filled one.
 */
#include "room_directory/server_record.h"

#include <charconv>

namespace room_directory {

namespace {

constexpr std::string_view kServerKeyPrefix = "rellix:server:";

// The whole text must parse: "12x", " 12" and an empty text give nothing, as does a value too
// large for T.
template <typename T>
std::optional<T> number(std::string_view text) {
  T v{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The next word of `rest` (blank-separated), taken off it.
std::string_view word(std::string_view& rest) {
  // Without a blank the whole rest is the word and nothing remains. Two blanks in a row yield an
  // empty word.
  const auto blank = rest.find(' ');
  const std::string_view w = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return w;
}

// HOST:PORT with a host and a port 1..65535: the port, and the host's length.
std::optional<std::pair<std::size_t, int>> splitAddress(std::string_view address) {
  // The last colon divides host from port; at position 0 there would be no host.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto port = number<int>(address.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  return std::pair{colon, *port};
}

}  // namespace

std::string serverKey(unsigned n) {
  return std::string(kServerKeyPrefix) + std::to_string(n);
}

std::optional<unsigned> numberOfKey(std::string_view key) {
  if (key.substr(0, kServerKeyPrefix.size()) != kServerKeyPrefix) return std::nullopt;
  auto n = number<unsigned>(key.substr(kServerKeyPrefix.size()));
  // The range is checked here, not in serverKey(): a key ending in 142 gives 142, one ending in 99
  // nothing.
  if (!n || *n < kFirstServerNumber || *n > kLastServerNumber) return std::nullopt;
  return n;
}

std::string encodeRecord(const ServerRecord& r) {
  // Owner and host must hold no blank, or the words after them would shift when read back.
  std::string text = r.owner + " " + r.host + ":" + std::to_string(r.port) + " " +
                     std::to_string(r.players) + " " + std::to_string(r.capacity);
  if (!r.metrics.empty()) text += " " + r.metrics;
  return text;
}

std::optional<ServerRecord> decodeRecord(unsigned n, std::string_view value) {
  ServerRecord r;
  r.number = n;
  r.owner = std::string(word(value));
  const std::string_view address = word(value);
  // Each word() call advances `value`, so these reads must stay in the order encodeRecord()
  // writes. "tok play:4530 12 800" gives 12 players, capacity 800 and an empty metrics word.
  const auto players = number<std::int64_t>(word(value));
  const auto capacity = number<std::int64_t>(word(value));
  const std::string_view metrics = word(value);
  const auto split = splitAddress(address);
  // Anything left in `value` is a word too many. Zero players is valid, zero capacity isn't.
  if (r.owner.empty() || !value.empty() || !players || !capacity || *players < 0 ||
      *capacity <= 0 || !split || (!metrics.empty() && !splitAddress(metrics))) {
    return std::nullopt;
  }
  r.host = std::string(address.substr(0, split->first));
  r.port = split->second;
  r.players = *players;
  r.capacity = *capacity;
  r.metrics = std::string(metrics);
  return r;
}

}  // namespace room_directory
