/*
 * Keeps the console's operators and its audit trail in two SQL tables, console_operators and
 * console_audit, over the one connection that open() makes. A role is stored as a word and turned
 * back on reading, so the two role functions must agree. put() checks the name, then reads and
 * writes in one transaction; the audit only gains rows here, and is read back newest first.
 */
#include "cloud_server/operator_store.h"

#include "cloud_server/service_schema.h"
#include "store_database.h"

namespace cloud_server {

// Whatever is not Admin is written as "viewer", the lesser role. A new role needs its word here
// and in operatorRoleNamed, or find() will not return it.
std::string_view operatorRoleName(OperatorRole role) {
  return role == OperatorRole::Admin ? "admin" : "viewer";
}

std::optional<OperatorRole> operatorRoleNamed(std::string_view name) {
  if (name == "admin") return OperatorRole::Admin;
  if (name == "viewer") return OperatorRole::Viewer;
  return std::nullopt;
}

// Gives the reason a name is refused, or nothing when it is fine. The length counts bytes, and the
// ranges are plain ASCII, so an accented letter is refused whatever the locale: "ana.b" passes,
// "ana b" stops at the space.
std::optional<std::string> OperatorStore::checkName(std::string_view name) {
  if (name.empty()) return "the operator name is empty";
  if (name.size() > kMaxOperatorNameBytes) {
    return "the operator name is longer than " + std::to_string(kMaxOperatorNameBytes) + " bytes";
  }
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return "an operator name holds only letters, digits, '.', '_' and '-'";
  }
  return std::nullopt;
}

platform::Result<std::unique_ptr<OperatorStore>> OperatorStore::open(const std::string& target) {
  auto db = openStore(target, schema::console());
  if (!db) return db.error();
  return std::unique_ptr<OperatorStore>(new OperatorStore(std::move(db.value())));
}

OperatorStore::OperatorStore(std::unique_ptr<sql::Connection> db) : db_(std::move(db)) {}

OperatorStore::~OperatorStore() = default;

// Adds the operator, or gives an existing one a new hash and role. replaced may be null, and is
// set only on success.
platform::Result<void> OperatorStore::put(const OperatorRecord& record, bool* replaced) {
  if (auto bad = checkName(record.name)) return platform::Error{*bad};
  auto written = sql::runTransaction(
      *db_, kChangeIsolation, [&](sql::Transaction& transaction) -> platform::Result<bool> {
        if (!transaction.ok()) return platform::Error{"the operators' table is busy"};
        // The upsert below succeeds alike for a new and an existing name, so this read, in the
        // same transaction, is what tells them apart.
        Statement read(*db_, "SELECT 1 FROM console_operators WHERE name = ?1");
        read.bind(1, record.name);
        const Step found = read.step();
        // created_on is left out of the update, so a replaced operator keeps the first date.
        Statement write(*db_,
                        "INSERT INTO console_operators (name, password_hash, role, created_on) "
                        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (name) DO UPDATE SET "
                        "password_hash = excluded.password_hash, role = excluded.role");
        write.bind(1, record.name)
            .bind(2, record.passwordHash)
            .bind(3, operatorRoleName(record.role))
            .bind(4, record.createdOn);
        // The order matters: commit() is reached only when the read did not fail and the write is
        // done.
        if (found == Step::Failed || write.step() != Step::Done || !transaction.commit()) {
          return platform::Error{"cannot store the operator: " + write.errorMessage()};
        }
        return found == Step::Row;
      });
  if (!written) return written.error();
  if (replaced != nullptr) *replaced = written.value();
  return {};
}

// Nothing comes back for an unknown name, a failed read or a role word that operatorRoleNamed does
// not know, so such a row gets no default role.
std::optional<OperatorRecord> OperatorStore::find(std::string_view name) {
  Statement read(*db_,
                 "SELECT name, password_hash, role, created_on FROM console_operators "
                 "WHERE name = ?1");
  read.bind(1, name);
  if (read.step() != Step::Row) return std::nullopt;
  auto role = operatorRoleNamed(read.text(2));
  if (!role) return std::nullopt;
  return OperatorRecord{read.text(0), read.text(1), *role, read.text(3)};
}

// Takes the connection as an argument, so that an entry can also be written over one other than
// the store's own.
platform::Result<void> insertAudit(sql::Connection& db, const AuditEntry& e) {
  Statement write(db,
                  "INSERT INTO console_audit (at, operator, action, target, before, after) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  write.bind(1, e.at)
      .bind(2, e.operatorName)
      .bind(3, e.action)
      .bind(4, e.target)
      .bind(5, e.before)
      .bind(6, e.after);
  if (write.step() != Step::Done) {
    return platform::Error{"cannot write the audit: " + write.errorMessage()};
  }
  return {};
}

platform::Result<void> OperatorStore::addAudit(const AuditEntry& e) {
  return insertAudit(*db_, e);
}

// Ordered by id rather than by the text in at, so entries with the same time still have a fixed
// order.
std::vector<AuditEntry> OperatorStore::recentAudit(std::size_t limit) {
  Statement read(*db_,
                 "SELECT at, operator, action, target, before, after FROM console_audit "
                 "ORDER BY id DESC LIMIT ?1");
  read.bind(1, static_cast<std::int64_t>(limit));
  std::vector<AuditEntry> entries;
  while (read.step() == Step::Row) {
    entries.push_back(
        {read.text(0), read.text(1), read.text(2), read.text(3), read.text(4), read.text(5)});
  }
  return entries;
}

}  // namespace cloud_server
