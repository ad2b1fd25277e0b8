// What the storage service puts on the wire, captured by a recording server on
// 127.0.0.1: method, URL with its query string, every header, the body and the
// signature of each operation; the argument checks; and the settings it shares
// with the other services.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "RequestFixture.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_services/StorageService.h"

using cloud::ACL;
using cloud::OrvaneAPI;
using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using namespace cloudtest;
using platform::Json;

namespace {

const std::string kStorage = kCloud + "1.0/storage/";

// The one reply for each request in these tests. Its dbName is "shop" whatever the request asked
// for, so checks on the record that was read tell nothing about the names that were sent.
const std::string kStorageAnswer =
    R"({"orvane":{"response":{"success":true,"storage":{"dbName":"shop","collectionName":"items",)"
    R"("jsonDoc":{"_id":{"$oid":"d1"},"colour":"red"}}}}})";

// Holds a reference to the service that the fixture's api hands out, so settings made through
// storage act on the same api that other services are built from.
class StorageRequests : public RequestFixture {
 protected:
  // The base class is built first, so api and server are ready here. The reply is set once and
  // serves all the requests a test makes, including the whole operation table.
  StorageRequests() : storage(api.buildStorageService()) { server.respond(200, kStorageAnswer); }

  cloud::StorageService& storage;
};

// The parameter type makes a brace list be read as named members, so that {{"a", 1}} gives an
// object without leaving the choice to the constructors of Json.
Json object(Json::Object members) {
  return Json(std::move(members));
}

}  // namespace

