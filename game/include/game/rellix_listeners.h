// rellixlisteners: the game's reactions to the room client. Loaded once, at
// the first successful login, it registers every listener by name; with the
// room screen and the match texts it carries out the handshake that brings a
// host and a guest into one room, and it keeps the connection alive after
// failures (the reconnection rule).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/json.h"
#include "room_client/RellixTypes.h"

namespace room {
class RellixClient;
}

namespace game {

class Main;

class RellixListeners {
 public:
  explicit RellixListeners(Main& main) : main_(main) {}
  RellixListeners(const RellixListeners&) = delete;
  RellixListeners& operator=(const RellixListeners&) = delete;

  // Registers the listeners of the table with this room client.
  void registerWith(room::RellixClient& client);

  // Registered by the room screen each time it asks for a room, handled here:
  // "New Room Made" and a join of the new room on success.
  void onCreateRoomDone(room::RellixResponseResultCode code,
                        const std::optional<platform::Json>& roomId,
                        const std::optional<std::string>& roomName);

 private:
  Main& main_;
};

}  // namespace game
