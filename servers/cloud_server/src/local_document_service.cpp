#include "local_document_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "cloud_server/document_query.h"
#include "document_store.h"
#include "sqlite_statement.h"

namespace cloud_server {
namespace {

using documents::AccessRule;
using documents::CallerDocument;
using documents::CompiledQuery;
using documents::DocumentStore;
using documents::GeoPoint;
using documents::Listing;
using documents::Requester;
using documents::StoredDocument;
using platform::Json;

constexpr std::int64_t kMaxPage = DocumentService::kMaxPage;
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxEventBytes = 1024;

// The members the service keeps for itself; a caller's document never holds them.
constexpr std::string_view kServiceMembers[] = {"_id", "_$owner", "_$createdAt", "_$updatedAt",
                                                "loc", "_$event", "_$acl"};

Requester requesterOf(const DataCall& call) {
  return Requester{call.user, call.admin};
}

std::optional<Fault> checkName(const std::string& value, const char* field) {
  if (value.empty() || value.size() > kMaxNameBytes) return faults::invalidStorageName(field);
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return faults::invalidStorageName(field);
  }
  return std::nullopt;
}

// A whole number 0..1e9 in decimal (a "10.0" written by a number writer too).
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0 || value > 1e9 || std::floor(value) != value) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

// The answer's storage object.
HttpResponse storageAnswer(const DataCall& call, std::optional<Json> documents,
                           std::int64_t recordCount) {
  Json storage;
  storage["dbName"] = call.value("dbName");
  if (!call.value("collectionName").empty())
    storage["collectionName"] = call.value("collectionName");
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
  if (!parsed || !parsed->isObject() || parsed->size() == 0) return std::nullopt;
  std::set<std::string> keys;
  for (const auto& [key, flag] : parsed->asObject()) keys.insert(key);
  return keys;
}

// A stored document as answers show it: the caller's members and the service's.
Json answerOf(const StoredDocument& doc, const std::optional<std::set<std::string>>& keys) {
  Json out = Json::object();
  for (const auto& [name, member] : doc.body.asObject()) {
    if (!keys || keys->count(name)) out[name] = member;
  }
  out["_id"]["$oid"] = doc.oid;
  if (doc.owner) out["_$owner"]["owner"] = *doc.owner;
  out["_$createdAt"] = doc.createdAt;
  out["_$updatedAt"] = doc.updatedAt;
  if (doc.location) out["loc"] = Json::Array{doc.location->lat, doc.location->lng};
  if (doc.event) out["_$event"] = *doc.event;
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
  const auto keys = selectedKeys(call);
  Json list = Json::array();
  for (const StoredDocument& doc : docs) list.push_back(answerOf(doc, keys));
  return list;
}

std::optional<GeoPoint> pointOf(const Json& value) {
  if (value.isArray() && value.size() == 2 && value.asArray()[0].isNumber() &&
      value.asArray()[1].isNumber()) {
    const double lat = value.asArray()[0].asNumber();
    const double lng = value.asArray()[1].asNumber();
    if (lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180) return GeoPoint{lat, lng};
  }
  return std::nullopt;
}

// The location and event a write takes from its meta headers.
struct WriteMeta {
  std::optional<GeoPoint> location;
  std::optional<std::string> event;
};