// Sends each operation once and compares the request as it arrived with the row's expected text.
// URL, body and signature are listed separately because a value may be in one and not in another:
// the sort order is in the URL but not signed, while the names are signed even where the body does
// not carry them.
TEST_F(StorageRequests, OperationTable) {
  const cloud::QueryBuilder qb;
  // A single condition, used for the query rows and for updateDocumentByQuery. The former send it
  // inside an array, the latter sends it bare in the body.
  const Json colourIsRed = qb.build("colour", "red", cloud::Operator::EQUALS);
  // The compound text is one flat array of three elements: condition, joining operator, condition.
  // The service must send it without wrapping it in another array.
  const Json compound = qb.compoundOperator(colourIsRed, cloud::Operator::OR,
                                            qb.build("size", 3, cloud::Operator::GREATER_THAN));
  const Json near = qb.buildGeoQuery(cloud::GeoTag(12.5, 77.25), cloud::GeoOperator::NEAR, 2);
  const Json doc = object({{"colour", "red"}, {"size", 3}});
  // The expected texts are compared character by character, so member order and spacing count.
  // Members stand in alphabetical order, for instance key, operator, value.
  const std::string docText = R"({"colour":"red","size":3})";
  const std::string oneCondition = R"([{"key":"colour","operator":"$eq","value":"red"}])";
  const std::string compoundText =
      R"([{"key":"colour","operator":"$eq","value":"red"},{"compoundOpt":"$or"},)"
      R"({"key":"size","operator":"$gt","value":3}])";
  const std::string nearText = R"([{"lat":12.5,"lng":77.25,"maxDistance":2,"operator":"$near"}])";
  // Expected query strings use the library's own encoder, so these rows check what is encoded and
  // where it is put. The rows with escapes written out, such as my%20shop and %7B%22key%22, check
  // the encoding itself.
  auto q = [](const std::string& text) { return cloud::Util::urlEncode(text); };
  // The inner text goes in as it is, without added quotes. A document passed as a string must
  // therefore arrive here already quoted and escaped, as in the row for a JSON text.
  auto d = [](const std::string& inner) {
    return R"({"orvane":{"storage":{"jsonDoc":)" + inner + "}}}";
  };
  // Most paths name the database and collection with these labels; the two access operations use
  // bare segments instead, shop/items/d1, and so do not use this text.
  const std::string c = "dbName/shop/collectionName/items";
  using S = std::map<std::string, std::string>;
  const S names = {{"dbName", "shop"}, {"collectionName", "items"}};
  // Works on a copy, so names stays the same for the following rows. An extra value replaces one
  // of the same name: with({{"docId", "d1"}}) gives dbName, collectionName and docId.
  auto with = [&](S extra) {
    S out = names;
    for (auto& [k, v] : extra) out.insert_or_assign(k, v);
    return out;
  };

  struct Case {
    const char* name;
    // The operations capture the locals and the fixture by reference, so they can run only while
    // this test function is active.
    std::function<void(const ResponseCallback&)> op;
    // The target ends in "?" even without parameters, and each parameter is followed by "&", the
    // last one too. An empty body means that none is sent or signed.
    std::string method, target, body;
    // Values are listed as plain text, before URL encoding: the row with a slash signs "c/d e"
    // while its path carries c%2Fd%20e.
    std::map<std::string, std::string> signedValues;  // beyond apiKey, timeStamp, version, body
  };
  const Case cases[] = {
      {"insertJSONDocument",
       [&](auto& cb) { storage.insertJSONDocument("shop", "items", doc, cb); }, "POST",
       kStorage + "insert/" + c + "?", d(docText), names},
      {"insertJSONDocument: a JSON text travels as one string",
       [&](auto& cb) { storage.insertJSONDocument("shop", "items", Json(R"({"a":1})"), cb); },
       "POST", kStorage + "insert/" + c + "?", d(R"("{\"a\":1}")"), names},
      {"insertJSONDocument: an empty map",
       [&](auto& cb) { storage.insertJSONDocument("shop", "items", Json::object(), cb); }, "POST",
       kStorage + "insert/" + c + "?", d("[]"), names},
      {"findAllDocuments", [&](auto& cb) { storage.findAllDocuments("shop", "items", cb); }, "GET",
       kStorage + "findAll/" + c + "?", "", names},
      {"findAllDocumentsByPaging",
       [&](auto& cb) { storage.findAllDocumentsByPaging("shop", "items", 10, 20, cb); }, "GET",
       kStorage + "findAll/" + c + "/10/20?", "", with({{"max", "10"}, {"offset", "20"}})},
      {"findAllCollections",
       [&](auto& cb) { storage.findAllCollections("shop", cb); },
       "GET",
       kStorage + "findCollections/dbName/shop?",
       "",
       {{"dbName", "shop"}}},
      {"findAllDocumentsCount",
       [&](auto& cb) { storage.findAllDocumentsCount("shop", "items", cb); }, "GET",
       kStorage + "findAll/count/" + c + "?", "", names},
      {"findDocumentById", [&](auto& cb) { storage.findDocumentById("shop", "items", "d1", cb); },
       "GET", kStorage + "findDocById/" + c + "/docId/d1?", "", with({{"docId", "d1"}})},
      {"findDocumentByKeyValue",
       [&](auto& cb) { storage.findDocumentByKeyValue("shop", "items", "colour", "red", cb); },
       "GET", kStorage + "findDocByKV/" + c + "/colour/red?", "",
       with({{"key", "colour"}, {"value", "red"}})},
      {"findDocumentByKeyValue: a slash and a blank stay in one segment each",
       [&](auto& cb) { storage.findDocumentByKeyValue("my shop", "items", "a/b", "c/d e", cb); },
       "GET",
       kStorage + "findDocByKV/dbName/my%20shop/collectionName/items/a%2Fb/c%2Fd%20e?",
       "",
       {{"dbName", "my shop"}, {"collectionName", "items"}, {"key", "a/b"}, {"value", "c/d e"}}},
      {"findDocumentsByLocation",
       [&](auto& cb) { storage.findDocumentsByLocation("shop", "items", near, cb); }, "GET",
       kStorage + "findDocsBylocation/" + c + "?jsonQuery=" + q(nearText) + "&", "",
       with({{"jsonQuery", nearText}})},
      {"findDocumentsByQuery: one condition as a one-element array",
       [&](auto& cb) { storage.findDocumentsByQuery("shop", "items", colourIsRed, cb); }, "GET",
       kStorage + "findDocsByQuery/" + c + "?jsonQuery=" + q(oneCondition) + "&", "",
       with({{"jsonQuery", oneCondition}})},
      {"findDocumentsByQuery: a compound list as it is",
       [&](auto& cb) { storage.findDocumentsByQuery("shop", "items", compound, cb); }, "GET",
       kStorage + "findDocsByQuery/" + c + "?jsonQuery=" + q(compoundText) + "&", "",
       with({{"jsonQuery", compoundText}})},
      {"findDocumentsByQueryWithPaging",
       [&](auto& cb) {
         // Page size and offset become path segments, /5/10, while the query stays in the query
         // string. All three are signed, the numbers as text.
         storage.findDocumentsByQueryWithPaging("shop", "items", colourIsRed, 5, 10, cb);
       },
       "GET", kStorage + "findDocsByQuery/" + c + "/5/10?jsonQuery=" + q(oneCondition) + "&", "",
       with({{"jsonQuery", oneCondition}, {"max", "5"}, {"offset", "10"}})},
      {"findDocsWithQueryPagingOrderBy: the order in the query string only",
       [&](auto& cb) {
         // The signed values are the same as in the row above; only the target gains the two order
         // parameters.
         storage.findDocsWithQueryPagingOrderBy("shop", "items", colourIsRed, 5, 10, "size",
                                                cloud::OrderByType::DESCENDING, cb);
       },
       "GET",
       kStorage + "findDocsByQuery/" + c + "/5/10?jsonQuery=" + q(oneCondition) +
           "&orderByKey=size&orderByType=DESCENDING&",
       "", with({{"jsonQuery", oneCondition}, {"max", "5"}, {"offset", "10"}})},
      {"findDocsWithQueryPagingOrderBy: an absent order left out",
       [&](auto& cb) {
         // With both order arguments absent, the request is the same as that of
         // findDocumentsByQueryWithPaging with the same page and query.
         storage.findDocsWithQueryPagingOrderBy("shop", "items", colourIsRed, 5, 10, {}, {}, cb);
       },
       "GET", kStorage + "findDocsByQuery/" + c + "/5/10?jsonQuery=" + q(oneCondition) + "&", "",
       with({{"jsonQuery", oneCondition}, {"max", "5"}, {"offset", "10"}})},
      {"updateDocumentByKeyValue",
       [&](auto& cb) {
         // The key and value that select documents go into the path and the signature, and the new
         // content goes into the body alone.
         storage.updateDocumentByKeyValue("shop", "items", "colour", "red", doc, cb);
       },
       "PUT", kStorage + "update/" + c + "/colour/red?", d(docText),
       with({{"key", "colour"}, {"value", "red"}})},
      {"updateDocumentByDocId",
       [&](auto& cb) { storage.updateDocumentByDocId("shop", "items", "d1", doc, cb); }, "PUT",
       kStorage + "updateByDocId/" + c + "/docId/d1?", d(docText), with({{"docId", "d1"}})},
      {"deleteDocumentById",
       [&](auto& cb) { storage.deleteDocumentById("shop", "items", "d1", cb); }, "DELETE",
       kStorage + "deleteDocById/" + c + "/docId/d1?", "", with({{"docId", "d1"}})},
      {"deleteAllDocuments", [&](auto& cb) { storage.deleteAllDocuments("shop", "items", cb); },
       "DELETE", kStorage + "deleteAll/" + c + "?", "", names},
      {"deleteDocumentsByKeyValue: the value wrapped under the word key",
       [&](auto& cb) {
         // The field name colour is in the path; the word key in the JSON is fixed. The text
         // {"key":"red"} is signed as it stands and percent-encoded only in the URL.
         storage.deleteDocumentsByKeyValue("shop", "items", "colour", Json("red"), cb);
       },
       "DELETE", kStorage + "deletebykey/" + c + "/colour?value=%7B%22key%22%3A%22red%22%7D&", "",
       with({{"key", "colour"}, {"value", R"({"key":"red"})"}})},
      {"deleteDocumentsByKeyValue: a number stays a number",
       [&](auto& cb) { storage.deleteDocumentsByKeyValue("shop", "items", "size", Json(3), cb); },
       "DELETE", kStorage + "deletebykey/" + c + "/size?value=" + q(R"({"key":3})") + "&", "",
       with({{"key", "size"}, {"value", R"({"key":3})"}})},
      {"saveOrupdateDocumentByKeyValue",
       [&](auto& cb) {
         // Takes the same arguments, body and signed values as updateDocumentByKeyValue; the path
         // segment saveorupdate alone tells the two apart.
         storage.saveOrupdateDocumentByKeyValue("shop", "items", "colour", "red", doc, cb);
       },
       "PUT", kStorage + "saveorupdate/" + c + "/colour/red?", d(docText),
       with({{"key", "colour"}, {"value", "red"}})},
      {"updateDocumentByQuery: the query itself, not its query text",
       [&](auto& cb) { storage.updateDocumentByQuery("shop", "items", colourIsRed, doc, cb); },
       "PUT", kStorage + "updateDocsByQuery/" + c + "?",
       R"({"orvane":{"storage":{"jsonDoc":)" + docText +
           R"(,"jsonQuery":{"key":"colour","operator":"$eq","value":"red"}}}})",
       names},
      {"updateDocumentByQuery: no query, jsonDoc alone",
       [&](auto& cb) { storage.updateDocumentByQuery("shop", "items", Json(), doc, cb); }, "PUT",
       kStorage + "updateDocsByQuery/" + c + "?", d(docText), names},
      {"addOrUpdateKeys",
       [&](auto& cb) { storage.addOrUpdateKeys("shop", "items", "d1", doc, cb); }, "PUT",
       kStorage + "updateKeysByDocId/" + c + "/docId/d1?", d(docText), with({{"docId", "d1"}})},
      {"grantAccessOnDoc: a list of rules",
       [&](auto& cb) {
         // The rules travel as JSON text inside a JSON string, which is why their quotes are
         // escaped. READ is written as "R", and the list stays an array even with one rule.
         storage.grantAccessOnDoc("shop", "items", "d1",
                                  std::vector<ACL>{ACL("user1", cloud::Permission::READ)}, cb);
       },
       "PUT", kStorage + "grantAccessOnDoc/shop/items/d1?",
       R"({"orvane":{"storage":{"acls":"{\"acl\":[{\"permission\":\"R\",\"user\":\"user1\"}]}"}}})",
       with({{"docId", "d1"}})},
      {"revokeAccessOnDoc: one rule",
       [&](auto& cb) {
         // A single ACL becomes an object under acl, not an array of one, and WRITE is written as
         // "W".
         storage.revokeAccessOnDoc("shop", "items", "d1", ACL("user1", cloud::Permission::WRITE),
                                   cb);
       },
       "PUT", kStorage + "revokeAccessOnDoc/shop/items/d1?",
       R"({"orvane":{"storage":{"acls":"{\"acl\":{\"permission\":\"W\",\"user\":\"user1\"}}"}}})",
       with({{"docId", "d1"}})},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The server keeps counting over the rows, so each row is measured against the count before
    // it.
    const std::size_t before = server.count();
    // Clears the previous row's answer, which would otherwise satisfy the record check below if
    // this operation never called back.
    last.reset();
    run(row.op);
    // Ends the test unless exactly one request came in; without a new one, lastRequest() would
    // describe an earlier row.
    ASSERT_EQ(server.count(), before + 1);
    const auto r = lastRequest();
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.target, row.target);
    EXPECT_EQ(r.body, row.body);
    // The row is const, so the body is added to a copy.
    auto signedValues = row.signedValues;
    // A GET or DELETE row has no body and must not sign an empty one, since that would be a
    // further signed value.
    if (!row.body.empty()) signedValues.emplace("body", row.body);
    // The signature is worked out again from the expected values, so a value that was signed but
    // not listed, or listed but not signed, makes the headers differ.
    EXPECT_EQ(ourHeaders(r), baseHeaders(expectedSignature(signedValues)));
    // Every answer is read into one Storage record.
    ASSERT_TRUE(last && last->record<cloud::Storage>());
    EXPECT_EQ(last->record<cloud::Storage>()->getDbName(), "shop");
  }
}

