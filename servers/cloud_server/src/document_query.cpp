/*
 * Compiles a JSON query into an SQL condition with bound values, and flattens documents into the
 * key and value pairs that such conditions search. Parser turns the JSON into a tree of Node, and
 * emit writes the tree into a CompiledQuery, filling two SQL texts side by side: one compares the
 * value column, the other the txt or num column. Both texts share one list of values, so their
 * placeholders must agree in number and order. indexedValueOf serves documents and queries alike,
 * and isQueryKey keeps the same key limits as flatten, so a key that is indexed can also be asked
 * for.
 */
#include "cloud_server/document_query.h"

#include <array>
#include <cmath>
#include <numbers>

namespace cloud_server::documents {
namespace {

using platform::Error;
using platform::ErrorKind;
using platform::Json;

constexpr double kEarthRadiusKm = 6371.0088;
// The length of one degree along a meridian, about 111.195 km. geo divides by it to turn a
// distance into a span of latitude.
constexpr double kKmPerDegree = kEarthRadiusKm * std::numbers::pi / 180.0;
constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxKeySegments = 8;
constexpr std::size_t kMaxSegmentBytes = 64;

struct ServiceColumn {
  std::string_view key;
  std::string_view column;
};
// condition looks here before it turns to the doc_values index. Apart from "_id", these keys hold
// a '$', which isSegment refuses, so they are valid in a query only through this table.
constexpr ServiceColumn kServiceColumns[] = {
    {"_id", "d.oid"},
    {"_id.$oid", "d.oid"},
    {"_$owner.owner", "d.owner"},
    {"_$createdAt", "d.created_at"},
    {"_$updatedAt", "d.updated_at"},
    {"_$event", "d.event"},
};

bool isSegment(std::string_view name) {
  if (name.empty() || name.size() > kMaxSegmentBytes) return false;
  for (char c : name) {
    // The dot is left out on purpose of the key format: it separates segments, so "a.b" can only
    // mean b inside a, and a member literally named "a.b" is not indexed.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void flatten(const Json::Object& object, const std::string& prefix, std::size_t depth,
             std::vector<std::pair<std::string, IndexedValue>>& out) {
  for (const auto& [name, member] : object) {
    // A refused name leaves out everything beneath it as well, since the recursion for its object
    // is never reached.
    if (!isSegment(name)) continue;
    std::string key = prefix.empty() ? name : prefix + "." + name;
    if (key.size() > kMaxKeyBytes) continue;
    if (member.isObject()) {
      // depth is the number of segments before name. The last level entered is depth 7, whose keys
      // have 8 segments, and an object found there is dropped. {"a":{"b":1}} gives the one key
      // "a.b".
      if (depth + 1 < kMaxKeySegments) flatten(member.asObject(), key, depth + 1, out);
    } else if (auto value = indexedValueOf(member)) {
      // Arrays and non-finite numbers have no indexed value, so they add no entry.
      out.emplace_back(std::move(key), std::move(*value));
    }
  }
}

enum class Join { None, And, Or };

// A parsed query: a leaf holds its SQL (for each form of the index) and
// values, a join its operands.
struct Node {
  Join join = Join::None;
  std::string sql;
  std::string typedSql;
  std::vector<SqlValue> values;
  std::vector<Node> operands;
  std::optional<GeoPoint> near;  // a "$near" leaf
};

// The column of the typed index that holds values of a kind.
const char* typedColumn(ValueKind kind) {
  // Numbers, booleans and null share num, so a condition must also test kind. Without that test
  // true, held as 1, would equal the number 1.
  return kind == ValueKind::Text ? "txt" : "num";
}

// Gives nullptr for anything but a plain comparison, "$in" and "$lk" included. condition refuses
// unknown operators by this result, so the code that builds SQL from it further on gets no null
// pointer.
const char* comparisonSql(std::string_view op) {
  if (op == "$eq") return "=";
  if (op == "$ne") return "<>";
  if (op == "$gt") return ">";
  if (op == "$lt") return "<";
  if (op == "$gte") return ">=";
  if (op == "$lte") return "<=";
  return nullptr;
}

class Parser {
 public:
  platform::Result<Node> query(const Json& q) {
    if (q.isObject()) {
      if (q.find("compoundOpt"))
        return Error{ErrorKind::Invalid, "a compoundOpt stands between two queries"};
      return condition(q);
    }
    if (!q.isArray()) return Error{ErrorKind::Invalid, "a query is a condition or a list"};
    const Json::Array& list = q.asArray();
    bool compound = false;
    // One compoundOpt anywhere makes the whole list a compound; otherwise its elements are joined
    // by AND, and an empty list becomes an AND without operands.
    for (const Json& element : list) compound = compound || element.find("compoundOpt");
    Node node;
    node.join = Join::And;
    if (!compound) {
      for (const Json& element : list) {
        auto operand = query(element);
        if (!operand) return operand.error();
        node.operands.push_back(std::move(operand.value()));
      }
      return node;
    }
    // first, {"compoundOpt": op}, second [, {"compoundOpt": op}, third ...], joined left to right
    if (list.size() % 2 == 0)
      return Error{ErrorKind::Invalid, "a compound is a query, a compoundOpt and a query"};
    auto first = query(list[0]);
    if (!first) return first.error();
    // There is no precedence between operators: a $or b $and c becomes (a OR b) AND c, because
    // each step wraps all that was joined so far as the left operand.
    Node joined = std::move(first.value());
    for (std::size_t i = 1; i < list.size(); i += 2) {
      const Json& opt = list[i];
      auto op = opt.getString("compoundOpt");
      if (!op || opt.size() != 1)
        return Error{ErrorKind::Invalid, "a compound is a query, a compoundOpt and a query"};
      if (*op != "$and" && *op != "$or")
        return Error{ErrorKind::Unsupported, "unknown compound operator"};
      auto second = query(list[i + 1]);
      if (!second) return second.error();
      Node parent;
      parent.join = *op == "$and" ? Join::And : Join::Or;
      parent.operands.push_back(std::move(joined));
      parent.operands.push_back(std::move(second.value()));
      joined = std::move(parent);
    }
    return joined;
  }

 private:
  platform::Result<Node> condition(const Json& c) {
    // The count runs over the whole query, nested lists included, because the recursion stays
    // within one Parser. A Parser used for a second query would carry the count over.
    if (++conditions_ > kMaxQueryConditions)
      return Error{ErrorKind::TooLarge, "too many conditions"};
    auto op = c.getString("operator");
    if (!op) return Error{ErrorKind::Invalid, "a condition without an operator"};
    // Geo conditions branch off before the key is read, as they name a point and a distance
    // instead of a key and a value.
    if (*op == "$near" || *op == "$within") return geo(c, *op == "$near");
    auto key = c.getString("key");
    if (!key) return Error{ErrorKind::Invalid, "a condition without a key"};
    if (!isQueryKey(*key)) return Error{ErrorKind::Invalid, "a key is not a member name"};
    const Json* value = c.find("value");
    if (!value) return Error{ErrorKind::Invalid, "a condition without a value"};
    if (*op != "$lk" && *op != "$in" && !comparisonSql(*op))
      return Error{ErrorKind::Unsupported, "unknown operator"};
    if (auto column = serviceColumnOf(*key)) return columnCondition(*column, *op, *value);
    return memberCondition(*key, *op, *value);
  }

  // One of the service's own members: a text column of d.
  platform::Result<Node> columnCondition(std::string_view column, std::string_view op,
                                         const Json& value) {
    Node node;
    // The column name goes into the SQL text itself and comes from kServiceColumns; what the
    // caller sends is bound through a placeholder.
    const std::string col(column);
    if (op == "$in") {
      if (!value.isArray()) return Error{ErrorKind::Invalid, "$in takes a list"};
      const Json::Array& list = value.asArray();
      if (list.size() > kMaxInListValues)
        return Error{ErrorKind::TooLarge, "too many values in a list"};
      // An empty list matches nothing, so the leaf is a constant false without values.
      if (list.empty()) return leaf("0", "FALSE", {});
      node.sql = col + " IN (";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].isString())
          return Error{ErrorKind::Invalid, "a service member is compared with a text"};
        node.sql += i ? ",?" : "?";
        node.values.emplace_back(list[i].asString());
      }
      node.sql += ")";
      node.typedSql = node.sql;
      return node;
    }
    if (!value.isString())
      return Error{ErrorKind::Invalid, "a service member is compared with a text"};
    node.values.emplace_back(value.asString());
    if (op == "$lk") {
      // SQLite's LIKE ignores ASCII case; ILIKE under "C" does the same.
      node.sql = col + " LIKE ? ESCAPE '\\'";
      node.typedSql = col + " ILIKE ? ESCAPE '\\'";
      return node;
    }
    if (op == "$ne") {
      // A comparison with NULL is not true in SQL, so a plain <> would lose the rows where the
      // column is unset. The parentheses keep the OR together when emit puts AND beside it.
      node.sql = "(" + col + " IS NULL OR " + col + " <> ?)";
    } else {
      node.sql = col + " " + comparisonSql(op) + " ?";
    }
    node.typedSql = node.sql;
    return node;
  }

