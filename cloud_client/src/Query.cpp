/*
 * Builds query conditions as JSON. The QueryBuilder methods store nothing and return new values:
 * single conditions come from build or buildGeoQuery, compoundOperator joins two of them, and a
 * Query keeps the finished object.
 */
#include "cloud_client/Query.h"

namespace cloud {

platform::Json QueryBuilder::build(std::string_view key, platform::Json value,
                                   std::string_view op) const {
  platform::Json::Object condition;
  condition.emplace("key", key);
  condition.emplace("value", std::move(value));
  condition.emplace("operator", op);
  return platform::Json(std::move(condition));
}

platform::Json QueryBuilder::buildGeoQuery(const GeoTag& geoTag, std::string_view geoOperator,
                                           double maxDistance) const {
  platform::Json::Object condition;
  // A missing coordinate is left out rather than sent as zero, which would be a real place.
  if (geoTag.getLat()) condition.emplace("lat", *geoTag.getLat());
  if (geoTag.getLng()) condition.emplace("lng", *geoTag.getLng());
  condition.emplace("operator", geoOperator);
  condition.emplace("maxDistance", maxDistance);
  return platform::Json(std::move(condition));
}

// Changes no state: it returns the condition that the document's owner equals userName.
platform::Json QueryBuilder::setLoggedInUser(std::string_view userName) const {
  return build("_$owner.owner", userName, "$eq");
}

platform::Json QueryBuilder::compoundOperator(platform::Json first, std::string_view op,
                                              platform::Json second) const {
  platform::Json::Object joiner;
  joiner.emplace("compoundOpt", op);
  platform::Json::Array list;
  // The joiner stands between its operands, as in [first, {"compoundOpt": op}, second].
  list.push_back(std::move(first));
  list.push_back(platform::Json(std::move(joiner)));
  list.push_back(std::move(second));
  return platform::Json(std::move(list));
}

void Query::query(platform::Json object, const platform::Json& /*list*/) {
  object_ = std::move(object);
}

}  // namespace cloud
