/*
 * Turns calls on documents into SQL for SQLite or PostgreSQL and turns the rows back into
 * documents. Reads put together a statement text and a list of values side by side, bind the
 * values by position and decode rows through readRow. Writes store the document row first, then
 * derive its rows in doc_values and doc_rules from the same object. A write that fails part way
 * reports failure with its earlier statements already run, so it needs the caller's transaction
 * around it.
 */
#include "document_store.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "cloud_server/service_schema.h"
#include "cloud_server/sql/sqlite_connection.h"
#include "platform/core/crypto.h"
#include "store_database.h"

namespace cloud_server::documents {
namespace {

using platform::Json;

// readRow takes these columns by index, 0 for d.id up to 10 for d.body, so a column added or moved
// here must be changed there too. The text ends after the alias d and a space, so that a caller
// can append a join or a WHERE directly.
constexpr const char* kColumns =
    "SELECT d.id, d.oid, d.owner, d.created_at, d.updated_at, d.lat, d.lng, d.event, "
    "d.restricted, d.acl, d.body FROM doc_documents d ";

// Whether the requester holds a permission on the document d: the admin key,
// a document without rules, its owner, or a rule naming the user.
std::string accessSql(char permission) {
  // Holds three placeholders, in the order admin flag, user, user. With a null user the
  // comparisons with the owner and the rules give NULL, not true, so a request without a user
  // passes as admin or on an unrestricted document and in no other way. The permission enters the
  // text as one of two fixed letters; anything but kWrite becomes R.
  return std::string(
             "(? = 1 OR d.restricted = 0 OR d.owner = ? OR EXISTS (SELECT 1 FROM doc_rules r "
             "WHERE r.doc_id = d.id AND r.\"user\" = ? AND r.permission = '") +
         (permission == kWrite ? "W" : "R") + "'))";
}

// The rows of a document's rules; a rule given twice is stored once.
constexpr const char* kInsertRule =
    "INSERT INTO doc_rules(doc_id, \"user\", permission) VALUES (?, ?, ?) ON CONFLICT DO NOTHING";

SqlValue userValue(const Requester& requester) {
  return requester.user ? SqlValue(*requester.user) : SqlValue(nullptr);
}

// Pushes exactly the three values that accessSql's placeholders expect. The statements put the
// collection id before that condition, so call this right after pushing the id.
void appendAccess(std::vector<SqlValue>& values, const Requester& requester) {
  values.emplace_back(std::int64_t{requester.admin ? 1 : 0});
  values.push_back(userValue(requester));
  values.push_back(userValue(requester));
}

// Tries the alternatives in turn; a value that matches none of them is bound as NULL.
sql::Value valueOf(const SqlValue& value, std::int64_t collection) {
  if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (auto* d = std::get_if<double>(&value)) return *d;
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (std::holds_alternative<CollectionRef>(value)) return collection;
  return nullptr;
}

// Binds values in order from parameter 1; CollectionRef becomes collection.
void bindAll(Statement& statement, const std::vector<SqlValue>& values, std::int64_t collection) {
  int index = 1;
  for (const SqlValue& value : values) statement.bindValue(index++, valueOf(value, collection));
}

std::optional<std::string> optionalText(const Statement& row, int column) {
  // SQL NULL becomes an absent value, which keeps it apart from an empty string.
  if (row.isNull(column)) return std::nullopt;
  return row.text(column);
}

// Reads back what rulesText wrote. Text that is not a JSON array gives no rules, and elements of
// another shape are skipped. On a restricted document a lost rule lets fewer users in, so
// unreadable text narrows access and does not widen it.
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

// Writes one object per rule, not one per user, so a user with both permissions keeps both: the
// rules u1/R and u1/W become [{"u1":"R"},{"u1":"W"}].
std::string rulesText(const std::vector<AccessRule>& rules) {
  Json list = Json::array();
  for (const AccessRule& rule : rules) {
    Json element;
    element[rule.user] = std::string(1, rule.permission);
    list.push_back(std::move(element));
  }
  return platform::writeJson(list);
}

StoredDocument readRow(const Statement& row) {
  StoredDocument doc;
  doc.rowId = row.integer(0);
  doc.oid = row.text(1);
  doc.owner = optionalText(row, 2);
  doc.createdAt = row.text(3);
  doc.updatedAt = row.text(4);
  // Both coordinates are needed; a row with just one of them counts as having no location.
  if (!row.isNull(5) && !row.isNull(6)) doc.location = GeoPoint{row.real(5), row.real(6)};
  doc.event = optionalText(row, 7);
  doc.restricted = row.integer(8) != 0;
  // The rules of an unrestricted document are not read, since may() admits everyone to it without
  // looking at them.
  if (doc.restricted) doc.rules = rulesOf(row.text(9));
  // Text that does not parse ends up as an empty object as well, so callers can rely on the body
  // being an object.
  auto body = platform::parseJson(row.text(10));
  // The writer renders an empty object as "[]".
  doc.body = body && body->isObject() ? std::move(body.value()) : Json::object();
  return doc;
}

// 4 bytes of the time in seconds, then 8 random bytes: ids sort roughly by
// creation and are not guessable.
std::string newOid() {
  // The fixed width of 8 digits, padded with zeros, is what makes the ids sort by time as text.
  // With 16 digits from the random bytes an id has 24. The ninth byte of head is for the
  // terminating zero.
  const auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
  char head[9];
  std::snprintf(head, sizeof head, "%08x", seconds);
  return head + platform::hexEncode(platform::randomBytes(8));
}

// The SQL function doc_distance_km(lat1, lng1, lat2, lng2); NULL when a
// document has no location.
void distanceFunction(sqlite3_context* context, int, sqlite3_value** args) {
  for (int i = 0; i < 4; ++i) {
    // sqlite3_value_double reads NULL as 0.0, so without this test a document without a location
    // would be measured from latitude 0, longitude 0.
    if (sqlite3_value_type(args[i]) == SQLITE_NULL) return sqlite3_result_null(context);
  }
  sqlite3_result_double(context,
                        distanceKm({sqlite3_value_double(args[0]), sqlite3_value_double(args[1])},
                                   {sqlite3_value_double(args[2]), sqlite3_value_double(args[3])}));
}

}  // namespace

platform::Result<std::unique_ptr<DocumentStore>> DocumentStore::open(const std::string& target) {
  // sodium_init gives 1 when the library is already initialised, so opening a second store passes
  // this test; negative means failure.
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  auto db = openStore(target, schema::documents());
  if (!db) return db.error();
  // PostgreSQL has doc_distance_km from the schema; SQLite gets it here.
  if (auto* lite = dynamic_cast<sql::SqliteConnection*>(db.value().get())) {
    // SQLite keeps functions per connection, so this has to run for each store opened, before a
    // nearest listing prepares a statement that calls the function. The 4 is the argument count on
    // which the loop in distanceFunction relies.
    if (sqlite3_create_function(lite->handle(), "doc_distance_km", 4,
                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, distanceFunction,
                                nullptr, nullptr) != SQLITE_OK) {
      return platform::Error{std::string("cannot set up the document database: ") +
                             sqlite3_errmsg(lite->handle())};
    }
  }
  return std::unique_ptr<DocumentStore>(new DocumentStore(std::move(db.value())));
}

DocumentStore::~DocumentStore() = default;

const std::string& DocumentStore::whereOf(const CompiledQuery& query) const {
  // Both forms are bound with the same query.values, so they must take the same parameters in the
  // same order.
  return db_->engine() == sql::Engine::Sqlite ? query.where : query.typedWhere;
}

std::optional<std::int64_t> DocumentStore::collectionId(const std::string& dbName,
                                                        const std::string& collectionName) {
  Statement s(*db_, "SELECT id FROM doc_collections WHERE db_name = ? AND name = ?");
  bindAll(s, {dbName, collectionName}, 0);
  if (s.step() != Step::Row) return std::nullopt;
  return s.integer(0);
}

std::optional<std::int64_t> DocumentStore::makeCollection(const std::string& dbName,
                                                          const std::string& collectionName,
                                                          const std::string& now) {
  // An existing collection is returned as it is, so asking twice gives the same id; now matters
  // just for a new row.
  if (auto id = collectionId(dbName, collectionName)) return id;
  Statement s(*db_,
              "INSERT INTO doc_collections(db_name, name, created_at) VALUES (?, ?, ?) "
              "RETURNING id");
  bindAll(s, {dbName, collectionName, now}, 0);
  // RETURNING hands the new id back as a row, so success shows as Row here and not as Done.
  if (s.step() != Step::Row) return std::nullopt;
  return s.integer(0);
}

std::vector<std::string> DocumentStore::collections(const std::string& dbName, std::int64_t max) {
  std::vector<std::string> names;
  Statement s(*db_, "SELECT name FROM doc_collections WHERE db_name = ? ORDER BY name LIMIT ?");
  bindAll(s, {dbName, max}, 0);
  while (s.step() == Step::Row) names.push_back(s.text(0));
  return names;
}

std::vector<CollectionCount> DocumentStore::collectionCounts(std::int64_t max) {
  std::vector<CollectionCount> out;
  // The count is a subquery per collection, so an empty collection is listed with 0; an inner join
  // with the documents would drop it.
  Statement s(*db_,
              "SELECT c.db_name, c.name, (SELECT count(*) FROM doc_documents d WHERE "
              "d.collection_id = c.id) FROM doc_collections c ORDER BY c.db_name, c.name LIMIT ?");
  bindAll(s, {max}, 0);
  while (s.step() == Step::Row) out.push_back({s.text(0), s.text(1), s.integer(2)});
  return out;
}

// Builds the text and the values together. Placeholders are matched by position, so values are
// pushed in the order in which their marks appear: join key and collection if joined, collection,
// three access values, the query's values, the nearest point if used, limit, offset. A new mark in
// the text needs its value at the same place in this sequence.
platform::Result<std::vector<StoredDocument>> DocumentStore::list(std::int64_t collection,
                                                                  const Listing& listing,
                                                                  const Requester& requester,
                                                                  char permission) {
  std::string sql = kColumns;
  std::vector<SqlValue> values;
  std::string order;
  if (listing.orderKey) {
    const char* direction = listing.descending ? " DESC" : " ASC";
    if (auto column = serviceColumnOf(*listing.orderKey)) {
      // The row id at the end settles ties, here and in the other orders, so that pages taken by
      // offset follow one fixed order.
      order = std::string(*column) + direction + ", d.id";
    } else {
      // A document without the key comes last either way.
      sql += "LEFT JOIN doc_values o ON o.doc_id = d.id AND o.key = ? AND o.collection_id = ? ";
      // The join stands before the WHERE, so its two values come first.
      values.emplace_back(*listing.orderKey);
      values.emplace_back(collection);
      // The test for NULL is false, and so sorts first, for a document that has the key; it has no
      // direction of its own, so DESC does not bring the others to the front. Sorting by kind
      // before the value keeps numbers and texts from being compared. In the PostgreSQL form text
      // rows have no num, tie on it, and are then ordered by txt.
      order = db_->engine() == sql::Engine::Sqlite
                  ? std::string("o.kind IS NULL, o.kind, o.value") + direction + ", d.id"
                  : std::string("o.kind IS NULL, o.kind, o.num") + direction + ", o.txt" +
                        direction + ", d.id";
    }
  } else if (listing.query.nearest) {
    // Reached just without an order key: an explicit order takes precedence over distance.
    order = "doc_distance_km(d.lat, d.lng, ?, ?), d.id";
  } else {
    order = "d.id";
  }
  // The parentheses around the query's condition matter: an OR inside it would otherwise bind more
  // loosely than the ANDs and let rows past the collection and access checks.
  sql += "WHERE d.collection_id = ? AND " + accessSql(permission) + " AND (" +
         whereOf(listing.query) + ") ORDER BY " + order + " LIMIT ? OFFSET ?";
  values.emplace_back(collection);
  appendAccess(values, requester);
  values.insert(values.end(), listing.query.values.begin(), listing.query.values.end());
  // Must test the same as the branch that put the two distance marks into the order. With an order
  // key those marks are absent, and two extra values would shift the limit and the offset.
  if (!listing.orderKey && listing.query.nearest) {
    values.emplace_back(listing.query.nearest->lat);
    values.emplace_back(listing.query.nearest->lng);
  }
  values.emplace_back(listing.max);
  values.emplace_back(listing.offset);

  Statement s(*db_, sql);
  bindAll(s, values, collection);
  std::vector<StoredDocument> out;
  Step step;
  while ((step = s.step()) == Step::Row) out.push_back(readRow(s));
  // The loop also ends on a failed step; an error is returned then, so that a partial list is not
  // taken for the whole.
  if (step != Step::Done) return platform::Error{s.errorMessage()};
  return out;
}

platform::Result<std::int64_t> DocumentStore::count(std::int64_t collection,
                                                    const Requester& requester) {
  // The same condition as a listing with kRead, so the count covers the documents that the
  // requester could list.
  Statement s(*db_, "SELECT count(*) FROM doc_documents d WHERE d.collection_id = ? AND " +
                        accessSql(kRead));
  std::vector<SqlValue> values{collection};
  appendAccess(values, requester);
  bindAll(s, values, collection);
  if (s.step() != Step::Row) return platform::Error{s.errorMessage()};
  return s.integer(0);
}

std::optional<StoredDocument> DocumentStore::byOid(std::int64_t collection,
                                                   const std::string& oid) {
  // The collection is part of the lookup, so an oid from another collection is not found. Access
  // is not checked here; may() answers that for the document returned.
  Statement s(*db_, std::string(kColumns) + "WHERE d.oid = ? AND d.collection_id = ?");
  bindAll(s, {oid, collection}, collection);
  if (s.step() != Step::Row) return std::nullopt;
  return readRow(s);
}

// The counterpart of accessSql for a document already in memory; the two must change together. For
// a restricted document owned by u1 with the rule u2/R, u1 may read and write, u2 may read, and a
// request without a user may do neither unless it is admin.
bool DocumentStore::may(const StoredDocument& document, const Requester& requester,
                        char permission) const {
  if (requester.admin || !document.restricted) return true;
  // Has to come before the owner test: two absent optionals compare equal, so a document without
  // an owner would otherwise count as owned by a request without a user.
  if (!requester.user) return false;
  if (document.owner == requester.user) return true;
  for (const AccessRule& rule : document.rules) {
    if (rule.user == *requester.user && rule.permission == permission) return true;
  }
  return false;
}

bool DocumentStore::insert(std::int64_t collection, StoredDocument& document,
                           const std::string& now) {
  document.oid = newOid();
  document.createdAt = now;
  document.updatedAt = now;
  Statement s(*db_,
              "INSERT INTO doc_documents(collection_id, oid, owner, created_at, updated_at, lat, "
              "lng, event, restricted, acl, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
              "RETURNING id");
  // Follows the column list above one by one. The acl text holds the rules for reading back into a
  // document, while writeRuleRows stores the same rules as rows for the access condition in SQL.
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
  bindAll(s, values, collection);
  if (s.step() != Step::Row) return false;
  // Must be set before the next line, where both calls use it as the doc_id of their rows.
  document.rowId = s.integer(0);
  return writeValues(collection, document) && writeRuleRows(document);
}

bool DocumentStore::writeRuleRows(const StoredDocument& document) {
  for (const AccessRule& r : document.rules) {
    Statement rule(*db_, kInsertRule);
    bindAll(rule, {document.rowId, r.user, std::string(1, r.permission)}, 0);
    // A rule already stored inserts nothing and still ends in Done, so duplicates are no failure.
    if (rule.step() != Step::Done) return false;
  }
  return true;
}

bool DocumentStore::writeValues(std::int64_t collection, const StoredDocument& document) {
  // SQLite keeps the value in one untyped column, PostgreSQL a number or a text.
  const bool typed = db_->engine() != sql::Engine::Sqlite;
  // Adds entries but does not look for outdated ones: a member that has left the body would stay
  // in the index if replace did not delete the old rows first.
  for (auto& [key, value] : indexedMembers(document.body)) {
    Statement s(*db_,
                sql::PerEngine{"INSERT OR REPLACE INTO doc_values(collection_id, key, kind, value, "
                               "doc_id) VALUES (?, ?, ?, ?, ?)",
                               "INSERT INTO doc_values(collection_id, key, kind, num, txt, doc_id) "
                               "VALUES (?, ?, ?, ?, ?, ?)"});
    const auto kind = static_cast<std::int64_t>(value.kind);
    if (!typed) {
      bindAll(s, {collection, key, kind, value.value, document.rowId}, collection);
    } else if (value.kind == ValueKind::Text) {
      // A text goes to txt and leaves num null; the branch below does the reverse.
      bindAll(s, {collection, key, kind, nullptr, value.value, document.rowId}, collection);
    } else {
      bindAll(s, {collection, key, kind, value.value, nullptr, document.rowId}, collection);
      // true, false and null are 1, 0 and 0: a number column holds them as such.
      if (auto* i = std::get_if<std::int64_t>(&value.value)) {
        // Parameter 4 is num. Binding it again replaces the integer bound just before, so true is
        // sent as 1.0.
        s.bindReal(4, static_cast<double>(*i));
      }
    }
    if (s.step() != Step::Done) return false;
  }
  return true;
}

// Owner, rules, the restricted flag and the creation time stay as stored; changes made to them in
// the object are not written here.
bool DocumentStore::replace(std::int64_t collection, StoredDocument& document,
                            const std::string& now) {
  document.updatedAt = now;
  {
    Statement s(*db_,
                "UPDATE doc_documents SET updated_at = ?, lat = ?, lng = ?, event = ?, body = ? "
                "WHERE id = ?");
    bindAll(s,
            {now, document.location ? SqlValue(document.location->lat) : SqlValue(nullptr),
             document.location ? SqlValue(document.location->lng) : SqlValue(nullptr),
             document.event ? SqlValue(*document.event) : SqlValue(nullptr),
             platform::writeJson(document.body), document.rowId},
            collection);
    if (s.step() != Step::Done) return false;
  }
  {
    Statement s(*db_, "DELETE FROM doc_values WHERE doc_id = ?");
    bindAll(s, {document.rowId}, collection);
    if (s.step() != Step::Done) return false;
  }
  return writeValues(collection, document);
}

// Makes document.rules the complete rule set. The acl text and the rule rows are both rewritten,
// because may() works from the first and accessSql from the second; updating one alone would make
// single reads and listings disagree.
bool DocumentStore::writeRules(StoredDocument& document, const std::string& now) {
  document.updatedAt = now;
  document.restricted = true;
  {
    Statement s(*db_,
                "UPDATE doc_documents SET restricted = 1, acl = ?, updated_at = ? WHERE id = ?");
    bindAll(s, {rulesText(document.rules), now, document.rowId}, 0);
    if (s.step() != Step::Done) return false;
  }
  {
    // The old rows go first, so that a rule no longer in the list stops granting access.
    Statement s(*db_, "DELETE FROM doc_rules WHERE doc_id = ?");
    bindAll(s, {document.rowId}, 0);
    if (s.step() != Step::Done) return false;
  }
  return writeRuleRows(document);
}

bool DocumentStore::remove(std::int64_t rowId) {
  Statement s(*db_, "DELETE FROM doc_documents WHERE id = ?");
  bindAll(s, {rowId}, 0);
  // Deleting an id that does not exist also ends in Done, so true does not show that a document
  // was there.
  return s.step() == Step::Done;
}

platform::Result<std::int64_t> DocumentStore::removeWhere(std::int64_t collection,
                                                          const CompiledQuery& query,
                                                          const Requester& requester) {
  // The alias d is what accessSql and the compiled condition refer to. Matching documents that the
  // requester may not write are left in place without an error and are not in the returned count.
  Statement s(*db_, "DELETE FROM doc_documents AS d WHERE d.collection_id = ? AND " +
                        accessSql(kWrite) + " AND (" + whereOf(query) + ")");
  std::vector<SqlValue> values{collection};
  appendAccess(values, requester);
  values.insert(values.end(), query.values.begin(), query.values.end());
  bindAll(s, values, collection);
  if (s.step() != Step::Done) return platform::Error{s.errorMessage()};
  return s.changes();
}

}  // namespace cloud_server::documents
