// The records of the push service: PushNotification with its Channel list,
// and the device kinds of DeviceType. A field the answer leaves out stays absent.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud_client/ResponseCallback.h"

namespace cloud {

namespace DeviceType {
inline constexpr const char* ANDROID = "ANDROID";
inline constexpr const char* iOS = "iOS";
inline constexpr const char* WP7 = "WP7";
}  // namespace DeviceType

class Channel {
 public:
  // JSON member "channelName".
  const std::optional<std::string>& getName() const { return name_; }
  void setName(std::string value) { name_ = std::move(value); }
  const std::optional<std::string>& getDescription() const { return description_; }
  void setDescription(std::string value) { description_ = std::move(value); }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> description_;
};

// An answer's channels: one Channel when it held one object, a list when it
// held an array of them.
using ChannelList = std::variant<Channel, std::vector<Channel>>;

class PushNotification : public OrvaneRecord {
 public:
  const std::optional<std::string>& getUserName() const { return userName_; }
  void setUserName(std::string value) { userName_ = std::move(value); }
  // The device's push token.
  const std::optional<std::string>& getDeviceToken() const { return deviceToken_; }
  void setDeviceToken(std::string value) { deviceToken_ = std::move(value); }
  // The device kind, one of DeviceType.
  const std::optional<std::string>& getType() const { return type_; }
  void setType(std::string value) { type_ = std::move(value); }
  const std::optional<std::string>& getMessage() const { return message_; }
  void setMessage(std::string value) { message_ = std::move(value); }
  // The expiry time as the service writes it.
  const std::optional<std::string>& getExpiry() const { return expiry_; }
  void setExpiry(std::string value) { expiry_ = std::move(value); }
  const std::optional<ChannelList>& getChannelList() const { return channelList_; }
  void setChannelList(ChannelList value) { channelList_ = std::move(value); }

 private:
  std::optional<std::string> userName_;
  std::optional<std::string> deviceToken_;
  std::optional<std::string> type_;
  std::optional<std::string> message_;
  std::optional<std::string> expiry_;
  std::optional<ChannelList> channelList_;
};

}  // namespace cloud
