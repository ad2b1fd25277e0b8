// The settings of the cloud services. A setter keeps the value in the
// service's own copy (which the service's getter returns unchanged) and passes
// it on to the shared OrvaneService, whose values are the ones sent with every
// request of every service. The settings every service offers are public here;
// the few that only some services offer are protected, and a service that
// offers one makes it public with a using-declaration.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/Util.h"
#include "platform/core/json.h"

namespace cloud {

class OrvaneAPI;
class OrvaneService;

class ServiceSettings {
 public:
  virtual ~ServiceSettings() = default;
  ServiceSettings(const ServiceSettings&) = delete;
  ServiceSettings& operator=(const ServiceSettings&) = delete;

 protected:
  explicit ServiceSettings(OrvaneAPI& api);

  OrvaneAPI& api() const { return api_; }
  OrvaneService& shared() const;

 public:
  // Signing settings, offered by every service.
  void setSessionId(Text id);
  const Text& getSessionId() const { return sessionId_; }
  void setAdminKey(Text key);
  const Text& getAdminKey() const { return adminKey_; }
  void setFbAccessToken(Text token);
  const Text& getFbAccessToken() const { return fbAccessToken_; }
  void setOtherMetaHeaders(std::map<std::string, std::string> headers);
  const std::map<std::string, std::string>& getOtherMetaHeaders() const {
    return otherMetaHeaders_;
  }

 protected:
  // Offered by the user and data services (QuerySettings makes them public).
  void setSelectKeys(std::vector<std::string> keys);
  const std::vector<std::string>& getSelectKeys() const { return selectKeys_; }
  void setOrderByDescending(platform::Json value);
  const platform::Json& getOrderByDescending() const { return orderByDescending_; }
  void setOrderByAscending(platform::Json value);
  const platform::Json& getOrderByAscending() const { return orderByAscending_; }
  // The service's copy keeps the rules themselves; the shared settings their text.
  void setAclList(std::vector<ACL> rules);
  void setAclList(const ACL& rule) { setAclList(std::vector<ACL>{rule}); }
  const std::optional<std::vector<ACL>>& getAclList() const { return aclList_; }
  void setPageMaxRecords(double max);
  double getPageMaxRecords() const { return pageMaxRecords_; }
  void setPageOffset(double offset);
  double getPageOffset() const { return pageOffset_; }

  // Offered by a few services only.
  void setGeoTag(const GeoTag& tag);
  const std::optional<GeoTag>& getGeoTag() const { return geoTag_; }
  void setEvent(std::string event);
  const std::string& getEvent() const { return event_; }
  // Passed on only: no copy and no getter.
  void setQuery(std::string collectionName, const std::optional<platform::Json>& query);
  void addJSONObject(std::string collectionName, platform::Json::Object object);

 private:
  OrvaneAPI& api_;
  Text sessionId_;
  Text adminKey_;
  Text fbAccessToken_;
  std::map<std::string, std::string> otherMetaHeaders_;
  std::vector<std::string> selectKeys_;
  platform::Json orderByDescending_;
  platform::Json orderByAscending_;
  std::optional<std::vector<ACL>> aclList_;
  double pageMaxRecords_ = -1;
  double pageOffset_ = -1;
  std::optional<GeoTag> geoTag_;
  std::string event_;
};

// The settings of a user or data service: the signing ones and those that shape
// what an answer lists (page, selected keys, order, access rules).
class QuerySettings : public ServiceSettings {
 public:
  using ServiceSettings::getAclList;
  using ServiceSettings::getOrderByAscending;
  using ServiceSettings::getOrderByDescending;
  using ServiceSettings::getPageMaxRecords;
  using ServiceSettings::getPageOffset;
  using ServiceSettings::getSelectKeys;
  using ServiceSettings::setAclList;
  using ServiceSettings::setOrderByAscending;
  using ServiceSettings::setOrderByDescending;
  using ServiceSettings::setPageMaxRecords;
  using ServiceSettings::setPageOffset;
  using ServiceSettings::setSelectKeys;

 protected:
  explicit QuerySettings(OrvaneAPI& api) : ServiceSettings(api) {}
};

}  // namespace cloud