// Gives each operation absent or blank arguments and expects one message for each bad argument, in
// a fixed order, with no request sent.
TEST_F(StorageRequests, ArgumentChecks) {
  using V = std::vector<std::string>;
  const Json doc = object({{"a", 1}});
  // A valid query, so that the row using it can fail only on its missing max.
  const Json query = cloud::QueryBuilder().build("a", 1, cloud::Operator::EQUALS);
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    // The exact messages in the order they are reported. Two bad arguments mean two calls of
    // onException for one operation, so a callback must cope with being called more than once.
    V messages;
  };
  // Empty braces or Json() stand for an absent argument and give "null"; empty text, blanks and
  // tabs give "blank".
  const Case cases[] = {
      {"insertJSONDocument: dbName absent, collectionName blank",
       [&](auto& cb) { storage.insertJSONDocument({}, "   ", doc, cb); },
       {"dbName parameter can not be null.", "collectionName parameter can not be blank."}},
      {"findDocumentById: docId empty",
       [&](auto& cb) { storage.findDocumentById("shop", "items", "", cb); },
       {"docId parameter can not be blank."}},
      {"findAllCollections: dbName blank",
       [&](auto& cb) { storage.findAllCollections(" \t", cb); },
       {"dbName parameter can not be blank."}},
      {"findDocumentByKeyValue: key absent, value blank",
       [&](auto& cb) { storage.findDocumentByKeyValue("shop", "items", {}, " ", cb); },
       {"key parameter can not be null.", "value parameter can not be blank."}},
      {"deleteDocumentsByKeyValue: value absent",
       [&](auto& cb) { storage.deleteDocumentsByKeyValue("shop", "items", "colour", Json(), cb); },
       {"value parameter can not be null."}},
      {"deleteDocumentsByKeyValue: value a blank text",
       [&](auto& cb) {
         // A Json value holding text gets the blank check as well, so it is refused like a plain
         // string argument.
         storage.deleteDocumentsByKeyValue("shop", "items", "colour", Json("  "), cb);
       },
       {"value parameter can not be blank."}},
      {"grantAccessOnDoc: all three absent",
       [&](auto& cb) { storage.grantAccessOnDoc({}, {}, {}, ACL("u", "R"), cb); },
       {"dbName parameter can not be null.", "collectionName parameter can not be null.",
        "docId parameter can not be null."}},
      {"findDocumentsByQuery: no query",
       [&](auto& cb) { storage.findDocumentsByQuery("shop", "items", Json(), cb); },
       {"query parameter can not be null."}},
      {"findDocumentsByLocation: no query",
       [&](auto& cb) { storage.findDocumentsByLocation("shop", "items", Json(), cb); },
       {"geoQuery parameter can not be null."}},
      {"findAllDocumentsByPaging: no max, no offset",
       [&](auto& cb) { storage.findAllDocumentsByPaging("shop", "items", {}, {}, cb); },
       {"max parameter can not be null.", "offset parameter can not be null."}},
      {"findDocsWithQueryPagingOrderBy: names first, then page, then query",
       [&](auto& cb) {
         // Of these arguments, the name "", the missing offset and the missing query are refused.
         // The max of 5 passes, and so do the order texts "a" and "x", which bring no message.
         storage.findDocsWithQueryPagingOrderBy("", "items", Json(), 5, {}, "a", "x", cb);
       },
       {"dbName parameter can not be blank.", "offset parameter can not be null.",
        "query parameter can not be null."}},
      {"findDocumentsByQueryWithPaging: a query but no max",
       [&](auto& cb) { storage.findDocumentsByQueryWithPaging("shop", "items", query, {}, 0, cb); },
       {"max parameter can not be null."}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    V messages;
    // Success is recorded in the same list, so an operation that wrongly goes through shows up as
    // a difference in the messages.
    ResponseCallback cb{
        .onSuccess = [&](const OrvaneResult&) { messages.push_back("success"); },
        .onException = [&](const OrvaneException& e) { messages.push_back(e.getMessage()); }};
    // Called directly and not through run(), because the messages must be there as soon as the
    // operation returns.
    row.op(cb);
    // Refused at once, before anything is handed to the connector.
    EXPECT_EQ(messages, row.messages);
    EXPECT_EQ(api.connector().inFlight(), 0u);
  }
  // Checked once after the loop, for all rows together.
  EXPECT_EQ(server.count(), 0u);
}

