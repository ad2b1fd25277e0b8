/*
 * Copies a SQLite store into another database and compares both sides before keeping the result.
 * runStoreCopy() opens the two ends and reports; copyStore() prepares the target, requires it to
 * be empty, runs copyTable() for each table, then compares digestTable() of both and commits last.
 * Rows travel as engine-neutral values: readRow() makes them, appendStored() lays them out for the
 * target and hashValue() feeds them to the checksum, so the same data gives the same checksum in
 * SQLite and PostgreSQL although the columns differ.
 */
#include "cloud_server/store_copy.h"

#include <sodium.h>

#include <charconv>
#include <filesystem>
#include <optional>

#include "cloud_server/sql/transaction.h"
#include "platform/core/crypto.h"

namespace cloud_server {
namespace {

using schema::ColumnType;
using sql::Connection;
using sql::Statement;
using sql::Step;

// Rows per INSERT of the copy: few round trips, well within both engines'
// limits on parameters (SQLite 32766, PostgreSQL 65535).
constexpr std::size_t kRowsPerInsert = 200;

// The columns as the engine holds them: the document index's value is one
// untyped column in SQLite and a number and a text in PostgreSQL.
std::vector<std::string> storedColumns(const Connection& db, const schema::Table& table) {
  std::vector<std::string> columns;
  for (const schema::Column& column : table.columns) {
    if (column.type != ColumnType::IndexedValue) {
      // user is a reserved word in PostgreSQL, so the column has to be quoted.
      columns.push_back(column.name == "user" ? "\"user\"" : std::string(column.name));
    } else if (db.engine() == sql::Engine::Sqlite) {
      columns.emplace_back(column.name);
    } else {
      // The number comes first and the text second; readRow() and appendStored() count on this
      // order.
      columns.emplace_back("num");
      columns.emplace_back("txt");
    }
  }
  return columns;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The checksum depends on the order of the rows, so both databases must return them in the order
// the schema gives.
std::string selectAll(const Connection& db, const schema::Table& table) {
  return "SELECT " + joined(storedColumns(db, table)) + " FROM " + std::string(table.name) +
         " ORDER BY " + std::string(table.order);
}

constexpr std::int64_t kTextKind = 1;  // documents::ValueKind::Text

// One row read as the service's values, column by column; the index value
// becomes a text or a number by its kind (the column before it).
std::vector<sql::Value> readRow(const Connection& db, const schema::Table& table,
                                const Statement& row) {
  std::vector<sql::Value> values;
  // Counts columns of the result, not of the schema. In PostgreSQL an index value at 2 takes up 2
  // and 3, so the next schema column is read at 4.
  int at = 0;
  for (const schema::Column& column : table.columns) {
    const int index = at++;
    if (column.type == ColumnType::IndexedValue) {
      // The kind is the value read just before, so the schema must keep the kind column directly
      // ahead of the index value.
      const auto* kindValue = values.empty() ? nullptr : std::get_if<std::int64_t>(&values.back());
      const std::int64_t kind = kindValue ? *kindValue : kTextKind;
      if (db.engine() == sql::Engine::Postgres) {
        const int text = at++;
        values.emplace_back(kind == kTextKind ? sql::Value(row.text(text))
                                              : sql::Value(row.real(index)));
      } else {
        values.emplace_back(kind == kTextKind ? sql::Value(row.text(index))
                                              : sql::Value(row.real(index)));
      }
      continue;
    }
    // Tested before the typed reads, so that a null stays a null in the copy and is not stored as
    // 0 or an empty text.
    if (row.isNull(index)) {
      values.emplace_back(nullptr);
      continue;
    }
    switch (column.type) {
      case ColumnType::Integer:
        values.emplace_back(row.integer(index));
        break;
      case ColumnType::Real:
        values.emplace_back(row.real(index));
        break;
      case ColumnType::Text:
        values.emplace_back(row.text(index));
        break;
      case ColumnType::Blob:
        values.emplace_back(sql::Blob{row.blob(index)});
        break;
      case ColumnType::IndexedValue:
        break;
    }
  }
  return values;
}

// The values to bind for the stored columns of the target.
void appendStored(const Connection& db, const schema::Table& table,
                  const std::vector<sql::Value>& row, std::vector<sql::Value>& out) {
  // readRow() gives one value per schema column, so row[i] belongs to columns[i]. Values of
  // successive rows are appended to the same flat list, in the order of the placeholders.
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].type == ColumnType::IndexedValue && db.engine() == sql::Engine::Postgres) {
      const bool text = std::holds_alternative<std::string>(row[i]);
      // Exactly one of the two columns is filled: a text goes into the second and leaves the
      // number null, a number the reverse.
      out.push_back(text ? sql::Value(nullptr) : row[i]);
      out.push_back(text ? row[i] : sql::Value(nullptr));
    } else {
      out.push_back(row[i]);
    }
  }
}

