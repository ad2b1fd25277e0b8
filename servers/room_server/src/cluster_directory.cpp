#include "cluster_directory.h"

#include <charconv>

namespace room_server::detail {

namespace {

constexpr std::string_view kServerKeyPrefix = "rellix:server:";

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
  const auto blank = rest.find(' ');
  const std::string_view w = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return w;
}

}  // namespace

std::optional<unsigned> serverOfRoom(std::string_view roomId) {
  if (roomId.size() != 13) return std::nullopt;
  for (char c : roomId)
    if (c < '0' || c > '9') return std::nullopt;
  const auto n = number<unsigned>(roomId.substr(0, 3));
  if (!n || *n < kFirstServerNumber) return std::nullopt;
  return n;
}

std::string serverKey(unsigned n) {
  return std::string(kServerKeyPrefix) + std::to_string(n);
}

std::optional<unsigned> numberOfKey(std::string_view key) {
  if (key.substr(0, kServerKeyPrefix.size()) != kServerKeyPrefix) return std::nullopt;
  auto n = number<unsigned>(key.substr(kServerKeyPrefix.size()));
  if (!n || *n < kFirstServerNumber || *n > kLastServerNumber) return std::nullopt;
  return n;
}

std::string encodeRecord(const ServerRecord& r) {
  return r.owner + " " + r.host + ":" + std::to_string(r.port) + " " + std::to_string(r.players) +
         " " + std::to_string(r.capacity);
}

std::optional<ServerRecord> decodeRecord(unsigned n, std::string_view value) {
  ServerRecord r;
  r.number = n;
  r.owner = std::string(word(value));
  const std::string_view address = word(value);
  const auto players = number<std::int64_t>(word(value));
  const auto capacity = number<std::int64_t>(word(value));
  const auto colon = address.rfind(':');
  if (r.owner.empty() || !value.empty() || !players || !capacity || *players < 0 ||
      *capacity <= 0 || colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  const auto port = number<int>(address.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  r.host = std::string(address.substr(0, colon));
  r.port = *port;
  r.players = *players;
  r.capacity = *capacity;
  return r;
}

void Directory::replace(std::vector<Entry> entries) {
  entries_ = std::move(entries);
}

std::size_t Directory::liveCount(double nowMs) const {
  std::size_t n = 0;
  for (const Entry& e : entries_) n += nowMs < e.deadlineMs;
  return n;
}

std::optional<ServerRecord> Directory::choose(double nowMs, std::string_view room) {
  Entry* best = nullptr;
  double bestFree = 0;
  const std::optional<unsigned> holder = serverOfRoom(room);
  for (Entry& e : entries_) {
    if (nowMs >= e.deadlineMs) continue;
    if (holder && e.record.number == *holder) {
      best = &e;
      break;
    }
    const double load = static_cast<double>(e.record.players + e.sentSinceRead);
    const double free = 1.0 - load / static_cast<double>(e.record.capacity);
    if (free > 0 && (!best || free > bestFree)) {
      best = &e;
      bestFree = free;
    }
  }
  if (!best) return std::nullopt;
  ++best->sentSinceRead;
  return best->record;
}

}  // namespace room_server::detail