  // A member of the caller's document: the doc_values index.
  platform::Result<Node> memberCondition(const std::string& key, std::string_view op,
                                         const Json& value) {
    static const std::string kIndexed =
        "d.id IN (SELECT doc_id FROM doc_values WHERE collection_id = ? AND key = ? AND ";
    Node node;
    // These two fill the collection_id and key placeholders at the head of kIndexed, so they must
    // come before every kind and value added below.
    node.values = {CollectionRef{}, key};
    if (op == "$in") {
      if (!value.isArray()) return Error{ErrorKind::Invalid, "$in takes a list"};
      const Json::Array& list = value.asArray();
      if (list.size() > kMaxInListValues)
        return Error{ErrorKind::TooLarge, "too many values in a list"};
      // A fresh leaf is returned instead of node, whose two values would have no placeholders in a
      // constant condition.
      if (list.empty()) return leaf("0", "FALSE", {});
      // One flat IN list per kind of value: a chain of one OR per value would
      // nest as deep as the list is long, past what SQLite parses.
      std::array<std::vector<SqlValue>, kValueKinds> byKind;
      for (const Json& element : list) {
        auto indexed = indexedValueOf(element);
        if (!indexed)
          return Error{ErrorKind::Invalid, "a value is a number, a text, true, false or null"};
        // Kinds are separated because each group tests one kind and, in the typed form, reads one
        // column.
        byKind[static_cast<std::size_t>(indexed->kind)].push_back(std::move(indexed->value));
      }
      node.sql = kIndexed + "(";
      node.typedSql = node.sql;
      bool first = true;
      for (std::size_t kind = 0; kind < byKind.size(); ++kind) {
        if (byKind[kind].empty()) continue;
        const std::string head = first ? "(kind = ? AND " : " OR (kind = ? AND ";
        node.sql += head + "value IN (";
        node.typedSql += head + typedColumn(static_cast<ValueKind>(kind)) + " IN (";
        first = false;
        // The kind goes in ahead of its group's values, as its placeholder does. For [1,"a",2] the
        // numbers form one group with "?,?" and the text another with "?", joined by OR, and the
        // values are regrouped the same way.
        node.values.emplace_back(static_cast<std::int64_t>(kind));
        std::string marks;
        for (std::size_t i = 0; i < byKind[kind].size(); ++i) {
          marks += i ? ",?" : "?";
          node.values.push_back(std::move(byKind[kind][i]));
        }
        node.sql += marks + "))";
        node.typedSql += marks + "))";
      }
      // Closes the bracket around the groups and then the subquery that kIndexed opened.
      node.sql += "))";
      node.typedSql += "))";
      return node;
    }
    if (op == "$lk") {
      if (!value.isString()) return Error{ErrorKind::Invalid, "$lk takes a text"};
      node.sql = kIndexed + "kind = ? AND value LIKE ? ESCAPE '\\')";
      node.typedSql = kIndexed + "kind = ? AND txt ILIKE ? ESCAPE '\\')";
      // Binding the text kind keeps the pattern away from rows of other kinds, so "$lk" finds no
      // numbers.
      node.values.emplace_back(static_cast<std::int64_t>(ValueKind::Text));
      node.values.emplace_back(value.asString());
      return node;
    }
    auto indexed = indexedValueOf(value);
    if (!indexed)
      return Error{ErrorKind::Invalid, "a value is a number, a text, true, false or null"};
    const bool notEqual = op == "$ne";
    // "$ne" asks for documents not among those that have the equal value, so a document without
    // the member, or with a value of another kind, matches too. substr(8) cuts "d.id IN " off
    // kIndexed; a change to how that text begins must change the 8.
    const std::string head =
        (notEqual ? "d.id NOT IN " + kIndexed.substr(8) : kIndexed) + "kind = ? AND ";
    const std::string tail = std::string(" ") + (notEqual ? "=" : comparisonSql(op)) + " ?)";
    node.sql = head + "value" + tail;
    node.typedSql = head + typedColumn(indexed->kind) + tail;
    // The other comparisons stay within one kind: "$gt" 5 passes over texts. "$eq" null finds a
    // member stored as null, not a missing one, which has no row with that key.
    node.values.emplace_back(static_cast<std::int64_t>(indexed->kind));
    node.values.push_back(std::move(indexed->value));
    return node;
  }

