/*
 * Turns a BusMessage into text and back, and builds the key and channel names that belong to one
 * server. Both directions take the kind word from the kKinds table, so they cannot disagree on it.
 * Decoding eats the text from the front, word by word; whatever free text a form carries comes
 * last, where blanks do no harm. Text that breaks its form gives an absent result, not a
 * half-filled message.
 */
#include "cluster_bus.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "platform/core/json.h"

namespace room_server::detail {

namespace {

// A kind missing here would be encoded without its kind word, and decodeBusMessage could not
// recover it.
constexpr std::pair<BusMessage::Kind, std::string_view> kKinds[] = {
    {BusMessage::Kind::UserIn, "in"},       {BusMessage::Kind::UserOut, "out"},
    {BusMessage::Kind::Users, "users"},     {BusMessage::Kind::Room, "room"},
    {BusMessage::Kind::RoomGone, "unroom"}, {BusMessage::Kind::Rooms, "rooms"},
    {BusMessage::Kind::Lobby, "lobby"},     {BusMessage::Kind::Chat, "chat"},
};

// The next word of `text` (up to a blank or the end), taken off its front with the blank.
std::string_view word(std::string_view& text) {
  // Two blanks in a row give an empty word; with no blank left, the whole text is taken and
  // becomes empty.
  const std::size_t blank = text.find(' ');
  const std::string_view w = text.substr(0, blank);
  text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
  return w;
}

template <typename N>
std::optional<N> number(std::string_view text) {
  N n{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops without an error at the first character that is no digit, so the check of
  // `end` is what refuses "12x"; a value too large for N, such as 256 for a uint8_t, sets ec.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace

std::string usersKey(unsigned server) {
  return "rellix:users:" + std::to_string(server);
}
std::string roomsKey(unsigned server) {
  return "rellix:rooms:" + std::to_string(server);
}
std::string mailChannel(unsigned server) {
  return "rellix:to:" + std::to_string(server);
}

std::string encodeBusMessage(const BusMessage& m) {
  std::string out = std::to_string(m.from);
  for (const auto& [kind, text] : kKinds)
    if (kind == m.kind) out.append(" ").append(text);
  switch (m.kind) {
    case BusMessage::Kind::UserIn:
    case BusMessage::Kind::UserOut:
    case BusMessage::Kind::RoomGone:
      out.append(" ").append(m.name);
      break;
    case BusMessage::Kind::Room:
      // The id is read back as a single word, so it must hold no blank; the summary may.
      out.append(" ").append(m.name).append(" ").append(m.body);
      break;
    case BusMessage::Kind::Lobby:
      out.append(" ").append(std::to_string(m.type)).append(" ").append(m.body);
      break;
    case BusMessage::Kind::Chat: {
      // The names and the text may each hold blanks, so JSON keeps the three apart.
      platform::Json chat = platform::Json::object();
      chat["chat"] = m.body;
      chat["sender"] = m.sender;
      chat["to"] = m.name;
      out.append(" ").append(platform::writeJson(chat));
      break;
    }
    case BusMessage::Kind::Users:
    case BusMessage::Kind::Rooms:
      break;
  }
  return out;
}

std::optional<BusMessage> decodeBusMessage(std::string_view text) {
  BusMessage m;
  const auto from = number<unsigned>(word(text));
  // 0 is the default of `from`, so a message whose sender was never set is refused.
  if (!from || *from == 0) return std::nullopt;
  m.from = *from;
  const std::string_view kind = word(text);
  const auto* k = std::find_if(std::begin(kKinds), std::end(kKinds),
                               [&](const auto& e) { return e.second == kind; });
  if (k == std::end(kKinds)) return std::nullopt;
  m.kind = k->first;
  switch (m.kind) {
    case BusMessage::Kind::UserIn:
    case BusMessage::Kind::UserOut:
      m.name = std::string(text);  // the rest: a name may hold blanks
      return m;
    case BusMessage::Kind::RoomGone:
      if (text.empty()) return std::nullopt;
      m.name = std::string(text);
      return m;
    case BusMessage::Kind::Room:
      m.name = std::string(word(text));
      if (m.name.empty() || text.empty()) return std::nullopt;
      m.body = std::string(text);
      return m;
    case BusMessage::Kind::Lobby: {
      // "101 lobby 7 {}" arrives here as "7 {}": type 7, body "{}".
      const auto type = number<std::uint8_t>(word(text));
      if (!type) return std::nullopt;
      m.type = *type;
      m.body = std::string(text);
      return m;
    }
    case BusMessage::Kind::Chat: {
      auto chat = platform::parseJson(text);
      if (!chat || !chat->isObject()) return std::nullopt;
      auto to = chat->getString("to"), sender = chat->getString("sender"),
           body = chat->getString("chat");
      if (!to || !sender || !body) return std::nullopt;
      m.name = std::move(*to);
      m.sender = std::move(*sender);
      m.body = std::move(*body);
      return m;
    }
    case BusMessage::Kind::Users:
    case BusMessage::Kind::Rooms:
      if (!text.empty()) return std::nullopt;
      return m;
  }
  return std::nullopt;
}

}  // namespace room_server::detail
