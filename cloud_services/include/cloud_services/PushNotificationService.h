// Push notifications through the cloud service: the push tokens of users'
// devices, channels that users subscribe to, and messages sent to one user,
// a channel, a group, every user, every device of a kind, or the users a
// stored-document query selects. Answers become PushNotification records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/Util.h"
#include "cloud_services/PushNotification.h"
#include "platform/core/json.h"

namespace cloud {

class RestConnector;

// Every message and new channel carries an expiry: the time its request is built.
class PushNotificationService : public QuerySettings {
 public:
  explicit PushNotificationService(OrvaneAPI& api);
  // Lets the connector read the answers of "push".
  static void registerAnswerBuilders(RestConnector& connector);

  void storeDeviceToken(const Text& userName, const Text& deviceToken, const Text& deviceType,
                        const ResponseCallback& callback);
  void createChannelForApp(const Text& channel, const Text& description,
                           const ResponseCallback& callback);
  void subscribeToChannel(const Text& channel, const Text& userName,
                          const ResponseCallback& callback);
  void unsubscribeFromChannel(const Text& channel, const Text& userName,
                              const ResponseCallback& callback);
  void sendPushMessageToChannel(const Text& channel, const Text& message,
                                const ResponseCallback& callback);
  void sendPushMessageToAll(const Text& message, const ResponseCallback& callback);
  void sendPushMessageToUser(const Text& userName, const Text& message,
                             const ResponseCallback& callback);
  void sendPushMessageToAllByType(const Text& message, const Text& deviceType,
                                  const ResponseCallback& callback);
  // The user list is sent unchanged, as the text {"user":[…]}.
  void sendPushMessageToGroup(const Text& message, const std::vector<std::string>& userList,
                              const ResponseCallback& callback);
  // To the users that query (a condition, geo condition or compound) selects
  // in dbName's collection; the query travels as the signed header jsonQuery.
  void sendPushToTargetUsers(const Text& message, const Text& dbName, const Text& collectionName,
                             const std::optional<platform::Json>& query,
                             const ResponseCallback& callback);
  void registerAndSubscribe(const Text& userName, const Text& channelName, const Text& deviceToken,
                            const Text& deviceType, const ResponseCallback& callback);
  void unsubscribeDeviceToChannel(const Text& userName, const Text& channelName,
                                  const Text& deviceToken, const ResponseCallback& callback);
  void deleteDeviceToken(const Text& userName, const Text& deviceToken,
                         const ResponseCallback& callback);
};

// The row each operation hands to the recipe, for building a request without
// sending it (OrvaneService::buildRequest). expiry is the timestamp the
// message or channel carries (Util::getUTCFormattedTimestamp).
namespace PushOperations {
CloudOperation storeDeviceToken(const Text& userName, const Text& deviceToken,
                                const Text& deviceType);
CloudOperation createChannelForApp(const Text& channel, const Text& description,
                                   const std::string& expiry);
CloudOperation subscribeToChannel(const Text& channel, const Text& userName);
CloudOperation unsubscribeFromChannel(const Text& channel, const Text& userName);
CloudOperation sendPushMessageToChannel(const Text& channel, const Text& message,
                                        const std::string& expiry);
CloudOperation sendPushMessageToAll(const Text& message, const std::string& expiry);
CloudOperation sendPushMessageToUser(const Text& userName, const Text& message,
                                     const std::string& expiry);
CloudOperation sendPushMessageToAllByType(const Text& message, const Text& deviceType,
                                          const std::string& expiry);
CloudOperation sendPushMessageToGroup(const Text& message, const std::vector<std::string>& userList,
                                      const std::string& expiry);
CloudOperation sendPushToTargetUsers(const Text& message, const Text& dbName,
                                     const Text& collectionName,
                                     const std::optional<platform::Json>& query,
                                     const std::string& expiry);
CloudOperation registerAndSubscribe(const Text& userName, const Text& channelName,
                                    const Text& deviceToken, const Text& deviceType);
CloudOperation unsubscribeDeviceToChannel(const Text& userName, const Text& channelName,
                                          const Text& deviceToken);
CloudOperation deleteDeviceToken(const Text& userName, const Text& deviceToken);
}  // namespace PushOperations

namespace PushNotificationResponseBuilder {

inline constexpr const char* kResource = "push";
inline constexpr const char* kServiceObject = "push";

// One new PushNotification; an answer without a push object gives a record
// with the answer text, the success flag and totalRecords only.
std::shared_ptr<PushNotification> buildResponse(std::string_view answer);
std::shared_ptr<PushNotification> buildResponse(const std::string& answer, platform::Json decoded);

// The push object: its fields and, under "channels", its channel list.
std::shared_ptr<PushNotification> buildPushNotificationObject(const platform::Json& json);
// The push object's own fields only.
std::shared_ptr<PushNotification> buildObjectFromJSONTree(const platform::Json& json);
Channel buildChannelObject(const platform::Json& json);

}  // namespace PushNotificationResponseBuilder

}  // namespace cloud
