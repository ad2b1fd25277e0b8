// Schema versions: each part of the service (accounts, documents, ...) names
// its tables as numbered steps, and migrate brings a database to the newest
// step it does not hold yet, on either engine. The versions are kept in the
// table schema_versions (component, version).
#pragma once

#include <string_view>
#include <vector>

#include "cloud_server/sql/database.h"
#include "platform/core/result.h"

namespace cloud_server::sql {

// What takes a component's tables from version - 1 to version: statements
// without parameters.
struct SchemaStep {
  int version = 0;
  PerEngine sql;
};

struct Schema {
  std::string_view component;     // "accounts", "documents", ...
  std::vector<SchemaStep> steps;  // versions 1, 2, ... in order
};

// The version of component the database holds; 0 when none.
platform::Result<int> schemaVersion(Connection& connection, std::string_view component);

// Runs the steps the database lacks, all in one transaction under the
// database's migration lock (so instances starting together take turns), and
// gives the version it holds then. Refuses, changing nothing, a database
// whose version is newer than the newest step.
platform::Result<int> migrate(Connection& connection, const Schema& schema);

}  // namespace cloud_server::sql
