/*
 * Translates the protocol's enum codes to their names and back, using one constant table per enum.
 * The public functions only choose the table; two local find overloads do the search, one by code
 * and the other by name. Both scan from the front, which is enough for tables of at most 40
 * entries. A value outside its table is reported by an empty name or by nullopt, not by an
 * exception. There is no mutable state, so calls may come from any thread and in any order.
 */
#include "room_client/RellixTypes.h"

#include <array>
#include <utility>

namespace room {
namespace {

// The views refer to string literals, so a name handed out by nameOf stays valid without a copy.
template <typename Code, std::size_t N>
using Table = std::array<std::pair<std::string_view, Code>, N>;

// The size has to equal the number of rows. A row too many does not compile, but a row too few
// does: the spare entry then has an empty name and code 0, and a search for an empty name would
// find it.
constexpr Table<RellixConnectionState, 5> kConnectionStates{{
    {"CONNECTED", RellixConnectionState::CONNECTED},
    {"CONNECTING", RellixConnectionState::CONNECTING},
    {"DISCONNECTED", RellixConnectionState::DISCONNECTED},
    {"DISCONNECTING", RellixConnectionState::DISCONNECTING},
    {"RECOVERING", RellixConnectionState::RECOVERING},
}};

constexpr Table<RellixContentTypeCode, 3> kContentTypes{{
    {"FLAT_STRING", RellixContentTypeCode::FLAT_STRING},
    {"BINARY", RellixContentTypeCode::BINARY},
    {"JSON", RellixContentTypeCode::JSON},
}};

constexpr Table<RellixMessageTypeCode, 3> kMessageTypes{{
    {"REQUEST", RellixMessageTypeCode::REQUEST},
    {"RESPONSE", RellixMessageTypeCode::RESPONSE},
    {"UPDATE", RellixMessageTypeCode::UPDATE},
}};

using N = RellixNotifyTypeCode;
// Some names, such as CHAT and UPDATE_PEERS, also occur among the request types. A name is
// therefore unique only within its own table, and the caller must know which kind it is looking
// up.
constexpr Table<N, 17> kNotifyTypes{{
    {"ROOM_CREATED", N::ROOM_CREATED},
    {"ROOM_DELETED", N::ROOM_DELETED},
    {"USER_JOINED_LOBBY", N::USER_JOINED_LOBBY},
    {"USER_LEFT_LOBBY", N::USER_LEFT_LOBBY},
    {"USER_JOINED_ROOM", N::USER_JOINED_ROOM},
    {"USER_LEFT_ROOM", N::USER_LEFT_ROOM},
    {"USER_ONLINE", N::USER_ONLINE},
    {"USER_OFFLINE", N::USER_OFFLINE},
    {"CHAT", N::CHAT},
    {"UPDATE_PEERS", N::UPDATE_PEERS},
    {"ROOM_PROPERTY_CHANGE", N::ROOM_PROPERTY_CHANGE},
    {"PRIVATE_CHAT", N::PRIVATE_CHAT},
    {"MOVE_COMPLETED", N::MOVE_COMPLETED},
    {"USER_PAUSED", N::USER_PAUSED},
    {"USER_RESUMED", N::USER_RESUMED},
    {"GAME_STARTED", N::GAME_STARTED},
    {"GAME_STOPPED", N::GAME_STOPPED},
}};

using R = RellixRequestTypeCode;
// A new request type needs a row here as well as its enum value; without one, nameOf returns an
// empty view for it and requestTypeFromName cannot find it.
constexpr Table<R, 40> kRequestTypes{{
    {"AUTH", R::AUTH},
    {"JOIN_LOBBY", R::JOIN_LOBBY},
    {"SUBSCRIBE_LOBBY", R::SUBSCRIBE_LOBBY},
    {"UNSUBSCRIBE_LOBBY", R::UNSUBSCRIBE_LOBBY},
    {"LEAVE_LOBBY", R::LEAVE_LOBBY},
    {"CREATE_ROOM", R::CREATE_ROOM},
    {"JOIN_ROOM", R::JOIN_ROOM},
    {"SUBSCRIBE_ROOM", R::SUBSCRIBE_ROOM},
    {"UNSUBSCRIBE_ROOM", R::UNSUBSCRIBE_ROOM},
    {"LEAVE_ROOM", R::LEAVE_ROOM},
    {"DELETE_ROOM", R::DELETE_ROOM},
    {"CHAT", R::CHAT},
    {"UPDATE_PEERS", R::UPDATE_PEERS},
    {"SIGNOUT", R::SIGNOUT},
    {"CREATE_ZONE", R::CREATE_ZONE},
    {"DELETE_ZONE", R::DELETE_ZONE},
    {"GET_ROOMS", R::GET_ROOMS},
    {"GET_USERS", R::GET_USERS},
    {"GET_USER_INFO", R::GET_USER_INFO},
    {"GET_ROOM_INFO", R::GET_ROOM_INFO},
    {"SET_CUSTOM_ROOM_DATA", R::SET_CUSTOM_ROOM_DATA},
    {"SET_CUSTOM_USER_DATA", R::SET_CUSTOM_USER_DATA},
    {"GET_LOBBY_INFO", R::GET_LOBBY_INFO},
    {"JOIN_ROOM_N_USER", R::JOIN_ROOM_N_USER},
    {"UPDATE_ROOM_PROPERTY", R::UPDATE_ROOM_PROPERTY},
    {"JOIN_ROOM_WITH_PROPERTIES", R::JOIN_ROOM_WITH_PROPERTIES},
    {"GET_ROOM_WITH_N_USER", R::GET_ROOM_WITH_N_USER},
    {"GET_ROOM_WITH_PROPERTIES", R::GET_ROOM_WITH_PROPERTIES},
    {"PRIVATE_CHAT", R::PRIVATE_CHAT},
    {"MOVE", R::MOVE},
    {"LOCK_PROPERTIES", R::LOCK_PROPERTIES},
    {"UNLOCK_PROPERTIES", R::UNLOCK_PROPERTIES},
    {"JOIN_ROOM_IN_RANGE", R::JOIN_ROOM_IN_RANGE},
    {"GET_ROOM_IN_RANGE", R::GET_ROOM_IN_RANGE},
    {"KEEP_ALIVE", R::KEEP_ALIVE},
    {"ASSOC_PORT", R::ASSOC_PORT},
    {"ACK_ASSOC_PORT", R::ACK_ASSOC_PORT},
    {"START_GAME", R::START_GAME},
    {"STOP_GAME", R::STOP_GAME},
    {"GET_MOVE_HISTORY", R::GET_MOVE_HISTORY},
}};

using C = RellixResponseResultCode;
// Holds two success codes and two connection error codes, all different values, so a comparison
// with SUCCESS alone does not cover SUCCESS_RECOVERED.
constexpr Table<C, 10> kResultCodes{{
    {"SUCCESS", C::SUCCESS},
    {"AUTH_ERROR", C::AUTH_ERROR},
    {"RESOURCE_NOT_FOUND", C::RESOURCE_NOT_FOUND},
    {"RESOURCE_MOVED", C::RESOURCE_MOVED},
    {"BAD_REQUEST", C::BAD_REQUEST},
    {"CONNECTION_ERROR", C::CONNECTION_ERROR},
    {"UNKNOWN_ERROR", C::UNKNOWN_ERROR},
    {"RESULT_SIZE_ERROR", C::RESULT_SIZE_ERROR},
    {"SUCCESS_RECOVERED", C::SUCCESS_RECOVERED},
    {"CONNECTION_ERROR_RECOVERABLE", C::CONNECTION_ERROR_RECOVERABLE},
}};

// Returns an empty view for a code without a row. That can happen in normal running, because the
// message decoders cast received bytes to these enums without checking them.
template <typename Code, std::size_t Size>
std::string_view find(const Table<Code, Size>& table, Code value) {
  for (const auto& [name, code] : table) {
    if (code == value) return name;
  }
  return {};
}

// Chosen over the other overload when the second argument is a string view. The match is exact, so
// "chat" does not find "CHAT".
template <typename Code, std::size_t Size>
std::optional<Code> find(const Table<Code, Size>& table, std::string_view wanted) {
  for (const auto& [name, code] : table) {
    if (name == wanted) return code;
  }
  return std::nullopt;
}

}  // namespace

std::string_view nameOf(RellixConnectionState value) {
  return find(kConnectionStates, value);
}
std::string_view nameOf(RellixContentTypeCode value) {
  return find(kContentTypes, value);
}
std::string_view nameOf(RellixMessageTypeCode value) {
  return find(kMessageTypes, value);
}
std::string_view nameOf(RellixNotifyTypeCode value) {
  return find(kNotifyTypes, value);
}
// An empty result means an unknown type, so text meant for a log needs some other way to show the
// code.
std::string_view nameOf(RellixRequestTypeCode value) {
  return find(kRequestTypes, value);
}
std::string_view nameOf(RellixResponseResultCode value) {
  return find(kResultCodes, value);
}

// Gives nullopt for a name that is not in the table, so check the result before using it.
std::optional<RellixRequestTypeCode> requestTypeFromName(std::string_view name) {
  return find(kRequestTypes, name);
}
std::optional<RellixNotifyTypeCode> notifyTypeFromName(std::string_view name) {
  return find(kNotifyTypes, name);
}
std::optional<RellixResponseResultCode> resultCodeFromName(std::string_view name) {
  return find(kResultCodes, name);
}

}  // namespace room
