/*
 * Keeps the request settings of a service object and passes them on to the service that the API
 * hands out at the time of each call. Most setters store a copy here and also forward the value,
 * while the query and the JSON objects are forwarded without being stored.
 */
#include "cloud_client/ServiceSettings.h"

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/OrvaneService.h"

namespace cloud {

ServiceSettings::ServiceSettings(OrvaneAPI& api) : api_(api) {}

OrvaneService& ServiceSettings::shared() const {
  return api_.service();
}

void ServiceSettings::setSessionId(Text id) {
  // The copy has to come before the move on the next line, because a moved-from id may be empty
  // and the stored setting would be lost. The setters below that both store a value and move it
  // into the service keep the same order.
  sessionId_ = id;
  shared().setSessionId(std::move(id));
}
void ServiceSettings::setAdminKey(Text key) {
  adminKey_ = key;
  shared().setAdminKey(std::move(key));
}
void ServiceSettings::setFbAccessToken(Text token) {
  fbAccessToken_ = token;
  shared().setFbAccessToken(std::move(token));
}
void ServiceSettings::setOtherMetaHeaders(std::map<std::string, std::string> headers) {
  otherMetaHeaders_ = headers;
  shared().setOtherMetaHeaders(std::move(headers));
}
void ServiceSettings::setSelectKeys(std::vector<std::string> keys) {
  selectKeys_ = keys;
  shared().setSelectKeys(std::move(keys));
}
void ServiceSettings::setOrderByDescending(platform::Json value) {
  orderByDescending_ = value;
  shared().setOrderByDescending(std::move(value));
}
void ServiceSettings::setOrderByAscending(platform::Json value) {
  orderByAscending_ = value;
  shared().setOrderByAscending(std::move(value));
}
void ServiceSettings::setAclList(std::vector<ACL> rules) {
  // The order is turned round here: the service is given the list while it is still intact, and
  // the vector is moved into aclList_ last.
  shared().setAclList(rules);
  aclList_ = std::move(rules);
}
void ServiceSettings::setPageMaxRecords(double max) {
  pageMaxRecords_ = max;
  shared().setPageMaxRecords(max);
}
void ServiceSettings::setPageOffset(double offset) {
  pageOffset_ = offset;
  shared().setPageOffset(offset);
}
void ServiceSettings::setGeoTag(const GeoTag& tag) {
  geoTag_ = tag;
  shared().setGeoTag(tag);
}
void ServiceSettings::setEvent(std::string event) {
  event_ = event;
  shared().setEvent(std::move(event));
}
void ServiceSettings::setQuery(std::string collectionName,
                               const std::optional<platform::Json>& query) {
  shared().setQuery(std::move(collectionName), query);
}
void ServiceSettings::addJSONObject(std::string collectionName, platform::Json::Object object) {
  shared().addJSONObject(std::move(collectionName), std::move(object));
}

}  // namespace cloud