void hashValue(crypto_generichash_state& state, const sql::Value& value) {
  char tag = 'N';
  std::string bytes;
  if (auto* i = std::get_if<std::int64_t>(&value)) {
    tag = 'I';
    bytes = std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&value)) {
    tag = 'R';
    char text[64];
    // Gives the shortest text that reads back as the same double, so equal numbers hash alike
    // whichever engine they came from.
    auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
    bytes.assign(text, ec == std::errc() ? end : text);
  } else if (auto* s = std::get_if<std::string>(&value)) {
    tag = 'T';
    bytes = *s;
  } else if (auto* b = std::get_if<sql::Blob>(&value)) {
    tag = 'B';
    bytes = b->bytes;
  }
  // The type and length ahead of the bytes keep neighbouring values apart: "ab" and "c" hash as
  // T2:abT1:c, "a" and "bc" as T1:aT2:bc. A null is N0:, distinct from an empty text, T0:.
  const std::string head = tag + std::to_string(bytes.size()) + ':';
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()),
                            head.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

// Whether the table exists: a SQLite file whose service never opened a
// store has none of its tables.
bool hasTable(Connection& db, std::string_view name) {
  // to_regclass gives null for an unknown table instead of an error, which would spoil an open
  // PostgreSQL transaction.
  Statement find(db,
                 sql::PerEngine{"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                "SELECT 1 WHERE to_regclass(?1) IS NOT NULL"});
  find.bind(1, name);
  return find.step() == Step::Row;
}

platform::Error failure(const std::string& what, const Statement& statement) {
  return platform::Error{what + ": " + statement.errorMessage()};
}

platform::Result<std::int64_t> copyTable(Connection& source, Connection& target,
                                         const schema::Table& table) {
  // Counts as a table without rows; digestTable() does the same, so it matches the empty table in
  // the target.
  if (!hasTable(source, table.name)) return std::int64_t{0};
  Statement rows(source, selectAll(source, table));
  // Taken from the target, while the SELECT uses the source's columns, since the two engines may
  // store the index value differently.
  const std::vector<std::string> columns = storedColumns(target, table);
  const std::string head =
      "INSERT INTO " + std::string(table.name) + " (" + joined(columns) + ") VALUES ";
  std::string oneRow = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) oneRow += i ? ", ?" : "?";
  oneRow += ")";

  std::int64_t copied = 0;
  std::vector<sql::Value> batch;
  std::size_t batchRows = 0;
  // Writes the gathered rows with one INSERT and empties the batch. It runs for each full batch
  // and once more for the rest: 450 rows go as 200, 200 and 50. With nothing gathered it does
  // nothing, because VALUES needs at least one row.
  auto flush = [&]() -> std::optional<platform::Error> {
    if (batchRows == 0) return std::nullopt;
    std::string sql = head;
    for (std::size_t i = 0; i < batchRows; ++i) sql += (i ? ", " : "") + oneRow;
    Statement insert(target, sql);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Parameters are numbered from 1, running through the batch row by row.
      insert.bindValue(static_cast<int>(i + 1), batch[i]);
    }
    if (insert.step() != Step::Done)
      return failure("cannot copy " + std::string(table.name), insert);
    copied += static_cast<std::int64_t>(batchRows);
    batch.clear();
    batchRows = 0;
    return std::nullopt;
  };
  Step step;
  while ((step = rows.step()) == Step::Row) {
    appendStored(target, table, readRow(source, table, rows), batch);
    if (++batchRows == kRowsPerInsert) {
      if (auto error = flush()) return *error;
    }
  }
  // The loop ends on a failed read as well, which must not pass for the end of the table.
  if (step == Step::Failed) return failure("cannot read " + std::string(table.name), rows);
  if (auto error = flush()) return *error;

  // Row ids keep their values; the next one made must come after them.
  if (!table.identity.empty() && target.engine() == sql::Engine::Postgres) {
    // The final false makes the sequence hand out exactly this value next: 42 when the highest id
    // is 41, and 1 for an empty table. Without this step the sequence would not know of the copied
    // ids and new rows could collide with them.
    const std::string name(table.name), id(table.identity);
    Statement next(target, "SELECT setval(pg_get_serial_sequence('" + name + "', '" + id +
                               "'), COALESCE(MAX(" + id + "), 0) + 1, false) FROM " + name);
    if (next.step() != Step::Row) return failure("cannot set the next id of " + name, next);
  }
  return copied;
}

}  // namespace

// Hashes the rows in schema order. libsodium must be initialised before, which copyStore() does. A
// missing table gives 0 rows and the checksum of no input, the same as an empty one.
platform::Result<TableDigest> digestTable(Connection& db, const schema::Table& table) {
  TableDigest digest{std::string(table.name), 0, {}};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  if (hasTable(db, table.name)) {
    Statement rows(db, selectAll(db, table));
    Step step;
    while ((step = rows.step()) == Step::Row) {
      ++digest.rows;
      for (const sql::Value& value : readRow(db, table, rows)) hashValue(state, value);
    }
    if (step == Step::Failed) return failure("cannot read " + digest.table, rows);
  }
  std::string sum(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(sum.data()), sum.size());
  digest.checksum = platform::hexEncode(sum);
  return digest;
}

