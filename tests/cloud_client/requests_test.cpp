// What goes on the wire, captured by a recording server on 127.0.0.1: method,
// URL, every header, the body and the signature of each operation; the
// argument checks; the shared settings; and the client-side failures.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "RequestFixture.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "platform/core/crypto.h"
#include "platform/core/net.h"
#include "platform/core/trace.h"

using cloud::OrvaneAPI;
using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using namespace cloudtest;

namespace {

// Runs the user and custom code services against the recording server and compares each request
// that arrives with one worked out apart from the client. The usual path is to change settings,
// pass an operation to run(), which polls until the callback has come, and then read
// lastRequest(). Faults found before sending, such as bad arguments, unusable headers or a missing
// key or URL, are reported inside the call itself, so those tests look at the result without
// polling. Settings are shared by the services of one client, so a value set in one step goes out
// with later requests until it is replaced.
class Requests : public RequestFixture {
 protected:
  // The base constructor has run by now, so server already has its port. Custom code has a URL of
  // its own that setLocalURL in the base does not fill in; without this line runJavaCode would
  // fail before sending.
  Requests() {
    api.config().setCustomCodeURL("http://127.0.0.1:" + std::to_string(server.port()) +
                                  "/Orvane_API_SERVER/customcode/");
  }
};

}  // namespace

TEST_F(Requests, CreateUserGoldenVector) {
  run([&](auto& cb) { api.buildUserService().createUser("ann", "pw 1", "ann@example.com", cb); });
  const auto r = lastRequest();
  EXPECT_EQ(r.method, "POST");
  // The question mark is part of the target even when no query follows it.
  EXPECT_EQ(r.target, kCloud + "1.0/user?");
  // Members come out sorted by name, whatever the order of the arguments: email, password,
  // userName. The signature covers this exact text, so a different order would also change the
  // signature.
  EXPECT_EQ(
      r.body,
      R"({"orvane":{"user":{"email":"ann@example.com","password":"pw 1","userName":"ann"}}})");
  // From: printf '%s' "apiKey<key>body<body>timeStamp<stamp>version1.0" |
  //       openssl dgst -sha1 -hmac <secret> -binary | base64
  EXPECT_EQ(ourHeaders(r), baseHeaders("dw509SbEhaf27gi1rnZ9kry1Okg%3D"));
  ASSERT_TRUE(last && last->record<cloud::User>());
  EXPECT_EQ(last->record<cloud::User>()->getUserName(), "ann");
}

TEST_F(Requests, EmptyDataAclHeaderIsSent) {
  run([&](auto& cb) { api.buildUserService().getUser("ann", cb); });
  // With no access rules set the header is still there, empty.
  EXPECT_EQ(lastRequest().header("dataACL"), "");
}

