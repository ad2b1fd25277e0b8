// Hostile and malformed requests to the document store, signed and sent over
// HTTP as any client could write them: each is a fault, and the stored
// documents stay as they were.
#include <gtest/gtest.h>

// The calls name only the fields that differ (designated initialisers).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "../cloud_server/cloud_test_support.h"

namespace {

using cloud_test::Answer;
using cloud_test::Call;
using cloud_test::escapePathValue;
using platform::Json;

// Writes storage requests by hand, so that they can hold what the client would not send, and
// checks that they are refused. storageCall() fills a route and records which values are signed;
// query(), names() and docBody() supply the usual parts of such a call. The inherited send()
// performs it, or sendWithHeader() when a header has to be bent first. The test takes contents()
// before the first bad request and again after the last, and the two texts must be equal.
class LocalDocumentInput : public cloud_test::CloudFixture {
 protected:
  // A storage request: "{name}" words of the route are filled from values
  // (signed under that name), query members go to the query string (signed
  // when named in signedQuery), a body is signed.
  Call storageCall(const std::string& method, std::string route,
                   std::map<std::string, std::string> values,
                   const std::map<std::string, std::string>& query = {},
                   std::optional<std::string> body = std::nullopt,
                   const std::vector<std::string>& signedQuery = {}) {
    // Each name must occur in the route as a word in braces: replace() throws when find() gives
    // npos. With dbName = shop, "dbName/{dbName}" becomes "dbName/shop".
    for (const auto& [name, value] : values) {
      const std::string word = "{" + name + "}";
      route.replace(route.find(word), word.size(), escapePathValue(value));
    }
    Call call{.method = method, .path = "1.0/storage/" + route};
    // Names in signedQuery must also be keys of query, or at() throws. A query member not named
    // there is still sent, but stays out of the signature.
    if (!query.empty()) {
      call.path += "?";
      for (const auto& [name, value] : query) {
        call.path += name + "=" + escapePathValue(value) + "&";
      }
      // (the fixture ends the URL in "?", which then stands alone)
      for (const std::string& name : signedQuery) values[name] = query.at(name);
    }
    if (body) {
      call.body = *body;
      call.signBody = true;
    }
    // Moved last, since the loops above still read the map and add to it. It holds the plain
    // values; only the copies in the URL are escaped.
    call.signedValues = std::move(values);
    return call;
  }
  // The two fixed names overwrite entries of the same name in more, so a case that needs another
  // database name passes its own map instead.
  std::map<std::string, std::string> names(std::map<std::string, std::string> more = {}) {
    more["dbName"] = "shop";
    more["collectionName"] = "items";
    return more;
  }
  // The text goes in unquoted and unchecked, so a case can put any kind of value there:
  // docBody("5") gives a document that is the number 5.
  static std::string docBody(const std::string& jsonDoc) {
    return R"({"orvane":{"storage":{"jsonDoc":)" + jsonDoc + "}}}";
  }
  // Only jsonQuery is signed; extra members such as orderByKey travel unsigned.
  Call query(const std::string& jsonQuery, std::map<std::string, std::string> extra = {}) {
    extra["jsonQuery"] = jsonQuery;
    return storageCall("GET", "findDocsByQuery/dbName/{dbName}/collectionName/{collectionName}",
                       names(), extra, std::nullopt, {"jsonQuery"});
  }
  // The call with one of the headers every request carries set to value.
  Answer sendWithHeader(const Call& call, const std::string& name, const std::string& value) {
    // The header is altered on the finished request, after build() has done its work.
    platform::HttpRequest request = build(call);
    bool replaced = false;
    for (auto& [header, text] : request.headers) {
      if (header == name) text = value, replaced = true;
    }
    // Added only when the request has no such header yet, so that the name is not sent twice.
    if (!replaced) request.headers.emplace_back(name, value);
    Answer answer;
    bool done = false;
    // The callback writes to locals by reference, so this method must not return before it has
    // run; the loop below polls until it has.
    http.send(request, [&](const platform::HttpResponse& response) {
      done = true;
      answer.status = response.status;
      answer.body = response.body;
      // A body that is not JSON leaves answer.json as it was constructed; status and body are
      // still there to check.
      if (auto json = platform::parseJson(response.body)) answer.json = std::move(json.value());
    });
    while (!done) {
      http.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  }
  // The whole collection, as stored.
  std::string contents() {
    // The whole answer is turned into text, so an added, removed or altered document makes two
    // calls differ.
    Answer all = send(
        storageCall("GET", "findAll/dbName/{dbName}/collectionName/{collectionName}", names()));
    EXPECT_EQ(all.status, 200) << all.body;
    return platform::writeJson(all.json);
  }
};

TEST_F(LocalDocumentInput, EachBadRequestIsAFaultAndChangesNothing) {
  const std::string c = "dbName/{dbName}/collectionName/{collectionName}";
  // The stored name is the "ann" that the delete and update cases aim at, so one that got through
  // would have a document to change.
  ASSERT_EQ(
      send(storageCall("POST", "insert/" + c, names(), {}, docBody(R"({"name":"ann"})"))).status,
      200);
  const std::string before = contents();
  // The quote and parenthesis would close a quoted key inside an SQL condition, and the rest would
  // make that condition true for every row.
  const std::string sqlKey = "name') OR 1=1 --";

  struct Case {
    const char* what;
    Call call;
    int status;
    int code;
  };
  // The code tells which part was refused: 2001 the query, 2002 a key outside it, 2003 the
  // document, 1501 the body or its envelope, 1504 a paging value or order type. The body over the
  // limit carries 70 * 1024 = 71680 letters in a well-formed envelope, so its 413 comes from size
  // alone.
  const std::vector<Case> cases = {
      {"unknown operator", query(R"([{"key":"name","operator":"$regex","value":"."}])"), 400, 2001},
      {"operator with SQL", query(R"([{"key":"name","operator":"$eq) OR (1=1","value":1}])"), 400,
       2001},
      {"key with SQL", query(R"([{"key":"name') OR 1=1 --","operator":"$eq","value":1}])"), 400,
       2001},
      {"key of a service column part", query(R"([{"key":"_$owner","operator":"$eq","value":"a"}])"),
       400, 2001},
      {"value an operator object", query(R"([{"key":"name","operator":"$eq","value":{"$gt":""}}])"),
       400, 2001},
      {"a compound without a joining word",
       query(
           R"([{"key":"a","operator":"$eq","value":1},{"compoundOpt":"$xor"},{"key":"a","operator":"$eq","value":1}])"),
       400, 2001},
      {"query not JSON", query("[{\"key\":"), 400, 2001},
      {"huge number", query(R"([{"key":"n","operator":"$gt","value":1e999}])"), 400, 2001},
      {"order key with SQL", query("[]", {{"orderByKey", "name; DROP TABLE doc_documents"}}), 400,
       2002},
      {"order type with SQL", query("[]", {{"orderByKey", "name"}, {"orderByType", "ASC, 1"}}), 400,
       1504},
      {"path key with SQL",
       storageCall("GET", "findDocByKV/" + c + "/{key}/{value}",
                   names({{"key", sqlKey}, {"value", "x"}})),
       400, 2002},
      {"paging not a number",
       storageCall("GET", "findAll/" + c + "/{max}/{offset}",
                   names({{"max", "1;"}, {"offset", "0"}})),
       400, 1504},
      {"delete by a key with SQL",
       storageCall("DELETE", "deletebykey/" + c + "/{key}", names({{"key", sqlKey}}),
                   {{"value", R"({"key":"ann"})"}}, std::nullopt, {"value"}),
       400, 2002},
      {"update by a query with SQL",
       storageCall("PUT", "updateDocsByQuery/" + c, names(), {},
                   R"({"orvane":{"storage":{"jsonDoc":{"name":"x"},"jsonQuery":{"key":")" +
                       std::string("name' --") + R"(","operator":"$eq","value":"ann"}}}})"),
       400, 2001},
      {"update by an empty query",
       storageCall("PUT", "updateDocsByQuery/" + c, names(), {},
                   R"({"orvane":{"storage":{"jsonDoc":{"name":"x"},"jsonQuery":[]}}})"),
       400, 2001},
      {"body not JSON", storageCall("POST", "insert/" + c, names(), {}, "{not json"), 400, 1501},
      {"body outside the envelope",
       storageCall("POST", "insert/" + c, names(), {}, R"({"jsonDoc":{}})"), 400, 1501},
      {"document a text that is not JSON",
       storageCall("POST", "insert/" + c, names(), {}, docBody(R"("{oops")")), 400, 2003},
      {"document a number", storageCall("POST", "insert/" + c, names(), {}, docBody("5")), 400,
       2003},
      {"document list with a number",
       storageCall("POST", "insert/" + c, names(), {}, docBody(R"([{"a":1},2])")), 400, 2003},
      {"body over the limit",
       storageCall("POST", "insert/" + c, names(), {},
                   docBody("\"" + std::string(70 * 1024, 'x') + "\"")),
       413, 1502},
      {"database name too long",
       storageCall("POST", "insert/" + c,
                   {{"dbName", std::string(200, 'd')}, {"collectionName", "items"}}, {},
                   docBody("{}")),
       400, 2008},
  };
  for (const Case& item : cases) {
    // The trace names the case in a failure, and the EXPECT checks let the remaining cases run
    // after it.
    SCOPED_TRACE(item.what);
    Answer answer = send(item.call);
    EXPECT_EQ(answer.status, item.status) << answer.body;
    EXPECT_EQ(answer.appErrorCode(), item.code) << answer.body;
  }

  // Malformed meta headers of a write.
  const std::vector<std::tuple<const char*, std::string, std::string, int>> headerCases = {
      {"a permission that is not R or W", "dataACL", R"([{"bob":"X"}])", 2006},
      {"rules that are not JSON", "dataACL", "[{", 2006},
      {"a geo tag out of range", "geoTag", R"({"lat":95,"lng":0})", 2007},
      {"a geo tag of texts", "geoTag", R"({"lat":"a","lng":"b"})", 2007},
  };
  for (const auto& [what, header, value, code] : headerCases) {
    SCOPED_TRACE(what);
    // The document {} is acceptable in itself, so the refusal can only come from the header. A
    // latitude of 95, for instance, lies beyond the pole at 90.
    Answer answer = sendWithHeader(storageCall("POST", "insert/" + c, names(), {}, docBody("{}")),
                                   header, value);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.appErrorCode(), code) << answer.body;
  }

  // A text that reads as SQL is only a text: it matches nothing.
  Answer text = send(query(R"([{"key":"name","operator":"$eq","value":"x' OR '1'='1"}])"));
  // Were the value pasted into SQL, '1'='1' would hold for the stored document and the count would
  // be 1.
  EXPECT_EQ(text.status, 200) << text.body;
  EXPECT_EQ(text.json.find("orvane")->find("response")->find("storage")->getNumber("recordCount"),
            0);

  // This one comparison covers both tables: a document stored despite its bad header would show up
  // here as an extra entry.
  EXPECT_EQ(contents(), before);
}

}  // namespace
