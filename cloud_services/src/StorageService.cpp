/*
 * Builds the requests of the document store and sends them through shared().execute with the
 * caller's callback. Most start from inCollection, which sets the path, checks and signed values
 * for a database and a collection; other helpers then append a document id, a key and value, a
 * page, a query or a body. Path segments are positional, so the order in which helpers are applied
 * is part of the request. Methods ending in Operation return the description without sending it,
 * and their counterparts send it. Answers are read by the builder registered under the resource
 * name the requests carry.
 */
#include "cloud_services/StorageService.h"

#include "cloud_client/OperationRows.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/RestConnector.h"

namespace cloud {

namespace {

using platform::Json;
using P = RequestPath;
using rows::str;

// A stand-in text for a check of a value that is only refused when absent.
Text presence(bool present) {
  // The word itself is never sent; it only has to be non-blank, so that it passes an ordinary
  // check as well as one for absence. An empty Text fails both.
  return present ? Text("present") : Text();
}

// A JSON value checked as a text argument: null is absent, a text is checked
// for being blank, any other value passes.
Text asChecked(const Json& value) {
  // A null becomes an absent text, which any check refuses. The text "" is handed on and refused
  // as blank, while 0, false or an empty object pass.
  if (value.isNull()) return std::nullopt;
  if (value.isString()) return value.asString();
  return presence(true);
}

// The body's "orvane" member: {"storage":{fields}}; null members are left out.
Json storageBody(std::initializer_list<std::pair<const char*, const Json*>> fields) {
  Json::Object inner;
  for (const auto& [name, value] : fields) {
    // Skipping nulls means a body whose members are all null still comes out as {"storage":{}}.
    // The values are copied in, so the pointers need to stay valid only during the call.
    if (value != nullptr && !value->isNull()) inner.emplace(name, *value);
  }
  return rows::under(StorageResponseBuilder::kResource, std::move(inner));
}

// Body shape A: the rules as the JSON text of {"acl":…}, travelling as a text.
Json aclBody(const AclArgument& aclList) {
  // Members that are not set are left out, so a rule with only a user gives {"user":"ann"}, and
  // one with neither gives {}.
  auto rule = [](const ACL& acl) {
    Json::Object object;
    if (acl.getPermission()) object.emplace("permission", *acl.getPermission());
    if (acl.getUser()) object.emplace("user", *acl.getUser());
    return Json(std::move(object));
  };
  Json rules;
  // The form of the argument is kept: a single ACL gives an object, a vector gives an array even
  // when it holds one rule. So {"acl":{…}} and {"acl":[{…}]} are different requests, and an empty
  // vector gives {"acl":[]}.
  if (const auto* one = std::get_if<ACL>(&aclList)) {
    rules = rule(*one);
  } else {
    Json::Array array;
    for (const ACL& acl : std::get<std::vector<ACL>>(aclList)) array.push_back(rule(acl));
    rules = Json(std::move(array));
  }
  Json::Object wrapper;
  wrapper.emplace("acl", std::move(rules));
  // Written to text first and wrapped as a Json string, so the server gets "acls" as a string that
  // holds JSON, not as a nested object. It needs a named variable because storageBody takes
  // pointers.
  const Json text(platform::writeJson(Json(std::move(wrapper))));
  return storageBody({{"acls", &text}});
}

// The rows of one collection: <word>/dbName/{dbName}/collectionName/{collectionName},
// both names checked and signed.
CloudOperation inCollection(HttpMethod method, const char* word, const Text& dbName,
                            const Text& collectionName) {
  // The word may hold several segments. With "findAll/count", database "shop" and collection
  // "orders", the path is storage/findAll/count/dbName/shop/collectionName/orders. Helpers that
  // build on this one append to that path and add their checks after the two set here.
  return {.method = method,
          .path = {P::fixed(std::string("storage/") + word + "/dbName"), P::value(str(dbName)),
                   P::fixed("collectionName"), P::value(str(collectionName))},
          .checks = {{"dbName", dbName}, {"collectionName", collectionName}},
          .signedValues = {{"dbName", str(dbName)}, {"collectionName", str(collectionName)}},
          .resource = StorageResponseBuilder::kResource};
}

// One document of a collection: …/docId/{docId}, the id checked and signed.
CloudOperation byDocId(HttpMethod method, const char* word, const Text& dbName,
                       const Text& collectionName, const Text& docId) {
  // Starting from the collection row keeps the check order dbName, collectionName, docId, and puts
  // the id last in the path.
  CloudOperation op = inCollection(method, word, dbName, collectionName);
  op.path /= P::fixed("docId");
  op.path /= P::value(str(docId));
  op.checks.push_back({"docId", docId});
  op.signedValues.insert_or_assign("docId", str(docId));
  return op;
}

// The documents of one key and value: …/{key}/{value}, both checked and signed.
CloudOperation byKeyValue(HttpMethod method, const char* word, const Text& dbName,
                          const Text& collectionName, const Text& key, const Text& value) {
  // Key and value follow the collection without label words, so only their position tells them
  // apart. Key "status" and value "open" end the path with /status/open.
  CloudOperation op = inCollection(method, word, dbName, collectionName);
  op.path /= P::value(str(key));
  op.path /= P::value(str(value));
  op.checks.push_back({"key", key});
  op.checks.push_back({"value", value});
  op.signedValues.insert_or_assign("key", str(key));
  op.signedValues.insert_or_assign("value", str(value));
  return op;
}

// A page: …/{max}/{offset}, both signed; an absent one is refused.
void addPage(CloudOperation& op, const PageNumber& max, const PageNumber& offset) {
  // The last field marks the check as one for absence only. What is checked is whether a number
  // was given, not its size, so an offset of 0 for the first page passes.
  op.checks.push_back({"max", presence(max.has_value()), true});
  op.checks.push_back({"offset", presence(offset.has_value()), true});
  // The path and the signed values both use these two numbers, so they cannot differ. The 0 for an
  // absent number only lets the path be built.
  const double maxValue = max.value_or(0);
  const double offsetValue = offset.value_or(0);
  // max must be appended before offset: a page of 20 starting at 40 ends the path with 20 and then
  // 40.
  op.path /= P::value(maxValue);
  op.path /= P::value(offsetValue);
  op.signedValues.insert_or_assign("max", maxValue);
  op.signedValues.insert_or_assign("offset", offsetValue);
}

// The query text, in the query string and signed, both as jsonQuery; an
// absent query is refused.
void addQuery(CloudOperation& op, const char* name, const Json& query) {
  // The caller's name labels only the check, so a missing location query is reported as "geoQuery"
  // although both kinds are sent under jsonQuery.
  op.checks.push_back({name, presence(!query.isNull()), true});
  // Despite its name, queryLength supplies the text of the query here, not a number. It is called
  // only for a query that is not null, and the one result serves both the query string and the
  // signature.
  const std::string text = query.isNull() ? std::string() : Util::queryLength(query);
  op.query.insert_or_assign("jsonQuery", text);
  op.signedValues.insert_or_assign("jsonQuery", text);
}

// Takes the operation by value, so a freshly built row can be passed straight in and returned with
// its body. A null document is left out by storageBody, which makes the body {"storage":{}}.
CloudOperation withDocument(CloudOperation op, const Json& document) {
  op.body = storageBody({{"jsonDoc", &document}});
  return op;
}

// The two access operations: the three names in the path without label words.
CloudOperation accessOnDoc(const char* word, const Text& dbName, const Text& collectionName,
                           const Text& docId, const AclArgument& aclList) {
  // Cannot start from inCollection, whose path has the labels dbName and collectionName. For
  // document "42" the path is storage/grantAccessOnDoc/shop/orders/42. The rules travel in the
  // body and take no part in the checks or signed values set here.
  return {.method = HttpMethod::Put,
          .path = {P::fixed(std::string("storage/") + word), P::value(str(dbName)),
                   P::value(str(collectionName)), P::value(str(docId))},
          .checks = {{"dbName", dbName}, {"collectionName", collectionName}, {"docId", docId}},
          .body = aclBody(aclList),
          .signedValues = {{"dbName", str(dbName)},
                           {"collectionName", str(collectionName)},
                           {"docId", str(docId)}},
          .resource = StorageResponseBuilder::kResource};
}

}  // namespace

StorageService::StorageService(OrvaneAPI& api) : QuerySettings(api) {}

// Uses the same resource name that the storage operations put in their resource field, which is
// what ties an answer to this builder.
void StorageService::registerAnswerBuilders(RestConnector& connector) {
  // No storage operation asks for a list: both readings give one record.
  auto one = [](const std::string& answer, Json decoded) {
    return OrvaneResult::ofRecord(
        StorageResponseBuilder::buildResponse(answer, std::move(decoded)));
  };
  connector.registerBuilder(StorageResponseBuilder::kResource, one, one);
}

// The document goes only into the body; the checks and signed values cover just the database and
// collection names.
CloudOperation StorageService::insertJSONDocumentOperation(const Text& dbName,
                                                           const Text& collectionName,
                                                           const Json& json) {
  return withDocument(inCollection(HttpMethod::Post, "insert", dbName, collectionName), json);
}

void StorageService::insertJSONDocument(const Text& dbName, const Text& collectionName,
                                        const Json& json, const ResponseCallback& callback) {
  shared().execute(insertJSONDocumentOperation(dbName, collectionName, json), callback);
}

void StorageService::findAllDocuments(const Text& dbName, const Text& collectionName,
                                      const ResponseCallback& callback) {
  shared().execute(inCollection(HttpMethod::Get, "findAll", dbName, collectionName), callback);
}

void StorageService::findAllDocumentsByPaging(const Text& dbName, const Text& collectionName,
                                              const PageNumber& max, const PageNumber& offset,
                                              const ResponseCallback& callback) {
  // Uses the same word as findAllDocuments, so the two numbers added at the end of the path are
  // what make this a paged request.
  CloudOperation op = inCollection(HttpMethod::Get, "findAll", dbName, collectionName);
  addPage(op, max, offset);
  shared().execute(std::move(op), callback);
}

void StorageService::findAllCollections(const Text& dbName, const ResponseCallback& callback) {
  // Written out in full because inCollection would also demand and sign a collection name, which
  // this request does not have.
  shared().execute({.method = HttpMethod::Get,
                    .path = {P::fixed("storage/findCollections/dbName"), P::value(str(dbName))},
                    .checks = {{"dbName", dbName}},
                    .signedValues = {{"dbName", str(dbName)}},
                    .resource = StorageResponseBuilder::kResource},
                   callback);
}

void StorageService::findAllDocumentsCount(const Text& dbName, const Text& collectionName,
                                           const ResponseCallback& callback) {
  shared().execute(inCollection(HttpMethod::Get, "findAll/count", dbName, collectionName),
                   callback);
}

CloudOperation StorageService::findDocumentByIdOperation(const Text& dbName,
                                                         const Text& collectionName,
                                                         const Text& docId) {
  return byDocId(HttpMethod::Get, "findDocById", dbName, collectionName, docId);
}

void StorageService::findDocumentById(const Text& dbName, const Text& collectionName,
                                      const Text& docId, const ResponseCallback& callback) {
  shared().execute(findDocumentByIdOperation(dbName, collectionName, docId), callback);
}

CloudOperation StorageService::findDocumentByKeyValueOperation(const Text& dbName,
                                                               const Text& collectionName,
                                                               const Text& key, const Text& value) {
  return byKeyValue(HttpMethod::Get, "findDocByKV", dbName, collectionName, key, value);
}

void StorageService::findDocumentByKeyValue(const Text& dbName, const Text& collectionName,
                                            const Text& key, const Text& value,
                                            const ResponseCallback& callback) {
  shared().execute(findDocumentByKeyValueOperation(dbName, collectionName, key, value), callback);
}

void StorageService::findDocumentsByLocation(const Text& dbName, const Text& collectionName,
                                             const Json& geoQuery,
                                             const ResponseCallback& callback) {
  // The word goes into the path exactly as spelled, with a lowercase l in "location".
  CloudOperation op = inCollection(HttpMethod::Get, "findDocsBylocation", dbName, collectionName);
  addQuery(op, "geoQuery", geoQuery);
  shared().execute(std::move(op), callback);
}

void StorageService::findDocumentsByQuery(const Text& dbName, const Text& collectionName,
                                          const Json& query, const ResponseCallback& callback) {
  // Shares its word with the paged form below; without addPage the path simply ends at the
  // collection name.
  CloudOperation op = inCollection(HttpMethod::Get, "findDocsByQuery", dbName, collectionName);
  addQuery(op, "query", query);
  shared().execute(std::move(op), callback);
}

void StorageService::findDocumentsByQueryWithPaging(const Text& dbName, const Text& collectionName,
                                                    const Json& query, const PageNumber& max,
                                                    const PageNumber& offset,
                                                    const ResponseCallback& callback) {
  // Two absent order arguments add nothing to the query string, so this is the ordered request
  // without an order.
  shared().execute(findDocsWithQueryPagingOrderByOperation(dbName, collectionName, query, max,
                                                           offset, std::nullopt, std::nullopt),
                   callback);
}

CloudOperation StorageService::findDocsWithQueryPagingOrderByOperation(
    const Text& dbName, const Text& collectionName, const Json& query, const PageNumber& max,
    const PageNumber& offset, const Text& orderByKey, const Text& orderByType) {
  CloudOperation op = inCollection(HttpMethod::Get, "findDocsByQuery", dbName, collectionName);
  // The page is added before the query, so the checks run max, offset, query. The query adds
  // nothing to the path, so that order affects only the checks.
  addPage(op, max, offset);
  addQuery(op, "query", query);
  // The order travels in the query string only, unsigned.
  if (orderByKey) op.query.insert_or_assign("orderByKey", *orderByKey);
  // Key and type are tested separately, so either can be sent without the other. An empty text
  // still counts as given and is sent.
  if (orderByType) op.query.insert_or_assign("orderByType", *orderByType);
  return op;
}

void StorageService::findDocsWithQueryPagingOrderBy(const Text& dbName, const Text& collectionName,
                                                    const Json& query, const PageNumber& max,
                                                    const PageNumber& offset,
                                                    const Text& orderByKey, const Text& orderByType,
                                                    const ResponseCallback& callback) {
  shared().execute(findDocsWithQueryPagingOrderByOperation(dbName, collectionName, query, max,
                                                           offset, orderByKey, orderByType),
                   callback);
}

void StorageService::updateDocumentByKeyValue(const Text& dbName, const Text& collectionName,
                                              const Text& key, const Text& value,
                                              const Json& newJsonDoc,
                                              const ResponseCallback& callback) {
  // The key and value in the path select what to update, and the new document is the body; the two
  // never mix.
  shared().execute(
      withDocument(byKeyValue(HttpMethod::Put, "update", dbName, collectionName, key, value),
                   newJsonDoc),
      callback);
}

void StorageService::updateDocumentByDocId(const Text& dbName, const Text& collectionName,
                                           const Text& docId, const Json& newJsonDoc,
                                           const ResponseCallback& callback) {
  shared().execute(
      withDocument(byDocId(HttpMethod::Put, "updateByDocId", dbName, collectionName, docId),
                   newJsonDoc),
      callback);
}

void StorageService::deleteDocumentById(const Text& dbName, const Text& collectionName,
                                        const Text& docId, const ResponseCallback& callback) {
  shared().execute(byDocId(HttpMethod::Delete, "deleteDocById", dbName, collectionName, docId),
                   callback);
}

void StorageService::deleteAllDocuments(const Text& dbName, const Text& collectionName,
                                        const ResponseCallback& callback) {
  // The two names are the whole selection: no id, key or query narrows the delete.
  shared().execute(inCollection(HttpMethod::Delete, "deleteAll", dbName, collectionName), callback);
}

CloudOperation StorageService::deleteDocumentsByKeyValueOperation(const Text& dbName,
                                                                  const Text& collectionName,
                                                                  const Text& key,
                                                                  const Json& value) {
  // The value travels wrapped as {"key":value} (the word "key" itself), in
  // the query string and signed; the key is the last path segment.
  Json::Object wrapped;
  // A null value leaves the wrapper as {}, and the "value" check below then fails on it through
  // asChecked.
  if (!value.isNull()) wrapped.emplace("key", value);
  // Wrapping keeps the JSON type of the value: the number 5 gives {"key":5} and the text "5" gives
  // {"key":"5"}. The requests built by byKeyValue take the value as plain text and cannot make
  // this difference.
  const std::string keyValue = platform::writeJson(Json(std::move(wrapped)));
  CloudOperation op = inCollection(HttpMethod::Delete, "deletebykey", dbName, collectionName);
  op.path /= P::value(str(key));
  op.checks.push_back({"key", key});
  // The original value is checked, not the wrapped text, which is never blank and would always
  // pass.
  op.checks.push_back({"value", asChecked(value)});
  op.signedValues.insert_or_assign("key", str(key));
  // The signature and the query string must carry the identical text, so both use keyValue and it
  // is written only once.
  op.signedValues.insert_or_assign("value", keyValue);
  op.query.insert_or_assign("value", keyValue);
  return op;
}

void StorageService::deleteDocumentsByKeyValue(const Text& dbName, const Text& collectionName,
                                               const Text& key, const Json& value,
                                               const ResponseCallback& callback) {
  shared().execute(deleteDocumentsByKeyValueOperation(dbName, collectionName, key, value),
                   callback);
}

void StorageService::saveOrupdateDocumentByKeyValue(const Text& dbName, const Text& collectionName,
                                                    const Text& key, const Text& value,
                                                    const Json& newJsonDoc,
                                                    const ResponseCallback& callback) {
  // Has the same path layout, checks and body as updateDocumentByKeyValue; only the word in the
  // path asks for saving as well as updating.
  shared().execute(
      withDocument(byKeyValue(HttpMethod::Put, "saveorupdate", dbName, collectionName, key, value),
                   newJsonDoc),
      callback);
}

CloudOperation StorageService::updateDocumentByQueryOperation(const Text& dbName,
                                                              const Text& collectionName,
                                                              const Json& query,
                                                              const Json& newJsonDoc) {
  // The query goes as it is, not as the query text of the find operations.
  CloudOperation op = inCollection(HttpMethod::Put, "updateDocsByQuery", dbName, collectionName);
  // Document and query travel side by side in the body, so neither appears in the signed values
  // here, unlike the query of a find. A null one is dropped by storageBody, and no check is added
  // for it.
  op.body = storageBody({{"jsonDoc", &newJsonDoc}, {"jsonQuery", &query}});
  return op;
}

void StorageService::updateDocumentByQuery(const Text& dbName, const Text& collectionName,
                                           const Json& query, const Json& newJsonDoc,
                                           const ResponseCallback& callback) {
  shared().execute(updateDocumentByQueryOperation(dbName, collectionName, query, newJsonDoc),
                   callback);
}

void StorageService::addOrUpdateKeys(const Text& dbName, const Text& collectionName,
                                     const Text& docId, const Json& json,
                                     const ResponseCallback& callback) {
  // The keys to set are sent as "jsonDoc", the same member that carries a full document elsewhere,
  // so the word updateKeysByDocId is what sets this apart from updateDocumentByDocId.
  shared().execute(
      withDocument(byDocId(HttpMethod::Put, "updateKeysByDocId", dbName, collectionName, docId),
                   json),
      callback);
}

CloudOperation StorageService::grantAccessOnDocOperation(const Text& dbName,
                                                         const Text& collectionName,
                                                         const Text& docId,
                                                         const AclArgument& aclList) {
  // Granting and revoking differ only in this word; path layout, checks and rule body come from
  // accessOnDoc, so a change there affects both.
  return accessOnDoc("grantAccessOnDoc", dbName, collectionName, docId, aclList);
}

void StorageService::grantAccessOnDoc(const Text& dbName, const Text& collectionName,
                                      const Text& docId, const AclArgument& aclList,
                                      const ResponseCallback& callback) {
  shared().execute(grantAccessOnDocOperation(dbName, collectionName, docId, aclList), callback);
}

void StorageService::revokeAccessOnDoc(const Text& dbName, const Text& collectionName,
                                       const Text& docId, const AclArgument& aclList,
                                       const ResponseCallback& callback) {
  // Built in place, as revoking has no separate method here that returns the operation unsent.
  shared().execute(accessOnDoc("revokeAccessOnDoc", dbName, collectionName, docId, aclList),
                   callback);
}

}  // namespace cloud