  platform::Result<Node> geo(const Json& c, bool near) {
    auto lat = c.getNumber("lat");
    auto lng = c.getNumber("lng");
    auto distance = c.getNumber("maxDistance");
    if (!lat || !lng || !distance)
      return Error{ErrorKind::Invalid, "a geo condition has lat, lng and maxDistance"};
    if (!std::isfinite(*lat) || !std::isfinite(*lng) || !std::isfinite(*distance) || *lat < -90 ||
        *lat > 90 || *lng < -180 || *lng > 180 || *distance < 0) {
      return Error{ErrorKind::Invalid, "a geo condition is out of range"};
    }
    // A box around the circle narrows by the (collection, lat) index; the
    // exact distance decides.
    Node node;
    const double dLat = *distance / kKmPerDegree;
    node.sql = "(d.lat BETWEEN ? AND ?";
    node.values = {*lat - dLat, *lat + dLat};
    const double angle = *distance / kEarthRadiusKm;
    const double cosLat = std::cos(*lat * std::numbers::pi / 180.0);
    // The longitude bound holds only if the circle stays clear of both poles and spans less than a
    // quarter of the globe; the sine test also keeps the asin argument below 1. Failing that, the
    // latitude bound and the exact distance do the work.
    if (*lat + dLat < 90 && *lat - dLat > -90 && angle < std::numbers::pi / 2 &&
        std::sin(angle) < cosLat) {
      // Meridians draw together away from the equator, so the box must widen: 111.195 km at
      // latitude 60 is 1 degree of latitude but just over 2 of longitude.
      const double dLng = std::asin(std::sin(angle) / cosLat) * 180.0 / std::numbers::pi;
      // A box across the 180th meridian would need two ranges, as one BETWEEN would miss the far
      // side, so it is left out.
      if (*lng - dLng > -180 && *lng + dLng < 180) {
        node.sql += " AND d.lng BETWEEN ? AND ?";
        node.values.emplace_back(*lng - dLng);
        node.values.emplace_back(*lng + dLng);
      }
    }
    node.sql += " AND doc_distance_km(d.lat, d.lng, ?, ?) <= ?)";
    node.typedSql = node.sql;
    // The centre and distance follow the box bounds, matching the placeholders of doc_distance_km,
    // whether or not longitude bounds were added.
    node.values.emplace_back(*lat);
    node.values.emplace_back(*lng);
    node.values.emplace_back(*distance);
    // "$near" and "$within" filter alike; "$near" also keeps its centre, which compileQuery may
    // hand on as nearest.
    if (near) node.near = GeoPoint{*lat, *lng};
    return node;
  }