Checked<WriteMeta> writeMetaOf(const DataCall& call) {
  WriteMeta meta;
  if (auto header = call.request.header("geoTag"); header && !header->empty()) {
    auto tag = platform::parseJson(*header);
    if (!tag) return faults::invalidGeoTag("not JSON");
    auto lat = tag->getNumber("lat");
    auto lng = tag->getNumber("lng");
    if (!lat || !lng) return faults::invalidGeoTag("lat and lng are numbers");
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
  if (!header || header->empty()) return std::optional<std::vector<AccessRule>>();
  auto parsed = platform::parseJson(*header);
  if (!parsed) return faults::invalidAccessRules("dataACL is not JSON");
  Json::Array elements = parsed->isArray() ? parsed->asArray() : Json::Array{*parsed};
  for (const Json& element : elements) {
    if (element.isArray() && element.size() == 0) continue;  // an empty map
    if (!element.isObject()) return faults::invalidAccessRules("dataACL holds user maps");
    for (const auto& [user, permission] : element.asObject()) {
      if (auto fault = checkRuleUser(user)) return *fault;
      if (permission != Json("R") && permission != Json("W")) {
        return faults::invalidAccessRules("a permission is \"R\" or \"W\"");
      }
      AccessRule rule{user, permission.asString()[0]};
      if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
    }
  }
  return std::optional<std::vector<AccessRule>>(std::move(rules));
}

// A document's rules as a dataACL header gives them.
void restrictBy(StoredDocument& doc, const std::optional<std::vector<AccessRule>>& rules) {
  doc.restricted = rules.has_value();
  doc.rules = rules.value_or(std::vector<AccessRule>{});
}

// The members of '{"orvane":{"storage":{...}}}'.
Checked<Json> storageFields(const DataCall& call) {
  auto parsed = platform::parseJson(call.request.body);
  if (!parsed) return faults::malformedJson(parsed.error().message);
  const Json* orvane = parsed->find("orvane");
  const Json* storage = orvane ? orvane->find("storage") : nullptr;
  if (!storage || !storage->isObject()) {
    return faults::malformedJson("expected {\"orvane\":{\"storage\":{...}}}");
  }
  return *storage;
}

Checked<std::vector<CallerDocument>> callerDocuments(const Json& jsonDoc, bool many) {
  Json value = jsonDoc;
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
    if (value.size() > static_cast<std::size_t>(kMaxPage)) {
      return faults::tooManyDocuments("at most 1000 documents in one insert");
    }
    for (const Json& element : value.asArray()) {
      if (element.isObject()) {
        objects.push_back(element);
      } else if (element.isArray() && element.size() == 0) {
        objects.push_back(Json::object());
      } else {
        return faults::notADocument("every element of the list is an object");
      }
    }
  } else {
    return faults::notADocument("jsonDoc is an object");
  }
  std::vector<CallerDocument> out;
  for (Json& object : objects) {
    CallerDocument doc;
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
  return std::move(std::get<0>(docs).front());
}

// The paging of a listing: max and offset from the path, or else the
// pageMaxRecords and pageOffset headers; at most kMaxPage a page.
std::optional<Fault> readPaging(const DataCall& call, bool inPath, Listing& listing) {
  auto number = [&](const char* name, std::optional<std::string_view> text,
                    std::int64_t& out) -> std::optional<Fault> {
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
  listing.max = std::min(listing.max, kMaxPage);
  return std::nullopt;
}

std::optional<Fault> readOrder(const DataCall& call, Listing& listing) {
  auto key = call.query.find("orderByKey");
  if (key == call.query.end() || key->second.empty()) return std::nullopt;
  if (!documents::isQueryKey(key->second)) return faults::invalidKey("orderByKey");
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
  if (!query) return faults::invalidQuery(query.error().message);
  return std::move(query.value());
}

// The condition of the key-and-value operations: the path's value matches a
// text, and a number or true/false of the same writing.
Checked<CompiledQuery> keyValueQuery(const std::string& key, const std::string& value) {
  if (!documents::isQueryKey(key)) return faults::invalidKey("key");
  Json candidates = Json::Array{value};
  if (!documents::serviceColumnOf(key)) {
    if (auto number = platform::parseJson(value);
        number && (number->isNumber() || number->isBool())) {
      candidates.push_back(*number);
    }
  }
  Json condition;
  condition["key"] = key;
  condition["operator"] = "$in";
  condition["value"] = std::move(candidates);
  return compiled(documents::compileQuery(condition));
}

}  // namespace

std::vector<DataRoute> LocalDocumentService::routes() {
  using Self = LocalDocumentService;
  auto bind = [this](HttpResponse (Self::*method)(DataCall&)) {
    return [this, method](DataCall& call) { return (this->*method)(call); };
  };
  const std::string c = "dbName/{dbName}/collectionName/{collectionName}";
  return {
      {"POST", "storage/insert/" + c, true, {}, bind(&Self::insert)},
      {"GET", "storage/findAll/count/" + c, false, {}, bind(&Self::count)},
      {"GET", "storage/findAll/" + c, false, {}, bind(&Self::findAll)},
      {"GET", "storage/findAll/" + c + "/{max}/{offset}", false, {}, bind(&Self::findAll)},
      {"GET", "storage/findCollections/dbName/{dbName}", false, {}, bind(&Self::collections)},
      {"GET", "storage/findDocById/" + c + "/docId/{docId}", false, {}, bind(&Self::findById)},
      {"GET", "storage/findDocByKV/" + c + "/{key}/{value}", false, {}, bind(&Self::findByKV)},
      {"GET", "storage/findDocsBylocation/" + c, false, {"jsonQuery"}, bind(&Self::findQuery)},
      {"GET", "storage/findDocsByQuery/" + c, false, {"jsonQuery"}, bind(&Self::findQuery)},
      {"GET",
       "storage/findDocsByQuery/" + c + "/{max}/{offset}",
       false,
       {"jsonQuery"},
       bind(&Self::findQuery)},
      {"PUT", "storage/update/" + c + "/{key}/{value}", true, {}, bind(&Self::updateByKV)},
      {"PUT", "storage/updateByDocId/" + c + "/docId/{docId}", true, {}, bind(&Self::updateById)},
      {"DELETE",
       "storage/deleteDocById/" + c + "/docId/{docId}",
       false,
       {},
       bind(&Self::deleteById)},
      {"DELETE", "storage/deleteAll/" + c, false, {}, bind(&Self::deleteAll)},
      {"DELETE", "storage/deletebykey/" + c + "/{key}", false, {"value"}, bind(&Self::deleteByKV)},
      {"PUT", "storage/saveorupdate/" + c + "/{key}/{value}", true, {}, bind(&Self::saveOrUpdate)},
      {"PUT", "storage/updateDocsByQuery/" + c, true, {}, bind(&Self::updateByQuery)},
      {"PUT",
       "storage/updateKeysByDocId/" + c + "/docId/{docId}",
       true,
       {},
       bind(&Self::addOrUpdateKeys)},
      {"PUT",
       "storage/grantAccessOnDoc/{dbName}/{collectionName}/{docId}",
       true,
       {},
       bind(&Self::grant)},
      {"PUT",
       "storage/revokeAccessOnDoc/{dbName}/{collectionName}/{docId}",
       true,
       {},
       bind(&Self::revoke)},
  };
}

platform::Result<std::vector<Json>> LocalDocumentService::findByQuery(
    const std::string& dbName, const std::string& collectionName, const std::string& jsonQuery,
    const DataCall& call) {
  auto query = documents::compileQueryText(jsonQuery);
  if (!query) return query.error();
  std::vector<Json> out;
  auto collection = store_->collectionId(dbName, collectionName);
  if (!collection) return out;
  Listing listing;
  listing.query = std::move(query.value());
  listing.max = kMaxPage;
  auto docs = store_->list(*collection, listing, requesterOf(call), documents::kRead);
  if (!docs) return docs.error();
  for (const StoredDocument& doc : *docs) out.push_back(answerOf(doc, std::nullopt));
  return out;
}

platform::Result<std::size_t> LocalDocumentService::importDocuments(
    const std::string& dbName, const std::string& collectionName, const std::vector<Json>& docs) {
  const std::string now = timestampOf(platform::SystemClock::instance());
  Transaction transaction(store_->db());
  if (!transaction.ok()) return platform::Error{"the store is busy"};
  auto collection = store_->makeCollection(dbName, collectionName, now);
  if (!collection) return platform::Error{"cannot make the collection"};
  std::size_t stored = 0;
  for (const Json& doc : docs) {
    auto callers = callerDocuments(doc, false);
    if (faultOf(callers)) return platform::Error{std::get<Fault>(callers).details};
    StoredDocument record;
    record.body = std::move(std::get<0>(callers).front().body);
    if (!store_->insert(*collection, record, now)) return platform::Error{"cannot store"};
    ++stored;
  }
  if (!transaction.commit()) return platform::Error{"cannot commit"};
  return stored;
}

// The checked names of the request, the collection when it exists.
std::optional<Fault> LocalDocumentService::checkNames(const DataCall& call, bool collection) {
  if (auto fault = checkName(call.value("dbName"), "dbName")) return fault;
  if (collection) return checkName(call.value("collectionName"), "collectionName");
  return std::nullopt;
}

std::optional<std::int64_t> LocalDocumentService::existing(const DataCall& call) {
  return store_->collectionId(call.value("dbName"), call.value("collectionName"));
}

HttpResponse LocalDocumentService::insert(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  const Json* jsonDoc = std::get<0>(fields).find("jsonDoc");
  if (!jsonDoc) return faultResponse(faults::missingField("jsonDoc"));
  auto docs = callerDocuments(*jsonDoc, true);
  if (faultOf(docs)) return faultResponse(std::get<Fault>(docs));
  auto meta = writeMetaOf(call);
  if (faultOf(meta)) return faultResponse(std::get<Fault>(meta));
  auto rules = headerRules(call);
  if (faultOf(rules)) return faultResponse(std::get<Fault>(rules));

  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  auto collection =
      store_->makeCollection(call.value("dbName"), call.value("collectionName"), call.now);
  if (!collection) return faultResponse(faults::internalError());
  std::vector<StoredDocument> stored;
  for (CallerDocument& caller : std::get<0>(docs)) {
    StoredDocument doc;
    doc.owner = call.user;
    doc.location = std::get<0>(meta).location ? std::get<0>(meta).location : caller.loc;
    doc.event = std::get<0>(meta).event;
    restrictBy(doc, std::get<0>(rules));
    doc.body = std::move(caller.body);
    if (!store_->insert(*collection, doc, call.now)) return faultResponse(faults::internalError());
    stored.push_back(std::move(doc));
  }
  if (!transaction.commit()) return faultResponse(faults::internalError());
  return changedAnswer(call, stored);
}

HttpResponse LocalDocumentService::count(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  std::int64_t total = 0;
  if (auto collection = existing(call)) {
    auto counted = store_->count(*collection, requesterOf(call));
    if (!counted) return faultResponse(faults::internalError());
    total = *counted;
  }
  return storageAnswer(call, std::nullopt, total);
}

HttpResponse LocalDocumentService::collections(DataCall& call) {
  if (auto fault = checkNames(call, false)) return faultResponse(*fault);
  Json list = Json::array();
  for (const std::string& name : store_->collections(call.value("dbName"), kMaxPage)) {
    Json entry;
    entry["collectionName"] = name;
    list.push_back(std::move(entry));
  }
  const auto size = static_cast<std::int64_t>(list.size());
  return storageAnswer(call, std::move(list), size);
}

// A listing of the documents the requester may read.
HttpResponse LocalDocumentService::listed(DataCall& call, Listing& listing) {
  if (auto fault = readPaging(call, call.values.count("max") > 0, listing)) {
    return faultResponse(*fault);
  }
  if (auto fault = readOrder(call, listing)) return faultResponse(*fault);
  std::vector<StoredDocument> docs;
  if (auto collection = existing(call)) {
    auto found = store_->list(*collection, listing, requesterOf(call), documents::kRead);
    if (!found) return faultResponse(faults::internalError());
    docs = std::move(found.value());
  }
  return storageAnswer(call, answersOf(docs, call), static_cast<std::int64_t>(docs.size()));
}

HttpResponse LocalDocumentService::findAll(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  Listing listing;
  return listed(call, listing);
}

HttpResponse LocalDocumentService::findByKV(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto query = keyValueQuery(call.value("key"), call.value("value"));
  if (faultOf(query)) return faultResponse(std::get<Fault>(query));
  Listing listing;
  listing.query = std::move(std::get<0>(query));
  return listed(call, listing);
}

HttpResponse LocalDocumentService::findQuery(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto text = call.query.find("jsonQuery");
  if (text == call.query.end()) return faultResponse(faults::missingField("jsonQuery"));
  auto query = compiled(documents::compileQueryText(text->second));
  if (faultOf(query)) return faultResponse(std::get<Fault>(query));
  Listing listing;
  listing.query = std::move(std::get<0>(query));
  return listed(call, listing);
}

// The stored document the path names, when the requester holds permission.
// One they may neither read nor change is answered as one that does not
// exist, so that an id tells a stranger nothing.
Checked<StoredDocument> LocalDocumentService::named(const DataCall& call, char permission) {
  auto collection = existing(call);
  if (!collection) return faults::documentNotFound();
  auto doc = store_->byOid(*collection, call.value("docId"));
  if (!doc) return faults::documentNotFound();
  const Requester requester = requesterOf(call);
  if (!store_->may(*doc, requester, permission)) {
    const char other = permission == documents::kRead ? documents::kWrite : documents::kRead;
    if (!store_->may(*doc, requester, other)) return faults::documentNotFound();
    return faults::documentAccessDenied();
  }
  return std::move(*doc);
}

// The answer of a change: how many documents it changed, and of them the
// ones the requester may read (one granted W alone learns the count only).
HttpResponse LocalDocumentService::changedAnswer(const DataCall& call,
                                                 const std::vector<StoredDocument>& docs) {
  const Requester requester = requesterOf(call);
  std::vector<StoredDocument> readable;
  for (const StoredDocument& doc : docs) {
    if (store_->may(doc, requester, documents::kRead)) readable.push_back(doc);
  }
  const auto changed = static_cast<std::int64_t>(docs.size());
  if (readable.empty() && !docs.empty()) return storageAnswer(call, std::nullopt, changed);
  return storageAnswer(call, answersOf(readable, call), changed);
}

HttpResponse LocalDocumentService::findById(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto doc = named(call, documents::kRead);
  if (faultOf(doc)) return faultResponse(std::get<Fault>(doc));
  return storageAnswer(call, Json::Array{answerOf(std::get<0>(doc), selectedKeys(call))}, 1);
}

// Replaces (or merges into) the caller's members of documents, in one
// transaction, and answers them.
HttpResponse LocalDocumentService::rewrite(DataCall& call, std::int64_t collection,
                                           std::vector<StoredDocument>& docs,
                                           const CallerDocument& change, bool merge,
                                           Transaction& transaction) {
  auto meta = writeMetaOf(call);
  if (faultOf(meta)) return faultResponse(std::get<Fault>(meta));
  for (StoredDocument& doc : docs) {
    if (merge) {
      for (const auto& [name, member] : change.body.asObject()) doc.body[name] = member;
    } else {
      doc.body = change.body;
    }
    if (std::get<0>(meta).location) {
      doc.location = std::get<0>(meta).location;
    } else if (change.loc) {
      doc.location = change.loc;
    }
    if (std::get<0>(meta).event) doc.event = std::get<0>(meta).event;
    if (!store_->replace(collection, doc, call.now)) return faultResponse(faults::internalError());
  }
  if (!transaction.commit()) return faultResponse(faults::internalError());
  return changedAnswer(call, docs);
}

// The documents a query selects that the requester may change; refused
// when more than kMaxPage would change.
Checked<std::vector<StoredDocument>> LocalDocumentService::writable(const DataCall& call,
                                                                    std::int64_t collection,
                                                                    CompiledQuery query) {
  Listing listing;
  listing.query = std::move(query);
  listing.max = kMaxPage + 1;
  auto docs = store_->list(collection, listing, requesterOf(call), documents::kWrite);
  if (!docs) return faults::internalError();
  if (docs->size() > static_cast<std::size_t>(kMaxPage)) {
    return faults::tooManyDocuments("more than 1000 documents match; nothing changed");
  }
  return std::move(docs.value());
}

HttpResponse LocalDocumentService::updateSelected(DataCall& call, const Json& fields,
                                                  Checked<CompiledQuery> query,
                                                  bool insertWhenNone) {
  if (faultOf(query)) return faultResponse(std::get<Fault>(query));
  auto change = oneCallerDocument(fields);
  if (faultOf(change)) return faultResponse(std::get<Fault>(change));
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  auto collection = existing(call);
  if (!collection && insertWhenNone) {
    collection =
        store_->makeCollection(call.value("dbName"), call.value("collectionName"), call.now);
    if (!collection) return faultResponse(faults::internalError());
  }
  std::vector<StoredDocument> docs;
  if (collection) {
    auto selected = writable(call, *collection, std::get<0>(query));
    if (faultOf(selected)) return faultResponse(std::get<Fault>(selected));
    docs = std::move(std::get<0>(selected));
  }
  if (docs.empty() && insertWhenNone) return saveNew(call, *collection, fields, transaction);
  if (!collection) return storageAnswer(call, Json::array(), 0);
  return rewrite(call, *collection, docs, std::get<0>(change), false, transaction);
}

// saveorupdate when nothing the requester may change matches: the new
// document, holding the key and value when it names no such member; refused
// when a document matches that the requester may read but not change. The
// match is looked up in the requester's own view, so a document hidden from
// them never changes the answer.
HttpResponse LocalDocumentService::saveNew(DataCall& call, std::int64_t collection,
                                           const Json& fields, Transaction& transaction) {
  Listing any;
  any.query = std::get<0>(keyValueQuery(call.value("key"), call.value("value")));
  any.max = 1;
  auto seen = store_->list(collection, any, requesterOf(call), documents::kRead);
  if (!seen) return faultResponse(faults::internalError());
  if (!seen->empty()) return faultResponse(faults::documentAccessDenied());
  auto change = oneCallerDocument(fields);
  auto meta = writeMetaOf(call);
  if (faultOf(meta)) return faultResponse(std::get<Fault>(meta));
  auto rules = headerRules(call);
  if (faultOf(rules)) return faultResponse(std::get<Fault>(rules));
  StoredDocument doc;
  doc.owner = call.user;
  doc.body = std::move(std::get<0>(change).body);
  const std::string& key = call.value("key");
  if (key.find('.') == std::string::npos && !documents::serviceColumnOf(key) &&
      !doc.body.find(key)) {
    doc.body[key] = call.value("value");
  }
  doc.location = std::get<0>(meta).location ? std::get<0>(meta).location : std::get<0>(change).loc;
  doc.event = std::get<0>(meta).event;
  restrictBy(doc, std::get<0>(rules));
  if (!store_->insert(collection, doc, call.now)) return faultResponse(faults::internalError());
  if (!transaction.commit()) return faultResponse(faults::internalError());
  return changedAnswer(call, {doc});
}

HttpResponse LocalDocumentService::updateByKV(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  return updateSelected(call, std::get<0>(fields),
                        keyValueQuery(call.value("key"), call.value("value")), false);
}

HttpResponse LocalDocumentService::saveOrUpdate(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  return updateSelected(call, std::get<0>(fields),
                        keyValueQuery(call.value("key"), call.value("value")), true);
}

HttpResponse LocalDocumentService::updateByQuery(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  const Json* query = std::get<0>(fields).find("jsonQuery");
  if (!query) return faultResponse(faults::missingField("jsonQuery"));
  auto compiledQuery = compiled(documents::compileQuery(*query));
  if (!faultOf(compiledQuery) && std::get<0>(compiledQuery).empty) {
    return faultResponse(faults::invalidQuery("an update names at least one condition"));
  }
  return updateSelected(call, std::get<0>(fields), std::move(compiledQuery), false);
}

HttpResponse LocalDocumentService::updateOne(DataCall& call, bool merge) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  auto change = oneCallerDocument(std::get<0>(fields));
  if (faultOf(change)) return faultResponse(std::get<Fault>(change));
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  auto doc = named(call, documents::kWrite);
  if (faultOf(doc)) return faultResponse(std::get<Fault>(doc));
  std::vector<StoredDocument> docs{std::move(std::get<0>(doc))};
  return rewrite(call, *existing(call), docs, std::get<0>(change), merge, transaction);
}

