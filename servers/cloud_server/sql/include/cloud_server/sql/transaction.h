// A transaction on a connection, rolled back unless committed, and the loop
// that runs one again when PostgreSQL ends it with a serialization failure.
#pragma once

#include <cstdint>

#include "cloud_server/sql/database.h"

namespace cloud_server::sql {

class Transaction {
 public:
  Transaction(Connection& connection, Isolation level);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool ok() const { return open_; }  // it began
  // False when it rolled back instead: a statement in it failed, or the commit did.
  bool commit();
  // It ended, or will, by a serialization failure or a deadlock: running it
  // again may succeed.
  bool conflicted() const { return conflicted_ || connection_.transactionConflicted(); }

 private:
  Connection& connection_;
  bool open_ = false;
  bool conflicted_ = false;
};

// How many statements on this thread have failed by a serialization
// conflict so far: a caller that runs a whole request of statements and
// transactions can tell whether to run it again (a conflict rolled back all
// the request would have changed in that transaction).
std::uint64_t conflictsOnThisThread();

// How often runTransaction tries one change. Each instance runs one
// transaction at a time, so a conflict needs another instance's commit to
// happen between our begin and our commit: a few tries are plenty.
inline constexpr int kMaxTransactionAttempts = 16;

// Runs body(transaction) in a new transaction at level, again while it ends
// in a conflict (at most kMaxTransactionAttempts times), and gives body's
// last result. body commits what it wants kept; what it leaves rolls back.
template <typename Body>
auto runTransaction(Connection& connection, Isolation level, Body&& body) {
  for (int attempt = 1;; ++attempt) {
    Transaction transaction(connection, level);
    auto result = body(transaction);
    if (!transaction.conflicted() || attempt >= kMaxTransactionAttempts) return result;
  }
}

}  // namespace cloud_server::sql
