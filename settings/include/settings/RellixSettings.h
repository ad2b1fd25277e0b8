// The room client's settings of this build, for executables only (the game,
// the tools, tests and benchmarks): the key pair and where the room server and
// its lookup service are. Libraries never read the build settings; they are
// handed a RellixConfig by the executable that uses them.
#pragma once

#include <cstdint>

#include "room_client/RellixConfig.h"
#include "settings/BuildSettings.h"

namespace settings {

inline room::RellixConfig rellixConfig() {
  room::RellixConfig config;
  config.apiKey = kApiKey;
  config.secretKey = kSecretKey;
  config.rellix_host = kRoomHost;
  config.rellix_port = static_cast<std::uint16_t>(kRoomPort);
  config.lookup_host = kLookupHost;
  config.lookup_port = static_cast<std::uint16_t>(kLookupPort);
  return config;
}

}  // namespace settings
