/*
 * Translates the client's enum values to names and, for request types, notification types and
 * result codes, names back to values. Connection states use a table kept here, while the other
 * enums go through the tables of platform::room_wire, so names and codes on the wire have one
 * source. An unknown value gives an empty name and an unknown name gives no value, so callers must
 * test for both.
 */
#include "room_client/RellixTypes.h"

#include <array>
#include <utility>

namespace room {
namespace {

template <typename Code, std::size_t N>
using Table = std::array<std::pair<std::string_view, Code>, N>;

// The count must match the rows: a larger one would compile and leave an entry with an empty name
// and the value 0.
constexpr Table<RellixConnectionState, 5> kConnectionStates{{
    {"CONNECTED", RellixConnectionState::CONNECTED},
    {"CONNECTING", RellixConnectionState::CONNECTING},
    {"DISCONNECTED", RellixConnectionState::DISCONNECTED},
    {"DISCONNECTING", RellixConnectionState::DISCONNECTING},
    {"RECOVERING", RellixConnectionState::RECOVERING},
}};

namespace wire = platform::room_wire;

// The name of `value` in the wire format's `table`; empty outside it.
template <typename Code, std::size_t N>
std::string_view wireName(const wire::Entry (&table)[N], Code value) {
  return wire::nameIn(table, static_cast<std::uint8_t>(value));
}

// The code of `name` in the wire format's `table`; absent outside it.
template <typename Code, std::size_t N>
std::optional<Code> wireCode(const wire::Entry (&table)[N], std::string_view name) {
  const auto code = wire::codeNamed(table, name);
  // Tested before the cast, so an unknown name cannot turn into some valid code.
  if (!code) return std::nullopt;
  return static_cast<Code>(*code);
}

// The view returned points at a string literal and outlives the call.
template <typename Code, std::size_t Size>
std::string_view find(const Table<Code, Size>& table, Code value) {
  for (const auto& [name, code] : table) {
    if (code == value) return name;
  }
  return {};
}

}  // namespace

std::string_view nameOf(RellixConnectionState value) {
  return find(kConnectionStates, value);
}
std::string_view nameOf(RellixContentTypeCode value) {
  return wireName(wire::kContentTypes, value);
}
std::string_view nameOf(RellixMessageTypeCode value) {
  return wireName(wire::kMessageTypes, value);
}
std::string_view nameOf(RellixNotifyTypeCode value) {
  return wireName(wire::kNotifyTypes, value);
}
std::string_view nameOf(RellixRequestTypeCode value) {
  return wireName(wire::kRequestTypes, value);
}
std::string_view nameOf(RellixResponseResultCode value) {
  return wireName(wire::kResultCodes, value);
}

std::optional<RellixRequestTypeCode> requestTypeFromName(std::string_view name) {
  // The enum is spelled out because it appears in the return type alone and cannot be deduced.
  return wireCode<RellixRequestTypeCode>(wire::kRequestTypes, name);
}
std::optional<RellixNotifyTypeCode> notifyTypeFromName(std::string_view name) {
  return wireCode<RellixNotifyTypeCode>(wire::kNotifyTypes, name);
}
std::optional<RellixResponseResultCode> resultCodeFromName(std::string_view name) {
  return wireCode<RellixResponseResultCode>(wire::kResultCodes, name);
}

}  // namespace room