// Values set through one service go out with the requests of another built from the same api, yet
// each getter returns only what was set through its own service.
TEST_F(StorageRequests, SettingsAreSharedButEachServiceShowsItsOwn) {
  storage.setPageMaxRecords(25);
  storage.setEvent("won");
  storage.setGeoTag(cloud::GeoTag(12.5, 77.25));
  auto& users = api.buildUserService();
  // The user service sends this request, though the settings were made on storage. The reply is
  // still a storage answer, which does not matter, as only the request is examined.
  run([&](auto& cb) { users.getUser("ann", cb); });
  const auto r = lastRequest();
  EXPECT_EQ(r.header("pageMaxRecords"), "25");
  EXPECT_EQ(r.header("event"), "won");
  // The position travels as JSON text in a header, latitude first.
  EXPECT_EQ(r.header("geoTag"), R"({"lat":12.5,"lng":77.25})");
  // -1 is what the getter returns when nothing was set through this service, even though the
  // request just sent carried 25.
  EXPECT_EQ(users.getPageMaxRecords(), -1);
  EXPECT_EQ(storage.getPageMaxRecords(), 25);
  EXPECT_EQ(storage.getGeoTag(), cloud::GeoTag(12.5, 77.25));

  // And the other way round: a page offset set through the user service goes
  // with storage requests, unseen by the storage service's getter.
  users.setPageOffset(40);
  // Both services already exist when the offset is set, so storage must pick it up at the time of
  // the request and not when it was built.
  run([&](auto& cb) { storage.findAllDocuments("shop", "items", cb); });
  EXPECT_EQ(lastRequest().header("pageOffset"), "40");
  EXPECT_EQ(storage.getPageOffset(), -1);
}
