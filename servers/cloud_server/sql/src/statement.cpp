/*
 * Collects a statement's parameters, drives the engine that runs it, and records how the
 * connection's transaction is faring. The first step() hands the bound values to the engine's
 * start(), later ones call next(), and reset() makes the next step a first one again. Failures set
 * flags that Transaction::commit reads.
 */
#include "cloud_server/sql/database.h"
#include "cloud_server/sql/transaction.h"

namespace cloud_server::sql {

Statement::Statement(Connection& connection, std::string_view sql) : connection_(connection) {
  engine_ = connection.prepare(sql, prepareError_);
}

Statement::Statement(Connection& connection, const PerEngine& sql)
    : Statement(connection, connection.pick(sql)) {}

Statement::~Statement() = default;

// Slots count from 1 and the list grows as needed: index 3 on an empty list makes three slots and
// fills the last. Values survive reset().
Statement& Statement::bindValue(int index, Value value) {
  if (index < 1) return *this;
  const auto slot = static_cast<std::size_t>(index);
  if (parameters_.size() < slot) parameters_.resize(slot);
  parameters_[slot - 1] = std::move(value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  return bindValue(index, std::string(text));
}
Statement& Statement::bind(int index, std::int64_t value) {
  return bindValue(index, value);
}
Statement& Statement::bindReal(int index, double value) {
  return bindValue(index, value);
}
Statement& Statement::bindBlob(int index, std::string_view bytes) {
  return bindValue(index, Blob{std::string(bytes)});
}
Statement& Statement::bindNull(int index) {
  return bindValue(index, nullptr);
}

Step Statement::step() {
  if (!engine_) {
    // Noted again here because the statement may have been prepared before the transaction began.
    connection_.noteFailure(Failure::Other);
    return Step::Failed;
  }
  if (started_) return engine_->next();
  started_ = true;
  return engine_->start(parameters_);
}

void Statement::reset() {
  if (engine_ && started_) engine_->reset();
  started_ = false;
}

Failure Statement::failure() const {
  return engine_ ? engine_->failure() : Failure::Other;
}

std::string Statement::errorMessage() const {
  return engine_ ? engine_->errorMessage() : prepareError_;
}

namespace {
thread_local std::uint64_t conflicts = 0;
}  // namespace

std::uint64_t conflictsOnThisThread() {
  return conflicts;
}

void Connection::noteFailure(Failure failure) {
  // Counted even outside a transaction; callers compare the thread's total before and after their
  // work.
  if (failure == Failure::Conflict) ++conflicts;
  if (!inTransaction_ || failure == Failure::None) return;
  transactionFailed_ = true;
  if (failure == Failure::Conflict) transactionConflicted_ = true;
}

void Connection::transactionBegan() {
  inTransaction_ = true;
  transactionFailed_ = false;
  transactionConflicted_ = false;
}

// transactionConflicted_ is kept, since Transaction::commit reads it after the end.
void Connection::transactionEnded() {
  inTransaction_ = false;
  transactionFailed_ = false;
}

}  // namespace cloud_server::sql
