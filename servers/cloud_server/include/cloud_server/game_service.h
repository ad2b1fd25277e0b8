// The game catalogue and the score board of the local cloud service: games, scores,
// and every ranking, computed by the database.
#pragma once

#include <memory>

#include "cloud_server/data_service.h"

namespace cloud_server {

class GameService : public DataService {
 public:
  // Opens (or creates, with its tables) the service's tables in context's file.
  static platform::Result<std::unique_ptr<GameService>> open(const DataServiceContext& context);
};

}  // namespace cloud_server
