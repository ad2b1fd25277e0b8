/*
 * Runs the service's statements on a PostgreSQL server through libpq. A PostgresStatement holds
 * the translated SQL and hands its parameters to PostgresConnection::execute, which prepares the
 * SQL once for each set of parameter types and returns the whole result; the statement then walks
 * the rows in memory and converts their text on each column read. Failures are sorted by SQLSTATE
 * into Failure values and noted on the connection, so that an open transaction is known to be
 * doomed. A lost connection is reopened only while no transaction is open, and the cache of
 * prepared names is emptied with it.
 */
#include "postgres_connection.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "cloud_server/sql/placeholders.h"

namespace cloud_server::sql {
namespace {

// Type ids of the parameters we send (pg_type.oid; fixed since PostgreSQL 7).
constexpr Oid kUnknownOid = 0;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
constexpr Oid kFloat8Oid = 701;

// Statements kept prepared on one connection; past this many the cache
// starts again (outside a transaction).
constexpr std::size_t kMaxPrepared = 256;

struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ClearResult>;

// Binary parameters travel in network byte order, whatever the host's own: 258 becomes six zero
// bytes, then 1 and 2.
std::string bigEndian(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
  return bytes;
}

// A null result counts as failed too, since PQresultStatus gives PGRES_FATAL_ERROR for it.
bool failed(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

std::string messageOf(const PGresult* result, PGconn* conn) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = primary ? primary : PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// The connection's status is asked first, because a broken link can leave a result without an
// SQLSTATE. Errors raised by libpq itself carry none either and count as a lost connection.
Failure failureOf(const PGresult* result, PGconn* conn) {
  if (PQstatus(conn) != CONNECTION_OK) return Failure::ConnectionLost;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state ? failureOfState(state) : Failure::ConnectionLost;
}

// A text column read as a number: integers, booleans and (cut) decimals.
std::int64_t integerOf(std::string_view text) {
  std::int64_t value = 0;
  // The whole text must be used up for this to count: "12.7" stops at the dot, falls through to
  // the double below and is cut to 12.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  if (text == "t") return 1;
  if (text == "f") return 0;
  double real = 0;
  auto [realEnd, realEc] = std::from_chars(text.data(), text.data() + text.size(), real);
  // The bounds lie just inside the range of int64, since casting a double beyond it is undefined;
  // a NaN fails both comparisons.
  if (realEc == std::errc() && real >= -9.2e18 && real <= 9.2e18) {
    return static_cast<std::int64_t>(real);
  }
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is owned here and replaced by each start(). row_ is -1 until next() moves it onto a
// row, so the column getters give their NULL defaults before the first row and after the last.
class PostgresStatement final : public StatementEngine {
 public:
  PostgresStatement(PostgresConnection& connection, std::string sql)
      : connection_(connection), sql_(std::move(sql)) {}

  Step start(const std::vector<Value>& parameters) override {
    result_.reset(connection_.execute(sql_, parameters));
    row_ = -1;
    if (failed(result_.get())) return Step::Failed;
    return next();
  }
  Step next() override {
    if (!result_ || failed(result_.get())) return Step::Failed;
    ++row_;
    return row_ < PQntuples(result_.get()) ? Step::Row : Step::Done;
  }
  void reset() override {
    result_.reset();
    row_ = -1;
  }
  // A column out of range, or no current row, reads as NULL. The getters rely on this check before
  // they call view(), which has none of its own.
  bool isNull(int column) const override {
    return !valid(column) || PQgetisnull(result_.get(), row_, column);
  }
  std::int64_t integer(int column) const override {
    return isNull(column) ? 0 : integerOf(view(column));
  }
  double real(int column) const override {
    if (isNull(column)) return 0;
    std::string_view text = view(column);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) return value;
    // Text that is no plain number, such as the "t" of a boolean, goes through integerOf and gives
    // 1.0 here.
    return ec == std::errc() ? value : static_cast<double>(integerOf(text));
  }
  std::string text(int column) const override {
    return isNull(column) ? std::string() : std::string(view(column));
  }
  std::string blob(int column) const override {
    if (isNull(column)) return {};
    std::string_view text = view(column);
    // Results come as text, where a BYTEA is written as \x and two hex digits for each byte:
    // \x4f4b gives the two bytes "OK". Columns of other types are returned as their text.
    if (PQftype(result_.get(), column) != kByteaOid || text.substr(0, 2) != "\\x") {
      return std::string(text);
    }
    std::string bytes;
    bytes.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
      const int high = hexDigit(text[i]);
      const int low = hexDigit(text[i + 1]);
      if (high < 0 || low < 0) break;
      bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
  }
  std::int64_t changes() const override {
    if (!result_ || failed(result_.get())) return 0;
    // PQcmdTuples gives an empty string for commands that count no rows, which integerOf turns
    // into 0.
    return integerOf(PQcmdTuples(result_.get()));
  }
  Failure failure() const override {
    if (!result_ || !failed(result_.get())) return Failure::None;
    const char* state = PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE);
    return state ? failureOfState(state) : Failure::ConnectionLost;
  }
  std::string errorMessage() const override {
    if (!result_) return {};
    const char* primary = PQresultErrorField(result_.get(), PG_DIAG_MESSAGE_PRIMARY);
    return primary ? primary : PQresultErrorMessage(result_.get());
  }

 private:
  bool valid(int column) const {
    return result_ && row_ >= 0 && row_ < PQntuples(result_.get()) && column >= 0 &&
           column < PQnfields(result_.get());
  }
  // Points into result_, so it holds only until the next start() or reset(); text() and blob()
  // copy from it.
  std::string_view view(int column) const {
    return {PQgetvalue(result_.get(), row_, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row_, column))};
  }

