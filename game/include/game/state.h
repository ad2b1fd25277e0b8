// The game-wide state: one instance, shared by every screen and component.
// A value is absent (std::nullopt) until it is first written, unless it has a
// start value here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cloud {
class UserService;
}
namespace room {
class RellixClient;
}

namespace game {

// The role in an online match: the host creates the room and owns the bottom
// paddle; the guest joins by invitation and owns the top one.
enum class Side { Host, Guest };
// "server" and "client", as traces name the roles.
const char* sideName(Side side);

struct GameState {
  std::optional<std::string> name;      // user name typed for the last account creation or login
  std::optional<std::string> password;  // typed with it; kept only in memory and protected storage
  std::optional<std::string> myLoggedUserName;          // the name the cloud service returned
  std::optional<std::string> myUserName;                // the host's own name on the room screen
  std::optional<Side> side;                             // the role in the current or last match
  std::optional<std::string> versus;                    // host whose invitation the guest accepted
  std::optional<std::string> whatRoomToJoin;            // room id of that invitation
  std::optional<std::string> curRoom;                   // room the host last subscribed to
  std::optional<std::string> what_room;                 // room this player last subscribed to
  std::optional<std::int64_t> ticketCount;              // read from the store on every menu showing
  bool gameActive = true;                               // false while a popup is open
  bool disconnectPause = true;                          // the inactivity counter is paused
  int disconnectTime = 0;                               // frames counted by the inactivity rule
  std::optional<std::string> stage;                     // the room screen's status line
  int delay = 0;                                        // consecutive failed connection reports
  std::optional<std::string> inviter;                   // sender of the last private message
  std::optional<std::string> privatePurpose;            // its text
  std::optional<std::vector<std::string>> friendTable;  // friend names last read from the store

  // The room client: empty until the first successful login, then for the whole run.
  std::shared_ptr<room::RellixClient> rellixClient;
  // The cloud client's user service, owned by its OrvaneAPI: null until the
  // login screen's component loads.
  cloud::UserService* userService = nullptr;
};

}  // namespace game
