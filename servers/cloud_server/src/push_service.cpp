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

}  // namespace cloud_server
