#include "cloud_server/push_service.h"

namespace cloud_server {

namespace {

class LocalPushService : public PushService {
 public:
  std::vector<DataRoute> routes() override { return {}; }
};

}  // namespace

platform::Result<std::unique_ptr<PushService>> PushService::open(const DataServiceContext&,
                                                                 DocumentService&) {
  return std::unique_ptr<PushService>(std::make_unique<LocalPushService>());
}

platform::Result<std::vector<OutboxMessage>> PushService::listOutbox(const std::string&,
                                                                     const std::string&) {
  return platform::Error{"not yet"};
}

}  // namespace cloud_server
