// The one shared set of request settings of all cloud services, and the
// request recipe every operation follows: check, sign parameters, meta
// headers, body, signature, headers, hand over to the connector. Settings are
// read when a request is built; changing one later does not touch that request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/JSONDocument.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/Util.h"
#include "platform/core/json.h"

namespace cloud {

class OrvaneAPI;
class OrvaneConfig;
class OrvaneLog;

class OrvaneService {
 public:
  explicit OrvaneService(OrvaneAPI& api) : api_(api) {}
  OrvaneService(const OrvaneService&) = delete;
  OrvaneService& operator=(const OrvaneService&) = delete;

  void setSessionId(Text id);
  const Text& getSessionId() const { return sessionId_; }
  void setAdminKey(Text key);
  const Text& getAdminKey() const { return adminKey_; }
  void setFbAccessToken(Text token);
  const Text& getFbAccessToken() const { return fbAccessToken_; }
  void setEvent(std::string event) { event_ = std::move(event); }
  const std::string& getEvent() const { return event_; }
  // Keeps the tag's lat and lng when at least one is present; otherwise the
  // earlier tag stays.
  void setGeoTag(const GeoTag& tag);
  const std::optional<platform::Json>& getGeoTag() const { return geoTag_; }
  void setOrderByDescending(platform::Json value) { orderByDescending_ = std::move(value); }
  const platform::Json& getOrderByDescending() const { return orderByDescending_; }
  void setOrderByAscending(platform::Json value) { orderByAscending_ = std::move(value); }
  const platform::Json& getOrderByAscending() const { return orderByAscending_; }
  void setOtherMetaHeaders(std::map<std::string, std::string> headers) {
    otherMetaHeaders_ = std::move(headers);
  }
  const std::map<std::string, std::string>& getOtherMetaHeaders() const {
    return otherMetaHeaders_;
  }
  void setSelectKeys(std::vector<std::string> keys) { selectKeys_ = std::move(keys); }
  const std::vector<std::string>& getSelectKeys() const { return selectKeys_; }
  void setPageMaxRecords(double max) { pageMaxRecords_ = max; }
  double getPageMaxRecords() const { return pageMaxRecords_; }
  void setPageOffset(double offset) { pageOffset_ = offset; }
  double getPageOffset() const { return pageOffset_; }
  // Keeps the text of Util::buildAclRequest(rules).
  void setAclList(const std::vector<ACL>& rules);
  void setAclList(const ACL& rule);
  const Text& getAclList() const { return aclList_; }
  // Copies the database name of OrvaneAPI; an absent query clears the query text.
  void setQuery(std::string collectionName, const std::optional<platform::Json>& query);
  void addJSONObject(std::string collectionName, platform::Json::Object object);
  const std::string& getCollectionName() const { return collectionName_; }
  const std::string& getDbName() const { return dbName_; }
  const std::string& getQueryText() const { return queryText_; }
  const platform::Json::Object& getJSONObject() const { return jsonObject_; }

  // The recipe's pieces.
  ParamMap populateSignParams() const;
  ParamMap populateMetaHeaderParams() const;
  void setACLHeader(ParamMap& map) const;
  ParamMap populateHeaders(const ParamMap& headerParams) const;
  // The same from the transport settings and the log alone, as the connector
  // sends them.
  static ParamMap populateHeaders(const OrvaneConfig& config, const OrvaneLog& log,
                                  const ParamMap& headerParams);
  static ParamMap merge(const ParamMap& first, const ParamMap& second);

  // Steps 1 to 6: the argument faults, or the request ready to send.
  BuiltRequest buildRequest(CloudOperation operation) const;
  // Steps 1 to 7: argument faults go to onException at once; otherwise the
  // request is handed to the connector and the outcome comes later.
  void execute(CloudOperation operation, const ResponseCallback& callback) const;

 private:
  OrvaneAPI& api_;
  Text sessionId_;
  Text adminKey_;
  Text fbAccessToken_;
  std::string event_;
  std::optional<platform::Json> geoTag_;
  platform::Json orderByDescending_;
  platform::Json orderByAscending_;
  std::map<std::string, std::string> otherMetaHeaders_;
  std::vector<std::string> selectKeys_;
  double pageMaxRecords_ = -1;
  double pageOffset_ = -1;
  Text aclList_;
  std::string collectionName_;
  std::string dbName_;
  std::string queryText_;
  platform::Json::Object jsonObject_;
};

}  // namespace cloud
