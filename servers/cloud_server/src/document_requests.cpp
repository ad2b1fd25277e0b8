/*
 * Reads the parts of a storage request out of a DataCall and builds the answer to it. The readers
 * take headers, path values, the query string or the body and hand back either the value or a
 * Fault, so a caller has to check for the fault before going on. callerDocuments strips the
 * service's members from incoming documents, and answerOf writes them anew from the fields of a
 * StoredDocument. The key-and-value condition is built as JSON and goes through compileQuery like
 * any other query, and so falls under the same checks.
 */
#include "document_requests.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cloud_server::documents {
namespace {

using platform::Json;

constexpr std::int64_t kMaxPage = DocumentService::kMaxPage;
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxEventBytes = 1024;

// The members the service keeps for itself; a caller's document never holds them.
constexpr std::string_view kServiceMembers[] = {"_id", "_$owner", "_$createdAt", "_$updatedAt",
                                                "loc", "_$event", "_$acl"};

// A whole number 0..1e9 in decimal (a "10.0" written by a number writer too).
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  double value = 0;
  // from_chars skips no blanks and may stop early, so the end is compared as well: " 10" and "10x"
  // are refused. "1e3" passes as 1000, "10.5" fails the floor test, and "inf" and "nan" fail
  // isfinite. The 1e9 limit keeps the cast to an integer exact.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0 || value > 1e9 || std::floor(value) != value) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

std::optional<GeoPoint> pointOf(const Json& value) {
  // The pair is latitude first, then longitude. Anything else, out-of-range numbers included,
  // gives no point, and the caller decides whether that is a fault.
  if (value.isArray() && value.size() == 2 && value.asArray()[0].isNumber() &&
      value.asArray()[1].isNumber()) {
    const double lat = value.asArray()[0].asNumber();
    const double lng = value.asArray()[1].asNumber();
    if (lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180) return GeoPoint{lat, lng};
  }
  return std::nullopt;
}

}  // namespace

Requester requesterOf(const DataCall& call) {
  return Requester{call.user, call.admin};
}

std::optional<Fault> checkName(const std::string& value, const char* field) {
  if (value.empty() || value.size() > kMaxNameBytes) return faults::invalidStorageName(field);
  // The byte must be unsigned: where char is signed, the bytes of a UTF-8 letter would be negative
  // and count as control bytes.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return faults::invalidStorageName(field);
  }
  return std::nullopt;
}

// The answer's storage object.
HttpResponse storageAnswer(const DataCall& call, std::optional<Json> documents,
                           std::int64_t recordCount) {
  Json storage;
  storage["dbName"] = call.value("dbName");
  if (!call.value("collectionName").empty())
    storage["collectionName"] = call.value("collectionName");
  // An empty list still appears as jsonDoc; the member is left out only when no documents are
  // passed at all.
  if (documents) storage["jsonDoc"] = std::move(*documents);
  storage["recordCount"] = recordCount;
  Json response;
  response["storage"] = std::move(storage);
  return successAnswer(std::move(response));
}

// The selectKeys header: '{"name":1,"score":1}' keeps only those of the
// caller's members; "[]" or none keeps all.
std::optional<std::set<std::string>> selectedKeys(const DataCall& call) {
  auto header = call.request.header("selectKeys");
  if (!header || header->empty()) return std::nullopt;
  auto parsed = platform::parseJson(*header);
  // A header that can't be read as a non-empty object selects nothing and so keeps all members,
  // without a fault.
  if (!parsed || !parsed->isObject() || parsed->size() == 0) return std::nullopt;
  std::set<std::string> keys;
  // Only the names count; the value beside a name isn't looked at.
  for (const auto& [key, flag] : parsed->asObject()) keys.insert(key);
  return keys;
}

// A stored document as answers show it: the caller's members and the service's.
Json answerOf(const StoredDocument& doc, const std::optional<std::set<std::string>>& keys) {
  Json out = Json::object();
  for (const auto& [name, member] : doc.body.asObject()) {
    // Selection works on top-level names, so "a" keeps the whole of a, while "a.b" would have to
    // be the literal name of a member.
    if (!keys || keys->count(name)) out[name] = member;
  }
  // The service's members are written after the body and whatever the selection, so they win over
  // a member of the same name.
  out["_id"]["$oid"] = doc.oid;
  if (doc.owner) out["_$owner"]["owner"] = *doc.owner;
  out["_$createdAt"] = doc.createdAt;
  out["_$updatedAt"] = doc.updatedAt;
  if (doc.location) out["loc"] = Json::Array{doc.location->lat, doc.location->lng};
  if (doc.event) out["_$event"] = *doc.event;
  // A restricted document without rules shows an empty list, while an unrestricted one has no
  // "_$acl" at all. Each rule becomes a map of its own, such as {"user1":"R"}, a form headerRules
  // accepts.
  if (doc.restricted) {
    Json rules = Json::array();
    for (const AccessRule& rule : doc.rules) {
      Json element;
      element[rule.user] = std::string(1, rule.permission);
      rules.push_back(std::move(element));
    }
    out["_$acl"] = std::move(rules);
  }
  return out;
}

