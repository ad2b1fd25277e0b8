// Moving a store from one database to another (a SQLite file into an empty
// PostgreSQL database, for a studio that outgrows one machine): every table
// of the service copied in one transaction of the target, verified before the
// commit by the count and a checksum of each table read back from both, so
// that a copy that differs in any row leaves the target empty.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cloud_server/service_schema.h"
#include "cloud_server/sql/database.h"
#include "platform/core/result.h"

namespace cloud_server {

// A table's rows and their checksum: BLAKE2b-256 (hex) over every row in key
// order, each value written with its type (a real as its shortest exact
// text), so that equal contents on different engines give equal sums.
struct TableDigest {
  std::string table;
  std::int64_t rows = 0;
  std::string checksum;
};

platform::Result<TableDigest> digestTable(sql::Connection& db, const schema::Table& table);

// Copies every table of source into target, which must hold no row of them
// (its tables are made first); the digests, the same on both sides. On any
// error, or a digest that differs, target is left as it was.
platform::Result<std::vector<TableDigest>> copyStore(sql::Connection& source,
                                                     sql::Connection& target);

// The command `orvane-server --migrate-from FILE --db TARGET`: copies the
// SQLite store FILE (which must exist) into TARGET, telling on out what it
// does and each table's count and checksum; the process's exit code (0 when
// every table matches, 1 when the copy failed and TARGET was left as it was).
int runStoreCopy(const std::string& sqliteFile, const std::string& target, std::ostream& out);

}  // namespace cloud_server