  PostgresConnection& connection_;
  std::string sql_;
  ResultPtr result_;
  int row_ = -1;
};

// libpq writes a server's notices ("relation already exists, skipping") to
// stderr unless told otherwise; the service has nothing to learn from them.
void ignoreNotice(void*, const char*) {}

}  // namespace

Failure failureOfState(const char* sqlState) {
  const std::string_view state(sqlState);
  if (state == "23505") return Failure::UniqueViolation;
  if (state == "40001" || state == "40P01") return Failure::Conflict;
  if (state.substr(0, 2) == "08" || state == "57P01" || state == "57P02" || state == "57P03") {
    return Failure::ConnectionLost;  // connection faults; the server shutting down or starting
  }
  if (state == "22021" || state == "22P05") return Failure::Invalid;  // bad encoding, NUL
  return Failure::Other;
}

platform::Result<std::unique_ptr<PostgresConnection>> PostgresConnection::open(
    const std::string& uri) {
  // Defaults the URI may override: a connection attempt must not hold the
  // service for minutes when the database is out of reach.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "orvane-server", uri.c_str(), nullptr};
  // The 1 lets dbname be expanded as a URI. Later keywords win over earlier ones, so dbname must
  // stay last for the URI to override the two defaults.
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (!conn) return platform::Error{platform::ErrorKind::Network, "out of memory"};
  // Owned from here on, so the error returns below also close conn; libpq wants PQfinish even
  // after a failed connect.
  std::unique_ptr<PostgresConnection> connection(new PostgresConnection(conn));
  PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
  if (PQstatus(conn) != CONNECTION_OK) {
    return platform::Error{
        platform::ErrorKind::Network,
        "cannot connect to " + describeTarget(uri) + ": " + messageOf(nullptr, conn)};
  }
  // Texts are UTF-8 on the wire whatever the server's own setting.
  if (PQsetClientEncoding(conn, "UTF8") != 0) {
    return platform::Error{"cannot use UTF-8 with " + describeTarget(uri) + ": " +
                           messageOf(nullptr, conn)};
  }
  return connection;
}

PostgresConnection::~PostgresConnection() {
  PQfinish(conn_);
}

// The status is what libpq last learned, without asking the server, so a dropped link shows only
// after a statement has failed on it.
bool PostgresConnection::reachable() {
  if (PQstatus(conn_) == CONNECTION_OK) return true;
  // Reconnecting here would lose the transaction's earlier work and let its remaining statements
  // run on their own.
  if (inTransaction()) return false;
  PQreset(conn_);
  // Prepared statements belong to the server session, so the old names mean nothing in the new
  // one.
  prepared_.clear();
  if (PQstatus(conn_) != CONNECTION_OK) return false;
  PQsetClientEncoding(conn_, "UTF8");
  return true;
}

bool PostgresConnection::command(const char* sql) {
  if (!reachable()) {
    noteFailure(Failure::ConnectionLost);
    return false;
  }
  ResultPtr result(PQexec(conn_, sql));
  if (!failed(result.get())) return true;
  noteFailure(failureOf(result.get(), conn_));
  return false;
}

platform::Result<void> PostgresConnection::execScript(std::string_view sql) {
  if (!reachable()) {
    noteFailure(Failure::ConnectionLost);
    return platform::Error{platform::ErrorKind::Network, messageOf(nullptr, conn_)};
  }
  // PQexec takes several statements at once and stops at the first that fails. The copy supplies
  // the ending NUL that a string_view may lack.
  ResultPtr result(PQexec(conn_, std::string(sql).c_str()));
  if (!failed(result.get())) return {};
  noteFailure(failureOf(result.get(), conn_));
  return platform::Error{messageOf(result.get(), conn_)};
}

