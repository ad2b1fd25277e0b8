// The small records shared by the data services: an access rule (ACL and the
// Permission letters), a location (GeoTag) and a stored document
// (JSONDocument) with the service's own members taken apart from the caller's
// data, and buildJsonDocument, which reads one document out of an answer.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/json.h"

namespace cloud {

namespace Permission {
inline constexpr const char* READ = "R";
inline constexpr const char* WRITE = "W";
}  // namespace Permission

class ACL {
 public:
  ACL() = default;
  ACL(std::string user, std::string permission)
      : user_(std::move(user)), permission_(std::move(permission)) {}

  const std::optional<std::string>& getUser() const { return user_; }
  void setUser(std::string value) { user_ = std::move(value); }
  const std::optional<std::string>& getPermission() const { return permission_; }
  void setPermission(std::string value) { permission_ = std::move(value); }

  friend bool operator==(const ACL&, const ACL&) = default;

 private:
  std::optional<std::string> user_;
  std::optional<std::string> permission_;
};

class GeoTag {
 public:
  GeoTag() = default;
  GeoTag(double lat, double lng) : lat_(lat), lng_(lng) {}

  const std::optional<double>& getLat() const { return lat_; }
  void setLat(double value) { lat_ = value; }
  const std::optional<double>& getLng() const { return lng_; }
  void setLng(double value) { lng_ = value; }
  // A new map with lat and lng (an absent one is left out).
  platform::Json getJSONObject() const;

  friend bool operator==(const GeoTag&, const GeoTag&) = default;

 private:
  std::optional<double> lat_;
  std::optional<double> lng_;
};

class JSONDocument {
 public:
  const std::optional<std::string>& getDocId() const { return docId_; }
  void setDocId(std::string value) { docId_ = std::move(value); }
  const std::optional<std::string>& getOwner() const { return owner_; }
  void setOwner(std::string value) { owner_ = std::move(value); }
  const std::optional<std::string>& getCreatedAt() const { return createdAt_; }
  void setCreatedAt(std::string value) { createdAt_ = std::move(value); }
  const std::optional<std::string>& getUpdatedAt() const { return updatedAt_; }
  void setUpdatedAt(std::string value) { updatedAt_ = std::move(value); }
  const std::optional<GeoTag>& getLocation() const { return location_; }
  void setLocation(GeoTag value) { location_ = value; }
  const std::optional<std::string>& getEvent() const { return event_; }
  void setEvent(std::string value) { event_ = std::move(value); }
  const std::optional<std::vector<ACL>>& getAclList() const { return aclList_; }
  void setAclList(std::vector<ACL> value) { aclList_ = std::move(value); }
  // The caller's own members: the stored object without the service's ones.
  const platform::Json& getJsonDoc() const { return jsonDoc_; }
  void setJsonDoc(platform::Json value) { jsonDoc_ = std::move(value); }

 private:
  std::optional<std::string> docId_;
  std::optional<std::string> owner_;
  std::optional<std::string> createdAt_;
  std::optional<std::string> updatedAt_;
  std::optional<GeoTag> location_;
  std::optional<std::string> event_;
  std::optional<std::vector<ACL>> aclList_;
  platform::Json jsonDoc_;
};

// The documents of an answer: none, one document (an answer member holding one
// object or an empty array), or a list (a member holding a non-empty array).
using JSONDocumentList = std::variant<std::monostate, JSONDocument, std::vector<JSONDocument>>;

// Reads one stored document. Service members of an unexpected kind are
// dropped from the document without filling their field; a value that is
// not an object gives a document holding just that value.
JSONDocument buildJsonDocument(platform::Json object);
// The documents of an answer member (see JSONDocumentList).
JSONDocumentList buildJsonDocumentList(const platform::Json& member);

}  // namespace cloud