HttpResponse LocalDocumentService::updateById(DataCall& call) {
  return updateOne(call, false);
}

HttpResponse LocalDocumentService::addOrUpdateKeys(DataCall& call) {
  return updateOne(call, true);
}

HttpResponse LocalDocumentService::deleteById(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  auto doc = named(call, documents::kWrite);
  if (faultOf(doc)) return faultResponse(std::get<Fault>(doc));
  if (!store_->remove(std::get<0>(doc).rowId) || !transaction.commit()) {
    return faultResponse(faults::internalError());
  }
  return storageAnswer(call, std::nullopt, 1);
}

HttpResponse LocalDocumentService::removeSelected(DataCall& call, Checked<CompiledQuery> query) {
  if (faultOf(query)) return faultResponse(std::get<Fault>(query));
  std::int64_t removed = 0;
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  if (auto collection = existing(call)) {
    auto done = store_->removeWhere(*collection, std::get<0>(query), requesterOf(call));
    if (!done) return faultResponse(faults::internalError());
    removed = *done;
  }
  if (!transaction.commit()) return faultResponse(faults::internalError());
  return storageAnswer(call, std::nullopt, removed);
}

HttpResponse LocalDocumentService::deleteAll(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  return removeSelected(call, CompiledQuery{});
}

// The value is '{"key":<value>}', a text or a number keeping its kind.
HttpResponse LocalDocumentService::deleteByKV(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  const std::string& key = call.value("key");
  if (!documents::isQueryKey(key)) return faultResponse(faults::invalidKey("key"));
  auto text = call.query.find("value");
  if (text == call.query.end()) return faultResponse(faults::missingField("value"));
  auto wrapped = platform::parseJson(text->second);
  const Json* value = wrapped ? wrapped->find("key") : nullptr;
  if (!value) return faultResponse(faults::invalidValue("value", "expected {\"key\":value}"));
  Json condition;
  condition["key"] = key;
  condition["operator"] = "$eq";
  condition["value"] = *value;
  return removeSelected(call, compiled(documents::compileQuery(condition)));
}

