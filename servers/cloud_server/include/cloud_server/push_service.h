// Push on the local cloud service: device tokens, channels, subscriptions, and an
// outbox per device token that sent messages are delivered to (there is no
// push network here).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud_server/data_service.h"
#include "cloud_server/document_service.h"

namespace cloud_server {

// One message waiting in the outbox of one device token.
struct OutboxMessage {
  std::string deviceToken;
  std::string deviceType;  // "ANDROID", "iOS", "WP7"
  std::string userName;
  std::string payload;
  std::string channel;    // empty unless sent to a channel
  std::string sentOn;     // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  std::string expiresOn;  // the same form; the message is dropped after it
};

class PushService : public DataService {
 public:
  // Opens (or creates, with its tables) the service's tables in context's file.
  static platform::Result<std::unique_ptr<PushService>> open(const DataServiceContext& context,
                                                             DocumentService& documents);

  // The operator's: the messages waiting for one device token (empty: for
  // every token) in the database at dbPath, oldest first. Works while the
  // service runs.
  static platform::Result<std::vector<OutboxMessage>> listOutbox(const std::string& dbPath,
                                                                 const std::string& deviceToken);
};

}  // namespace cloud_server
