// The part of the room client that the game-wide rules call. The room client
// itself lands behind this interface (an adapter over RellixClient), so the
// inactivity rule, the shake rule and the suspend rule can run, and be tested,
// without a room server.
#pragma once

#include <string>

namespace game {

class RoomConnection {
 public:
  virtual ~RoomConnection() = default;
  // Closes the connection; when not connected the client reports a failed disconnect.
  virtual void disconnect() = 0;
  // Looks the server up, connects and authenticates as userName.
  virtual void connectWithUserName(const std::string& userName) = 0;
};

}  // namespace game
