/*
 * Turns decoded answer JSON into JSONDocument values. buildJsonDocument moves the service's own
 * members out of an object into typed fields, and what remains becomes the document's JSON;
 * buildJsonDocumentList applies it to one object or to each element of an array. A missing or
 * wrongly typed member leaves its field untouched.
 */
#include "cloud_client/JSONDocument.h"

namespace cloud {

platform::Json GeoTag::getJSONObject() const {
  // A coordinate that is not set is left out, so an empty tag gives {}.
  platform::Json::Object map;
  if (lat_) map.emplace("lat", *lat_);
  if (lng_) map.emplace("lng", *lng_);
  return platform::Json(std::move(map));
}

namespace {

// Takes member name out of object; absent when it is not there.
std::optional<platform::Json> take(platform::Json::Object& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // The value is moved out before erase destroys the node that holds it.
  platform::Json value = std::move(it->second);
  object.erase(it);
  return value;
}

}  // namespace

// Taken by value, as members are moved out of it. {"_id":{"$oid":"a1"},"name":"x"} gives the id a1
// and the JSON {"name":"x"}; a reserved member of the wrong type is removed all the same.
JSONDocument buildJsonDocument(platform::Json object) {
  JSONDocument doc;
  if (!object.isObject()) {
    doc.setJsonDoc(std::move(object));
    return doc;
  }
  platform::Json::Object& members = object.asObject();
  if (auto id = take(members, "_id")) {
    if (auto oid = id->getString("$oid")) doc.setDocId(std::move(*oid));
  }
  if (auto owner = take(members, "_$owner")) {
    if (auto name = owner->getString("owner")) doc.setOwner(std::move(*name));
  }
  if (auto updated = take(members, "_$updatedAt"); updated && updated->isString()) {
    doc.setUpdatedAt(updated->asString());
  }
  if (auto created = take(members, "_$createdAt"); created && created->isString()) {
    doc.setCreatedAt(created->asString());
  }
  // The order is latitude, then longitude: [12.5, 77.6] sets both, [12.5] only the latitude.
  if (auto loc = take(members, "loc"); loc && loc->isArray()) {
    const auto& pair = loc->asArray();
    GeoTag tag;
    if (!pair.empty() && pair[0].isNumber()) tag.setLat(pair[0].asNumber());
    if (pair.size() > 1 && pair[1].isNumber()) tag.setLng(pair[1].asNumber());
    doc.setLocation(tag);
  }
  if (auto event = take(members, "_$event"); event && event->isString()) {
    doc.setEvent(event->asString());
  }
  if (auto acl = take(members, "_$acl"); acl && acl->isArray()) {
    std::vector<ACL> rules;
    for (const auto& element : acl->asArray()) {
      // An empty object has no last member, so rbegin below must not be reached for it.
      if (!element.isObject() || element.asObject().empty()) continue;
      // Should an element hold several members, the one that sorts last wins.
      const auto& [user, permission] = *element.asObject().rbegin();
      ACL rule;
      rule.setUser(user);
      if (permission.isString()) rule.setPermission(permission.asString());
      rules.push_back(std::move(rule));
    }
    doc.setAclList(std::move(rules));
  }
  doc.setJsonDoc(std::move(object));
  return doc;
}

JSONDocumentList buildJsonDocumentList(const platform::Json& member) {
  if (member.isArray() && member.size() > 0) {
    std::vector<JSONDocument> docs;
    docs.reserve(member.size());
    for (const auto& element : member.asArray()) docs.push_back(buildJsonDocument(element));
    return docs;
  }
  // One object, or an empty array: one document.
  return buildJsonDocument(member.isArray() ? platform::Json::object() : member);
}

}  // namespace cloud
