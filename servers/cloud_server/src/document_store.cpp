/*
 * Keeps JSON documents, grouped in named collections, in an SQLite database and filters them by
 * query and by permission. The body is stored whole as text, while a side table holds its indexed
 * members and another its access rules, so that conditions on both run inside SQL. Reads splice
 * the access condition and the caller's compiled condition into one statement, bind the values in
 * the order of the question marks, and turn rows back into StoredDocument. Statements are cached
 * by their SQL text and borrowed for one use at a time. Writes touch several tables one after
 * another and open no transaction here, so a caller that wants all or nothing must hold one around
 * the call.
 */
#include "document_store.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/core/crypto.h"
#include "sqlite_statement.h"

namespace cloud_server::documents {
namespace {

using platform::Json;

// Deleting a document relies on ON DELETE CASCADE to clear its doc_values and doc_rules rows. The
// value column has no declared type, so SQLite keeps numbers and text as they were bound, and kind
// in the key holds values of different kinds apart. The acl text keeps the rule list as given for
// reading back, while doc_rules holds the same rules in a form the access condition can search.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS doc_collections (
  id INTEGER PRIMARY KEY,
  db_name TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (db_name, name)
);
CREATE TABLE IF NOT EXISTS doc_documents (
  id INTEGER PRIMARY KEY,
  collection_id INTEGER NOT NULL REFERENCES doc_collections(id) ON DELETE CASCADE,
  oid TEXT NOT NULL UNIQUE,
  owner TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  lat REAL,
  lng REAL,
  event TEXT,
  restricted INTEGER NOT NULL DEFAULT 0,
  acl TEXT NOT NULL DEFAULT '[]',
  body TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS doc_documents_by_collection ON doc_documents(collection_id, id);
CREATE INDEX IF NOT EXISTS doc_documents_by_place ON doc_documents(collection_id, lat, lng);
CREATE INDEX IF NOT EXISTS doc_documents_by_owner ON doc_documents(collection_id, owner);
CREATE TABLE IF NOT EXISTS doc_values (
  collection_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  kind INTEGER NOT NULL,
  value NOT NULL,
  doc_id INTEGER NOT NULL REFERENCES doc_documents(id) ON DELETE CASCADE,
  PRIMARY KEY (collection_id, key, kind, value, doc_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS doc_values_by_document ON doc_values(doc_id, key);
CREATE TABLE IF NOT EXISTS doc_rules (
  doc_id INTEGER NOT NULL REFERENCES doc_documents(id) ON DELETE CASCADE,
  user TEXT NOT NULL,
  permission TEXT NOT NULL,
  PRIMARY KEY (doc_id, user, permission)
) WITHOUT ROWID;
)sql";

// readRow picks these columns by position, so a change in their order must be made there too. The
// alias d is what the access condition refers to.
constexpr const char* kColumns =
    "SELECT d.id, d.oid, d.owner, d.created_at, d.updated_at, d.lat, d.lng, d.event, "
    "d.restricted, d.acl, d.body FROM doc_documents d ";

// Whether the requester holds a permission on the document d: the admin key,
// a document without rules, its owner, or a rule naming the user.
std::string accessSql(char permission) {
  // Leaves three parameters open, which appendAccess fills in the same order: admin flag, user,
  // user. For a requester without a user, both comparisons are with NULL and so never true; a
  // restricted document without an owner therefore does not match an anonymous requester.
  return std::string(
             "(? OR d.restricted = 0 OR d.owner = ? OR EXISTS (SELECT 1 FROM doc_rules r "
             "WHERE r.doc_id = d.id AND r.user = ? AND r.permission = '") +
         (permission == kWrite ? "W" : "R") + "'))";
}

SqlValue userValue(const Requester& requester) {
  return requester.user ? SqlValue(*requester.user) : SqlValue(nullptr);
}

void appendAccess(std::vector<SqlValue>& values, const Requester& requester) {
  values.emplace_back(std::int64_t{requester.admin ? 1 : 0});
  values.push_back(userValue(requester));
  values.push_back(userValue(requester));
}

// Binds values in order from parameter 1; CollectionRef becomes collection.
void bindAll(sqlite3_stmt* stmt, const std::vector<SqlValue>& values, std::int64_t collection) {
  // SQLite numbers parameters from 1, not 0.
  int index = 1;
  for (const SqlValue& value : values) {
    if (std::holds_alternative<std::nullptr_t>(value)) {
      sqlite3_bind_null(stmt, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(stmt, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
      sqlite3_bind_double(stmt, index, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers often pass a temporary list
      // that is gone before the statement is stepped, so a borrowed pointer would dangle.
      sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      // The remaining alternative is CollectionRef. Callers whose values hold none pass 0 as the
      // collection, which is then not used.
      sqlite3_bind_int64(stmt, index, collection);
    }
    ++index;
  }
}

std::string columnText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before the byte count, because the fetch may convert the value and change
  // its size. Using the count keeps embedded zero bytes; NULL gives an empty string.
  const unsigned char* data = sqlite3_column_text(stmt, column);
  const int size = sqlite3_column_bytes(stmt, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}
std::optional<std::string> optionalText(sqlite3_stmt* stmt, int column) {
  // Keeps NULL apart from an empty string, which columnText alone would merge.
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return columnText(stmt, column);
}

// Reads a list such as [{"ann":"R"},{"bob":"W"}] into two rules. Text that is not a JSON array
// gives no rules, and elements that are not objects or permissions that are not one character long
// are skipped.
std::vector<AccessRule> rulesOf(const std::string& text) {
  std::vector<AccessRule> rules;
  auto parsed = platform::parseJson(text);
  if (!parsed || !parsed->isArray()) return rules;
  for (const Json& element : parsed->asArray()) {
    if (!element.isObject()) continue;
    for (const auto& [user, permission] : element.asObject()) {
      if (permission.isString() && permission.asString().size() == 1) {
        rules.push_back({user, permission.asString()[0]});
      }
    }
  }
  return rules;
}

// Writes one object per rule rather than one for all, since a user with two permissions would
// otherwise lose the first: ann with R and W becomes [{"ann":"R"},{"ann":"W"}]. rulesOf reads this
// form back in the same order.
std::string rulesText(const std::vector<AccessRule>& rules) {
  Json list = Json::array();
  for (const AccessRule& rule : rules) {
    Json element;
    element[rule.user] = std::string(1, rule.permission);
    list.push_back(std::move(element));
  }
  return platform::writeJson(list);
}

StoredDocument readRow(sqlite3_stmt* stmt) {
  StoredDocument doc;
  doc.rowId = sqlite3_column_int64(stmt, 0);
  doc.oid = columnText(stmt, 1);
  doc.owner = optionalText(stmt, 2);
  doc.createdAt = columnText(stmt, 3);
  doc.updatedAt = columnText(stmt, 4);
  // A location needs both coordinates; if either is NULL the document counts as having none.
  if (sqlite3_column_type(stmt, 5) != SQLITE_NULL && sqlite3_column_type(stmt, 6) != SQLITE_NULL) {
    doc.location = GeoPoint{sqlite3_column_double(stmt, 5), sqlite3_column_double(stmt, 6)};
  }
  doc.event = optionalText(stmt, 7);
  doc.restricted = sqlite3_column_int64(stmt, 8) != 0;
  // Rules are loaded only for a restricted document, as may() lets everyone in before looking at
  // them otherwise.
  if (doc.restricted) doc.rules = rulesOf(columnText(stmt, 9));
  auto body = platform::parseJson(columnText(stmt, 10));
  // The writer renders an empty object as "[]".
  doc.body = body && body->isObject() ? std::move(body.value()) : Json::object();
  return doc;
}

// 4 bytes of the time in seconds, then 8 random bytes: ids sort roughly by
// creation and are not guessable.
std::string newOid() {
  // The fixed width of eight hex digits makes text order agree with time order, for as long as the
  // seconds fit in 32 bits. The eight random bytes add 16 digits, so an id has 24. Should two ids
  // still collide, the UNIQUE constraint on oid makes the insert fail.
  const auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
  // Eight digits and the terminating zero.
  char head[9];
  std::snprintf(head, sizeof head, "%08x", seconds);
  return head + platform::hexEncode(platform::randomBytes(8));
}

// The SQL function doc_distance_km(lat1, lng1, lat2, lng2); NULL when a
// document has no location.
void distanceFunction(sqlite3_context* context, int, sqlite3_value** args) {
  for (int i = 0; i < 4; ++i) {
    if (sqlite3_value_type(args[i]) == SQLITE_NULL) return sqlite3_result_null(context);
  }
  sqlite3_result_double(context,
                        distanceKm({sqlite3_value_double(args[0]), sqlite3_value_double(args[1])},
                                   {sqlite3_value_double(args[2]), sqlite3_value_double(args[3])}));
}

// A cached statement, reset and cleared when the step is done.
class Step {
 public:
  // Borrows the statement; the cache in DocumentStore keeps ownership. Two live Steps made from
  // the same SQL text would share one statement and disturb each other, so a Step has to end
  // before its text is used again. A null statement is accepted: ok() is then false and step()
  // returns SQLITE_ERROR.
  explicit Step(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Step() {
    if (stmt_) {
      // An unfinished SELECT would keep its read transaction open until reset, and the cached
      // statement could not be bound again.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

 private:
  sqlite3_stmt* stmt_;
};

constexpr std::size_t kMaxCachedStatements = 128;

}  // namespace

platform::Result<std::unique_ptr<DocumentStore>> DocumentStore::open(const std::string& path) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It carries the reason and still
    // has to be closed; closing a null handle does nothing.
    std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return platform::Error{"cannot open the document database " + path + ": " + reason};
  }
  sqlite3_busy_timeout(db, 2000);
  // From here the store owns the connection, so a failed setup step closes it through the
  // destructor. The error text is built before that happens.
  std::unique_ptr<DocumentStore> store(new DocumentStore(db));
  // WAL with NORMAL sync: an acknowledged write survives a crash of the process.
  if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL") ||
      !exec(db, "PRAGMA foreign_keys=ON") || !exec(db, kSchema) ||
      sqlite3_create_function(db, "doc_distance_km", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                              distanceFunction, nullptr, nullptr) != SQLITE_OK) {
    return platform::Error{std::string("cannot set up the document database: ") +
                           sqlite3_errmsg(db)};
  }
  return store;
}

DocumentStore::~DocumentStore() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  for (auto& [sql, stmt] : compiled_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Returns a statement owned by the cache, or null when the SQL does not compile. A call with
// compiled set may finalize every earlier statement of that kind, so a pointer from a previous
// such call must not be kept. Statements with fixed text live in a separate map and stay until the
// store is destroyed.
sqlite3_stmt* DocumentStore::prepared(const std::string& sql, bool compiled) {
  auto& cache = compiled ? compiled_ : cache_;
  auto found = cache.find(sql);
  if (found != cache.end()) return found->second;
  // Only statements of compiled queries vary, and only one of them is in use
  // at a time, so only they are ever dropped.
  if (compiled && cache.size() >= kMaxCachedStatements) {
    for (auto& [text, stmt] : cache) sqlite3_finalize(stmt);
    cache.clear();
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  cache.emplace(sql, stmt);
  return stmt;
}

// An empty result means either that the collection does not exist or that the lookup failed.
std::optional<std::int64_t> DocumentStore::collectionId(const std::string& dbName,
                                                        const std::string& collectionName) {
  Step s(prepared("SELECT id FROM doc_collections WHERE db_name = ? AND name = ?"));
  if (!s.ok()) return std::nullopt;
  bindAll(s.get(), {dbName, collectionName}, 0);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(s.get(), 0);
}

std::optional<std::int64_t> DocumentStore::makeCollection(const std::string& dbName,
                                                          const std::string& collectionName,
                                                          const std::string& now) {
  if (auto id = collectionId(dbName, collectionName)) return id;
  Step s(prepared("INSERT INTO doc_collections(db_name, name, created_at) VALUES (?, ?, ?)"));
  if (!s.ok()) return std::nullopt;
  bindAll(s.get(), {dbName, collectionName, now}, 0);
  if (s.step() != SQLITE_DONE) return std::nullopt;
  // The id column is an INTEGER PRIMARY KEY, which SQLite treats as the rowid, so this is the new
  // collection's id.
  return sqlite3_last_insert_rowid(db_);
}

std::vector<std::string> DocumentStore::collections(const std::string& dbName, std::int64_t max) {
  std::vector<std::string> names;
  Step s(prepared("SELECT name FROM doc_collections WHERE db_name = ? ORDER BY name LIMIT ?"));
  if (!s.ok()) return names;
  bindAll(s.get(), {dbName, max}, 0);
  while (s.step() == SQLITE_ROW) names.push_back(columnText(s.get(), 0));
  return names;
}

platform::Result<std::vector<StoredDocument>> DocumentStore::list(std::int64_t collection,
                                                                  const Listing& listing,
                                                                  const Requester& requester,
                                                                  char permission) {
  // The question marks are filled by position, so values must grow in the order the pieces appear
  // in the text: join, collection, access, query, nearest point, limit, offset.
  std::string sql = kColumns;
  std::vector<SqlValue> values;
  std::string order;
  if (listing.orderKey) {
    const char* direction = listing.descending ? " DESC" : " ASC";
    if (auto column = serviceColumnOf(*listing.orderKey)) {
      order = std::string(*column) + direction + ", d.id";
    } else {
      // A document without the key comes last either way.
      sql += "LEFT JOIN doc_values o ON o.doc_id = d.id AND o.key = ? AND o.collection_id = ? ";
      values.emplace_back(*listing.orderKey);
      values.emplace_back(collection);
      // The direction applies to the value alone; missing keys and kinds sort the same way in both
      // cases. With values 5 and 9 of a lower kind, "x" of a higher kind and one document without
      // the key, descending order gives 9, 5, "x", then the document without it. The final d.id
      // settles ties, so pages cut by LIMIT and OFFSET do not shuffle equal rows.
      order = std::string("o.kind IS NULL, o.kind, o.value") + direction + ", d.id";
    }
  } else if (listing.query.nearest) {
    order = "doc_distance_km(d.lat, d.lng, ?, ?), d.id";
  } else {
    order = "d.id";
  }
  // The parentheses around the query matter: AND binds tighter than OR, so a bare "a OR b" would
  // let rows matching b past the collection and access conditions.
  sql += "WHERE d.collection_id = ? AND " + accessSql(permission) + " AND (" + listing.query.where +
         ") ORDER BY " + order + " LIMIT ? OFFSET ?";
  values.emplace_back(collection);
  appendAccess(values, requester);
  values.insert(values.end(), listing.query.values.begin(), listing.query.values.end());
  // Repeats the choice made above, where an order key wins over the nearest point. Without the
  // same test, two extra values would shift the limit and offset.
  if (!listing.orderKey && listing.query.nearest) {
    values.emplace_back(listing.query.nearest->lat);
    values.emplace_back(listing.query.nearest->lng);
  }
  values.emplace_back(listing.max);
  values.emplace_back(listing.offset);

  Step s(prepared(sql, true));
  if (!s.ok()) return platform::Error{sqlite3_errmsg(db_)};
  bindAll(s.get(), values, collection);
  std::vector<StoredDocument> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(readRow(s.get()));
  // A scan that stops early, for instance on a locked database, returns an error instead of the
  // rows read so far.
  if (rc != SQLITE_DONE) return platform::Error{sqlite3_errmsg(db_)};
  return out;
}

platform::Result<std::int64_t> DocumentStore::count(std::int64_t collection,
                                                    const Requester& requester) {
  // Uses the same access condition as list with kRead, so documents the requester may not read are
  // not counted.
  Step s(prepared("SELECT count(*) FROM doc_documents d WHERE d.collection_id = ? AND " +
                  accessSql(kRead)));
  if (!s.ok()) return platform::Error{sqlite3_errmsg(db_)};
  std::vector<SqlValue> values{collection};
  appendAccess(values, requester);
  bindAll(s.get(), values, collection);
  if (s.step() != SQLITE_ROW) return platform::Error{sqlite3_errmsg(db_)};
  return sqlite3_column_int64(s.get(), 0);
}

std::optional<StoredDocument> DocumentStore::byOid(std::int64_t collection,
                                                   const std::string& oid) {
  // Applies no permission; may() decides that for a document already read. Asking for the
  // collection too means an oid from another collection is not found.
  Step s(prepared(std::string(kColumns) + "WHERE d.oid = ? AND d.collection_id = ?"));
  if (!s.ok()) return std::nullopt;
  bindAll(s.get(), {oid, collection}, collection);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return readRow(s.get());
}

// The in-memory twin of accessSql; the two must change together or lists and single documents
// would disagree. Permissions are matched exactly, so a rule that grants writing does not imply
// reading.
bool DocumentStore::may(const StoredDocument& document, const Requester& requester,
                        char permission) const {
  if (requester.admin || !document.restricted) return true;
  // Has to come before the owner test: two empty optionals compare equal, so an anonymous
  // requester would otherwise pass as the owner of a document without one.
  if (!requester.user) return false;
  if (document.owner == requester.user) return true;
  for (const AccessRule& rule : document.rules) {
    if (rule.user == *requester.user && rule.permission == permission) return true;
  }
  return false;
}

// Fills in the document's oid, both times and rowId, overwriting what the caller had there. A
// false result can come after the main row is already written.
bool DocumentStore::insert(std::int64_t collection, StoredDocument& document,
                           const std::string& now) {
  document.oid = newOid();
  document.createdAt = now;
  document.updatedAt = now;
  Step s(prepared(
      "INSERT INTO doc_documents(collection_id, oid, owner, created_at, updated_at, lat, lng, "
      "event, restricted, acl, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  if (!s.ok()) return false;
  std::vector<SqlValue> values{
      collection,
      document.oid,
      document.owner ? SqlValue(*document.owner) : SqlValue(nullptr),
      now,
      now,
      document.location ? SqlValue(document.location->lat) : SqlValue(nullptr),
      document.location ? SqlValue(document.location->lng) : SqlValue(nullptr),
      document.event ? SqlValue(*document.event) : SqlValue(nullptr),
      std::int64_t{document.restricted ? 1 : 0},
      rulesText(document.rules),
      platform::writeJson(document.body)};
  bindAll(s.get(), values, collection);
  if (s.step() != SQLITE_DONE) return false;
  // The value and rule rows refer to this id through foreign keys, so the main row has to be
  // written and its id read before them.
  document.rowId = sqlite3_last_insert_rowid(db_);
  if (!writeValues(collection, document)) return false;
  // OR IGNORE lets a repeated rule through: ann with R given twice stays twice in acl but makes
  // one row here.
  Step rule(prepared("INSERT OR IGNORE INTO doc_rules(doc_id, user, permission) VALUES (?, ?, ?)"));
  for (const AccessRule& r : document.rules) {
    if (!rule.ok()) return false;
    bindAll(rule.get(), {document.rowId, r.user, std::string(1, r.permission)}, collection);
    if (rule.step() != SQLITE_DONE) return false;
    // SQLite rejects new bindings on a statement that has been stepped and not reset, so each
    // round ends with a reset.
    sqlite3_reset(rule.get());
  }
  return true;
}

// Only adds rows, so replace clears the old ones first. The primary key spans every column, so an
// equal key, kind and value for the same document collapses into one row instead of failing.
bool DocumentStore::writeValues(std::int64_t collection, const StoredDocument& document) {
  Step s(
      prepared("INSERT OR REPLACE INTO doc_values(collection_id, key, kind, value, doc_id) "
               "VALUES (?, ?, ?, ?, ?)"));
  if (!s.ok()) return false;
  for (auto& [key, value] : indexedMembers(document.body)) {
    bindAll(s.get(),
            {collection, key, static_cast<std::int64_t>(value.kind), value.value, document.rowId},
            collection);
    if (s.step() != SQLITE_DONE) return false;
    sqlite3_reset(s.get());
  }
  return true;
}

// Rewrites body, location and event of the row named by rowId. Owner, restricted flag and rules
// are left as stored, even if the passed document differs; rules change through writeRules.
bool DocumentStore::replace(std::int64_t collection, StoredDocument& document,
                            const std::string& now) {
  document.updatedAt = now;
  {
    Step s(
        prepared("UPDATE doc_documents SET updated_at = ?, lat = ?, lng = ?, event = ?, body = ? "
                 "WHERE id = ?"));
    if (!s.ok()) return false;
    bindAll(s.get(),
            {now, document.location ? SqlValue(document.location->lat) : SqlValue(nullptr),
             document.location ? SqlValue(document.location->lng) : SqlValue(nullptr),
             document.event ? SqlValue(*document.event) : SqlValue(nullptr),
             platform::writeJson(document.body), document.rowId},
            collection);
    if (s.step() != SQLITE_DONE) return false;
  }
  {
    // Old values must go before the new ones are written. If an indexed member a is dropped from
    // the body, its leftover row would keep matching queries on a.
    Step s(prepared("DELETE FROM doc_values WHERE doc_id = ?"));
    if (!s.ok()) return false;
    bindAll(s.get(), {document.rowId}, collection);
    if (s.step() != SQLITE_DONE) return false;
  }
  return writeValues(collection, document);
}

// Replaces the whole rule list and marks the document restricted, even when the list is empty;
// then only the admin key and the owner get in. The acl text and the doc_rules rows are updated
// together because readRow uses the first and accessSql the second.
bool DocumentStore::writeRules(StoredDocument& document, const std::string& now) {
  document.updatedAt = now;
  document.restricted = true;
  {
    Step s(
        prepared("UPDATE doc_documents SET restricted = 1, acl = ?, updated_at = ? WHERE id = ?"));
    if (!s.ok()) return false;
    bindAll(s.get(), {rulesText(document.rules), now, document.rowId}, 0);
    if (s.step() != SQLITE_DONE) return false;
  }
  {
    Step s(prepared("DELETE FROM doc_rules WHERE doc_id = ?"));
    if (!s.ok()) return false;
    bindAll(s.get(), {document.rowId}, 0);
    if (s.step() != SQLITE_DONE) return false;
  }
  Step s(prepared("INSERT OR IGNORE INTO doc_rules(doc_id, user, permission) VALUES (?, ?, ?)"));
  for (const AccessRule& rule : document.rules) {
    if (!s.ok()) return false;
    bindAll(s.get(), {document.rowId, rule.user, std::string(1, rule.permission)}, 0);
    if (s.step() != SQLITE_DONE) return false;
    sqlite3_reset(s.get());
  }
  return true;
}

// True means the statement ran, not that a row existed: deleting an unknown id also ends in
// SQLITE_DONE.
bool DocumentStore::remove(std::int64_t rowId) {
  Step s(prepared("DELETE FROM doc_documents WHERE id = ?"));
  if (!s.ok()) return false;
  bindAll(s.get(), {rowId}, 0);
  return s.step() == SQLITE_DONE;
}

platform::Result<std::int64_t> DocumentStore::removeWhere(std::int64_t collection,
                                                          const CompiledQuery& query,
                                                          const Requester& requester) {
  // The alias d is needed because accessSql names its columns through it. Matching documents the
  // requester may not write are left in place without an error.
  Step s(prepared("DELETE FROM doc_documents AS d WHERE d.collection_id = ? AND " +
                      accessSql(kWrite) + " AND (" + query.where + ")",
                  true));
  if (!s.ok()) return platform::Error{sqlite3_errmsg(db_)};
  std::vector<SqlValue> values{collection};
  appendAccess(values, requester);
  values.insert(values.end(), query.values.begin(), query.values.end());
  bindAll(s.get(), values, collection);
  if (s.step() != SQLITE_DONE) return platform::Error{sqlite3_errmsg(db_)};
  // Counts the documents deleted directly and not the rows removed by cascade: 3 documents with 10
  // indexed values give 3.
  return static_cast<std::int64_t>(sqlite3_changes(db_));
}

}  // namespace cloud_server::documents
