// Push on the local cloud service: device tokens, channels, subscriptions, and an
// outbox per device token that sent messages are delivered to (there is no
// push network here).
#pragma once

#include <memory>

#include "cloud_server/data_service.h"
#include "cloud_server/document_service.h"

namespace cloud_server {

class PushService : public DataService {
 public:
  // Opens (or creates, with its tables) the service's tables in context's file.
  static platform::Result<std::unique_ptr<PushService>> open(const DataServiceContext& context,
                                                             DocumentService& documents);
};

}  // namespace cloud_server
