// What every store of the service opens its database with and changes it at:
// the connection (a SQLite file or a postgresql:// URI) with the store's
// tables brought to their newest version, the isolation of its changes, and
// the few fragments of SQL that differ between the engines.
#pragma once

#include <memory>
#include <string>

#include "cloud_server/sql/database.h"
#include "cloud_server/sql/schema.h"
#include "cloud_server/sql/transaction.h"
#include "platform/core/result.h"

namespace cloud_server {

// Every change of more than one statement is one transaction at this level.
// The stores change by reading, checking and writing (a redeem reads the
// balance it must not pass, a new account checks that its name and email are
// free, a score save reads the best so far): at READ COMMITTED two instances
// could both read the same balance and both write; REPEATABLE READ stops two
// changes of one row but not two decisions over rows that are not there yet.
// SERIALIZABLE makes each transaction act as if it ran alone, with no lock
// per query to get right; PostgreSQL ends the loser of a race with a
// conflict, and the change is run again (runTransaction, or the whole request
// by the data services). SQLite runs one writer at a time: serializable too.
inline constexpr sql::Isolation kChangeIsolation = sql::Isolation::Serializable;

using sql::Statement;
using sql::Step;

// A change of the service's data: one transaction at kChangeIsolation,
// rolled back unless committed.
class Transaction : public sql::Transaction {
 public:
  explicit Transaction(sql::Connection& db) : sql::Transaction(db, kChangeIsolation) {}
};

// Opens target and brings the component's tables to their newest version;
// refuses a database whose tables are newer than this service knows.
platform::Result<std::unique_ptr<sql::Connection>> openStore(const std::string& target,
                                                             const sql::Schema& component);

// A subquery of the texts of the JSON array of texts bound as parameter
// ("SELECT value FROM json_each(?2)" in SQLite).
std::string jsonTexts(const sql::Connection& db, int parameter);

}  // namespace cloud_server