platform::Result<std::vector<TableDigest>> copyStore(Connection& source, Connection& target) {
  // Only a negative result is a failure; 1 means that the library was initialised already.
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  for (const sql::Schema* component : schema::all()) {
    auto held = sql::schemaVersion(source, component->component);
    if (!held) return held.error();
    // The last step of a component holds the newest version this code can read; anything above it
    // is refused before the target's tables for that component are made.
    if (held.value() > component->steps.back().version) {
      return platform::Error{"the source's " + std::string(component->component) +
                             " tables are newer than this service knows"};
    }
    // The target's tables must exist before the checks below can read them.
    auto made = sql::migrate(target, *component);
    if (!made) return made.error();
  }
  // One snapshot of the source: its write lock (SQLite) for the whole copy.
  sql::Transaction reading(source, sql::Isolation::RepeatableRead);
  sql::Transaction writing(target, sql::Isolation::ReadCommitted);
  if (!reading.ok() || !writing.ok()) {
    return platform::Error{"cannot begin the copy (is a service still writing to the source?)"};
  }
  // Looks at all the tables before the first insert, so rows in the last one stop the copy before
  // it has begun.
  for (const schema::Table& table : schema::tables()) {
    Statement any(target, "SELECT 1 FROM " + std::string(table.name) + " LIMIT 1");
    const Step step = any.step();
    if (step == Step::Failed) return failure("cannot read " + std::string(table.name), any);
    if (step == Step::Row) {
      return platform::Error{"the target's table " + std::string(table.name) +
                             " holds rows already: a store is copied only into an empty one"};
    }
  }
  for (const schema::Table& table : schema::tables()) {
    auto copied = copyTable(source, target, table);
    if (!copied) return copied.error();
  }
  // Read back from both before the commit: a difference leaves the target empty.
  std::vector<TableDigest> digests;
  for (const schema::Table& table : schema::tables()) {
    auto from = digestTable(source, table);
    if (!from) return from.error();
    // Read through the connection that wrote the rows, which sees them although they are not
    // committed yet.
    auto to = digestTable(target, table);
    if (!to) return to.error();
    if (from->rows != to->rows || from->checksum != to->checksum) {
      return platform::Error{"the copy of " + from->table + " differs (" +
                             std::to_string(from->rows) + " rows, " + std::to_string(to->rows) +
                             " copied): nothing was kept"};
    }
    // One digest per table is enough, as both sides were just found equal.
    digests.push_back(std::move(from.value()));
  }
  if (!writing.commit()) return platform::Error{"cannot commit the copy"};
  return digests;
}

// Returns the exit code: 0 after a committed copy, 1 for any failure, with the reason written to
// out.
int runStoreCopy(const std::string& sqliteFile, const std::string& target, std::ostream& out) {
  // The messages composed here print this form and not target itself, as a PostgreSQL URI can
  // carry a password.
  const std::string shown = sql::describeTarget(target);
  std::error_code ec;
  // With ec given, a path that cannot be examined counts as no regular file instead of throwing.
  if (sql::isPostgresTarget(sqliteFile) || !std::filesystem::is_regular_file(sqliteFile, ec)) {
    out << "orvane-server: no SQLite store at " << sqliteFile << "\n";
    return 1;
  }
  sql::OpenOptions existing;
  // Opening must not create the file, or a source that vanished after the check above would be
  // copied as an empty store.
  existing.create = false;
  auto source = sql::openDatabase(sqliteFile, existing);
  if (!source) {
    out << "orvane-server: " << source.error().message << "\n";
    return 1;
  }
  // Opened only once the source is, so a bad source path leaves the target untouched.
  auto destination = sql::openDatabase(target);
  if (!destination) {
    out << "orvane-server: " << destination.error().message << "\n";
    return 1;
  }
  out << "orvane-server: copying " << sqliteFile << " into " << shown << "\n";
  auto copied = copyStore(*source.value(), *destination.value());
  if (!copied) {
    out << "orvane-server: the copy failed, " << shown
        << " was left as it was: " << copied.error().message << "\n";
    return 1;
  }
  std::int64_t rows = 0;
  for (const TableDigest& digest : copied.value()) {
    out << "  " << digest.table << ": " << digest.rows << " rows, checksum " << digest.checksum
        << "\n";
    rows += digest.rows;
  }
  out << "orvane-server: copied " << copied->size() << " tables, " << rows
      << " rows; every count and checksum is the same in " << shown << "\n";
  return 0;
}

}  // namespace cloud_server
