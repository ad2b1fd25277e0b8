// The query conditions of the document store against a small collection:
// each operator, the kinds of values, dotted keys, the owner condition,
// compounds nested, and the geo conditions.
#include "local_documents_fixture.h"

namespace local_documents {
namespace {

using cloud::GeoTag;
using cloud::QueryBuilder;
using Names = std::vector<std::string>;

// Checks which documents a query selects by comparing their names with an expected list.
// LocalDocumentQueries stores four players whose members differ in kind and whose owners differ,
// then runs single conditions and nested compounds over them through names(). LocalDocumentGeo
// stores places with a geo tag and asks for those around a point. The expected lists are in the
// order of insertion, save for "$near", which sorts by distance, so changing the stored data or
// its order changes many expectations.
class LocalDocumentQueries : public DocumentsFixture {
 protected:
  LocalDocumentQueries() {
    const std::string ann = sessionOf("ann");
    const std::string bob = sessionOf("bob");
    // The session in force at an insert decides the owner: ann owns "ann" and "bob", the user bob
    // owns "cid", and "dan" has no owner.
    actAs(ann);
    add(R"({"name":"ann","level":3,"city":"Oslo","pro":true,"stats":{"wins":10}})");
    add(R"({"name":"bob","level":5,"city":"Lima","pro":false,"stats":{"wins":2}})");
    actAs(bob);
    add(R"({"name":"cid","level":"3","city":"oslo"})");
    actAs("");
    add(R"({"name":"dan","level":7.5,"nick":null,"tags":["x"]})");
  }
  void add(const char* text) {
    auto doc = platform::parseJson(text);
    ASSERT_TRUE(doc.ok());
    ASSERT_TRUE(insert("players", *doc).storage());
  }
  // The names the query selects, in id order.
  Names names(const Json& query) {
    auto found = find("players", query);
    // The message is evaluated only when the check fails, and then the error is present.
    EXPECT_FALSE(found.error) << found.error->getMessage();
    return found.texts("name");
  }
  QueryBuilder q;
};

TEST_F(LocalDocumentQueries, EachOperatorSelectsByKindAndValue) {
  struct Case {
    const char* key;
    Json value;
    const char* op;
    Names expected;
  };
  // "$ne" selects exactly what "$eq" leaves out, including documents that lack the key: no
  // document has "missing", so all four match, and "dan", without an owner, counts as not owned by
  // ann. In a "$lk" pattern "%" stands for any run of characters and "_" for one, so "_o_" finds
  // "bob" alone.
  const Case cases[] = {
      {"level", 3, "$eq", {"ann"}},  // a number never equals a text
      {"level", "3", "$eq", {"cid"}},
      {"level", 3, "$ne", {"bob", "cid", "dan"}},
      {"level", 3, "$gt", {"bob", "dan"}},
      {"level", 3, "$gte", {"ann", "bob", "dan"}},
      {"level", 5, "$lt", {"ann"}},
      {"level", 5, "$lte", {"ann", "bob"}},
      {"level", "", "$gt", {"cid"}},  // texts compare with texts only
      {"name", "%a%", "$lk", {"ann", "dan"}},
      {"city", "OS%", "$lk", {"ann", "cid"}},  // ignoring ASCII case
      {"name", "_o_", "$lk", {"bob"}},
      {"level", Json::Array{3, "3"}, "$in", {"ann", "cid"}},
      {"name", Json::array(), "$in", {}},
      {"pro", true, "$eq", {"ann"}},
      {"pro", 1, "$eq", {}},  // true is not the number 1
      {"nick", nullptr, "$eq", {"dan"}},
      {"stats.wins", 10, "$eq", {"ann"}},
      {"stats.wins", 1, "$gt", {"ann", "bob"}},
      {"missing", 1, "$ne", {"ann", "bob", "cid", "dan"}},
      {"_$owner.owner", "ann", "$eq", {"ann", "bob"}},
      {"_$owner.owner", "ann", "$ne", {"cid", "dan"}},
      {"_$owner.owner", Json::Array{"bob"}, "$in", {"cid"}},
      {"tags", "x", "$eq", {}},  // lists are kept, not indexed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.op + " " + platform::writeJson(c.value));
    EXPECT_EQ(names(q.build(c.key, c.value, c.op)), c.expected);
  }
  EXPECT_EQ(names(q.setLoggedInUser("bob")), Names{"cid"});
}

TEST_F(LocalDocumentQueries, CompoundsNestAndListsJoinWithAnd) {
  // Equality heeds case, unlike "$lk": this condition selects "ann" but not "cid", whose city is
  // "oslo".
  Json oslo = q.build("city", "Oslo", "$eq");
  Json lima = q.build("city", "Lima", "$eq");
  Json high = q.build("level", 4, "$gt");
  Json cid = q.build("name", "cid", "$eq");
  EXPECT_EQ(names(q.compoundOperator(oslo, "$or", lima)), (Names{"ann", "bob"}));
  // The left side gives ann and bob, the right side bob, cid and dan, so only bob is in both.
  // Without the grouping, "$and" binding tighter than "$or" would also let ann and cid through.
  EXPECT_EQ(names(q.compoundOperator(q.compoundOperator(oslo, "$or", lima), "$and",
                                     q.compoundOperator(high, "$or", cid))),
            Names{"bob"});
  // Nobody in Oslo is above level 4, so the inner pair is empty and cid comes from the "$or".
  // Grouped the other way the result would be empty.
  EXPECT_EQ(names(q.compoundOperator(q.compoundOperator(oslo, "$and", high), "$or", cid)),
            Names{"cid"});
  EXPECT_EQ(names(Json::Array{oslo, q.build("level", 3, "$eq")}), Names{"ann"});
  Json wrapped = Json::array();
  wrapped.push_back(Json::Array{oslo});
  EXPECT_EQ(names(wrapped), Names{"ann"});  // a list of a list of one

  // Deep nesting: a chain of one joining stays flat; alternations are bounded.
  Json chain = oslo;
  for (int i = 0; i < 100; ++i) chain = q.compoundOperator(chain, "$or", lima);
  EXPECT_EQ(names(chain), (Names{"ann", "bob"}));
  Json alternating = oslo;
  // Even rounds join with Oslo by "$and" and leave ann; odd rounds add Lima by "$or" and bring bob
  // back. The last round, 19, is odd, hence both names.
  for (int i = 0; i < 20; ++i) {
    alternating = q.compoundOperator(alternating, i % 2 ? "$or" : "$and", i % 2 ? lima : oslo);
  }
  EXPECT_EQ(names(alternating), (Names{"ann", "bob"}));
  // Carries on from the 20 joinings accepted above to 40, which must be refused as a bad query.
  for (int i = 20; i < 40; ++i) {
    alternating = q.compoundOperator(alternating, i % 2 ? "$or" : "$and", i % 2 ? lima : oslo);
  }
  expectFault(find("players", alternating), "2001", "400");
}

class LocalDocumentGeo : public DocumentsFixture {
 protected:
  void place(const std::string& name, double lat, double lng) {
    storage().setGeoTag(GeoTag(lat, lng));
    Json doc;
    doc["name"] = name;
    ASSERT_TRUE(insert("places", doc).storage());
  }
  Names around(double lat, double lng, const char* op, double km) {
    auto found = run([&](auto& cb) {
      storage().findDocumentsByLocation("game", "places",
                                        QueryBuilder().buildGeoQuery(GeoTag(lat, lng), op, km), cb);
    });
    EXPECT_FALSE(found.error) << found.error->getMessage();
    return found.texts("name");
  }
};

TEST_F(LocalDocumentGeo, NearIsOrderedByDistanceWithinIsNot) {
  place("stockholm", 59.33, 18.07);  // 417 km from Oslo
  place("bergen", 60.39, 5.32);      // 305 km from Oslo
  place("oslo", 59.91, 10.75);
  place("lima", -12.05, -77.04);
  place("east-of-dateline", 0, -179.95);
  Json unplaced;
  unplaced["name"] = "nowhere";
  storage().setOtherMetaHeaders({{"geoTag", ""}});  // no location for the next one
  insert("places", unplaced);
  storage().setOtherMetaHeaders({});

  // The radius of 350 km takes in Bergen at 305 but not Stockholm at 417; the 450 km below takes
  // in both.
  EXPECT_EQ(around(59.91, 10.75, "$near", 350), (Names{"oslo", "bergen"}));
  EXPECT_EQ(around(59.91, 10.75, "$near", 450), (Names{"oslo", "bergen", "stockholm"}));
  // The same three places as in the line before, but in the order they were stored.
  EXPECT_EQ(around(59.91, 10.75, "$within", 450), (Names{"stockholm", "bergen", "oslo"}));
  // A radius of zero still finds a place at exactly the given point.
  EXPECT_EQ(around(59.91, 10.75, "$near", 0), Names{"oslo"});
  EXPECT_EQ(around(59.91, 10.75, "$within", 10), Names{"oslo"});
  // The two longitudes lie 0.1 degrees apart across the dateline, though their plain difference is
  // 359.9.
  EXPECT_EQ(around(0, 179.95, "$near", 20), Names{"east-of-dateline"});  // 11 km across
  EXPECT_EQ(around(0, 179.95, "$near", 5), Names{});
  // The radius covers nearly the whole globe, so all five tagged places match and "nowhere",
  // having no location, stays out.
  EXPECT_EQ(around(59.91, 10.75, "$near", 20000).size(), 5u);
  // A latitude above 90 must come back as a fault, not as an empty list.
  auto bad = run([&](auto& cb) {
    storage().findDocumentsByLocation("game", "places",
                                      QueryBuilder().buildGeoQuery(GeoTag(91, 0), "$near", 5), cb);
  });
  expectFault(bad, "2001", "400");
}

}  // namespace
}  // namespace local_documents
