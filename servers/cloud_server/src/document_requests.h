// The pieces of a storage request and of its answer, for the document service:
// the names and paging a request gives, its documents, access rules, location
// and event, the query of the key-and-value operations, and the answer's
// storage object with the documents as answers show them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud_server/data_service.h"
#include "cloud_server/document_query.h"
#include "cloud_server/document_service.h"
#include "cloud_server/faults.h"
#include "document_store.h"

namespace cloud_server::documents {

// Who asks: the session's user and the admin key of a call.
Requester requesterOf(const DataCall& call);

// A database or collection name: 1..128 bytes without control bytes.
std::optional<Fault> checkName(const std::string& value, const char* field);

// The answer's storage object: the call's names, the documents when given,
// the record count.
HttpResponse storageAnswer(const DataCall& call, std::optional<platform::Json> documents,
                           std::int64_t recordCount);
// The selectKeys header: '{"name":1,"score":1}' keeps only those of the
// caller's members; "[]" or none keeps all.
std::optional<std::set<std::string>> selectedKeys(const DataCall& call);
// A stored document as answers show it: the caller's members and the service's.
platform::Json answerOf(const StoredDocument& doc,
                        const std::optional<std::set<std::string>>& keys);
platform::Json answersOf(const std::vector<StoredDocument>& docs, const DataCall& call);

// The location and event a write takes from its meta headers.
struct WriteMeta {
  std::optional<GeoPoint> location;
  std::optional<std::string> event;
};
Checked<WriteMeta> writeMetaOf(const DataCall& call);

// The user a rule names: 1..128 bytes.
std::optional<Fault> checkRuleUser(const std::string& user);
// The dataACL header: '[{"user1":"R","user2":"W"}]'. Without the header, or
// with an empty one, a document has no rules and is every user's (absent); a
// list of rules, even one without any ('[[]]', what the client sends for an
// empty list), restricts it to its owner, those rules and the admin key.
Checked<std::optional<std::vector<AccessRule>>> headerRules(const DataCall& call);
// A document's rules as a dataACL header gives them.
void restrictBy(StoredDocument& doc, const std::optional<std::vector<AccessRule>>& rules);

// The members of '{"orvane":{"storage":{...}}}'.
Checked<platform::Json> storageFields(const DataCall& call);

// A document as a caller sends it: an object, or a JSON text of one (an
// empty array is the writer's empty object). On insert a list of objects
// stores each. The service's own members are dropped; a "loc" pair is kept
// as the location when no geoTag header gives one.
struct CallerDocument {
  platform::Json body;
  std::optional<GeoPoint> loc;
};
// The documents of a jsonDoc member (many: a list of them is taken too).
Checked<std::vector<CallerDocument>> callerDocuments(const platform::Json& jsonDoc, bool many);
// The one document of a body's fields.
Checked<CallerDocument> oneCallerDocument(const platform::Json& fields);

// The paging of a listing: max and offset from the path, or else the
// pageMaxRecords and pageOffset headers; at most DocumentService::kMaxPage a page.
std::optional<Fault> readPaging(const DataCall& call, bool inPath, Listing& listing);
// The order of a listing: orderByKey and orderByType of the query string.
std::optional<Fault> readOrder(const DataCall& call, Listing& listing);

// A compiled query, or the fault of its refusal.
Checked<CompiledQuery> compiled(platform::Result<CompiledQuery> query);
// The condition of the key-and-value operations: the path's value matches a
// text, and a number or true/false of the same writing.
Checked<CompiledQuery> keyValueQuery(const std::string& key, const std::string& value);

}  // namespace cloud_server::documents
