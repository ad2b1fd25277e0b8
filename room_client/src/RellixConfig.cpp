// The build settings reach the room client here only, so that its public
// headers do not depend on the generated settings header.
#include "room_client/RellixConfig.h"

#include "settings/BuildSettings.h"

namespace room {

std::string_view defaultRellixHost() {
  return settings::kRoomHost;
}
std::uint16_t defaultRellixPort() {
  return static_cast<std::uint16_t>(settings::kRoomPort);
}
std::string_view defaultLookupHost() {
  return settings::kLookupHost;
}
std::uint16_t defaultLookupPort() {
  return static_cast<std::uint16_t>(settings::kLookupPort);
}

}  // namespace room
