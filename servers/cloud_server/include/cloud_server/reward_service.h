// The rewards of the local cloud service: the catalogue and a points ledger per
// user, game and reward.
#pragma once

#include <memory>

#include "cloud_server/data_service.h"

namespace cloud_server {

class RewardService : public DataService {
 public:
  // Opens (or creates, with its tables) the service's tables in context's file.
  static platform::Result<std::unique_ptr<RewardService>> open(const DataServiceContext& context);
};

}  // namespace cloud_server
