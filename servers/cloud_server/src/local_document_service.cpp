/*
 * Turns the storage routes into handlers that follow one path: check the names, parse the request
 * into Checked values, find the collection, call the store, and answer. Listings meet in listed,
 * changes of existing documents in rewrite by way of updateSelected or updateOne, and deletes by
 * condition in removeSelected. A handler that changes documents opens its Transaction before it
 * looks them up, so the permission check and the write see the same state, and a failure returns
 * before commit(). The service holds no state besides store_.
 */
#include "local_document_service.h"

#include <algorithm>
#include <set>

#include "cloud_server/document_query.h"
#include "document_requests.h"
#include "document_store.h"
#include "store_database.h"

namespace cloud_server {

using documents::AccessRule;
using documents::CompiledQuery;
using documents::Listing;
using documents::StoredDocument;
using platform::Json;

using documents::answerOf;
using documents::answersOf;
using documents::callerDocuments;
using documents::checkName;
using documents::checkRuleUser;
using documents::compiled;
using documents::headerRules;
using documents::keyValueQuery;
using documents::oneCallerDocument;
using documents::readOrder;
using documents::readPaging;
using documents::Requester;
using documents::requesterOf;
using documents::restrictBy;
using documents::selectedKeys;
using documents::storageAnswer;
using documents::storageFields;
using documents::writeMetaOf;

// The bool is true on the routes whose handlers read storageFields, and the list after it names
// the query parameters a handler looks up in call.query. A new handler that reads either must
// declare it here in the same way. Paths with and without {max}/{offset} share one handler,
// because listed tells them apart by the presence of "max".
std::vector<DataRoute> LocalDocumentService::routes() {
  using Self = LocalDocumentService;
  // The handler captures this, so the service must stay alive, and at the same address, for as
  // long as the returned routes can be called.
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

// The query is compiled before the collection is looked up, so a malformed query is an error even
// when the collection does not exist, while a valid query on a missing collection gives an empty
// list. The result stops at kMaxPage documents and does not say whether more matched.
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

// Stores the documents all or none: one bad element returns before commit() and the count is lost
// with it. They get no owner and no access rules, which is the ownerless case changeRules provides
// for. An empty list still makes the collection and returns 0.
platform::Result<std::size_t> LocalDocumentService::importDocuments(
    const std::string& dbName, const std::string& collectionName, const std::vector<Json>& docs) {
  // Read once, so the collection and the documents of one import carry the same time.
  const std::string now = timestampOf(platform::SystemClock::instance());
  Transaction transaction(store_->db());
  if (!transaction.ok()) return platform::Error{"the store is busy"};
  auto collection = store_->makeCollection(dbName, collectionName, now);
  if (!collection) return platform::Error{"cannot make the collection"};
  std::size_t stored = 0;
  for (const Json& doc : docs) {
    // Each element is parsed on its own and only the first resulting document is stored, so the
    // returned count equals the number of elements in docs.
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
  // The database name is checked first, so when both names are bad the fault speaks of dbName.
  // Pass false for routes without a {collectionName} in their path, as collections does.
  if (auto fault = checkName(call.value("dbName"), "dbName")) return fault;
  if (collection) return checkName(call.value("collectionName"), "collectionName");
  return std::nullopt;
}

// No value means the collection was never made. Listings and counts take that as empty, named
// takes it as a document not found, and only insert, importDocuments and saveorupdate make the
// collection.
std::optional<std::int64_t> LocalDocumentService::existing(const DataCall& call) {
  return store_->collectionId(call.value("dbName"), call.value("collectionName"));
}

// One request may carry several documents, and they are stored all or none. Everything the caller
// sent is parsed before the transaction opens, so a malformed request neither takes the store nor
// makes the collection.
HttpResponse LocalDocumentService::insert(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  // Points into fields, which must therefore stay alive and unchanged until callerDocuments has
  // read it.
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
    // A location in the request's metadata wins over the one inside the document and then applies
    // to the whole batch; without it each document keeps its own loc, which may be absent.
    doc.location = std::get<0>(meta).location ? std::get<0>(meta).location : caller.loc;
    doc.event = std::get<0>(meta).event;
    restrictBy(doc, std::get<0>(rules));
    doc.body = std::move(caller.body);
    if (!store_->insert(*collection, doc, call.now)) return faultResponse(faults::internalError());
    // Moved only after the store has used it. The list exists for changedAnswer, which needs the
    // documents to decide which of them the requester may read back.
    stored.push_back(std::move(doc));
  }
  if (!transaction.commit()) return faultResponse(faults::internalError());
  return changedAnswer(call, stored);
}

// A collection that does not exist counts as 0 rather than as a fault. The requester goes to the
// store with the count, and the answer carries the number without documents.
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

// The one listing that passes no requester to the store: it answers names, not documents, and at
// most kMaxPage of them.
HttpResponse LocalDocumentService::collections(DataCall& call) {
  if (auto fault = checkNames(call, false)) return faultResponse(*fault);
  Json list = Json::array();
  for (const std::string& name : store_->collections(call.value("dbName"), kMaxPage)) {
    Json entry;
    entry["collectionName"] = name;
    list.push_back(std::move(entry));
  }
  // Taken before the call below because list is moved there, and the order in which arguments are
  // evaluated is not fixed.
  const auto size = static_cast<std::int64_t>(list.size());
  return storageAnswer(call, std::move(list), size);
}

// A listing of the documents the requester may read.
HttpResponse LocalDocumentService::listed(DataCall& call, Listing& listing) {
  // True only for the routes with {max}/{offset} in the path, so the same handler serves both the
  // paged and the plain form.
  if (auto fault = readPaging(call, call.values.count("max") > 0, listing)) {
    return faultResponse(*fault);
  }
  if (auto fault = readOrder(call, listing)) return faultResponse(*fault);
  std::vector<StoredDocument> docs;
  // A missing collection falls through with docs empty, and the answer is an empty list with count
  // 0. The paging and order faults come first, so they are reported whether or not the collection
  // exists.
  if (auto collection = existing(call)) {
    auto found = store_->list(*collection, listing, requesterOf(call), documents::kRead);
    if (!found) return faultResponse(faults::internalError());
    docs = std::move(found.value());
  }
  // The number is the size of this page, not of all matches: with max 10 and 35 matching documents
  // it is 10. The count route gives a total.
  return storageAnswer(call, answersOf(docs, call), static_cast<std::int64_t>(docs.size()));
}

// Leaves the listing's query as constructed, so no condition narrows what listed returns.
HttpResponse LocalDocumentService::findAll(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  Listing listing;
  return listed(call, listing);
}

// Key and value come from the path. Only the way the query is built differs from findQuery;
// paging, order and permission are left to listed.
HttpResponse LocalDocumentService::findByKV(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto query = keyValueQuery(call.value("key"), call.value("value"));
  if (faultOf(query)) return faultResponse(std::get<Fault>(query));
  Listing listing;
  listing.query = std::move(std::get<0>(query));
  return listed(call, listing);
}

// Also serves the findDocsBylocation route, which takes the same jsonQuery parameter.
HttpResponse LocalDocumentService::findQuery(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto text = call.query.find("jsonQuery");
  if (text == call.query.end()) return faultResponse(faults::missingField("jsonQuery"));
  // compiled turns the parser's Result into a Checked value, so a syntax error can be answered as
  // a fault like the other request errors.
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
  // The lookup ignores permission, so the result must pass the may() checks below before anything
  // about it reaches the answer.
  auto doc = store_->byOid(*collection, call.value("docId"));
  if (!doc) return faults::documentNotFound();
  const Requester requester = requesterOf(call);
  if (!store_->may(*doc, requester, permission)) {
    // Tries the opposite permission to choose the fault. A requester with R who asks for W already
    // can see the document and is told access is denied; one with neither gets the same answer as
    // for an id that does not exist.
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
  // Permission is judged on the documents as they are after the change. If 3 changed and 1 is
  // readable, the answer holds that one document and the count 3.
  const Requester requester = requesterOf(call);
  std::vector<StoredDocument> readable;
  for (const StoredDocument& doc : docs) {
    if (store_->may(doc, requester, documents::kRead)) readable.push_back(doc);
  }
  const auto changed = static_cast<std::int64_t>(docs.size());
  // With 3 changed and none readable the answer has the count 3 and no document list. When nothing
  // changed at all, the line below answers an empty list and 0 instead.
  if (readable.empty() && !docs.empty()) return storageAnswer(call, std::nullopt, changed);
  return storageAnswer(call, answersOf(readable, call), changed);
}

// A document the requester may change but not read is refused here, since named is asked for
// kRead.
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
  // Checked before the loop, so a bad metadata value is refused before a document is replaced. The
  // caller has opened the transaction; this method commits it, so nothing may be written after it
  // returns.
  auto meta = writeMetaOf(call);
  if (faultOf(meta)) return faultResponse(std::get<Fault>(meta));
  for (StoredDocument& doc : docs) {
    if (merge) {
      // Merges top-level members only; a nested object is replaced whole. Merging {"b":{"y":2}}
      // into {"a":1,"b":{"x":1}} gives {"a":1,"b":{"y":2}}.
      for (const auto& [name, member] : change.body.asObject()) doc.body[name] = member;
    } else {
      // Members missing from the change are dropped. The body is copied, not moved, because the
      // same change is applied to each document in turn.
      doc.body = change.body;
    }
    // The request's metadata wins over the loc inside the new document, and with neither the
    // stored location stays. Owner and access rules are not touched by an update.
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
  // One more than the limit, so that going over can be told from just reaching it: 1000 matches
  // come back as 1000 and pass, while 1001 or more come back as 1001 and are refused before
  // anything is written.
  listing.max = kMaxPage + 1;
  auto docs = store_->list(collection, listing, requesterOf(call), documents::kWrite);
  if (!docs) return faults::internalError();
  if (docs->size() > static_cast<std::size_t>(kMaxPage)) {
    return faults::tooManyDocuments("more than 1000 documents match; nothing changed");
  }
  return std::move(docs.value());
}

// Shared by the updates that choose documents by a condition. The query arrives still Checked, so
// callers can hand over a failed one and have it answered here. With insertWhenNone an empty
// selection goes to saveNew; otherwise it is answered with a count of 0.
HttpResponse LocalDocumentService::updateSelected(DataCall& call, const Json& fields,
                                                  Checked<CompiledQuery> query,
                                                  bool insertWhenNone) {
  if (faultOf(query)) return faultResponse(std::get<Fault>(query));
  // Parsed before the transaction, and saveNew relies on this: it parses the same fields again
  // without testing for a fault.
  auto change = oneCallerDocument(fields);
  if (faultOf(change)) return faultResponse(std::get<Fault>(change));
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  auto collection = existing(call);
  // Made inside the transaction, so the new collection is committed together with its first
  // document or not at all.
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
  // The dereference holds because with insertWhenNone the collection either existed or was just
  // made. This test must stay before the next one, which deals with a collection that may be
  // absent.
  if (docs.empty() && insertWhenNone) return saveNew(call, *collection, fields, transaction);
  // Nothing has been written here, so there is nothing to commit.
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
  // Taken without a fault check because updateSelected has already refused a key and value that do
  // not compile. A call from elsewhere would need that check first.
  any.query = std::get<0>(keyValueQuery(call.value("key"), call.value("value")));
  // One match is enough to decide, so no more are fetched.
  any.max = 1;
  auto seen = store_->list(collection, any, requesterOf(call), documents::kRead);
  if (!seen) return faultResponse(faults::internalError());
  // updateSelected found no match the requester may change, so a match seen here is readable but
  // not writable. Inserting would leave a second document with the same key and value beside it.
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
  // Adds the path's key and value so that a repeated saveorupdate finds this document. Key "city"
  // with value "Oslo" turns {"name":"A"} into {"name":"A","city":"Oslo"}. A member the caller sent
  // is not overwritten, and a key with a dot or one that names a service column is left out of the
  // body. The value is stored as text.
  if (key.find('.') == std::string::npos && !documents::serviceColumnOf(key) &&
      !doc.body.find(key)) {
    doc.body[key] = call.value("value");
  }
  doc.location = std::get<0>(meta).location ? std::get<0>(meta).location : std::get<0>(change).loc;
  doc.event = std::get<0>(meta).event;
  restrictBy(doc, std::get<0>(rules));
  if (!store_->insert(collection, doc, call.now)) return faultResponse(faults::internalError());
  if (!transaction.commit()) return faultResponse(faults::internalError());
  // The creator gets the document back only if its rules let them read it; otherwise they get the
  // count 1.
  return changedAnswer(call, {doc});
}

// Replaces the whole body of the matching documents. When none match it answers a count of 0 and,
// unlike saveOrUpdate, stores nothing.
HttpResponse LocalDocumentService::updateByKV(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  return updateSelected(call, std::get<0>(fields),
                        keyValueQuery(call.value("key"), call.value("value")), false);
}

// Differs from updateByKV only in the last argument, which lets updateSelected make the collection
// and store a new document when no match can be changed.
HttpResponse LocalDocumentService::saveOrUpdate(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  return updateSelected(call, std::get<0>(fields),
                        keyValueQuery(call.value("key"), call.value("value")), true);
}

// The query and the new document come from the same body fields, so both are read from one
// storageFields result.
HttpResponse LocalDocumentService::updateByQuery(DataCall& call) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  const Json* query = std::get<0>(fields).find("jsonQuery");
  if (!query) return faultResponse(faults::missingField("jsonQuery"));
  auto compiledQuery = compiled(documents::compileQuery(*query));
  // A query without conditions would select whatever the requester may change, so it is refused
  // here. The fault test must come first, as a faulted result holds no query to look at;
  // updateSelected answers the fault itself.
  if (!faultOf(compiledQuery) && std::get<0>(compiledQuery).empty) {
    return faultResponse(faults::invalidQuery("an update names at least one condition"));
  }
  return updateSelected(call, std::get<0>(fields), std::move(compiledQuery), false);
}

// Changes the one document the path names, with merge choosing between adding members and
// replacing the body. The requester needs W on it.
HttpResponse LocalDocumentService::updateOne(DataCall& call, bool merge) {
  if (auto fault = checkNames(call)) return faultResponse(*fault);
  auto fields = storageFields(call);
  if (faultOf(fields)) return faultResponse(std::get<Fault>(fields));
  auto change = oneCallerDocument(std::get<0>(fields));
  if (faultOf(change)) return faultResponse(std::get<Fault>(change));
  Transaction transaction(store_->db());
  if (!transaction.ok()) return faultResponse(faults::internalError());
  // Looked up inside the transaction, so the permission checked and the body merged into belong to
  // the version that rewrite replaces.
  auto doc = named(call, documents::kWrite);
  if (faultOf(doc)) return faultResponse(std::get<Fault>(doc));
  std::vector<StoredDocument> docs{std::move(std::get<0>(doc))};
  // named has just found the collection in this transaction, so existing has a value to
  // dereference.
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
  // commit() runs only when the removal succeeded; either failure gives the same internal error.
  if (!store_->remove(std::get<0>(doc).rowId) || !transaction.commit()) {
    return faultResponse(faults::internalError());
  }
  return storageAnswer(call, std::nullopt, 1);
}

// Deletes in one store call without loading the documents, so the kMaxPage limit of writable does
// not apply. The requester goes along with the query, and a missing collection gives a count of 0.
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

// Passes a query without conditions on purpose, the case updateByQuery refuses. The collection
// itself is not removed here.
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
  // Here "key" is the fixed name of the wrapper's only used member, not the document key, which
  // comes from the path. Text that does not parse and a wrapper without that member are refused
  // alike.
  const Json* value = wrapped ? wrapped->find("key") : nullptr;
  if (!value) return faultResponse(faults::invalidValue("value", "expected {\"key\":value}"));
  // Rebuilt as a query condition so that it compiles like a caller's own. Key age with
  // value={"key":5} becomes {"key":"age","operator":"$eq","value":5}.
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
  // acls is a text that itself holds JSON, so it is parsed a second time after storageFields has
  // read the body.
  auto parsed = platform::parseJson(*text);
  const Json* acl = parsed ? parsed->find("acl") : nullptr;
  if (!acl) return faults::invalidAccessRules("expected {\"acl\":[rules]}");
  // A single rule object is accepted in place of an array and treated as a list of one.
  Json::Array list = acl->isArray() ? acl->asArray() : Json::Array{*acl};
  std::vector<AccessRule> rules;
  for (const Json& element : list) {
    auto user = element.getString("user");
    auto permission = element.getString("permission");
    if (!user || !permission) return faults::invalidAccessRules("a rule has user and permission");
    if (auto fault = checkRuleUser(*user)) return *fault;
    // Must be exactly one of the two letters: the push below keeps only the first character, so
    // "RW" would otherwise pass as R.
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
  // W is enough to get past named but not to change the rules of an owned document: a user granted
  // W by the owner is denied here. The admin key skips the test, and so does a document without an
  // owner.
  if (!call.admin && doc.owner && doc.owner != call.user) {
    return faultResponse(faults::documentAccessDenied());
  }
  for (const AccessRule& rule : std::get<0>(rules)) {
    // Searched afresh for each rule because the push and the erase invalidate earlier iterators.
    // Granting a rule already present or revoking an absent one changes nothing, so repeating a
    // request, or a rule within it, gives the same result.
    auto at = std::find(doc.rules.begin(), doc.rules.end(), rule);
    if (grant && at == doc.rules.end()) doc.rules.push_back(rule);
    if (!grant && at != doc.rules.end()) doc.rules.erase(at);
  }
  if (!store_->writeRules(doc, call.now) || !transaction.commit()) {
    return faultResponse(faults::internalError());
  }
  // Judged by the new rules, so a requester whose R has just been revoked gets the count 1 without
  // the document.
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
