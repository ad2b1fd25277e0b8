// The placeholders of a statement in PostgreSQL's form: "?N" becomes "$N" and
// a bare "?" the next number (as SQLite numbers it), outside quoted texts,
// quoted names and comments.
#pragma once

#include <string>
#include <string_view>

namespace cloud_server::sql {

std::string postgresPlaceholders(std::string_view sql);

}  // namespace cloud_server::sql