// The rules of body A: {"acls":"{\"acl\":[{\"permission\":..,\"user\":..}]}"}.
Checked<std::vector<AccessRule>> LocalDocumentService::bodyRules(const DataCall& call) {
  auto fields = storageFields(call);
  if (faultOf(fields)) return std::get<Fault>(fields);
  auto text = std::get<0>(fields).getString("acls");
  if (!text) return faults::missingField("acls");
  auto parsed = platform::parseJson(*text);
  const Json* acl = parsed ? parsed->find("acl") : nullptr;
  if (!acl) return faults::invalidAccessRules("expected {\"acl\":[rules]}");
  Json::Array list = acl->isArray() ? acl->asArray() : Json::Array{*acl};
  std::vector<AccessRule> rules;
  for (const Json& element : list) {
    auto user = element.getString("user");
    auto permission = element.getString("permission");
    if (!user || !permission) return faults::invalidAccessRules("a rule has user and permission");
    if (auto fault = checkRuleUser(*user)) return *fault;
    if (*permission != "R" && *permission != "W") {
      return faults::invalidAccessRules("a permission is \"R\" or \"W\"");
    }
    rules.push_back({*user, (*permission)[0]});
  }
  if (rules.empty()) return faults::invalidAccessRules("no rule");
  return rules;
}

