/*
 * Opens a database from its target string and gives the form of that string meant for messages.
 * The URI scheme decides both: a PostgreSQL URI goes to PostgresConnection, and other strings are
 * taken as a SQLite path and shown unchanged. Either engine comes back as a plain Connection, so
 * callers need not know which one they hold.
 */
#include "cloud_server/sql/database.h"
#include "cloud_server/sql/sqlite_connection.h"
#include "postgres_connection.h"

namespace cloud_server::sql {

bool isPostgresTarget(std::string_view target) {
  return target.starts_with("postgresql://") || target.starts_with("postgres://");
}

std::string describeTarget(std::string_view target) {
  if (!isPostgresTarget(target)) return std::string(target);
  const std::size_t schemeEnd = target.find("://") + 3;
  std::string out(target.substr(0, schemeEnd));
  std::string_view rest = target.substr(schemeEnd);
  // user:password@host... : the password goes.
  const std::size_t hostEnd = rest.find_first_of("/?");
  // The last '@' before the path or query ends the user part, so a password that itself holds an
  // '@' is dropped whole.
  const std::size_t at = rest.substr(0, hostEnd).rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    out.append(user.substr(0, user.find(':')));
    out += '@';
    rest.remove_prefix(at + 1);
  }
  // ...?password=...&...: so does that one.
  const std::size_t question = rest.find('?');
  out.append(rest.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // After the scheme, ann:pw@db/x?password=pw&a=1 leaves ann@db/x?a=1: separator stays '?' until
    // a first pair is kept, so dropping the leading pair still gives a well-formed query.
    if (!pair.empty() && !pair.starts_with("password=") && pair != "password") {
      out += separator;
      out.append(pair);
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

platform::Result<std::unique_ptr<Connection>> openDatabase(const std::string& target,
                                                           const OpenOptions& options) {
  if (isPostgresTarget(target)) {
    auto connection = PostgresConnection::open(target);
    if (!connection) return connection.error();
    return std::unique_ptr<Connection>(std::move(connection.value()));
  }
  auto connection = SqliteConnection::open(target, options);
  if (!connection) return connection.error();
  return std::unique_ptr<Connection>(std::move(connection.value()));
}

}  // namespace cloud_server::sql
