// Query conditions as the services send them: plain JSON objects and arrays
// built by QueryBuilder, with the operator texts of Operator, GeoOperator and
// OrderByType. Util::queryLength turns one into the text that goes out.
#pragma once

#include <string>
#include <string_view>

#include "cloud_client/JSONDocument.h"
#include "platform/core/json.h"

namespace cloud {

namespace Operator {
inline constexpr const char* EQUALS = "$eq";
inline constexpr const char* NOT_EQUALS = "$ne";
inline constexpr const char* GREATER_THAN = "$gt";
inline constexpr const char* LESS_THAN = "$lt";
inline constexpr const char* GREATER_THAN_EQUALTO = "$gte";
inline constexpr const char* LESS_THAN_EQUALTO = "$lte";
inline constexpr const char* LIKE = "$lk";
inline constexpr const char* AND = "$and";
inline constexpr const char* OR = "$or";
inline constexpr const char* INLIST = "$in";
}  // namespace Operator

namespace GeoOperator {
inline constexpr const char* NEAR = "$near";
inline constexpr const char* WITHIN = "$within";
}  // namespace GeoOperator

namespace OrderByType {
inline constexpr const char* ASCENDING = "ASCENDING";
inline constexpr const char* DESCENDING = "DESCENDING";
}  // namespace OrderByType

// Builds new conditions; keeps nothing.
class QueryBuilder {
 public:
  // {"key":…,"operator":…,"value":…}; the value keeps its JSON kind.
  platform::Json build(std::string_view key, platform::Json value, std::string_view op) const;
  // {"lat":…,"lng":…,"maxDistance":…,"operator":…}
  platform::Json buildGeoQuery(const GeoTag& geoTag, std::string_view geoOperator,
                               double maxDistance) const;
  // The owner condition: build("_$owner.owner", userName, "$eq").
  platform::Json setLoggedInUser(std::string_view userName) const;
  // [first,{"compoundOpt":op},second]; either side may itself be a compound.
  platform::Json compoundOperator(platform::Json first, std::string_view op,
                                  platform::Json second) const;
};

// A holder of one query object.
class Query {
 public:
  // Keeps object; the list is not kept.
  void query(platform::Json object, const platform::Json& list = {});
  const platform::Json& getStr() const { return object_; }

 private:
  platform::Json object_;
};

}  // namespace cloud
