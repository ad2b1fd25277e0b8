// The tables of the cloud service on both engines, side by side, so that the
// two stay in step: each component's numbered schema steps (the SQLite text
// of step 1 is what the stores created before schema versions were kept, so
// that their files adopt it unchanged), and the list of every table with its
// columns, for copying a store from one engine to the other.
//
// Where the engines differ: row ids (INTEGER PRIMARY KEY / an identity
// column), BLOB / BYTEA, REAL / DOUBLE PRECISION; PostgreSQL texts are
// COLLATE "C" so that they compare and sort byte by byte as SQLite's do, and
// emails are unique and found by lower(email) (ASCII only under "C"), as
// SQLite's NOCASE column does; the document index holds a member's value in
// one untyped column in SQLite and in a number and a text column in
// PostgreSQL; the distance of two places is a C++ function in SQLite and an
// SQL one in PostgreSQL.
#pragma once

#include <string_view>
#include <vector>

#include "cloud_server/sql/schema.h"

namespace cloud_server::schema {

const sql::Schema& accounts();   // users, sessions, login_failures
const sql::Schema& documents();  // doc_collections, doc_documents, doc_values, doc_rules
const sql::Schema& games();      // games, scores, best_scores, facebook_accounts, facebook_friends
const sql::Schema& rewards();    // rewards, reward_points
const sql::Schema& push();       // push_devices, push_channels, push_channel_users,
                                 // push_channel_devices, push_outbox
const sql::Schema& console();    // console_operators, console_audit
// Every component, in an order in which each one's references are made first.
const std::vector<const sql::Schema*>& all();

enum class ColumnType { Integer, Real, Text, Blob, IndexedValue };
struct Column {
  std::string_view name;
  ColumnType type;
};
struct Table {
  std::string_view name;
  std::vector<Column> columns;
  std::string_view order;          // ORDER BY of a full copy: its key
  std::string_view identity = {};  // the column of its row ids, when it has one
};
// Every table, referenced ones before those that refer to them.
const std::vector<Table>& tables();

}  // namespace cloud_server::schema