TEST_F(Requests, OperationTable) {
  cloud::User profiled;
  profiled.setUserName("ann");
  cloud::Profile profile;
  profile.setFirstName("Ann");
  profile.setCity("Oslo");
  profiled.setProfile(profile);

  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    std::string method, target, body;
    // Path parameters are signed in their raw form, not as the URL shows them: getUser signs "ann
    // smith" while the path carries ann%20smith.
    std::map<std::string, std::string> signedValues;  // beyond apiKey, timeStamp, version
    // Set for the POST row at the end of the table. The GET rows that ask for lists, such as
    // getAllUsers, expect no such header.
    bool isArrayHeader = false;
  };
  auto& users = api.buildUserService();
  auto& code = api.buildCustomCodeService();
  const std::string u = kCloud + "1.0/user";
  // Text put into the path is percent-encoded, the slash too, so that a/b+c stays one segment as
  // a%2Fb%2Bc. The lambdas refer to users, code and profiled, which must outlive the table.
  const Case cases[] = {
      {"authenticate",
       [&](auto& cb) { users.authenticate("ann", "pw", cb); },
       "POST",
       u + "/authenticateAndCreateSession?",
       R"({"orvane":{"user":{"password":"pw","userName":"ann"}}})",
       {}},
      {"getUser with a blank",
       [&](auto& cb) { users.getUser("ann smith", cb); },
       "GET",
       u + "/ann%20smith?",
       "",
       {{"userName", "ann smith"}}},
      {"getUser with a slash and a plus",
       [&](auto& cb) { users.getUser("a/b+c", cb); },
       "GET",
       u + "/a%2Fb%2Bc?",
       "",
       {{"userName", "a/b+c"}}},
      {"getUserByEmailId",
       [&](auto& cb) { users.getUserByEmailId("ann@example.com", cb); },
       "GET",
       u + "/email/ann%40example.com?",
       "",
       {{"emailId", "ann@example.com"}}},
      {"updateEmail",
       [&](auto& cb) { users.updateEmail("ann", "new@example.com", cb); },
       "PUT",
       u + "?",
       R"({"orvane":{"user":{"email":"new@example.com","userName":"ann"}}})",
       {}},
      {"deleteUser",
       [&](auto& cb) { users.deleteUser("ann", cb); },
       "DELETE",
       u + "/ann?",
       "",
       {{"userName", "ann"}}},
      {"changeUserPassword",
       [&](auto& cb) { users.changeUserPassword("ann", "old", "new", cb); },
       "PUT",
       u + "/changeUserPassword?",
       R"({"orvane":{"user":{"newPassword":"new","oldPassword":"old","userName":"ann"}}})",
       {}},
      {"resetUserPassword",
       [&](auto& cb) { users.resetUserPassword("ann", cb); },
       "PUT",
       u + "/resetAppUserPassword?",
       R"({"orvane":{"user":{"userName":"ann"}}})",
       {}},
      {"lockUser",
       [&](auto& cb) { users.lockUser("ann", cb); },
       "PUT",
       u + "/lock?",
       R"({"orvane":{"user":{"userName":"ann"}}})",
       {}},
      {"unlockUser",
       [&](auto& cb) { users.unlockUser("ann", cb); },
       "PUT",
       u + "/unlock?",
       R"({"orvane":{"user":{"userName":"ann"}}})",
       {}},
      {"getAllUsers", [&](auto& cb) { users.getAllUsers(cb); }, "GET", u + "?", "", {}},
      {"getAllUsersCount",
       [&](auto& cb) { users.getAllUsersCount(cb); },
       "GET",
       u + "/count/all?",
       "",
       {}},
      {"getAllUsersByPaging",
       [&](auto& cb) { users.getAllUsersByPaging(10, 20, cb); },
       "GET",
       u + "/paging/10/20?",
       "",
       {{"max", "10"}, {"offset", "20"}}},
      {"getLockedUsers",
       [&](auto& cb) { users.getLockedUsers(cb); },
       "GET",
       u + "/locked?",
       "",
       {}},
      {"getLockedUsersCount",
       [&](auto& cb) { users.getLockedUsersCount(cb); },
       "GET",
       u + "/count/locked?",
       "",
       {}},
      {"getLockedUsersWithPaging",
       [&](auto& cb) { users.getLockedUsersWithPaging(5, 0, cb); },
       "GET",
       u + "/locked/5/0?",
       "",
       {{"max", "5"}, {"offset", "0"}}},
      {"logout",
       [&](auto& cb) { users.logout("s-1", cb); },
       "PUT",
       kCloud + "1.0/session?",
       R"({"orvane":{"session":{"id":"s-1"}}})",
       {}},
      {"createOrUpdateProfile",
       [&](auto& cb) { users.createOrUpdateProfile(&profiled, cb); },
       "PUT",
       u + "/profile?",
       R"({"orvane":{"user":{"profileData":{"city":"Oslo","firstName":"Ann"},"userName":"ann"}}})",
       {}},
      {"runJavaCode",
       [&](auto& cb) {
         // The argument is sent bare, without the orvane envelope of the other bodies, and goes to
         // the custom code URL.
         code.runJavaCode("echo me", platform::Json(platform::Json::Object{{"a", 1}}), cb);
       },
       "POST",
       "/Orvane_API_SERVER/customcode/1.0/run/java/echo%20me?",
       R"({"a":1})",
       {}},
      {"a POST row with isArray sends the header",
       [&](auto& cb) {
         // Calls the shared service directly with a whole request description. The query is given
         // as b, then a, and arrives as a=1&b=x+y&: sorted by name, a blank written as + (not %20
         // as in a path), and an & after the last pair too. The query values are not part of the
         // signature, so signedValues is empty for this row.
         api.service().execute({.method = cloud::HttpMethod::Post,
                                .path = {cloud::RequestPath::fixed("game")},
                                .body = platform::Json(platform::Json::Object{
                                    {"game", platform::Json(platform::Json::Object{{"n", 1}})}}),
                                .query = {{"b", "x y"}, {"a", 1}},
                                .resource = "game",
                                .isArray = true},
                               cb);
       },
       "POST",
       kCloud + "1.0/game?a=1&b=x+y&",
       R"({"orvane":{"game":{"n":1}}})",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting before and after proves that the operation sent exactly one request, and so that
    // lastRequest() below belongs to this row.
    const std::size_t before = server.count();
    run(c.op);
    ASSERT_EQ(server.count(), before + 1);
    const auto r = lastRequest();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    auto signedValues = c.signedValues;
    // Custom code signs the sign parameters alone, not its body.
    const bool customCode = std::string(c.name) == "runJavaCode";
    // A body is signed under the key body, and the signed text runs in key order. For updateEmail
    // it is apiKey<key>body<body>timeStamp<stamp>version1.0. A request without a body has no such
    // entry at all.
    if (!c.body.empty() && !customCode) signedValues.emplace("body", c.body);
    auto expected = baseHeaders(expectedSignature(signedValues));
    if (c.isArrayHeader) expected.emplace("isArray", "true");
    // Compares the whole set, so a header too many fails the row just as a missing or wrong one
    // does.
    EXPECT_EQ(ourHeaders(r), expected);
  }
}