// Grant and revoke: by the owner, the admin key, or (for a document
// without an owner) whoever may change it.
HttpResponse LocalDocumentService::changeRules(DataCall& call, bool grant) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto rules = bodyRules(call);
  if (faultOf(rules)) return faultResponse(std::get<Fault>(rules));
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  auto found = named(call, documents::kWrite);
  if (faultOf(found)) return faultResponse(std::get<Fault>(found));
  StoredDocument& doc = std::get<0>(found);
  if (!call.admin && doc.owner && doc.owner != call.user) {
    return faultResponse(faults::documentAccessDenied());
  }
  for (const AccessRule& rule : std::get<0>(rules)) {
    auto at = std::find(doc.rules.begin(), doc.rules.end(), rule);
    if (grant && at == doc.rules.end()) doc.rules.push_back(rule);
    if (!grant && at != doc.rules.end()) doc.rules.erase(at);
  }
  if (!store_->writeRules(doc, call.now) || !transaction.commit()) {
    return faultResponse(faults::internalError());
  }
  if (!store_->may(doc, requesterOf(call), documents::kRead)) {
    return storageAnswer(call, std::nullopt, 1);
  }
  return storageAnswer(call, Json::Array{answerOf(doc, std::nullopt)}, 1);
}

HttpResponse LocalDocumentService::grant(DataCall& call) {
  return changeRules(call, true);
}

HttpResponse LocalDocumentService::revoke(DataCall& call) {
  return changeRules(call, false);
}

}  // namespace cloud_server