Json answersOf(const std::vector<StoredDocument>& docs, const DataCall& call) {
  // The header is parsed once here for the whole list rather than for each document.
  const auto keys = selectedKeys(call);
  Json list = Json::array();
  for (const StoredDocument& doc : docs) list.push_back(answerOf(doc, keys));
  return list;
}

Checked<WriteMeta> writeMetaOf(const DataCall& call) {
  WriteMeta meta;
  if (auto header = call.request.header("geoTag"); header && !header->empty()) {
    auto tag = platform::parseJson(*header);
    if (!tag) return faults::invalidGeoTag("not JSON");
    auto lat = tag->getNumber("lat");
    auto lng = tag->getNumber("lng");
    if (!lat || !lng) return faults::invalidGeoTag("lat and lng are numbers");
    // Goes through pointOf so that a geoTag and a document's "loc" share the same range check;
    // here a failure is a fault, whereas a bad "loc" is just ignored.
    auto point = pointOf(Json::Array{*lat, *lng});
    if (!point) return faults::invalidGeoTag("out of range");
    meta.location = point;
  }
  if (auto header = call.request.header("event"); header && !header->empty()) {
    if (header->size() > kMaxEventBytes) return faults::invalidValue("event", "too long");
    meta.event = std::string(*header);
  }
  return meta;
}

std::optional<Fault> checkRuleUser(const std::string& user) {
  if (user.empty() || user.size() > kMaxNameBytes) return faults::invalidAccessRules("user");
  return std::nullopt;
}

// The dataACL header: '[{"user1":"R","user2":"W"}]'. Without the header, or
// with an empty one, a document has no rules and is every user's (absent); a
// list of rules, even one without any ('[[]]', what the client sends for an
// empty list), restricts it to its owner, those rules and the admin key.
Checked<std::optional<std::vector<AccessRule>>> headerRules(const DataCall& call) {
  std::vector<AccessRule> rules;
  auto header = call.request.header("dataACL");
  // The outer Checked tells a fault from a result, the inner optional tells no rules given from a
  // list that may be empty. restrictBy depends on that second difference.
  if (!header || header->empty()) return std::optional<std::vector<AccessRule>>();
  auto parsed = platform::parseJson(*header);
  if (!parsed) return faults::invalidAccessRules("dataACL is not JSON");
  // A bare map counts as a list of one, so {"user1":"R"} means the same as [{"user1":"R"}].
  Json::Array elements = parsed->isArray() ? parsed->asArray() : Json::Array{*parsed};
  for (const Json& element : elements) {
    if (element.isArray() && element.size() == 0) continue;  // an empty map
    if (!element.isObject()) return faults::invalidAccessRules("dataACL holds user maps");
    for (const auto& [user, permission] : element.asObject()) {
      if (auto fault = checkRuleUser(user)) return *fault;
      // After this test the text is exactly "R" or "W", which is why its first character can be
      // taken below.
      if (permission != Json("R") && permission != Json("W")) {
        return faults::invalidAccessRules("a permission is \"R\" or \"W\"");
      }
      AccessRule rule{user, permission.asString()[0]};
      // A rule that equals one already in the list is skipped; the others keep the order in which
      // they were read.
      if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
    }
  }
  return std::optional<std::vector<AccessRule>>(std::move(rules));
}

// A document's rules as a dataACL header gives them.
void restrictBy(StoredDocument& doc, const std::optional<std::vector<AccessRule>>& rules) {
  // Both fields are set together: absent rules lift the restriction and clear the old list, while
  // an empty list restricts with no rules.
  doc.restricted = rules.has_value();
  doc.rules = rules.value_or(std::vector<AccessRule>{});
}

Checked<Json> storageFields(const DataCall& call) {
  auto parsed = platform::parseJson(call.request.body);
  if (!parsed) return faults::malformedJson(parsed.error().message);
  const Json* orvane = parsed->find("orvane");
  const Json* storage = orvane ? orvane->find("storage") : nullptr;
  if (!storage || !storage->isObject()) {
    return faults::malformedJson("expected {\"orvane\":{\"storage\":{...}}}");
  }
  // Returned as a copy, because storage points into parsed, which ends with this function.
  return *storage;
}