  static Node leaf(std::string sql, std::string typedSql, std::vector<SqlValue> values) {
    Node node;
    node.sql = std::move(sql);
    node.typedSql = std::move(typedSql);
    node.values = std::move(values);
    return node;
  }

  std::size_t conditions_ = 0;
};

// A join inside a join of the same kind is written without parentheses, so
// only alternations of "$and" and "$or" nest.
bool emit(const Node& node, Join parent, std::size_t nesting, CompiledQuery& out) {
  if (node.join == Join::None) {
    // A leaf is written as it stands: those that combine several tests at their top level bring
    // their own parentheses.
    out.where += node.sql;
    out.typedWhere += node.typedSql;
    out.values.insert(out.values.end(), node.values.begin(), node.values.end());
    return true;
  }
  if (node.operands.empty()) {
    // An AND of nothing is true, so an empty list matches every document, and beside other
    // operands in an AND it changes nothing.
    out.where += node.join == Join::And ? "1" : "0";
    out.typedWhere += node.join == Join::And ? "TRUE" : "FALSE";
    return true;
  }
  // The parent is passed through, so lists of one add neither parentheses nor nesting.
  if (node.operands.size() == 1) return emit(node.operands[0], parent, nesting, out);
  const bool own = node.join != parent;
  if (own) {
    // nesting is passed by value, so it measures depth and not the number of groups. a AND (b AND
    // c) comes out as one level, a AND (b OR c) as two. On false, out is left half written and has
    // to be discarded.
    if (++nesting > kMaxQueryNesting) return false;
    out.where += "(";
    out.typedWhere += "(";
  }
  for (std::size_t i = 0; i < node.operands.size(); ++i) {
    if (i) {
      out.where += node.join == Join::And ? " AND " : " OR ";
      out.typedWhere += node.join == Join::And ? " AND " : " OR ";
    }
    if (!emit(node.operands[i], node.join, nesting, out)) return false;
  }
  if (own) {
    out.where += ")";
    out.typedWhere += ")";
  }
  return true;
}

