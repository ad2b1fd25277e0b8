#include "cloud_server/reward_service.h"

namespace cloud_server {

namespace {

class LocalRewardService : public RewardService {
 public:
  std::vector<DataRoute> routes() override { return {}; }
};

}  // namespace

platform::Result<std::unique_ptr<RewardService>> RewardService::open(const DataServiceContext&) {
  return std::unique_ptr<RewardService>(std::make_unique<LocalRewardService>());
}

}  // namespace cloud_server
