// The console's operators in the service's database (a SQLite file or
// PostgreSQL, the tables of schema::console()): a name, an argon2id
// password hash and a role (viewer: reads only; admin: may change). Made with
// `orvane-cli operator add`, read by the console when an operator signs in.
// Beside them, the audit of every change made through the console (who, when,
// what, before and after), which the console only adds to.
// Every statement is prepared with bound parameters. Used from one thread at a
// time (the console's, or the command line's).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace cloud_server {

namespace sql {
class Connection;
}

enum class OperatorRole { Viewer, Admin };
std::string_view operatorRoleName(OperatorRole role);  // "viewer", "admin"
std::optional<OperatorRole> operatorRoleNamed(std::string_view name);

inline constexpr std::size_t kMaxOperatorNameBytes = 64;

struct OperatorRecord {
  std::string name;
  std::string passwordHash;  // argon2id text form; never shown
  OperatorRole role = OperatorRole::Viewer;
  std::string createdOn;
};

struct AuditEntry {
  std::string at;  // the service's time stamp
  std::string operatorName;
  std::string action;  // e.g. "lock player"
  std::string target;  // what it was done to, e.g. the player's name
  std::string before;  // JSON texts of the thing before and after
  std::string after;
};

// Adds entry to the audit over db, within the caller's transaction when one
// is open, so that a change and its audit line are kept or lost together.
platform::Result<void> insertAudit(sql::Connection& db, const AuditEntry& entry);

class OperatorStore {
 public:
  // Opens target (a SQLite file or a postgresql:// URI) and brings the
  // console's tables to their newest version.
  static platform::Result<std::unique_ptr<OperatorStore>> open(const std::string& target);
  ~OperatorStore();
  OperatorStore(const OperatorStore&) = delete;
  OperatorStore& operator=(const OperatorStore&) = delete;

  // A name of 1 to kMaxOperatorNameBytes letters, digits, '.', '_' or '-'
  // (what a console page shows and a log names without escaping); the reason
  // when it is not.
  static std::optional<std::string> checkName(std::string_view name);

  // Adds an operator, or replaces the password hash and role of one of that
  // name (a reset); replaced tells which.
  platform::Result<void> put(const OperatorRecord& record, bool* replaced = nullptr);
  std::optional<OperatorRecord> find(std::string_view name);

  platform::Result<void> addAudit(const AuditEntry& entry);
  std::vector<AuditEntry> recentAudit(std::size_t limit);  // newest first

 private:
  explicit OperatorStore(std::unique_ptr<sql::Connection> db);
  std::unique_ptr<sql::Connection> db_;
};

}  // namespace cloud_server