bool PostgresConnection::begin(Isolation level) {
  const char* sql = "BEGIN ISOLATION LEVEL READ COMMITTED";
  if (level == Isolation::RepeatableRead) sql = "BEGIN ISOLATION LEVEL REPEATABLE READ";
  if (level == Isolation::Serializable) sql = "BEGIN ISOLATION LEVEL SERIALIZABLE";
  if (!command(sql)) return false;
  // Marked only once the server has accepted BEGIN, so command() could still reconnect before
  // sending it.
  transactionBegan();
  return true;
}

bool PostgresConnection::commit() {
  ResultPtr result(PQexec(conn_, "COMMIT"));
  // A transaction that failed inside answers COMMIT with ROLLBACK, no error.
  const bool committed =
      !failed(result.get()) && std::strcmp(PQcmdStatus(result.get()), "COMMIT") == 0;
  // A serializable transaction can meet its conflict as late as COMMIT, so the failure is noted
  // while the transaction still counts as open.
  if (failed(result.get())) noteFailure(failureOf(result.get(), conn_));
  transactionEnded();
  return committed;
}

void PostgresConnection::rollback() {
  // With the link gone there is nothing to send: the server drops an unfinished transaction with
  // its session. The end is still recorded, which lets the next statement reconnect.
  if (PQstatus(conn_) == CONNECTION_OK) ResultPtr(PQexec(conn_, "ROLLBACK"));
  transactionEnded();
}

// SQL the server refuses is not reported here but as Step::Failed from the first step.
std::unique_ptr<StatementEngine> PostgresConnection::prepare(std::string_view sql, std::string&) {
  // Prepared on the first run, once the parameters' types are known.
  return std::make_unique<PostgresStatement>(*this, postgresPlaceholders(sql));
}

PGresult* PostgresConnection::execute(const std::string& sql,
                                      const std::vector<Value>& parameters) {
  const std::size_t count = parameters.size();
  std::vector<Oid> types(count, kUnknownOid);
  std::vector<std::string> encoded(count);
  std::vector<const char*> values(count, nullptr);
  std::vector<int> lengths(count, 0);
  std::vector<int> formats(count, 1);
  // The key is the SQL, a NUL, then the types: an integer and a text add "20,25,". A NULL is sent
  // as type 0 for the server to infer, so the same SQL with a NULL in place of a value is prepared
  // separately.
  std::string key = sql;
  key += '\0';
  for (std::size_t i = 0; i < count; ++i) {
    const Value& value = parameters[i];
    if (auto* integer = std::get_if<std::int64_t>(&value)) {
      types[i] = kInt8Oid;
      encoded[i] = bigEndian(static_cast<std::uint64_t>(*integer));
    } else if (auto* real = std::get_if<double>(&value)) {
      types[i] = kFloat8Oid;
      std::uint64_t bits = 0;
      std::memcpy(&bits, real, sizeof bits);
      encoded[i] = bigEndian(bits);
    } else if (auto* text = std::get_if<std::string>(&value)) {
      types[i] = kTextOid;
      encoded[i] = *text;
    } else if (auto* blob = std::get_if<Blob>(&value)) {
      types[i] = kByteaOid;
      encoded[i] = blob->bytes;
    }
    if (!std::holds_alternative<std::nullptr_t>(value)) {
      // An empty text still has a non-null pointer with length 0, which keeps it apart from NULL,
      // whose entry stays nullptr.
      values[i] = encoded[i].data();
      lengths[i] = static_cast<int>(encoded[i].size());
    }
    key += std::to_string(types[i]);
    key += ',';
  }

  if (!reachable()) {
    noteFailure(Failure::ConnectionLost);
    // Carries the connection's message but no SQLSTATE, so the statement's failure() reports
    // ConnectionLost.
    return PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
  }
  auto found = prepared_.find(key);
  if (found == prepared_.end()) {
    // Within a transaction the cache may grow past the limit: an aborted one would refuse
    // DEALLOCATE, and the names forgotten here would still exist on the server.
    if (prepared_.size() >= kMaxPrepared && !inTransaction()) {
      ResultPtr(PQexec(conn_, "DEALLOCATE ALL"));
      prepared_.clear();
    }
    std::string name = "s" + std::to_string(nextName_++);
    ResultPtr made(
        PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(count), types.data()));
    // A refused statement is not cached, so the next run tries to prepare it again.
    if (failed(made.get())) {
      noteFailure(failureOf(made.get(), conn_));
      return made.release();
    }
    found = prepared_.emplace(std::move(key), std::move(name)).first;
  }
  // Each parameter is sent in binary (format 1), while the final 0 asks for results as text, the
  // form the column getters parse.
  PGresult* result = PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(count),
                                    values.data(), lengths.data(), formats.data(), 0);
  if (!result) result = PQmakeEmptyPGresult(conn_, PGRES_FATAL_ERROR);
  if (failed(result)) noteFailure(failureOf(result, conn_));
  return result;
}

}  // namespace cloud_server::sql
