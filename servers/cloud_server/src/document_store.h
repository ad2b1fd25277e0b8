// The tables of the document store and the statements over them: collections
// of databases, documents with the service's own members in columns and the
// caller's members as JSON text, the doc_values index of their scalar members
// and the access rules, kept in step on every write. The access rules filter
// in SQL. Callers open the transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_server/document_query.h"
#include "cloud_server/sql/database.h"
#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server::documents {

// Who asks: the user of the request's session (absent without one) and
// whether the request carries the admin key.
struct Requester {
  std::optional<std::string> user;
  bool admin = false;
};

// The permission letters of access rules.
inline constexpr char kRead = 'R';
inline constexpr char kWrite = 'W';

struct AccessRule {
  std::string user;
  char permission = kRead;
  friend bool operator==(const AccessRule&, const AccessRule&) = default;
};

struct StoredDocument {
  std::int64_t rowId = 0;
  std::string oid;  // 24 hex digits
  std::optional<std::string> owner;
  std::string createdAt;
  std::string updatedAt;
  std::optional<GeoPoint> location;
  std::optional<std::string> event;
  // A document with rules is open only to its owner, the users its rules
  // name for a permission, and the admin key; it keeps them when the last
  // rule is revoked.
  bool restricted = false;
  std::vector<AccessRule> rules;
  platform::Json body;  // the caller's members (an object)
};

// What a listing selects and in which order.
struct Listing {
  CompiledQuery query;
  std::optional<std::string> orderKey;  // checked by isQueryKey
  bool descending = false;
  std::int64_t max = 1000;
  std::int64_t offset = 0;
};

// A collection and how many documents it holds.
struct CollectionCount {
  std::string dbName;
  std::string name;
  std::int64_t documents = 0;
};

class DocumentStore {
 public:
  // A SQLite file or a postgresql:// URI.
  static platform::Result<std::unique_ptr<DocumentStore>> open(const std::string& target);
  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  sql::Connection& db() { return *db_; }

  std::optional<std::int64_t> collectionId(const std::string& dbName,
                                           const std::string& collectionName);
  std::optional<std::int64_t> makeCollection(const std::string& dbName,
                                             const std::string& collectionName,
                                             const std::string& now);
  std::vector<std::string> collections(const std::string& dbName, std::int64_t max);
  // Every database's collections with their counts, by database and name.
  std::vector<CollectionCount> collectionCounts(std::int64_t max);

  // The documents of a collection that the requester holds permission on.
  platform::Result<std::vector<StoredDocument>> list(std::int64_t collection,
                                                     const Listing& listing,
                                                     const Requester& requester, char permission);
  platform::Result<std::int64_t> count(std::int64_t collection, const Requester& requester);
  std::optional<StoredDocument> byOid(std::int64_t collection, const std::string& oid);
  bool may(const StoredDocument& document, const Requester& requester, char permission) const;

  // Stores a new document (owner, rules, location, event, body set by the
  // caller); fills rowId, oid and the times.
  bool insert(std::int64_t collection, StoredDocument& document, const std::string& now);
  // Writes the body, location and event of a stored document, with a new
  // update time, and its index entries.
  bool replace(std::int64_t collection, StoredDocument& document, const std::string& now);
  bool writeRules(StoredDocument& document, const std::string& now);
  bool remove(std::int64_t rowId);
  // Removes the documents of a collection that a query selects and the
  // requester may change; gives how many.
  platform::Result<std::int64_t> removeWhere(std::int64_t collection, const CompiledQuery& query,
                                             const Requester& requester);

 private:
  explicit DocumentStore(std::unique_ptr<sql::Connection> db) : db_(std::move(db)) {}
  bool writeValues(std::int64_t collection, const StoredDocument& document);
  bool writeRuleRows(const StoredDocument& document);
  // The engine's form of a compiled condition.
  const std::string& whereOf(const CompiledQuery& query) const;

  // Statements stay prepared in the storage layer.
  std::unique_ptr<sql::Connection> db_;
};

}  // namespace cloud_server::documents
