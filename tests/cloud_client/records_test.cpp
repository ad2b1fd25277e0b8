// Reading stored documents out of answers.
#include <gtest/gtest.h>

#include "cloud_client/JSONDocument.h"

using cloud::buildJsonDocument;
using platform::Json;

namespace {
// Checks how a stored document is split into what the service added and what the user saved, and
// how one document is told from several. Each test turns a JSON text into a value with parse() and
// hands it to buildJsonDocument or buildJsonDocumentList. The members _id, loc and those starting
// with _$ move to getters of their own, and the rest stays as the document. A text that does not
// parse fails the test inside parse(), which then returns an empty value so that the caller can go
// on.
Json parse(std::string_view text) {
  auto r = platform::parseJson(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Json();
}
}  // namespace

TEST(JsonDocument, WithoutServiceMembersTheWholeObjectIsTheDocument) {
  // The _id here sits inside nested. Members are taken from the top level alone, so it stays in
  // the document and getDocId() is empty.
  const Json object = parse(R"({"name":"x","score":3,"nested":{"_id":1}})");
  const auto doc = buildJsonDocument(object);
  EXPECT_EQ(doc.getJsonDoc(), object);
  EXPECT_FALSE(doc.getDocId() || doc.getOwner() || doc.getCreatedAt() || doc.getUpdatedAt() ||
               doc.getLocation() || doc.getEvent() || doc.getAclList());
}

TEST(JsonDocument, ServiceMembersAreTakenApart) {
  const auto doc = buildJsonDocument(
      parse(R"({"_id":{"$oid":"5a1"},"name":"x","loc":[1.5,2.5],"_$owner":{"owner":"ann"},)"
            R"("_$createdAt":"2014-03-05T07:05:09.000Z","_$updatedAt":"2014-03-06T07:05:09.000Z",)"
            R"("_$event":"won","_$acl":[{"u1":"R"},{"u2":"W"},{"a":"R","z":"W"}]})"));
  EXPECT_EQ(doc.getDocId(), "5a1");
  ASSERT_TRUE(doc.getLocation());
  EXPECT_EQ(doc.getLocation()->getLat(), 1.5);
  EXPECT_EQ(doc.getLocation()->getLng(), 2.5);
  EXPECT_EQ(doc.getOwner(), "ann");
  EXPECT_EQ(doc.getCreatedAt(), "2014-03-05T07:05:09.000Z");
  EXPECT_EQ(doc.getUpdatedAt(), "2014-03-06T07:05:09.000Z");
  EXPECT_EQ(doc.getEvent(), "won");
  ASSERT_TRUE(doc.getAclList());
  const std::vector<cloud::ACL> expected{{"u1", "R"}, {"u2", "W"}, {"z", "W"}};
  EXPECT_EQ(*doc.getAclList(), expected);  // several members: the one sorting last
  // Of the eight members in the input just name is left; the other seven were moved out to
  // getters.
  EXPECT_EQ(platform::writeJson(doc.getJsonDoc()), R"({"name":"x"})");
}

TEST(JsonDocument, AclOnlyLeavesAnEmptyDocument) {
  const auto doc = buildJsonDocument(parse(R"({"_$acl":[{"u1":"R"},{"u2":"W"}]})"));
  ASSERT_TRUE(doc.getAclList());
  ASSERT_EQ(doc.getAclList()->size(), 2u);
  EXPECT_EQ((*doc.getAclList())[0].getUser(), "u1");
  EXPECT_EQ((*doc.getAclList())[1].getPermission(), "W");
  // With its one member taken away the document is an empty object, not a null value.
  EXPECT_EQ(doc.getJsonDoc(), Json::object());
}

TEST(JsonDocument, HostileShapesDoNotFail) {
  // Service members of the wrong kind are dropped; nothing asserts.
  const auto doc = buildJsonDocument(
      parse(R"({"_id":"plain","loc":["a"],"_$acl":[1,[],{}],"_$owner":5,"k":1})"));
  EXPECT_FALSE(doc.getDocId());
  // An array under loc gives a tag even when its entries are no numbers; the tag is there but its
  // latitude is empty. The rule list behaves alike: three unusable entries leave a list that is
  // present and empty.
  ASSERT_TRUE(doc.getLocation());
  EXPECT_FALSE(doc.getLocation()->getLat());
  EXPECT_TRUE(doc.getAclList() && doc.getAclList()->empty());
  EXPECT_EQ(platform::writeJson(doc.getJsonDoc()), R"({"k":1})");
  // A value that is no object has no members to take apart and comes through unchanged as the
  // document.
  EXPECT_EQ(buildJsonDocument(Json(3)).getJsonDoc(), Json(3));
}

TEST(JsonDocument, ListsOfDocuments) {
  using cloud::JSONDocument;
  auto two = cloud::buildJsonDocumentList(parse(R"([{"a":1},{"_id":{"$oid":"b"}}])"));
  ASSERT_TRUE(std::holds_alternative<std::vector<JSONDocument>>(two));
  EXPECT_EQ(std::get<std::vector<JSONDocument>>(two)[1].getDocId(), "b");
  auto one = cloud::buildJsonDocumentList(parse(R"({"a":1})"));
  ASSERT_TRUE(std::holds_alternative<JSONDocument>(one));
  auto empty = cloud::buildJsonDocumentList(parse("[]"));
  // An empty array gives one empty document, not an empty list, so a caller has to ask which
  // alternative is held before using std::get.
  ASSERT_TRUE(std::holds_alternative<JSONDocument>(empty));
  EXPECT_EQ(std::get<JSONDocument>(empty).getJsonDoc(), Json::object());
}
