// What an epoll event of a loop is about: the kind in the top byte, an id below it.
#pragma once

#include <cstdint>

namespace room_server::detail {

enum Kind : std::uint64_t { kListener = 1, kLookupListener, kUdp, kWake, kSignal, kConn, kLookup };
constexpr std::uint64_t tag(Kind k, std::uint64_t id = 0) {
  return (static_cast<std::uint64_t>(k) << 56) | id;
}
constexpr Kind kindOf(std::uint64_t t) {
  return static_cast<Kind>(t >> 56);
}
constexpr std::uint64_t idOf(std::uint64_t t) {
  return t & ((std::uint64_t{1} << 56) - 1);
}

}  // namespace room_server::detail