TEST_F(Requests, ArgumentChecks) {
  auto& users = api.buildUserService();
  auto& code = api.buildCustomCodeService();
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    // One message for each faulty argument, in the order of the parameters, and each arrives
    // through its own call of onException.
    V messages;
  };
  // In these calls {} stands for an absent argument and is reported as null, while an empty text
  // or one of blanks and tabs is reported as blank. All faulty arguments of a call are reported,
  // not just the first. The form of an address is looked at once nothing is absent or blank.
  const Case cases[] = {
      {"createUser all absent",
       [&](auto& cb) { users.createUser({}, {}, {}, cb); },
       {"UserName parameter can not be null.", "Password parameter can not be null.",
        "EmailId parameter can not be null."}},
      {"createUser empty and blank",
       [&](auto& cb) { users.createUser("", "   ", "a@b.com", cb); },
       {"UserName parameter can not be blank.", "Password parameter can not be blank."}},
      {"createUser bad email",
       [&](auto& cb) { users.createUser("ann", "pw", "ann.example.com", cb); },
       {"ann.example.com is not valid email address."}},
      {"createUser blank name and bad email: no email check",
       [&](auto& cb) { users.createUser("\t", "pw", "bad", cb); },
       {"UserName parameter can not be blank."}},
      {"authenticate",
       [&](auto& cb) { users.authenticate({}, "", cb); },
       {"UserName parameter can not be null.", "Password parameter can not be blank."}},
      {"getUser",
       [&](auto& cb) { users.getUser(" ", cb); },
       {"UserName parameter can not be blank."}},
      {"getUserByEmailId bad",
       [&](auto& cb) { users.getUserByEmailId("a@b", cb); },
       {"a@b is not valid email address."}},
      {"updateEmail",
       [&](auto& cb) { users.updateEmail("", {}, cb); },
       {"UserName parameter can not be blank.", "EmailId parameter can not be null."}},
      {"deleteUser",
       [&](auto& cb) { users.deleteUser({}, cb); },
       {"UserName parameter can not be null."}},
      {"changeUserPassword",
       [&](auto& cb) { users.changeUserPassword("ann", {}, " ", cb); },
       {"OldPassword parameter can not be null.", "NewPassword parameter can not be blank."}},
      {"resetUserPassword",
       [&](auto& cb) { users.resetUserPassword("", cb); },
       {"UserName parameter can not be blank."}},
      {"lockUser",
       [&](auto& cb) { users.lockUser({}, cb); },
       {"UserName parameter can not be null."}},
      {"unlockUser",
       [&](auto& cb) { users.unlockUser(" ", cb); },
       {"UserName parameter can not be blank."}},
      {"logout", [&](auto& cb) { users.logout({}, cb); }, {"SessionId parameter can not be null."}},
      {"createOrUpdateProfile",
       [&](auto& cb) { users.createOrUpdateProfile(nullptr, cb); },
       {"User parameter can not be null."}},
      {"runJavaCode blank",
       [&](auto& cb) { code.runJavaCode("  ", platform::Json(), cb); },
       {"ServiceName parameter can not be blank."}},
      {"runJavaCode absent",
       [&](auto& cb) { code.runJavaCode({}, platform::Json(), cb); },
       {"ServiceName parameter can not be null."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V got;
    int successes = 0;
    // The handlers write to locals of this loop pass, so a report that came later would touch
    // variables that are gone. inFlight() being 0 below shows that none is still to come.
    c.op(ResponseCallback{.onSuccess = [&](const OrvaneResult&) { ++successes; },
                          .onException =
                              [&](const OrvaneException& e) {
                                got.push_back(e.getMessage());
                                EXPECT_EQ(e.getAppErrorCode(), "null");
                                EXPECT_EQ(e.getHttpErrorCode(), "null");
                                EXPECT_EQ(e.getDetails(), "null");
                              }});
    // Reported at once, before any polling, and nothing is in flight.
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(api.connector().inFlight(), 0u);
  }
  // A callback without onException: the faults are dropped quietly.
  users.createUser({}, {}, {}, ResponseCallback{});
  // Gives a request started by mistake the time to go out before the count is taken. The count
  // covers the whole test, so it speaks for each row above as well.
  for (int i = 0; i < 20; ++i) api.poll();
  EXPECT_EQ(server.count(), 0u);
}

TEST_F(Requests, SharedSettingsReachEveryService) {
  auto& users = api.buildUserService();
  auto& code = api.buildCustomCodeService();
  users.setSessionId("s-42");
  users.setPageMaxRecords(10);
  users.setPageOffset(0);
  users.setSelectKeys({"score", "name"});
  users.setAclList(std::vector<cloud::ACL>{{"bob", cloud::Permission::READ}});
  users.setOtherMetaHeaders({{"custom", "c"}, {"selectKeys", "overridden"}});
  api.setDbName("db");
  api.setLoggedInUser("ann");
  // Has to follow setDbName, because the credentials are put together when the query is set.
  // buildUserService() returns the same service that got the session id above, so the condition
  // holds and the query is the object with key k.
  users.setQuery("scores", api.buildUserService().getSessionId()
                               ? platform::Json(platform::Json::Object{{"key", "k"}})
                               : platform::Json());
  // A service's getter shows its own copy; another service's shows nothing.
  EXPECT_EQ(users.getSessionId(), "s-42");
  EXPECT_FALSE(code.getSessionId());
  EXPECT_EQ(users.getPageMaxRecords(), 10);
  EXPECT_EQ(api.service().getSessionId(), "s-42");
  EXPECT_EQ(api.service().getAclList(), R"([{"bob":"R"}])");

  // The settings were made through the user service, yet this is a custom code call: they travel
  // with whichever service sends next.
  run([&](auto& cb) { code.runJavaCode("echo", platform::Json(platform::Json::Object{}), cb); });
  auto h = ourHeaders(lastRequest());
  EXPECT_EQ(h["sessionId"], "s-42");
  EXPECT_EQ(h["pageMaxRecords"], "10");
  // Zero is a real offset and is sent, unlike -1, which stands for no paging.
  EXPECT_EQ(h["pageOffset"], "0");
  EXPECT_EQ(h["dataACL"], R"([{"bob":"R"}])");
  // Pairs the collection name given to setQuery with the database name given to the client.
  EXPECT_EQ(h["dbCredentials"], R"({"collectionName":"scores","dbName":"db"})");
  // A single condition is wrapped in an array on the wire.
  EXPECT_EQ(h["metaQuery"], R"([{"key":"k"}])");
  EXPECT_EQ(h["loggedInUser"], "ann");
  EXPECT_EQ(h["custom"], "c");
  EXPECT_EQ(h["selectKeys"], "overridden");  // other meta headers win
  // Of all the settings above the session id alone enters the signature; the access rules, paging,
  // query and other headers do not.
  EXPECT_EQ(h["signature"], expectedSignature({{"sessionId", "s-42"}}));
  // An empty object given as the argument goes out as an empty array.
  EXPECT_EQ(lastRequest().body, "[]");

  // Select keys as a map of ones, once nothing overrides them.
  users.setOtherMetaHeaders({});
  run([&](auto& cb) { users.getAllUsers(cb); });
  // The keys were set as score, name and come out in sorted order. They took effect again once the
  // map that overrode them was emptied.
  EXPECT_EQ(ourHeaders(lastRequest())["selectKeys"], R"({"name":1,"score":1})");

  // An empty session id is neither signed nor sent.
  code.setSessionId("");
  run([&](auto& cb) { users.getAllUsersCount(cb); });
  h = ourHeaders(lastRequest());
  // Asks with count() because h["sessionId"] would insert an empty entry and could not show that
  // the header is absent.
  EXPECT_EQ(h.count("sessionId"), 0u);
  EXPECT_EQ(h["signature"], expectedSignature({}));
}

// Each setting on its own, on a fresh client: the whole header set that goes
// out (so a setting that must stay off the wire is caught too), and the URL.
TEST_F(Requests, EachSettingOnTheWire) {
  using Headers = std::map<std::string, std::optional<std::string>>;  // absent: not sent
  struct Case {
    const char* name;
    std::function<void(OrvaneAPI&)> set;
    // Rows list just the differences from baseHeaders. A row that leaves this out claims that its
    // setting changes no header at all.
    Headers changed{};                                  // against baseHeaders
    std::map<std::string, std::string> signedValues{};  // beyond apiKey, timeStamp, version
    std::string target = kCloud + "1.0/user/count/all?";
  };
  cloud::QueryBuilder q;
  const auto level = q.build("level", 3, cloud::Operator::GREATER_THAN);
  // A query built from one condition is already an array of one, and the operator is written in
  // its wire form, $gt.
  const std::string levelText = R"([{"key":"level","operator":"$gt","value":3}])";
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"nothing set", [](OrvaneAPI&) {}},
      {"default access rules",
       [](OrvaneAPI& a) { a.setDefaultACL(cloud::ACL("u", cloud::Permission::READ)); },
       {{"dataACL", R"([{"u":"R"}])"}}},
      {"default access rules from a list",
       [](OrvaneAPI& a) {
         // Several default rules are merged into one object sorted by user: b:W and a:R become a:R
         // and b:W inside a single pair of braces.
         a.setDefaultACL(std::vector<cloud::ACL>{{"b", "W"}, {"a", "R"}});
       },
       {{"dataACL", R"([{"a":"R","b":"W"}])"}}},
      {"the access-rule list wins over the default",
       [](OrvaneAPI& a) {
         a.setDefaultACL(cloud::ACL("u", "R"));
         // The list replaces the default and is not added to it: the rule for u is gone from the
         // header.
         a.service().setAclList(cloud::ACL("v", "W"));
       },
       {{"dataACL", R"([{"v":"W"}])"}}},
      {"event", [](OrvaneAPI& a) { a.service().setEvent("won"); }, {{"event", "won"}}},
      {"empty event", [](OrvaneAPI& a) { a.service().setEvent(""); }},
      {"geo tag",
       [](OrvaneAPI& a) { a.service().setGeoTag(cloud::GeoTag(12.5, 77.25)); },
       {{"geoTag", R"({"lat":12.5,"lng":77.25})"}}},
      {"a tag with neither value keeps the earlier one",
       [](OrvaneAPI& a) {
         // Whole numbers are written without a decimal point, so the tag reads 1 and -2, not 1.0
         // and -2.0.
         a.service().setGeoTag(cloud::GeoTag(1, -2));
         a.service().setGeoTag(cloud::GeoTag());
       },
       {{"geoTag", R"({"lat":1,"lng":-2})"}}},
      {"JSON object with a database name",
       [](OrvaneAPI& a) {
         // The name has to be set before addJSONObject, as with setQuery, for the credentials to
         // hold it.
         a.setDbName("db");
         a.service().addJSONObject("coll", {{"b", 2}, {"a", "x"}});
       },
       {{"jsonObject", R"({"a":"x","b":2})"},
        {"dbCredentials", R"({"collectionName":"coll","dbName":"db"})"}}},
      {"query without a database name: no credentials",
       [&](OrvaneAPI& a) { a.buildUserService().setQuery("coll", level); },
       {{"metaQuery", levelText}}},
      {"the database name is the one at setQuery",
       [&](OrvaneAPI& a) {
         a.buildUserService().setQuery("coll", level);
         // Comes too late for this query: the credentials were settled one line earlier, when
         // there was no name, so no dbCredentials header is expected.
         a.setDbName("later");
       },
       {{"metaQuery", levelText}}},
      {"an absent query clears the query text",
       [&](OrvaneAPI& a) {
         a.setDbName("db");
         a.buildUserService().setQuery("coll", level);
         // Clears the query text alone; the credentials from the same collection and database are
         // still sent.
         a.buildUserService().setQuery("coll", std::nullopt);
       },
       {{"dbCredentials", R"({"collectionName":"coll","dbName":"db"})"}}},
      {"admin key and access token are signed and sent",
       [](OrvaneAPI& a) {
         // The two values are set through different services and still go out together. They stand
         // twice in the row, once as headers and once as signed values.
         a.buildCustomCodeService().setAdminKey("ak-1");
         a.buildUserService().setFbAccessToken("tok-1");
       },
       {{"adminKey", "ak-1"}, {"fbAccessToken", "tok-1"}},
       {{"adminKey", "ak-1"}, {"fbAccessToken", "tok-1"}}},
      {"empty or absent ones are neither",
       [](OrvaneAPI& a) {
         a.buildUserService().setSessionId(std::nullopt);
         a.buildUserService().setAdminKey("");
         a.buildUserService().setFbAccessToken("");
       }},
      {"order, the user session id and paging reset to -1 stay off the wire",
       [](OrvaneAPI& a) {
         a.buildUserService().setOrderByDescending("score");
         a.buildUserService().setOrderByAscending("name");
         a.setUserSessionId("kept-only");
         a.buildUserService().setPageOffset(5);
         // Undoes the 5 set just before: the header disappears and neither number is sent.
         a.buildUserService().setPageOffset(-1);
       }},
      {"paging numbers as decimal text",
       [](OrvaneAPI& a) {
         a.buildUserService().setPageOffset(2.5);
         // Paging numbers are written as floating-point text, so 1e14 becomes 1e+14 and not a 1
         // with fourteen zeros.
         a.buildUserService().setPageMaxRecords(1e14);
       },
       {{"pageOffset", "2.5"}, {"pageMaxRecords", "1e+14"}}},
      {"logged-in user", [](OrvaneAPI& a) { a.setLoggedInUser("ann"); }, {{"loggedInUser", "ann"}}},
      {"empty logged-in user", [](OrvaneAPI& a) { a.setLoggedInUser(""); }},
      {"content type and accept",
       [](OrvaneAPI& a) {
         a.config().setContentType("text/plain");
         a.config().setAccept("text/x");
       },
       {{"Content-Type", "text/plain"}, {"Accept", "text/x"}}},
      {"other meta headers replace any header, the content type too",
       [](OrvaneAPI& a) {
         a.buildUserService().setOtherMetaHeaders({{"Content-Type", "a/b"}, {"dataACL", "mine"}});
       },
       {{"Content-Type", "a/b"}, {"dataACL", "mine"}}},
      {"base URL",
       [&](OrvaneAPI& a) { a.setBaseURL("http://127.0.0.1:" + port + "/api"); },
       {},
       {},
       "/api/cloud/1.0/user/count/all?"},
      {"local URL with the port as text",
       [&](OrvaneAPI& a) { a.config().setLocalURL("http://", "127.0.0.1", port); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row keeps the settings of one row out of the next. The clock and the
    // server are shared, so the time stamp stays at kStamp.
    OrvaneAPI fresh(clock);
    fresh.initialize(kKey, kSecret);
    fresh.setLocalURL("http://", "127.0.0.1", server.port());
    // Runs after the URL is set, so that the rows about URLs can replace it.
    c.set(fresh);
    // Polls fresh and not the fixture's api, since a client's callbacks are delivered by its own
    // poll().
    run(fresh, [&](auto& cb) { fresh.buildUserService().getAllUsersCount(cb); });
    const auto r = lastRequest();
    EXPECT_EQ(r.target, c.target);
    auto expected = baseHeaders(expectedSignature(c.signedValues));
    for (const auto& [name, value] : c.changed) {
      if (value) {
        expected[name] = *value;
      } else {
        expected.erase(name);
      }
    }
    EXPECT_EQ(ourHeaders(r), expected);
  }

  // Not initialized on purpose: keeping settings and reading them back needs no keys, and nothing
  // is sent from here on.
  OrvaneAPI fresh(clock);
  // One instance of each service, and one base URL value.
  EXPECT_EQ(&fresh.buildUserService(), &fresh.buildUserService());
  EXPECT_EQ(&fresh.buildCustomCodeService(), &fresh.buildCustomCodeService());
  fresh.setBaseURL("https://h.example");
  // The local and the base URL are one value under two getters, so setBaseURL shows in both and a
  // later setLocalURL replaces it.
  EXPECT_EQ(fresh.config().getBaseURL(), "https://h.example/cloud/");
  EXPECT_EQ(fresh.config().getLocalURL(), "https://h.example/cloud/");
  fresh.setLocalURL("https://", "h.example", 8443);
  EXPECT_EQ(fresh.config().getLocalURL(), "https://h.example:8443/Orvane_API_SERVER/cloud/");
  fresh.config().setCustomCodeURL("https://c.example/x");
  // Kept exactly as given, whereas the service URL above had /cloud/ added to it.
  EXPECT_EQ(fresh.config().getCustomCodeURL(), "https://c.example/x");
  // The settings kept and returned only.
  fresh.setUserSessionId("us-1");
  EXPECT_EQ(fresh.getUserSessionId(), "us-1");
  // The user session id and the session id are separate values: setting the first leaves the
  // second empty.
  EXPECT_FALSE(fresh.service().getSessionId());
  fresh.setDefaultACL(cloud::ACL("u", "W"));
  EXPECT_EQ(fresh.getDefaultACL(), R"([{"u":"W"}])");
  auto& users = fresh.buildUserService();
  users.setOrderByDescending("score");
  EXPECT_EQ(users.getOrderByDescending(), platform::Json("score"));
  // The sort key reaches the shared service like the other settings, although it is kept off the
  // wire.
  EXPECT_EQ(fresh.service().getOrderByDescending(), platform::Json("score"));
  // A service's copy of the access rules is the rules; the shared one their text.
  users.setAclList(cloud::ACL("u", "R"));
  ASSERT_TRUE(users.getAclList());
  EXPECT_EQ(*users.getAclList(), std::vector<cloud::ACL>{cloud::ACL("u", "R")});
  EXPECT_EQ(fresh.service().getAclList(), R"([{"u":"R"}])");
  fresh.service().setGeoTag(cloud::GeoTag(1, 2));
  ASSERT_TRUE(fresh.service().getGeoTag());
  EXPECT_EQ(platform::writeJson(*fresh.service().getGeoTag()), R"({"lat":1,"lng":2})");
}

TEST_F(Requests, ASettingChangedAfterTheCallDoesNotChangeTheRequest) {
  auto& users = api.buildUserService();
  int done = 0;
  ResponseCallback cb{.onSuccess = [&](const OrvaneResult&) { ++done; },
                      .onException = [&](const OrvaneException&) { ++done; }};
  // The headers and the time stamp are taken during this call. Nothing has been polled yet, so the
  // changes below happen while the request is still under way.
  users.getUser("ann", cb);
  users.setSessionId("late");
  users.setPageMaxRecords(3);
  // Moves the clock from 07:05:09 to 07:06:09, which lets the time stamps tell the two requests
  // apart.
  clock.advanceMs(60'000);
  users.getUser("bob", cb);
  waitFor([&] { return done == 2; });
  auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  // The two requests may arrive in either order, so they are told apart by the name in the path
  // and not by their position.
  const auto& first = all[0].target.find("ann") != std::string::npos ? all[0] : all[1];
  // Compares addresses: first refers to an element of all, so second is the other one. Both
  // references need all to stay unchanged.
  const auto& second = &first == &all[0] ? all[1] : all[0];
  EXPECT_FALSE(first.header("sessionId"));
  EXPECT_FALSE(first.header("pageMaxRecords"));
  EXPECT_EQ(first.header("timeStamp"), kStamp);
  EXPECT_EQ(second.header("sessionId"), "late");
  EXPECT_EQ(second.header("timeStamp"), "2014-03-05T07:06:09.000Z");
}

TEST_F(Requests, CustomCodeSignatureIgnoresTheBody) {
  auto& code = api.buildCustomCodeService();
  run([&](auto& cb) {
    code.runJavaCode("a", platform::Json(platform::Json::Object{{"x", 1}}), cb);
  });
  run([&](auto& cb) {
    code.runJavaCode("b", platform::Json(platform::Json::Object{{"x", 2}}), cb);
  });
  auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  // The service names a and b and the two bodies differ, yet the signatures agree, as neither is
  // signed and the clock stands still between the calls.
  EXPECT_EQ(all[0].header("signature"), all[1].header("signature"));
  EXPECT_NE(all[0].body, all[1].body);
  run([&](auto& cb) { code.runJavaCode("n", platform::Json(), cb); });
  // A null argument is sent as the text null, unlike an empty object, which goes out as an empty
  // array.
  EXPECT_EQ(lastRequest().body, "null");
}

TEST_F(Requests, ClientSideFailures) {
  auto& users = api.buildUserService();
  // A header that would end early (and let a caller's text forge further
  // headers) or be cut short on the wire is refused before anything is sent.
  struct Case {
    std::string name, value, reason;
  };
  // The texts with a NUL are built with an explicit length; without it the std::string would end
  // at the NUL and the row would test a harmless value.
  const Case refused[] = {
      {"x", "a\r\nInjected: 1", "line break"},
      {"x", "a\nInjected: 1", "line break"},
      {"x", "a\rb", "line break"},
      {"x", std::string("a\0b", 3), "NUL byte"},
      {"x\r\nInjected", "1", "cannot stand in a header name"},
      {"x: y", "1", "cannot stand in a header name"},
      {"x y", "1", "cannot stand in a header name"},
      {"", "1", "cannot stand in a header name"},
      {std::string("x\0y", 3), "1", "cannot stand in a header name"},
  };
  std::vector<std::string> got;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason);
    // Replaces the whole map, so each row is tried alone and the name or value of the row before
    // is gone.
    users.setOtherMetaHeaders({{c.name, c.value}});
    got.clear();
    users.getUser("ann", {.onException = [&](const OrvaneException& e) {
                    EXPECT_EQ(e.getKind(), cloud::OrvaneExceptionKind::Client);
                    got.push_back(e.getMessage());
                  }});
    // Exactly one report, made during the call, and it has to be there before got[0] is read.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(c.reason), std::string::npos) << got[0];
    EXPECT_EQ(api.connector().inFlight(), 0u);
  }
  users.setOtherMetaHeaders({});
  EXPECT_EQ(server.count(), 0u);

  // Before initialize there is no key to sign with.
  OrvaneAPI fresh(clock);
  // The URL is set so that the missing key is the one thing that can stop this request.
  fresh.setLocalURL("http://", "127.0.0.1", server.port());
  got.clear();
  fresh.buildUserService().getUser(
      "ann", {.onException = [&](const OrvaneException& e) { got.push_back(e.getMessage()); }});
  EXPECT_EQ(got, std::vector<std::string>{cloud::kNotInitializedMessage});
  EXPECT_EQ(server.count(), 0u);

  // Nor is there a default service: each URL is the caller's to set, and a
  // request whose URL is unset fails before anything is sent.
  OrvaneAPI nowhere(clock);
  // The reverse case: there are keys to sign with, but no URL yet.
  nowhere.initialize(kKey, kSecret);
  const auto record = [&](const OrvaneException& e) { got.push_back(e.getMessage()); };
  got.clear();
  nowhere.buildUserService().getUser("ann", {.onException = record});
  // Gives the user service its URL and leaves the one for custom code unset, so the next call
  // fails with the same message as the one before.
  nowhere.setLocalURL("http://", "127.0.0.1", server.port());
  nowhere.buildCustomCodeService().runJavaCode("f", platform::Json::object(),
                                               {.onException = record});
  EXPECT_EQ(got,
            (std::vector<std::string>{cloud::kNoServiceURLMessage, cloud::kNoServiceURLMessage}));
  EXPECT_EQ(nowhere.connector().inFlight(), 0u);
  EXPECT_EQ(server.count(), 0u);
}

