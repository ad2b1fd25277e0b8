// The query compiler of the document store: a query as clients send it (the
// jsonQuery text: a condition, a geo condition, a list of them, or compounds
// nested in lists) becomes one SQL condition over the documents table `d`,
// whose every value is a bound parameter. Keys are checked against a strict
// pattern; an unknown operator, a malformed condition or an unchecked key is
// an error and nothing is compiled.
//
// The members of a document are indexed in the side table doc_values
// (collection_id, key, kind, value, doc_id): every scalar member, nested
// objects under dotted keys ("profile.level"). A condition on a member reads
// that index; the service's own members are columns of `d`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server::documents {

// A placeholder for the id of the collection the query runs in.
struct CollectionRef {
  friend bool operator==(CollectionRef, CollectionRef) { return true; }
};
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, CollectionRef>;

// The kinds of an indexed value; a comparison only ever meets values of its kind.
enum class ValueKind : std::int64_t { Number = 0, Text = 1, Bool = 2, Null = 3 };
inline constexpr std::size_t kValueKinds = 4;

struct IndexedValue {
  ValueKind kind;
  SqlValue value;  // a double, a text, 0/1 for a bool, 0 for null
};

// One scalar JSON value as the index holds it; absent for an array or object
// (or a number that is not finite).
std::optional<IndexedValue> indexedValueOf(const platform::Json& value);

// The indexed members of a document: every scalar member whose name path
// passes isQueryKey, nested objects flattened under dotted keys (arrays are
// stored but not indexed).
std::vector<std::pair<std::string, IndexedValue>> indexedMembers(const platform::Json& document);

// A key a query, an order or a path may name: member names of letters, digits,
// '_' and '-', joined by '.' (at most 8 deep, 256 bytes), or one of the
// service's own members "_id", "_id.$oid", "_$owner.owner", "_$createdAt",
// "_$updatedAt", "_$event".
bool isQueryKey(std::string_view key);

// The points queries and documents are located at, in degrees.
struct GeoPoint {
  double lat = 0;
  double lng = 0;
};
// The great-circle distance in kilometres (mean earth radius 6371.0088 km).
double distanceKm(GeoPoint a, GeoPoint b);

struct CompiledQuery {
  std::string where = "1";  // an SQL condition over `d`, with "?" placeholders
  // The same condition for an index that keeps numbers and texts in columns
  // of their own (num, txt), as PostgreSQL holds it, with that engine's
  // words: TRUE and FALSE for 1 and 0, ILIKE for SQLite's LIKE (both ignore
  // ASCII case only). The same values, in the same order.
  std::string typedWhere = "TRUE";
  std::vector<SqlValue> values;  // bound in order
  // Set when the whole query is one "$near" condition: the answer is ordered
  // by distance from this point, nearest first.
  std::optional<GeoPoint> nearest;
  bool empty = false;  // the query had no condition (it selects every document)
};

// Limits that keep a compiled query small.
inline constexpr std::size_t kMaxQueryConditions = 256;
inline constexpr std::size_t kMaxInListValues = 500;
inline constexpr std::size_t kMaxQueryNesting = 24;  // alternations of "$and" and "$or"

// The query text (a JSON text) or a decoded query. An error's kind tells
// why: Invalid (not JSON, a malformed condition or compound, a key that is not
// a member name, a value of the wrong kind or out of range), Unsupported (an
// unknown operator) or TooLarge (past a limit above).
platform::Result<CompiledQuery> compileQueryText(std::string_view text);
platform::Result<CompiledQuery> compileQuery(const platform::Json& query);

// The column of `d` that holds one of the service's own members a query may
// name ("d.owner" for "_$owner.owner", ...); absent for the caller's members.
std::optional<std::string_view> serviceColumnOf(std::string_view key);

}  // namespace cloud_server::documents
