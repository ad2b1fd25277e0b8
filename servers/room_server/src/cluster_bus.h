// What the servers of a cluster tell each other through the store, besides logins: the keys
// where each keeps its presence and its rooms, the channels, and the text of each message.
// Pure: the cluster member (cluster_member.h) does the I/O.
//
//   rellix:users:<n>   a set: the names signed in on server n (under n's time-to-live)
//   rellix:rooms:<n>   a hash: room id -> the room as GET_ROOM_INFO describes it on n (likewise)
//   rellix:bus         news for every server: "<n> <kind> <rest>", one of
//                        "<n> in <name>", "<n> out <name>"    a name signed in, or out, on n
//                        "<n> users"                          n wrote its set afresh: read it
//                        "<n> room <id> <summary>"            a room of n as it is now
//                        "<n> unroom <id>"                    a room of n is gone
//                        "<n> rooms"                          n wrote its hash afresh: read it
//                        "<n> lobby <notify type> <payload>"  a lobby-wide notification
//   rellix:to:<n>      mail for server n: "<from> chat <{"chat","sender","to"}>"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace room_server::detail {

inline constexpr const char* kBusChannel = "rellix:bus";
std::string usersKey(unsigned server);
std::string roomsKey(unsigned server);
std::string mailChannel(unsigned server);

struct BusMessage {
  enum class Kind { UserIn, UserOut, Users, Room, RoomGone, Rooms, Lobby, Chat };
  Kind kind = Kind::UserIn;
  unsigned from = 0;
  std::string name;       // UserIn, UserOut: the user; Room, RoomGone: the room id; Chat: `to`
  std::string body;       // Room: the summary; Lobby: the payload; Chat: the text
  std::string sender;     // Chat
  std::uint8_t type = 0;  // Lobby: the notify type
};
std::string encodeBusMessage(const BusMessage& m);
// Absent for a text of none of the forms above.
std::optional<BusMessage> decodeBusMessage(std::string_view text);

}  // namespace room_server::detail
