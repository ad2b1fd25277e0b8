/*
 * Reads a push answer into one shared PushNotification record. recordOf gets the service object's
 * key and buildPushNotificationObject, which reads the plain fields first and then adds the
 * channels. Fields missing from the answer stay as the new object had them, and the string_view
 * overload decodes its text before joining the same path.
 */
#include "cloud_client/AnswerReading.h"
#include "cloud_services/PushNotificationService.h"

namespace cloud::PushNotificationResponseBuilder {

using platform::Json;
using namespace answer;

Channel buildChannelObject(const Json& json) {
  Channel channel;
  if (auto v = textOf(json, "channelName")) channel.setName(std::move(*v));
  if (auto v = textOf(json, "description")) channel.setDescription(std::move(*v));
  return channel;
}

std::shared_ptr<PushNotification> buildObjectFromJSONTree(const Json& json) {
  auto push = std::make_shared<PushNotification>();
  if (auto v = textOf(json, "deviceToken")) push->setDeviceToken(std::move(*v));
  if (auto v = textOf(json, "message")) push->setMessage(std::move(*v));
  if (auto v = textOf(json, "userName")) push->setUserName(std::move(*v));
  if (auto v = textOf(json, "expiry")) push->setExpiry(std::move(*v));
  if (auto v = textOf(json, "type")) push->setType(std::move(*v));
  return push;
}

std::shared_ptr<PushNotification> buildPushNotificationObject(const Json& json) {
  auto push = buildObjectFromJSONTree(json);
  const Json* channels = json.find("channels");
  if (channels == nullptr) return push;
  // Once channels exists the list is set in any case: a missing channel key reaches oneOrMany as a
  // null pointer, and its result is stored all the same.
  push->setChannelList(oneOrMany<ChannelList>(channels->find("channel"), buildChannelObject));
  return push;
}

std::shared_ptr<PushNotification> buildResponse(const std::string& answer, Json decoded) {
  return recordOf<PushNotification>(answer, decoded, kServiceObject, buildPushNotificationObject);
}

std::shared_ptr<PushNotification> buildResponse(std::string_view answer) {
  return buildResponse(std::string(answer), decode(answer));
}

}  // namespace cloud::PushNotificationResponseBuilder
