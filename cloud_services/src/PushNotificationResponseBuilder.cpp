#include "cloud_client/OrvaneResponseBuilder.h"
#include "cloud_services/PushNotificationService.h"
#include "platform/core/number_text.h"

namespace cloud::PushNotificationResponseBuilder {

namespace {

using platform::Json;

std::optional<std::string> textOf(const Json& json, std::string_view name) {
  const Json* value = json.find(name);
  if (value == nullptr) return std::nullopt;
  if (value->isString()) return value->asString();
  if (value->isNumber()) return platform::numberText(value->asNumber());
  return std::nullopt;
}

}  // namespace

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
  const Json* channel = channels->find("channel");
  if (channel != nullptr && channel->isArray() && channel->size() > 0) {
    std::vector<Channel> list;
    list.reserve(channel->size());
    for (const Json& element : channel->asArray()) list.push_back(buildChannelObject(element));
    push->setChannelList(std::move(list));
  } else {
    // One object (or anything else): a single channel of what it holds.
    push->setChannelList(buildChannelObject(channel != nullptr ? *channel : Json()));
  }
  return push;
}

std::shared_ptr<PushNotification> buildResponse(const std::string& answer, const Json& decoded) {
  const Json* object =
      OrvaneResponseBuilder::decoded::getServiceJSONObject(kServiceObject, decoded);
  std::shared_ptr<PushNotification> push;
  if (object == nullptr) {
    push = std::make_shared<PushNotification>();
    push->setTotalRecords(OrvaneResponseBuilder::decoded::getTotalRecords(decoded));
  } else {
    push = buildPushNotificationObject(*object);
  }
  push->setStrResponse(answer);
  push->setResponseSuccess(OrvaneResponseBuilder::decoded::isResponseSuccess(decoded));
  return push;
}

std::shared_ptr<PushNotification> buildResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildResponse(std::string(answer), decoded ? *decoded : Json());
}

}  // namespace cloud::PushNotificationResponseBuilder
