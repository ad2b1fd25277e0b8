// The document query compiler's condition for the typed index (PostgreSQL's
// num and txt columns): the same shape and values as SQLite's, each value
// compared in the column of its kind, PostgreSQL's words for 1, 0 and LIKE.
#include <gtest/gtest.h>

#include "cloud_server/document_query.h"

namespace {

using cloud_server::documents::compileQueryText;

TEST(TypedDocumentQuery, ComparesEachValueInTheColumnOfItsKind) {
  struct Case {
    const char* query;
    const char* where;
    const char* typedWhere;
  };
  const std::string indexed =
      "d.id IN (SELECT doc_id FROM doc_values WHERE collection_id = ? AND key = ? AND ";
  const Case cases[] = {
      {R"({"key":"level","operator":"$gt","value":3})", "kind = ? AND value > ?)",
       "kind = ? AND num > ?)"},
      {R"({"key":"name","operator":"$eq","value":"ann"})", "kind = ? AND value = ?)",
       "kind = ? AND txt = ?)"},
      {R"({"key":"pro","operator":"$eq","value":true})", "kind = ? AND value = ?)",
       "kind = ? AND num = ?)"},
      {R"({"key":"nick","operator":"$eq","value":null})", "kind = ? AND value = ?)",
       "kind = ? AND num = ?)"},
      {R"({"key":"name","operator":"$lk","value":"a%"})", "kind = ? AND value LIKE ? ESCAPE '\\')",
       "kind = ? AND txt ILIKE ? ESCAPE '\\')"},
      {R"({"key":"level","operator":"$in","value":[1,"one",2]})",
       "((kind = ? AND value IN (?,?)) OR (kind = ? AND value IN (?))))",
       "((kind = ? AND num IN (?,?)) OR (kind = ? AND txt IN (?))))"},
  };
  for (const Case& c : cases) {
    auto compiled = compileQueryText(c.query);
    ASSERT_TRUE(compiled.ok()) << c.query;
    EXPECT_EQ(compiled->where, indexed + c.where) << c.query;
    EXPECT_EQ(compiled->typedWhere, indexed + c.typedWhere) << c.query;
  }
}

TEST(TypedDocumentQuery, UsesPostgresWordsForConstantsAndServiceColumns) {
  struct Case {
    const char* query;
    const char* where;
    const char* typedWhere;
  };
  const Case cases[] = {
      {"[]", "1", "TRUE"},
      {R"({"key":"_id","operator":"$in","value":[]})", "0", "FALSE"},
      {R"({"key":"_$owner.owner","operator":"$lk","value":"a_"})", "d.owner LIKE ? ESCAPE '\\'",
       "d.owner ILIKE ? ESCAPE '\\'"},
      {R"({"key":"_$event","operator":"$ne","value":"x"})", "(d.event IS NULL OR d.event <> ?)",
       "(d.event IS NULL OR d.event <> ?)"},
      {R"([{"key":"_id","operator":"$eq","value":"a"},{"compoundOpt":"$or"},)"
       R"([{"key":"_id","operator":"$eq","value":"b"},{"key":"_id","operator":"$in","value":[]}]])",
       "(d.oid = ? OR (d.oid = ? AND 0))", "(d.oid = ? OR (d.oid = ? AND FALSE))"},
  };
  for (const Case& c : cases) {
    auto compiled = compileQueryText(c.query);
    ASSERT_TRUE(compiled.ok()) << c.query;
    EXPECT_EQ(compiled->where, c.where) << c.query;
    EXPECT_EQ(compiled->typedWhere, c.typedWhere) << c.query;
  }
  // Geo conditions read columns of d only: the same on both.
  auto near = compileQueryText(R"({"operator":"$near","lat":1,"lng":2,"maxDistance":5})");
  ASSERT_TRUE(near.ok());
  EXPECT_EQ(near->typedWhere, near->where);
}

}  // namespace
