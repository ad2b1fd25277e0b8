// How storage answers are read into Storage records: the storage object's
// names and count, its documents as one record or a list, and an answer
// without a storage object.
#include <gtest/gtest.h>

#include <variant>

#include "cloud_services/StorageService.h"

namespace SRB = cloud::StorageResponseBuilder;
using cloud::JSONDocument;

namespace {

// Pastes the given text in as the members of the storage object; the four closing braces end
// storage, response, orvane and the outer object. The text must be a comma-separated member list
// with no comma at its end.
std::string answerWith(const std::string& storageMembers) {
  return R"({"orvane":{"response":{"success":true,"storage":{)" + storageMembers + "}}}}";
}

}  // namespace

TEST(StorageAnswers, DocumentsAsOneRecordOrAList) {
  struct Case {
    const char* name;
    std::string jsonDoc;
    // Also picks the branch below, so the empty array, with no colours to list, is checked as one
    // record.
    std::vector<std::string> colours;  // of the list; empty: one record expected
    std::string oneRecordText;         // the one record's own members
  };
  const Case cases[] = {
      {"one object", R"({"_id":{"$oid":"d1"},"colour":"red"})", {}, R"({"colour":"red"})"},
      {"array of two",
       R"([{"_id":{"$oid":"d1"},"colour":"red"},{"_id":{"$oid":"d2"},"colour":"blue"}])",
       {"red", "blue"},
       ""},
      {"empty array", "[]", {}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // jsonDoc comes last so that c.jsonDoc can be any JSON value. recordCount is 2 in all three
    // cases, even with one document or none, so the count must come from this member and not from
    // the documents.
    const std::string answer = answerWith(
        R"("dbName":"shop","collectionName":"items","recordCount":2,"jsonDoc":)" + c.jsonDoc);
    const auto record = SRB::buildResponse(answer);
    EXPECT_EQ(record->getDbName(), "shop");
    EXPECT_EQ(record->getCollectionName(), "items");
    EXPECT_EQ(record->getRecordCount(), 2);
    EXPECT_EQ(record->getStrResponse(), answer);
    EXPECT_EQ(record->getResponseSuccess(), true);
    EXPECT_FALSE(record->getTotalRecords());
    const auto& docs = record->getJsonDocList();
    if (!c.colours.empty()) {
      // Ends the test on the wrong alternative, where std::get would throw.
      ASSERT_TRUE(std::holds_alternative<std::vector<JSONDocument>>(docs));
      const auto& list = std::get<std::vector<JSONDocument>>(docs);
      // Has to hold before the loop, which uses one index for both list and c.colours.
      ASSERT_EQ(list.size(), c.colours.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Ids follow the array order: index 0 is d1, index 1 is d2.
        EXPECT_EQ(list[i].getDocId(), "d" + std::to_string(i + 1));
        EXPECT_EQ(list[i].getJsonDoc().getString("colour"), c.colours[i]);
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<JSONDocument>(docs));
      // The _id member has been taken out of the single object, while an empty array keeps its
      // text [] inside one record.
      EXPECT_EQ(platform::writeJson(std::get<JSONDocument>(docs).getJsonDoc()), c.oneRecordText);
    }
  }
}

TEST(StorageAnswers, WithoutStorageObjectOnlyEnvelopeThenANewRecord) {
  const std::string count = R"({"orvane":{"response":{"success":true,"totalRecords":7}}})";
  const auto first = SRB::buildResponse(count);
  EXPECT_EQ(first->getStrResponse(), count);
  EXPECT_EQ(first->getResponseSuccess(), true);
  EXPECT_EQ(first->getTotalRecords(), 7);
  EXPECT_FALSE(first->getDbName());
  EXPECT_FALSE(first->getCollectionName());
  EXPECT_FALSE(first->getRecordCount());
  // An answer with no documents member holds monostate, unlike the empty array above, which yields
  // a JSONDocument.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(first->getJsonDocList()));

  // A later answer with a storage object: a new record, with no totalRecords
  // even when the envelope carries one; null and absent members stay absent.
  const auto second =
      SRB::buildResponse(R"({"orvane":{"response":{"success":false,"totalRecords":7,)"
                         R"("storage":{"dbName":"shop","collectionName":null}}}})");
  EXPECT_NE(first, second);
  EXPECT_EQ(second->getDbName(), "shop");
  EXPECT_FALSE(second->getCollectionName());
  EXPECT_FALSE(second->getRecordCount());
  EXPECT_FALSE(second->getTotalRecords());
  // A false success does not keep the storage object from being read, as dbName above shows.
  EXPECT_EQ(second->getResponseSuccess(), false);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(second->getJsonDocList()));
}

TEST(StorageAnswers, DocumentReaderTakesTheServiceMembersApart) {
  const auto doc = SRB::buildJsonDocument(*platform::parseJson(
      R"({"_id":{"$oid":"d1"},"_$owner":{"owner":"ann"},"_$createdAt":"2014-03-05T07:05:09.000Z",)"
      R"("_$updatedAt":"2014-03-06T07:05:09.000Z","loc":[12.5,77.25],"_$event":"won",)"
      R"("_$acl":[{"bob":"R"}],"score":3})"));
  EXPECT_EQ(doc.getDocId(), "d1");
  EXPECT_EQ(doc.getOwner(), "ann");
  EXPECT_EQ(doc.getCreatedAt(), "2014-03-05T07:05:09.000Z");
  EXPECT_EQ(doc.getUpdatedAt(), "2014-03-06T07:05:09.000Z");
  EXPECT_EQ(doc.getLocation(), cloud::GeoTag(12.5, 77.25));
  EXPECT_EQ(doc.getEvent(), "won");
  ASSERT_TRUE(doc.getAclList());
  // In an ACL entry the member name is the user and its value the permission.
  EXPECT_EQ(*doc.getAclList(), std::vector<cloud::ACL>{cloud::ACL("bob", "R")});
  // What remains is the caller's own data: of the eight members sent, only score has no getter of
  // its own.
  EXPECT_EQ(platform::writeJson(doc.getJsonDoc()), R"({"score":3})");
}
