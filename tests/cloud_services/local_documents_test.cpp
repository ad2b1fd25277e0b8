// The document store of the local cloud service through the storage client:
// each family of operations, paging and order, the access rules, and a write
// that outlives the service.
#include "local_documents_fixture.h"

namespace local_documents {
namespace {

using cloud::ACL;
using cloud::GeoTag;

using LocalDocuments = DocumentsFixture;

// Takes the document store through whole sequences of client calls and checks the returned
// documents, counts and fault codes. Most documents are built by player(), a name with a numeric
// level, so results can be checked by name and ordered or selected by level. Within a test the
// calls build on one another: ids from an insert are used later, and counts depend on the writes
// before them. Session, paging, selected keys and admin key are set on the shared storage service
// and affect the calls that follow, so the order of lines matters.
Json player(const std::string& name, double level) {
  Json doc;
  doc["name"] = name;
  doc["level"] = level;
  return doc;
}

TEST_F(LocalDocuments, InsertedDocumentCarriesTheServiceMembers) {
  const std::string ann = sessionOf("ann");
  actAs(ann);
  // Location and event are set on the service before the insert and come back with the stored
  // document, though they are no part of its JSON.
  storage().setGeoTag(GeoTag(12.5, 77.25));
  storage().setEvent("match-won");
  Json doc = player("ann", 3);
  doc["_id"]["$oid"] = "forged";  // the service's own members are not the caller's to set
  auto inserted = insert("players", doc);
  ASSERT_TRUE(inserted.storage()) << (inserted.error ? inserted.error->getMessage() : "");
  auto docs = inserted.docs();
  ASSERT_EQ(docs.size(), 1u);
  const JSONDocument& stored = docs[0];
  ASSERT_TRUE(stored.getDocId());
  EXPECT_EQ(stored.getDocId()->size(), 24u);
  EXPECT_NE(*stored.getDocId(), "forged");
  EXPECT_EQ(stored.getOwner(), "ann");
  EXPECT_TRUE(stored.getCreatedAt());
  // A document that was never updated carries the same time twice.
  EXPECT_EQ(stored.getCreatedAt(), stored.getUpdatedAt());
  ASSERT_TRUE(stored.getLocation());
  EXPECT_EQ(stored.getLocation()->getLat(), 12.5);
  EXPECT_EQ(stored.getLocation()->getLng(), 77.25);
  EXPECT_EQ(stored.getEvent(), "match-won");
  EXPECT_FALSE(stored.getAclList());
  // Equal to the plain player, so the "_id" put in above was dropped and no service member leaks
  // into the caller's JSON.
  EXPECT_EQ(stored.getJsonDoc(), player("ann", 3));
  EXPECT_EQ(*inserted.storage()->getDbName(), "game");
  EXPECT_EQ(*inserted.storage()->getCollectionName(), "players");

  // Without a session the document has no owner.
  actAs("");
  auto anonymous = insert("players", player("nobody", 1));
  ASSERT_EQ(anonymous.docs().size(), 1u);
  EXPECT_FALSE(anonymous.docs()[0].getOwner());
}

// The steps share the collection "players", and each works on what the earlier ones left; a step
// added or moved shifts the counts further down.
TEST_F(LocalDocuments, EachFamilyOfOperations) {
  auto& s = storage();
  auto first = insert("players", player("ann", 3)).docs();
  insert("players", player("bob", 5));
  insert("scores", player("carl", 1));
  ASSERT_EQ(first.size(), 1u);
  // The id stays with the document through the replacing, merging and renaming below, and is used
  // again to delete it.
  const std::string annId = *first[0].getDocId();

  // Collections are made on first insert.
  auto collections = run([&](auto& cb) { s.findAllCollections("game", cb); });
  EXPECT_EQ(collections.texts("collectionName"), (std::vector<std::string>{"players", "scores"}));
  EXPECT_EQ(countOf("players"), 2);
  // An unknown collection counts as empty, whereas an unknown document id below is a fault.
  EXPECT_EQ(countOf("missing"), 0);
  EXPECT_EQ(run([&](auto& cb) { s.findAllDocuments("game", "players", cb); }).texts("name"),
            (std::vector<std::string>{"ann", "bob"}));
  auto byId = run([&](auto& cb) { s.findDocumentById("game", "players", annId, cb); });
  EXPECT_EQ(byId.texts("name"), std::vector<std::string>{"ann"});
  expectFault(run([&](auto& cb) { s.findDocumentById("game", "players", "0123", cb); }), "2004",
              "404");
  // A value in the path matches a number of the same writing.
  EXPECT_EQ(run([&](auto& cb) {
              s.findDocumentByKeyValue("game", "players", "level", "5", cb);
            }).texts("name"),
            std::vector<std::string>{"bob"});

  // Replace by id, merge keys by id, replace by key and value.
  Json replaced;
  // There is no "level" here, so the equality check below also proves that replacing drops members
  // the new document lacks.
  replaced["name"] = "ann";
  replaced["title"] = "champion";
  auto updated =
      run([&](auto& cb) { s.updateDocumentByDocId("game", "players", annId, replaced, cb); });
  ASSERT_EQ(updated.docs().size(), 1u);
  EXPECT_EQ(updated.docs()[0].getJsonDoc(), replaced);
  EXPECT_EQ(updated.docs()[0].getDocId(), annId);
  Json keys;
  keys["level"] = 9;
  // Merging brings back a level and keeps the title, where a replacement would have lost it.
  auto merged = run([&](auto& cb) { s.addOrUpdateKeys("game", "players", annId, keys, cb); });
  ASSERT_EQ(merged.docs().size(), 1u);
  EXPECT_EQ(merged.docs()[0].getJsonDoc().getNumber("level"), 9);
  EXPECT_EQ(merged.docs()[0].getJsonDoc().getString("title"), "champion");
  auto byKey = run([&](auto& cb) {
    s.updateDocumentByKeyValue("game", "players", "name", "bob", player("bob", 6), cb);
  });
  EXPECT_EQ(byKey.count(), 1);
  EXPECT_EQ(byKey.docs()[0].getJsonDoc().getNumber("level"), 6);

  // Update by query.
  cloud::QueryBuilder q;
  // Both documents match, ann's with level 9 and bob's with exactly 6, as "$gte" includes the
  // bound. Both then become "strong" with level 10.
  auto byQuery = run([&](auto& cb) {
    s.updateDocumentByQuery("game", "players", q.build("level", 6, "$gte"), player("strong", 10),
                            cb);
  });
  EXPECT_EQ(byQuery.texts("name"), (std::vector<std::string>{"strong", "strong"}));

  // Save or update: the first call inserts (with the key), the second updates.
  auto saved = run([&](auto& cb) {
    s.saveOrupdateDocumentByKeyValue("game", "players", "name", "dora", player("dora", 2), cb);
  });
  EXPECT_EQ(saved.texts("name"), std::vector<std::string>{"dora"});
  // The document has no name of its own; it is found by the key and value of the call. The count
  // of 3 afterwards, two "strong" and this one, shows that nothing was added.
  Json noName;
  noName["level"] = 4;
  auto resaved = run([&](auto& cb) {
    s.saveOrupdateDocumentByKeyValue("game", "players", "name", "dora", noName, cb);
  });
  EXPECT_EQ(resaved.count(), 1);
  EXPECT_EQ(countOf("players"), 3);

  // Deletes: by id, by key and value (the value keeps its kind), all.
  auto deleted = run([&](auto& cb) { s.deleteDocumentById("game", "players", annId, cb); });
  EXPECT_EQ(deleted.count(), 1);
  expectFault(run([&](auto& cb) { s.deleteDocumentById("game", "players", annId, cb); }), "2004",
              "404");
  EXPECT_EQ(run([&](auto& cb) {
              s.deleteDocumentsByKeyValue("game", "players", "level", "4", cb);
            }).count(),
            0);  // the stored level is the number 4, not the text
  // Two documents are left here, with levels 10 and 4, and only the second matches the number.
  EXPECT_EQ(run([&](auto& cb) {
              s.deleteDocumentsByKeyValue("game", "players", "level", 4, cb);
            }).count(),
            1);
  // Only the remaining "strong" is left to delete; the other collection must keep its document.
  EXPECT_EQ(run([&](auto& cb) { s.deleteAllDocuments("game", "players", cb); }).count(), 1);
  EXPECT_EQ(countOf("players"), 0);
  EXPECT_EQ(countOf("scores"), 1);
}

TEST_F(LocalDocuments, PagingOrderAndSelectedKeys) {
  auto& s = storage();
  const std::vector<std::pair<std::string, double>> rows = {
      {"a", 5}, {"b", 1}, {"c", 4}, {"d", 2}, {"e", 3}};
  for (const auto& [name, level] : rows) insert("players", player(name, level));
  // Every row has a level above 0, so the query selects all five and only paging and order shape
  // the results.
  Json all = cloud::QueryBuilder().build("level", 0, "$gt");

  // The limit comes before the offset: 2 and 1 skip "a" and take "b" and "c".
  EXPECT_EQ(
      run([&](auto& cb) { s.findAllDocumentsByPaging("game", "players", 2, 1, cb); }).texts("name"),
      (std::vector<std::string>{"b", "c"}));
  // By falling level the rows are a 5, c 4, e 3, d 2, b 1, of which the first three are taken.
  EXPECT_EQ(run([&](auto& cb) {
              s.findDocsWithQueryPagingOrderBy("game", "players", all, 3, 0, "level", "DESCENDING",
                                               cb);
            }).texts("name"),
            (std::vector<std::string>{"a", "c", "e"}));
  // By rising level the rows are b, d, e, c, a; skipping one and taking two leaves d and e.
  EXPECT_EQ(run([&](auto& cb) {
              s.findDocsWithQueryPagingOrderBy("game", "players", all, 2, 1, "level", "ASCENDING",
                                               cb);
            }).texts("name"),
            (std::vector<std::string>{"d", "e"}));
  // Four of the five rows are skipped, so the page holds one document although two are allowed.
  EXPECT_EQ(run([&](auto& cb) {
              s.findDocumentsByQueryWithPaging("game", "players", all, 2, 4, cb);
            }).texts("name"),
            std::vector<std::string>{"e"});
  expectFault(run([&](auto& cb) {
                s.findDocsWithQueryPagingOrderBy("game", "players", all, 2, 0, "level", "SIDEWAYS",
                                                 cb);
              }),
              "1504", "400");

  // The paging headers apply to listings without paging in the path.
  s.setPageMaxRecords(2);
  s.setPageOffset(3);
  EXPECT_EQ(run([&](auto& cb) { s.findAllDocuments("game", "players", cb); }).texts("name"),
            (std::vector<std::string>{"d", "e"}));
  // -1 switches the paging headers off again; the next listing expects all five documents.
  s.setPageMaxRecords(-1);
  s.setPageOffset(-1);

  s.setSelectKeys({"name"});
  auto selected = run([&](auto& cb) { s.findAllDocuments("game", "players", cb); });
  ASSERT_EQ(selected.docs().size(), 5u);
  // The level is gone from the JSON, while the id is still delivered although it was not selected.
  EXPECT_EQ(selected.docs()[0].getJsonDoc(), Json(Json::Object{{"name", "a"}}));
  EXPECT_TRUE(selected.docs()[0].getDocId());
  s.setSelectKeys({});
}

TEST_F(LocalDocuments, AccessRulesRefuseUntilGrantedAndTheAdminKeyPasses) {
  auto& s = storage();
  const std::string ann = sessionOf("ann");
  const std::string bob = sessionOf("bob");
  actAs(ann);
  insert("notes", player("open", 1));  // no rules: every user's
  s.setAclList(ACL("carl", "R"));
  auto inserted = insert("notes", player("secret", 2));
  s.setAclList(std::vector<ACL>{});
  ASSERT_EQ(inserted.docs().size(), 1u);
  const std::string id = *inserted.docs()[0].getDocId();
  ASSERT_TRUE(inserted.docs()[0].getAclList());
  EXPECT_EQ(inserted.docs()[0].getAclList()->size(), 1u);

  actAs(bob);
  // A document bob may neither read nor change is, to him, no document at all.
  expectFault(run([&](auto& cb) { s.findDocumentById("game", "notes", id, cb); }), "2004", "404");
  EXPECT_EQ(run([&](auto& cb) { s.findAllDocuments("game", "notes", cb); }).texts("name"),
            std::vector<std::string>{"open"});
  EXPECT_EQ(countOf("notes"), 1);
  expectFault(run([&](auto& cb) { s.addOrUpdateKeys("game", "notes", id, player("x", 0), cb); }),
              "2004", "404");
  // Only the owner changes the rules.
  expectFault(run([&](auto& cb) { s.grantAccessOnDoc("game", "notes", id, ACL("bob", "R"), cb); }),
              "2004", "404");

  actAs(ann);
  auto granted = run([&](auto& cb) {
    s.grantAccessOnDoc("game", "notes", id, std::vector<ACL>{ACL("bob", "R")}, cb);
  });
  ASSERT_EQ(granted.docs().size(), 1u);
  EXPECT_EQ(granted.docs()[0].getAclList()->size(), 2u);

  actAs(bob);
  EXPECT_EQ(run([&](auto& cb) { s.findDocumentById("game", "notes", id, cb); }).texts("name"),
            std::vector<std::string>{"secret"});
  EXPECT_EQ(countOf("notes"), 2);
  // Reading is not writing.
  expectFault(run([&](auto& cb) { s.deleteDocumentById("game", "notes", id, cb); }), "2005", "403");
  EXPECT_EQ(run([&](auto& cb) { s.deleteAllDocuments("game", "notes", cb); }).count(), 1);

  actAs(ann);
  run([&](auto& cb) { s.revokeAccessOnDoc("game", "notes", id, ACL("bob", "R"), cb); });
  run([&](auto& cb) { s.revokeAccessOnDoc("game", "notes", id, ACL("carl", "R"), cb); });
  actAs(bob);
  // With its last rule revoked the document stays its owner's.
  expectFault(run([&](auto& cb) { s.findDocumentById("game", "notes", id, cb); }), "2004", "404");

  s.setAdminKey(settings::kAdminKey);
  EXPECT_EQ(run([&](auto& cb) { s.findDocumentById("game", "notes", id, cb); }).texts("name"),
            std::vector<std::string>{"secret"});
  EXPECT_EQ(run([&](auto& cb) { s.deleteDocumentById("game", "notes", id, cb); }).count(), 1);
  s.setAdminKey(std::string());
}

TEST_F(LocalDocuments, AnAcknowledgedWriteSurvivesARestart) {
  auto inserted = insert("players", player("ann", 3)).docs();
  ASSERT_EQ(inserted.size(), 1u);
  const std::string id = *inserted[0].getDocId();
  // A second write changes the level from 3 to 4, so the check after the restart covers an update
  // as well as an insert.
  run([&](auto& cb) { storage().addOrUpdateKeys("game", "players", id, player("ann", 4), cb); });
  // The new server opens the same database file, and the client is pointed at its port, so
  // storage() can be used as before.
  restartServer();
  auto found = run([&](auto& cb) { storage().findDocumentById("game", "players", id, cb); });
  ASSERT_EQ(found.docs().size(), 1u);
  EXPECT_EQ(found.docs()[0].getJsonDoc(), player("ann", 4));
  // Finding the document by its level shows that conditions work on the reopened data too, not
  // just reading by id.
  EXPECT_EQ(find("players", cloud::QueryBuilder().build("level", 4, "$eq")).docs().size(), 1u);
}

}  // namespace
}  // namespace local_documents