// The one leaf a query comes to when it is a condition in lists of one.
const Node* onlyLeaf(const Node& node) {
  if (node.join == Join::None) return &node;
  return node.operands.size() == 1 ? onlyLeaf(node.operands[0]) : nullptr;
}

// Tells a query without conditions, such as [] or [[],[]], from one with them. A "$in" with an
// empty list counts as a leaf, although it matches nothing.
bool hasLeaf(const Node& node) {
  if (node.join == Join::None) return true;
  for (const Node& operand : node.operands) {
    if (hasLeaf(operand)) return true;
  }
  return false;
}

}  // namespace

std::optional<IndexedValue> indexedValueOf(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Number:
      if (!std::isfinite(value.asNumber())) return std::nullopt;
      return IndexedValue{ValueKind::Number, value.asNumber()};
    case Json::Kind::String:
      return IndexedValue{ValueKind::Text, value.asString()};
    case Json::Kind::Bool:
      // Held as an integer, true as 1 and false as 0; the kind is what tells it from a number.
      return IndexedValue{ValueKind::Bool, std::int64_t{value.asBool() ? 1 : 0}};
    case Json::Kind::Null:
      return IndexedValue{ValueKind::Null, std::int64_t{0}};
    default:
      return std::nullopt;
  }
}

std::vector<std::pair<std::string, IndexedValue>> indexedMembers(const Json& document) {
  std::vector<std::pair<std::string, IndexedValue>> out;
  if (document.isObject()) flatten(document.asObject(), "", 0, out);
  return out;
}

bool isQueryKey(std::string_view key) {
  if (serviceColumnOf(key)) return true;
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  std::size_t segments = 0;
  while (true) {
    const std::size_t dot = key.find('.');
    // Without a dot, substr takes the whole rest. Empty segments fail, so "a..b", ".a" and "a."
    // are refused, the last one on the empty rest after its dot.
    if (!isSegment(key.substr(0, dot)) || ++segments > kMaxKeySegments) return false;
    if (dot == std::string_view::npos) return true;
    key.remove_prefix(dot + 1);
  }
}

std::optional<std::string_view> serviceColumnOf(std::string_view key) {
  for (const ServiceColumn& row : kServiceColumns) {
    if (row.key == key) return row.column;
  }
  return std::nullopt;
}

double distanceKm(GeoPoint a, GeoPoint b) {
  const double toRad = std::numbers::pi / 180.0;
  const double dLat = (b.lat - a.lat) * toRad;
  const double dLng = (b.lng - a.lng) * toRad;
  // The haversine formula. It needs no special case at the 180th meridian: from 179 to -179 the
  // difference is -358 degrees, whose half has the same squared sine as 1 degree.
  const double h =
      std::sin(dLat / 2) * std::sin(dLat / 2) +
      std::cos(a.lat * toRad) * std::cos(b.lat * toRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
  // Rounding can push h slightly past 1 for opposite points, where asin would give NaN, hence the
  // clamp.
  return 2 * kEarthRadiusKm * std::asin(std::sqrt(std::min(1.0, std::max(0.0, h))));
}

platform::Result<CompiledQuery> compileQuery(const Json& query) {
  Parser parser;
  auto tree = parser.query(query);
  if (!tree) return tree.error();
  CompiledQuery out;
  // emit only appends, so both texts must start out empty.
  out.where.clear();
  out.typedWhere.clear();
  if (!emit(*tree, Join::None, 0, out))
    return Error{ErrorKind::TooLarge, "the query is nested too deeply"};
  out.empty = !hasLeaf(*tree);
  // nearest is set only when a "$near" is the entire query, also inside lists of one; combined
  // with any other operand, it merely filters.
  if (const Node* leaf = onlyLeaf(*tree)) out.nearest = leaf->near;
  return out;
}

platform::Result<CompiledQuery> compileQueryText(std::string_view text) {
  auto query = platform::parseJson(text);
  if (!query) return Error{ErrorKind::Invalid, "the query is not JSON: " + query.error().message};
  return compileQuery(*query);
}

}  // namespace cloud_server::documents
