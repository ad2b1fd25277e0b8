// Listener callbacks of RellixClient: the signatures, the typed listener names
// and the stored slot. Which name has which signature is written once, as the
// rows of RellixListenerNames.h; everything else here is made from them.
//
// A callable fits a signature when it can be called with its arguments (taking
// them by value or by const reference both work). Values that an answer lacks
// are absent (std::optional). Texts the server sends as text are std::string;
// members passed on as sent (room ids, custom data, move data) are
// platform::Json. Update-peers payloads are bytes: a std::string_view valid for
// the call (a callable taking const std::string& fits too).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/json.h"
#include "room_client/RellixTypes.h"
#include "room_client/RellixUtilities.h"

namespace room {

// What addRequestListener / addNotificationListener return for a missing callback.
inline constexpr std::string_view kBadParameter = "bad parameter";

namespace listener {
using Code = RellixResponseResultCode;
using Text = std::optional<std::string>;
using Value = std::optional<platform::Json>;

// ------------------------------------------------------------ signatures
using Result = void(Code code);
using RoomId = void(Code code, const Value& roomId);
using CreateRoom = void(Code code, const Value& roomId, const Text& name);
using NameList = void(Code code, const std::optional<std::vector<std::string>>& names);
using UserInfo = void(Code code, const Text& name, const Value& custom, const Value& locationId,
                      bool isLobby);
using RoomInfo = void(Code code, const std::optional<LiveRoomInfo>& info);
using JsonList = void(Code code, const std::optional<std::vector<platform::Json>>& list);
using UpdatePeers = void(std::string_view payload);
using Chat = void(const Text& sender, const Text& chat, const Value& roomId, bool isLobby);
using PrivateChat = void(const Text& sender, const Text& chat);
using UserInRoom = void(const Text& user, const Value& roomId);
using User = void(const Text& user);
using RoomCreated = void(const Value& roomId, const Text& name,
                         const std::optional<double>& maxUsers);
using RoomDeleted = void(const Value& roomId, const Text& name);
using GameStarted = void(const Text& sender, const Value& roomId, const Value& nextTurn);
using MoveCompleted = void(const Text& sender, const Value& roomId, const Value& nextTurn,
                           const Value& moveData);
using RoomPropertyChange = void(const Text& sender, const Value& roomId,
                                const std::optional<platform::Json::Object>& properties,
                                const std::optional<platform::Json::Object>& locks);

// ------------------------------------------------------------ typed names
// A listener's name together with its signature (the constants of room::name).
// Registering through one checks the callable at compile time; the client
// calls through one, so its arguments are checked against the same signature.
template <typename Signature>
struct RequestName {
  std::string_view text;
  constexpr operator std::string_view() const { return text; }
};
template <typename Signature>
struct NotificationName {
  std::string_view text;
  constexpr operator std::string_view() const { return text; }
};

// ------------------------------------------------------------ stored slots
// One stored callback. monostate: a name this client never reports (stored so
// that it can be reset, never called).
using Slot =
    std::variant<std::monostate, std::function<Result>, std::function<RoomId>,
                 std::function<CreateRoom>, std::function<NameList>, std::function<UserInfo>,
                 std::function<RoomInfo>, std::function<JsonList>, std::function<UpdatePeers>,
                 std::function<Chat>, std::function<PrivateChat>, std::function<UserInRoom>,
                 std::function<User>, std::function<RoomCreated>, std::function<RoomDeleted>,
                 std::function<GameStarted>, std::function<MoveCompleted>,
                 std::function<RoomPropertyChange>>;

inline constexpr std::size_t kUnknownSlot = 0;  // the monostate

// The index in Slot of a signature's std::function.
template <typename Signature, std::size_t I = 1>
constexpr std::size_t slotIndexOf() {
  static_assert(I < std::variant_size_v<Slot>, "a listener signature missing from Slot");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Slot>, std::function<Signature>>) {
    return I;
  } else {
    return slotIndexOf<Signature, I + 1>();
  }
}

// Index into Slot of the signature for a name; kUnknownSlot for names never reported.
std::size_t requestSlotOf(std::string_view name);
std::size_t notificationSlotOf(std::string_view name);

// Whether a callable of type F can be stored for a signature.
template <typename Signature, typename F>
inline constexpr bool kFits = std::is_constructible_v<std::function<Signature>, F> ||
                              (std::is_same_v<Signature, UpdatePeers> &&
                               std::is_invocable_v<std::decay_t<F>&, const std::string&>);

template <typename F, typename Signature>
concept Fits = kFits<Signature, F>;

template <typename T>
struct IsStdFunction : std::false_type {};
template <typename S>
struct IsStdFunction<std::function<S>> : std::true_type {};

template <typename F>
bool isAbsent(const F& callback) {
  using D = std::decay_t<F>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return true;
  } else if constexpr (std::is_pointer_v<D> || IsStdFunction<D>::value) {
    return !callback;
  } else {
    return false;
  }
}

template <std::size_t I, typename F>
std::optional<Slot> makeSlotAt(F&& callback) {
  if constexpr (I == kUnknownSlot) {
    return Slot{};
  } else {
    using Fn = std::variant_alternative_t<I, Slot>;
    if constexpr (std::is_constructible_v<Fn, F>) {
      return Slot(std::in_place_index<I>, Fn(std::forward<F>(callback)));
    } else if constexpr (std::is_same_v<Fn, std::function<UpdatePeers>> &&
                         std::is_invocable_v<std::decay_t<F>&, const std::string&>) {
      return Slot(std::in_place_index<I>,
                  Fn([f = std::forward<F>(callback)](std::string_view bytes) mutable {
                    f(std::string(bytes));
                  }));
    } else {
      return std::nullopt;  // not callable with this name's signature
    }
  }
}

// The callable as the slot at `index`; absent when it is missing or does not
// fit the signature there.
template <typename F, std::size_t... I>
std::optional<Slot> makeSlot(std::size_t index, F&& callback, std::index_sequence<I...>) {
  if (isAbsent(callback)) return std::nullopt;
  std::optional<Slot> slot;
  ((index == I ? (void)(slot = makeSlotAt<I>(std::forward<F>(callback))) : void()), ...);
  return slot;
}

template <typename F>
std::optional<Slot> makeSlot(std::size_t index, F&& callback) {
  return makeSlot(index, std::forward<F>(callback),
                  std::make_index_sequence<std::variant_size_v<Slot>>{});
}

}  // namespace listener
}  // namespace room
