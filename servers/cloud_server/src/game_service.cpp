#include "cloud_server/game_service.h"

namespace cloud_server {

namespace {

class LocalGameService : public GameService {
 public:
  std::vector<DataRoute> routes() override { return {}; }
};

}  // namespace

platform::Result<std::unique_ptr<GameService>> GameService::open(const DataServiceContext&) {
  return std::unique_ptr<GameService>(std::make_unique<LocalGameService>());
}

platform::Result<void> GameService::addFacebookAccount(const std::string&, const FacebookAccount&) {
  return platform::Error{"not yet"};
}

}  // namespace cloud_server
