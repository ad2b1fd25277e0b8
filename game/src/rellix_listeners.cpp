#include "game/rellix_listeners.h"

#include "game/main.h"
#include "room_client/RellixClient.h"

namespace game {

void RellixListeners::registerWith(room::RellixClient& /*client*/) {}

void RellixListeners::onCreateRoomDone(room::RellixResponseResultCode,
                                       const std::optional<platform::Json>&,
                                       const std::optional<std::string>&) {}

}  // namespace game