Checked<std::vector<CallerDocument>> callerDocuments(const Json& jsonDoc, bool many) {
  Json value = jsonDoc;
  // The text is unwrapped once; a text that itself holds a JSON text is still a string and is
  // refused at the end.
  if (value.isString()) {
    auto parsed = platform::parseJson(value.asString());
    if (!parsed) return faults::notADocument("the text is not JSON");
    value = std::move(parsed.value());
  }
  Json::Array objects;
  if (value.isObject()) {
    objects.push_back(value);
  } else if (value.isArray() && value.size() == 0) {
    objects.push_back(Json::object());
  } else if (value.isArray() && many) {
    // The page limit also bounds an insert. The 1000 in the message is written out, so it has to
    // follow if kMaxPage changes.
    if (value.size() > static_cast<std::size_t>(kMaxPage)) {
      return faults::tooManyDocuments("at most 1000 documents in one insert");
    }
    for (const Json& element : value.asArray()) {
      if (element.isObject()) {
        objects.push_back(element);
      } else if (element.isArray() && element.size() == 0) {
        objects.push_back(Json::object());
      } else {
        // One bad element refuses the entire list, as nothing is returned until all elements have
        // passed.
        return faults::notADocument("every element of the list is an object");
      }
    }
  } else {
    return faults::notADocument("jsonDoc is an object");
  }
  std::vector<CallerDocument> out;
  for (Json& object : objects) {
    CallerDocument doc;
    // Has to happen before the loop below, which removes "loc" along with the other service
    // members. Those are removed at the top level only; the same names deeper down stay in the
    // body.
    if (const Json* loc = object.find("loc")) doc.loc = pointOf(*loc);
    for (std::string_view member : kServiceMembers) {
      auto found = object.asObject().find(member);
      if (found != object.asObject().end()) object.asObject().erase(found);
    }
    doc.body = std::move(object);
    out.push_back(std::move(doc));
  }
  return out;
}

Checked<CallerDocument> oneCallerDocument(const Json& fields) {
  const Json* jsonDoc = fields.find("jsonDoc");
  if (!jsonDoc) return faults::missingField("jsonDoc");
  auto docs = callerDocuments(*jsonDoc, false);
  if (faultOf(docs)) return std::get<Fault>(docs);
  // With many false, a successful result holds exactly one document, so front() is valid.
  return std::move(std::get<0>(docs).front());
}

// The paging of a listing: max and offset from the path, or else the
// pageMaxRecords and pageOffset headers; at most kMaxPage a page.
std::optional<Fault> readPaging(const DataCall& call, bool inPath, Listing& listing) {
  auto number = [&](const char* name, std::optional<std::string_view> text,
                    std::int64_t& out) -> std::optional<Fault> {
    // A missing header leaves the value that listing already holds, so the caller's defaults
    // apply. An empty text is not missing: wholeNumber refuses it.
    if (!text) return std::nullopt;
    auto value = wholeNumber(*text);
    if (!value) return faults::invalidValue(name, "a whole number 0..1e9");
    out = *value;
    return std::nullopt;
  };
  std::optional<Fault> fault;
  if (inPath) {
    fault = number("max", call.value("max"), listing.max);
    if (!fault) fault = number("offset", call.value("offset"), listing.offset);
  } else {
    fault = number("pageMaxRecords", call.request.header("pageMaxRecords"), listing.max);
    if (!fault) fault = number("pageOffset", call.request.header("pageOffset"), listing.offset);
  }
  if (fault) return fault;
  if (listing.max < 1) return faults::invalidValue("max", "at least 1");
  // Too large a page is cut to the limit without a fault, whereas a max of 0 has just been
  // refused.
  listing.max = std::min(listing.max, kMaxPage);
  return std::nullopt;
}

std::optional<Fault> readOrder(const DataCall& call, Listing& listing) {
  auto key = call.query.find("orderByKey");
  // Without a key there is nothing to order by, so orderByType isn't read, not even to check it.
  if (key == call.query.end() || key->second.empty()) return std::nullopt;
  if (!documents::isQueryKey(key->second)) return faults::invalidKey("orderByKey");
  // Set before the type is checked, so after a fault listing may already hold the key.
  listing.orderKey = key->second;
  auto type = call.query.find("orderByType");
  if (type == call.query.end() || type->second.empty() || type->second == "ASCENDING") {
    return std::nullopt;
  }
  if (type->second != "DESCENDING") {
    return faults::invalidValue("orderByType", "ASCENDING or DESCENDING");
  }
  listing.descending = true;
  return std::nullopt;
}

Checked<CompiledQuery> compiled(platform::Result<CompiledQuery> query) {
  // The message is passed on but the error's kind is not: too large, unsupported and malformed
  // queries all become the same fault.
  if (!query) return faults::invalidQuery(query.error().message);
  return std::move(query.value());
}

// The condition of the key-and-value operations: the path's value matches a
// text, and a number or true/false of the same writing.
Checked<CompiledQuery> keyValueQuery(const std::string& key, const std::string& value) {
  if (!documents::isQueryKey(key)) return faults::invalidKey("key");
  Json candidates = Json::Array{value};
  // columnCondition compares service members with texts alone and would refuse the whole condition
  // over a number, so an owner "123" is looked up as text only.
  if (!documents::serviceColumnOf(key)) {
    if (auto number = platform::parseJson(value);
        number && (number->isNumber() || number->isBool())) {
      // A value of "5" gives ["5",5] and "true" gives ["true",true]. "null" and "abc" stay texts,
      // the first because null is neither number nor boolean, the second because it isn't JSON.
      candidates.push_back(*number);
    }
  }
  Json condition;
  condition["key"] = key;
  // "$in" puts both writings into one condition; memberCondition then sorts them by kind.
  condition["operator"] = "$in";
  condition["value"] = std::move(candidates);
  return compiled(documents::compileQuery(condition));
}

}  // namespace cloud_server::documents
