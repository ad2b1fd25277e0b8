/*
 * Keeps one transaction open for the life of an object and rolls it back unless commit() ended it
 * first.
 */
#include "cloud_server/sql/transaction.h"

namespace cloud_server::sql {

Transaction::Transaction(Connection& connection, Isolation level)
    : connection_(connection), open_(!connection.inTransaction() && connection.begin(level)) {}

Transaction::~Transaction() {
  if (open_) connection_.rollback();
}

bool Transaction::commit() {
  if (!open_) return false;
  open_ = false;
  conflicted_ = connection_.transactionConflicted();
  if (connection_.transactionFailed()) {
    connection_.rollback();
    return false;
  }
  const bool committed = connection_.commit();
  // The commit itself may be what meets the conflict, so the flag is read again.
  conflicted_ = conflicted_ || connection_.transactionConflicted();
  return committed;
}

}  // namespace cloud_server::sql