TEST_F(Requests, NetworkFailureOverRealSockets) {
  // A port that was just free and now has nobody listening.
  int port = 0;
  {
    // The probe takes a port and gives it up at the end of this block. It has to be gone before
    // the request is made, or something would answer.
    cloudtest::RecordingServer probe;
    port = probe.port();
  }
  api.setLocalURL("http://", "127.0.0.1", port);
  run([&](auto& cb) { api.buildUserService().getUser("ann", cb); });
  ASSERT_TRUE(error);
  // A refused connection ends in the same message, with details null, as the failure handed in by
  // hand in the tests of answers.
  EXPECT_EQ(error->getMessage(), "Please check your network connection");
  EXPECT_EQ(error->getDetails(), "null");
}

// A password change that the service may have carried out is never replayed:
// the kept connection dying under it is one network failure, one request.
TEST_F(Requests, AKeptConnectionThatDiesUnderARequestIsOneFailure) {
  auto& users = api.buildUserService();
  run([&](auto& cb) { users.createUser("ann", "pw1", "ann@example.com", cb); });
  // This first call has to succeed, so that there is a connection to keep for the second.
  ASSERT_TRUE(last);
  server.dropUnanswered(2);
  run([&](auto& cb) { users.changeUserPassword("ann", "pw1", "pw2", cb); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->getMessage(), "Please check your network connection");
  // One request for createUser and one for changeUserPassword. A silent second try of the password
  // change would make it 3.
  EXPECT_EQ(server.count(), 2u);
  run([&](auto& cb) { users.getUser("ann", cb); });  // the next call goes out as usual
  EXPECT_EQ(server.count(), 3u);
  EXPECT_EQ(lastRequest().method, "GET");
}

TEST_F(Requests, ManyInFlightAtOnce) {
  auto& users = api.buildUserService();
  int done = 0;
  for (int i = 0; i < 20; ++i) {
    // There is no onException here, so a failed request is not counted in done and the wait below
    // would run into its time limit and fail the test.
    users.getUser("u" + std::to_string(i), {.onSuccess = [&](const OrvaneResult&) { ++done; }});
  }
  // Read before the first poll(), so all twenty requests are still counted, however quickly the
  // server answers.
  EXPECT_EQ(api.connector().inFlight(), 20u);
  waitFor([&] { return done == 20; });
  EXPECT_EQ(api.connector().inFlight(), 0u);
}

TEST_F(Requests, DebugLinesHoldNoSecret) {
  std::vector<std::string> lines;
  // Copies each line into a std::string, because the view need not stay valid after the sink
  // returns.
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  api.log().setDebug(true);
  // Serves as the answer to the calls below until the next respond(). It puts a session id into
  // the body, so what the client writes about answers is covered as well as what it writes about
  // requests.
  server.respond(200, R"({"orvane":{"response":{"success":true,"users":{"user":{"userName":"ann",)"
                      R"("sessionId":"fresh-session-77","email":"ann@example.com"}}}}})");
  auto& users = api.buildUserService();
  run([&](auto& cb) { users.createUser("ann", "hunter2pw", "ann@example.com", cb); });
  run([&](auto& cb) { users.authenticate("ann", "hunter2pw", cb); });
  ASSERT_TRUE(last && last->record<cloud::User>());
  EXPECT_EQ(last->record<cloud::User>()->getSessionId(), "fresh-session-77");
  // The client does not keep the session it was given: the next request goes without.
  EXPECT_FALSE(api.service().getSessionId());
  run([&](auto& cb) { users.getUser("ann", cb); });
  EXPECT_FALSE(lastRequest().header("sessionId"));
  // From here on the three values travel as headers and signed values, which brings them into the
  // lines about headers and sign parameters.
  users.setSessionId("fresh-session-77");
  users.setAdminKey("admin-key-99");
  users.setFbAccessToken("fb-token-55");
  // Adds a second password to look for, in a body that holds the old and the new one together.
  run([&](auto& cb) { users.changeUserPassword("ann", "hunter2pw", "n3wsecretpw", cb); });
  run([&](auto& cb) { users.logout("fresh-session-77", cb); });
  // The session id stands in the free text of a fault, so the line about the exception has to
  // leave it out too.
  server.respond(500, R"({"orvaneFault":{"message":"x","details":"session fresh-session-77"}})");
  run([&](auto& cb) { users.getUser("ann", cb); });
  api.log().info("info goes through the trace");

  // Without any lines the search for secrets below would pass while proving nothing.
  ASSERT_FALSE(lines.empty());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  const std::vector<std::string> secrets{
      kKey, kSecret, "hunter2pw", "n3wsecretpw", "fresh-session-77", "admin-key-99", "fb-token-55"};
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // The message itself must not print a secret, so it gives the index and shows the lines with
    // each secret replaced, for example hunter2pw as (secret #2).
    EXPECT_EQ(all.find(secrets[i]), std::string::npos) << "secret #" << i << " in:\n"
                                                       << withoutSecrets(all, secrets);
  }
  // The lines themselves are there.
  for (const char* expected :
       {"jsonBody is : ", "signature is : ", "SignParams is : ", "Header Key is : apiKey   ",
        "uri is : http://127.0.0.1:", "Requested URL is : ", "Request URI is : ", "Success is : ",
        "Excpetion is : ", "info goes through the trace"}) {
    // The texts above are matched letter by letter, Excpetion included, so they have to change
    // together with the lines the client writes.
    EXPECT_NE(all.find(expected), std::string::npos) << expected;
  }
  // Shows that secrets are taken out one by one and the rest of the body stays readable.
  EXPECT_NE(all.find(R"("userName":"ann")"), std::string::npos);
  // Off again: debug lines stop, info still prints.
  api.log().setDebug(false);
  // Drops what was gathered so far, so that the check for an empty list covers just the calls made
  // after debug was turned off.
  lines.clear();
  run([&](auto& cb) { users.getUser("ann", cb); });
  api.log().debug("not shown");
  EXPECT_TRUE(lines.empty());
  // info, error and fatal always print, as handed over.
  api.log().info("i 1");
  api.log().error("e 2");
  api.log().fatal("f 3");
  EXPECT_EQ(lines, (std::vector<std::string>{"i 1", "e 2", "f 3"}));
}
