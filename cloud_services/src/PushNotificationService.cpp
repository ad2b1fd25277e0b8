/*
 * Builds and runs the push requests: device tokens, channels and messages to users, groups or
 * everyone. The PushOperations functions turn their arguments into a CloudOperation, nearly all of
 * them through post, which sets the path prefix, the body wrapper and the resource. The service
 * methods add the current timestamp where an expiry is needed and hand the operation to
 * shared().execute with the callback. Arguments are mostly of the one type Text, and their order
 * differs between methods, so the compiler does not notice two that are swapped.
 */
#include "cloud_services/PushNotificationService.h"

#include "cloud_client/OperationRows.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/RestConnector.h"

namespace cloud {

namespace {

using platform::Json;
using P = RequestPath;
using rows::str;

// POST 1.0/push/<parts> with {"push":{fields}} as the body's inner object.
CloudOperation post(std::vector<P::Part> parts, std::vector<ArgumentCheck> checks,
                    Json::Object fields, HttpMethod method = HttpMethod::Post) {
  // Parts are added in the order given, after the fixed prefix: storeDeviceToken for user "ann"
  // gives push/storeDeviceToken/ann. The vector is taken by value so that its parts can be moved
  // out.
  RequestPath path{P::fixed("push")};
  for (P::Part& part : parts) path /= std::move(part);
  return {.method = method,
          .path = std::move(path),
          .checks = std::move(checks),
          .body = rows::under(PushNotificationResponseBuilder::kServiceObject, std::move(fields)),
          .resource = PushNotificationResponseBuilder::kResource};
}

// A push object holding one object under name ("channel", "message").
Json::Object nested(const char* name, Json::Object fields) {
  // With "channel" and the fields name and userName this gives
  // {"channel":{"name":…,"userName":…}}; post then puts that under the service object's key.
  Json::Object out;
  out.emplace(name, Json(std::move(fields)));
  return out;
}

// The fields passed in say whom the message is for and may be empty, as for sendPushMessageToAll.
// Callers leave payload and expiry to this function, so each message body carries both.
Json::Object message(Json::Object fields, const Text& payload, const std::string& expiry) {
  fields.emplace("payload", str(payload));
  fields.emplace("expiry", expiry);
  return nested("message", std::move(fields));
}

// Called by the service methods, not by the operation builders. These take the expiry as a plain
// string, so their result depends on their arguments alone and a fixed time can be passed in.
std::string timestamp(const OrvaneAPI& api) {
  return Util::getUTCFormattedTimestamp(api.clock());
}

}  // namespace

namespace PushOperations {

// The user name goes out both in the path and in the body. Here the fields lie directly in the
// push object, with no channel or message object around them.
CloudOperation storeDeviceToken(const Text& userName, const Text& deviceToken,
                                const Text& deviceType) {
  return post(
      {P::fixed("storeDeviceToken"), P::value(str(userName))},
      {{"UserName", userName}, {"DeviceToken", deviceToken}, {"DeviceType", deviceType}},
      {{"deviceToken", str(deviceToken)}, {"type", str(deviceType)}, {"userName", str(userName)}});
}

// Channel and description are checked, but the expiry is not: it comes from the service method's
// timestamp and not from the caller.
CloudOperation createChannelForApp(const Text& channel, const Text& description,
                                   const std::string& expiry) {
  return post(
      {P::fixed("createAppChannel")}, {{"Channel", channel}, {"Description", description}},
      nested("channel",
             {{"description", str(description)}, {"expiry", expiry}, {"name", str(channel)}}));
}

// The user stands in the path and again inside the channel object, while the channel's name is
// sent in the body only.
CloudOperation subscribeToChannel(const Text& channel, const Text& userName) {
  return post({P::fixed("subscribeToChannel"), P::value(str(userName))},
              {{"Channel", channel}, {"UserName", userName}},
              nested("channel", {{"name", str(channel)}, {"userName", str(userName)}}));
}

// The body and the checks are the same as for subscribeToChannel, so only the method and the path
// tell the two requests apart.
CloudOperation unsubscribeFromChannel(const Text& channel, const Text& userName) {
  // A PUT, to a path that reads "unsubscribeToChannel".
  return post({P::fixed("unsubscribeToChannel"), P::value(str(userName))},
              {{"Channel", channel}, {"UserName", userName}},
              nested("channel", {{"name", str(channel)}, {"userName", str(userName)}}),
              HttpMethod::Put);
}

// For channel "news" the path ends in sendPushMessageToChannel/news, and the message object holds
// channel "news" next to payload and expiry. The text is checked under the name Message but sent
// as payload.
CloudOperation sendPushMessageToChannel(const Text& channel, const Text& text,
                                        const std::string& expiry) {
  return post({P::fixed("sendPushMessageToChannel"), P::value(str(channel))},
              {{"Channel", channel}, {"Message", text}},
              message({{"channel", str(channel)}}, text, expiry));
}

// No field names a receiver; the path alone says that the message is for everyone, and the message
// object holds just payload and expiry.
CloudOperation sendPushMessageToAll(const Text& text, const std::string& expiry) {
  return post({P::fixed("sendPushMessageToAll")}, {{"Message", text}}, message({}, text, expiry));
}

// The user name is checked here as "userName" with a small "u", unlike in storeDeviceToken, where
// it is "UserName". The path word is sendMessage, which does not follow the function's name.
CloudOperation sendPushMessageToUser(const Text& userName, const Text& text,
                                     const std::string& expiry) {
  return post({P::fixed("sendMessage"), P::value(str(userName))},
              {{"userName", userName}, {"Message", text}},
              message({{"userName", str(userName)}}, text, expiry));
}

// The device type travels in the message object as type and is not part of the path.
CloudOperation sendPushMessageToAllByType(const Text& text, const Text& deviceType,
                                          const std::string& expiry) {
  return post({P::fixed("sendMessageToAllByType")}, {{"Message", text}, {"DeviceType", deviceType}},
              message({{"type", str(deviceType)}}, text, expiry));
}

CloudOperation sendPushMessageToGroup(const Text& text, const std::vector<std::string>& userList,
                                      const std::string& expiry) {
  // The users go as a text holding {"user":[…]}, not as a nested object.
  Json::Object users;
  // Users "ann" and "bob" become the string {"user":["ann","bob"]}, which is then one string value
  // in the message, so its quotes are escaped again when the body is written. An empty list gives
  // {"user":[]}; only the message text has a check.
  users.emplace("user", Json(Json::Array(userList.begin(), userList.end())));
  return post({P::fixed("sendPushMessageToGroup")}, {{"Message", text}},
              message({{"users", platform::writeJson(Json(std::move(users)))}}, text, expiry));
}

CloudOperation sendPushToTargetUsers(const Text& text, const Text& dbName,
                                     const Text& collectionName,
                                     const std::optional<platform::Json>& query,
                                     const std::string& expiry) {
  // An absent query and a query that is JSON null count alike as not given. *query is read only
  // behind this flag, so the optional is not dereferenced while empty.
  const bool hasQuery = query && !query->isNull();
  // The query check gets the marker "set" or an empty Text, so it tells presence only and the
  // query's content stays out of it. The query is not in the body either: the message object holds
  // payload and expiry, and the database and collection names go in the path.
  CloudOperation op =
      post({P::fixed("sendTargetPush"), P::value(str(dbName)), P::value(str(collectionName))},
           {{"Message", text},
            {"dbName", dbName},
            {"collectionName", collectionName},
            {"query", hasQuery ? Text("set") : Text(), true}},
           message({}, text, expiry));
  // Signed, and sent as a header of its own.
  if (hasQuery) op.signedHeaders = {{"jsonQuery", Util::queryLength(*query)}};
  return op;
}

// Channel and device are sent side by side in the push object, under channelName, deviceToken,
// type and userName. There is no nested channel object as in subscribeToChannel, and no argument
// goes into the path.
CloudOperation registerAndSubscribe(const Text& userName, const Text& channelName,
                                    const Text& deviceToken, const Text& deviceType) {
  return post({P::fixed("subscribeDeviceToChannel")},
              {{"UserName", userName},
               {"ChannelName", channelName},
               {"DeviceToken", deviceToken},
               {"DeviceType", deviceType}},
              {{"channelName", str(channelName)},
               {"deviceToken", str(deviceToken)},
               {"type", str(deviceType)},
               {"userName", str(userName)}});
}

// Takes the same values as registerAndSubscribe except the device type, and is sent as a POST too,
// while unsubscribeFromChannel uses PUT.
CloudOperation unsubscribeDeviceToChannel(const Text& userName, const Text& channelName,
                                          const Text& deviceToken) {
  return post({P::fixed("unsubscribeDeviceToChannel")},
              {{"UserName", userName}, {"ChannelName", channelName}, {"DeviceToken", deviceToken}},
              {{"channelName", str(channelName)},
               {"deviceToken", str(deviceToken)},
               {"userName", str(userName)}});
}

// Does not go through post, because a delete has no body here: the path is just push, and the two
// values travel in the query.
CloudOperation deleteDeviceToken(const Text& userName, const Text& deviceToken) {
  // One map feeds both signedValues and query, so what is signed and what is sent cannot drift
  // apart. A value added for one of them is added for both.
  ParamMap values{{"deviceToken", str(deviceToken)}, {"userName", str(userName)}};
  // This request's own query map: the two values it signs.
  return {.method = HttpMethod::Delete,
          .path = {P::fixed("push")},
          .checks = {{"userName", userName}, {"DeviceToken", deviceToken}},
          .signedValues = values,
          .query = values,
          .resource = PushNotificationResponseBuilder::kResource};
}

}  // namespace PushOperations

PushNotificationService::PushNotificationService(OrvaneAPI& api) : QuerySettings(api) {}

void PushNotificationService::registerAnswerBuilders(RestConnector& connector) {
  // One record whether or not a list was asked for.
  const RestConnector::Builder one = [](const std::string& answer, Json decoded) {
    return OrvaneResult::ofRecord(
        PushNotificationResponseBuilder::buildResponse(answer, std::move(decoded)));
  };
  // The builder captures nothing and is registered twice, so the record and the list slot give the
  // same single record for this resource.
  connector.registerBuilder(PushNotificationResponseBuilder::kResource, one, one);
}

void PushNotificationService::storeDeviceToken(const Text& userName, const Text& deviceToken,
                                               const Text& deviceType,
                                               const ResponseCallback& callback) {
  shared().execute(PushOperations::storeDeviceToken(userName, deviceToken, deviceType), callback);
}

// Callers cannot choose the expiry. It is the timestamp taken while the operation is being built,
// before execute is called.
void PushNotificationService::createChannelForApp(const Text& channel, const Text& description,
                                                  const ResponseCallback& callback) {
  shared().execute(PushOperations::createChannelForApp(channel, description, timestamp(api())),
                   callback);
}

// The channel comes first and the user second here, whereas registerAndSubscribe takes the user
// first.
void PushNotificationService::subscribeToChannel(const Text& channel, const Text& userName,
                                                 const ResponseCallback& callback) {
  shared().execute(PushOperations::subscribeToChannel(channel, userName), callback);
}

void PushNotificationService::unsubscribeFromChannel(const Text& channel, const Text& userName,
                                                     const ResponseCallback& callback) {
  shared().execute(PushOperations::unsubscribeFromChannel(channel, userName), callback);
}

void PushNotificationService::sendPushMessageToChannel(const Text& channel, const Text& message,
                                                       const ResponseCallback& callback) {
  shared().execute(PushOperations::sendPushMessageToChannel(channel, message, timestamp(api())),
                   callback);
}

void PushNotificationService::sendPushMessageToAll(const Text& message,
                                                   const ResponseCallback& callback) {
  shared().execute(PushOperations::sendPushMessageToAll(message, timestamp(api())), callback);
}

// The receiver comes before the message, but in sendPushMessageToAllByType the message comes
// before the device type. Both are Text, so a swap still compiles.
void PushNotificationService::sendPushMessageToUser(const Text& userName, const Text& message,
                                                    const ResponseCallback& callback) {
  shared().execute(PushOperations::sendPushMessageToUser(userName, message, timestamp(api())),
                   callback);
}

void PushNotificationService::sendPushMessageToAllByType(const Text& message,
                                                         const Text& deviceType,
                                                         const ResponseCallback& callback) {
  shared().execute(
      PushOperations::sendPushMessageToAllByType(message, deviceType, timestamp(api())), callback);
}

// The list is written into the operation as text before execute runs, so the operation does not
// refer back to the caller's vector.
void PushNotificationService::sendPushMessageToGroup(const Text& message,
                                                     const std::vector<std::string>& userList,
                                                     const ResponseCallback& callback) {
  shared().execute(PushOperations::sendPushMessageToGroup(message, userList, timestamp(api())),
                   callback);
}

// The query is passed on as the optional it came in, so that the operation builder can still tell
// an absent query from a given one.
void PushNotificationService::sendPushToTargetUsers(const Text& message, const Text& dbName,
                                                    const Text& collectionName,
                                                    const std::optional<platform::Json>& query,
                                                    const ResponseCallback& callback) {
  shared().execute(PushOperations::sendPushToTargetUsers(message, dbName, collectionName, query,
                                                         timestamp(api())),
                   callback);
}

void PushNotificationService::registerAndSubscribe(const Text& userName, const Text& channelName,
                                                   const Text& deviceToken, const Text& deviceType,
                                                   const ResponseCallback& callback) {
  shared().execute(
      PushOperations::registerAndSubscribe(userName, channelName, deviceToken, deviceType),
      callback);
}

void PushNotificationService::unsubscribeDeviceToChannel(const Text& userName,
                                                         const Text& channelName,
                                                         const Text& deviceToken,
                                                         const ResponseCallback& callback) {
  shared().execute(PushOperations::unsubscribeDeviceToChannel(userName, channelName, deviceToken),
                   callback);
}

void PushNotificationService::deleteDeviceToken(const Text& userName, const Text& deviceToken,
                                                const ResponseCallback& callback) {
  shared().execute(PushOperations::deleteDeviceToken(userName, deviceToken), callback);
}

}  // namespace cloud
