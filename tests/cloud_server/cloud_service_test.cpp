// The local cloud service over real HTTP on loopback with a real SQLite file
// (or, run once more by the build, a PostgreSQL database).

#include <fstream>
#include <iterator>

#include "cloud_server/sql/database.h"
#include "cloud_test_support.h"
#include "platform/core/trace.h"
#include "signed_requests.h"

namespace cloud_test {
namespace {

using platform::Json;

// Drives a running server through signed HTTP requests and checks the status, application error
// code and JSON that come back. Tests create their accounts through the service itself, then act
// as a user with a sessionId header or as the back-end with kAsAdmin. Mails with new passwords
// land in `mails`, and time moves when a test advances `clock`, so stamps and waits are compared
// exactly. Derived fixtures override tune() to change the configuration. Within a test the steps
// build on each other, so their order matters.
class CloudService : public CloudFixture {
 protected:
  // Returns -1 when the answer carries no total, so a missing number cannot pass for an empty
  // service. The status is checked with EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  std::int64_t userCount() {
    Answer a = send({.path = "1.0/user/count/all"});
    EXPECT_EQ(a.status, 200) << a.body;
    return static_cast<std::int64_t>(a.totalRecords().value_or(-1));
  }
};

TEST_F(CloudService, CreateAuthenticateAndReadAnAccount) {
  Answer created = createUser("ann", "s3cret pass", "ann@example.com");
  ASSERT_EQ(created.status, 200) << created.body;
  ASSERT_NE(created.user(), nullptr);
  EXPECT_EQ(created.user()->getString("userName"), "ann");
  EXPECT_EQ(created.user()->getString("email"), "ann@example.com");
  EXPECT_EQ(created.user()->getBool("accountLocked"), false);
  // Exact equality works because the service takes its time from the fixture's clock, not from the
  // machine's.
  EXPECT_EQ(created.user()->getString("createdOn"), timestampAt(clock.wallSeconds()));
  // The member itself must be absent; a password that is present but blank or null would fail here
  // too.
  EXPECT_EQ(created.user()->find("password"), nullptr);
  EXPECT_EQ(created.json.find("orvane")->find("response")->getBool("success"), true);

  Answer session = authenticate("ann", "s3cret pass");
  ASSERT_EQ(session.status, 200) << session.body;
  auto id = session.user()->getString("sessionId");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(session.user()->getString("email"), "ann@example.com");
  Answer second = authenticate("ann", "s3cret pass");
  EXPECT_NE(second.user()->getString("sessionId"), id) << "every session gets its own id";

  // In her own session ann reads her email; to others it is left out.
  const std::map<std::string, std::string> asAnn = {{"sessionId", *id}};
  Answer read = getUser("ann", asAnn);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.user()->getString("email"), "ann@example.com");
  // The id is handed out by authentication. Reading the account, even from within that session,
  // must not repeat it.
  EXPECT_EQ(read.user()->find("sessionId"), nullptr);
  // Without a session the read still succeeds; the email is withheld by leaving the member out,
  // not by refusing the request.
  Answer unnamed = getUser("ann");
  ASSERT_EQ(unnamed.status, 200) << unnamed.body;
  EXPECT_EQ(unnamed.user()->getString("userName"), "ann");
  EXPECT_EQ(unnamed.user()->find("email"), nullptr);

  // The path carries the address escaped, while the signed value is the plain text: the signature
  // covers the value as it reads after unescaping.
  Answer byEmail = send({.path = "1.0/user/email/" + escapePathValue("ann@example.com"),
                         .signedValues = {{"emailId", "ann@example.com"}},
                         .extraHeaders = asAnn});
  ASSERT_EQ(byEmail.status, 200) << byEmail.body;
  EXPECT_EQ(byEmail.user()->getString("userName"), "ann");
}

// One account goes through its whole life, so each step depends on the one before. The valid
// password is "first" until the change, "second" until the reset, and the mailed one from then on.
TEST_F(CloudService, LockUnlockChangeResetProfileLogoutAndDelete) {
  ASSERT_EQ(createUser("bob", "first", "bob@example.com").status, 200);
  auto open = authenticate("bob", "first").user()->getString("sessionId");
  ASSERT_TRUE(open);

  // The game's back-end (the admin key) locks, resets and changes bob's account.
  Answer locked = put("1.0/user/lock", userBody({{"userName", "bob"}}), kAsAdmin);
  ASSERT_EQ(locked.status, 200) << locked.body;
  EXPECT_EQ(locked.user()->getBool("accountLocked"), true);
  // The password is the right one, so the 403 with 1202 can come only from the lock and not from a
  // failed check.
  Answer refused = authenticate("bob", "first");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.appErrorCode(), 1202);
  // The lock ended the session bob had open: it no longer acts for him.
  EXPECT_EQ(getUser("bob", {{"sessionId", *open}}).user()->find("email"), nullptr);
  // A PUT to 1.0/session with this body logs the session out. Error 1302 means there is no such
  // session, which shows that locking removed it rather than just hiding the email.
  Json openSession;
  openSession["orvane"]["session"]["id"] = *open;
  EXPECT_EQ(put("1.0/session", platform::writeJson(openSession)).appErrorCode(), 1302);
  EXPECT_EQ(send({.path = "1.0/user/count/locked"}).totalRecords(), 1);
  Answer lockedList = send({.path = "1.0/user/locked"});
  ASSERT_TRUE(lockedList.user() && lockedList.user()->isArray());
  EXPECT_EQ(lockedList.user()->size(), 1u);

  // Unlocking restores access with the old password; the session ended by the lock is not needed
  // for that, as bob simply logs in again.
  Answer unlocked = put("1.0/user/unlock", userBody({{"userName", "bob"}}), kAsAdmin);
  EXPECT_EQ(unlocked.user()->getBool("accountLocked"), false);
  EXPECT_EQ(authenticate("bob", "first").status, 200);

  // A wrong old password gets the same 401 and 1201 as a wrong password at login, and leaves the
  // password as it was: the next change still starts from "first".
  Answer wrongOld =
      put("1.0/user/changeUserPassword",
          userBody({{"userName", "bob"}, {"oldPassword", "nope"}, {"newPassword", "second"}}));
  EXPECT_EQ(wrongOld.status, 401);
  EXPECT_EQ(wrongOld.appErrorCode(), 1201);
  Answer changed =
      put("1.0/user/changeUserPassword",
          userBody({{"userName", "bob"}, {"oldPassword", "first"}, {"newPassword", "second"}}));
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(authenticate("bob", "first").status, 401);
  EXPECT_EQ(authenticate("bob", "second").status, 200);

  Answer reset = put("1.0/user/resetAppUserPassword", userBody({{"userName", "bob"}}), kAsAdmin);
  ASSERT_EQ(reset.status, 200) << reset.body;
  // Must stop the test on failure, since mails[0] is read from here on.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].email, "bob@example.com");
  // The new password travels by mail alone. Whoever asked for the reset must not find it in the
  // answer.
  EXPECT_EQ(reset.body.find(mails[0].newPassword), std::string::npos);
  EXPECT_EQ(authenticate("bob", "second").status, 401);
  EXPECT_EQ(authenticate("bob", mails[0].newPassword).status, 200);

  Json profileData;
  profileData["firstName"] = "Bob";
  profileData["city"] = "Ville";
  // The envelope is built by hand because profileData is a nested object, not a plain text field
  // as in the userBody calls. The request names it profileData, while the answers return it as
  // profile.
  Json body;
  body["orvane"]["user"]["userName"] = "bob";
  body["orvane"]["user"]["profileData"] = profileData;
  Answer profile = put("1.0/user/profile", platform::writeJson(body), kAsAdmin);
  ASSERT_EQ(profile.status, 200) << profile.body;
  EXPECT_EQ(*profile.user()->find("profile"), profileData);
  EXPECT_EQ(*getUser("bob", kAsAdmin).user()->find("profile"), profileData);

  Answer email =
      put("1.0/user", userBody({{"userName", "bob"}, {"email", "robert@example.com"}}), kAsAdmin);
  ASSERT_EQ(email.status, 200) << email.body;
  // Read with the admin key, because an anonymous read leaves the email out and could not show the
  // change.
  EXPECT_EQ(getUser("bob", kAsAdmin).user()->getString("email"), "robert@example.com");

  auto sessionId = authenticate("bob", mails[0].newPassword).user()->getString("sessionId");
  ASSERT_TRUE(sessionId);
  Json logoutBody;
  logoutBody["orvane"]["session"]["id"] = *sessionId;
  EXPECT_EQ(put("1.0/session", platform::writeJson(logoutBody)).status, 200);
  // Logging out twice is not silently accepted: the first call removed the session, so the second
  // finds nothing and gets 404 with 1302.
  Answer again = put("1.0/session", platform::writeJson(logoutBody));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.appErrorCode(), 1302);

  Answer deleted = send({.method = "DELETE",
                         .path = "1.0/user/bob",
                         .signedValues = {{"userName", "bob"}},
                         .extraHeaders = kAsAdmin});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(getUser("bob").status, 404);
  // The 404 above shows that the name is gone; the count of zero shows that the account no longer
  // takes part in totals either.
  EXPECT_EQ(userCount(), 0);
}

TEST_F(CloudService, ListsPagesAndCounts) {
  for (const char* name : {"u1", "u2", "u3"}) {
    ASSERT_EQ(createUser(name, "pw", std::string(name) + "@example.com").status, 200);
  }
  EXPECT_EQ(userCount(), 3);
  Answer all = send({.path = "1.0/user"});
  ASSERT_TRUE(all.user() && all.user()->isArray());
  EXPECT_EQ(all.user()->size(), 3u);
  // The path reads max, then offset. With u1, u2 and u3 stored, 2/1 skips one account and returns
  // the next two, u2 and u3. Both path values are signed under their own names.
  Answer page =
      send({.path = "1.0/user/paging/2/1", .signedValues = {{"max", "2"}, {"offset", "1"}}});
  ASSERT_TRUE(page.user() && page.user()->isArray()) << page.body;
  ASSERT_EQ(page.user()->size(), 2u);
  EXPECT_EQ(page.user()->asArray()[0].getString("userName"), "u2");
  EXPECT_EQ(page.user()->asArray()[1].getString("userName"), "u3");
  // The bad value is signed correctly, so the request gets past the signature check and is refused
  // for the value: 400 and not 401.
  Answer bad =
      send({.path = "1.0/user/paging/x/1", .signedValues = {{"max", "x"}, {"offset", "1"}}});
  EXPECT_EQ(bad.status, 400);
  // A page without matches is still an array, of size 0, so callers need no special case for a
  // missing list.
  Answer none =
      send({.path = "1.0/user/locked/5/0", .signedValues = {{"max", "5"}, {"offset", "0"}}});
  ASSERT_TRUE(none.user() && none.user()->isArray());
  EXPECT_EQ(none.user()->size(), 0u);
}

// Each fault with its status and code; none of them changes the accounts.
TEST_F(CloudService, FaultsAnswerWithStatusAndCodeAndChangeNothing) {
  ASSERT_EQ(createUser("carol", "pw", "carol@example.com").status, 200);
  // Valid in itself, so a case that reuses it can fail only for the signature, time stamp or path
  // that the case spoils. Were one of them accepted, dave would exist and the count at the end
  // would be 2.
  std::string good =
      userBody({{"userName", "dave"}, {"password", "pw"}, {"email", "dave@example.com"}});
  // Taken once so the two stamp cases sit 301 s behind and 301 s ahead of the service's clock.
  // Both must be refused, so the tolerated gap is at most 300 s either way.
  std::int64_t now = clock.wallSeconds();
  // A wrong password and an unknown name share 401 and 1201, so a failed login does not tell
  // whether the account exists. Reading or locking a missing user does say so, with 404 and 1301.
  struct Case {
    const char* name;
    Call call;
    int status;
    int code;
  } cases[] = {
      {"taken name",
       {.method = "POST",
        .path = "1.0/user",
        .body = userBody({{"userName", "carol"}, {"password", "x"}, {"email", "new@example.com"}}),
        .signBody = true},
       409,
       1101},
      {"taken email (any case)",
       {.method = "POST",
        .path = "1.0/user",
        .body = userBody({{"userName", "eve"}, {"password", "x"}, {"email", "CAROL@example.com"}}),
        .signBody = true},
       409,
       1102},
      {"wrong password",
       {.method = "POST",
        .path = "1.0/user/authenticateAndCreateSession",
        .body = userBody({{"userName", "carol"}, {"password", "PW"}}),
        .signBody = true},
       401,
       1201},
      {"unknown user authenticating",
       {.method = "POST",
        .path = "1.0/user/authenticateAndCreateSession",
        .body = userBody({{"userName", "zed"}, {"password", "pw"}}),
        .signBody = true},
       401,
       1201},
      {"missing user", {.path = "1.0/user/zed", .signedValues = {{"userName", "zed"}}}, 404, 1301},
      {"missing user locked",
       {.method = "PUT",
        .path = "1.0/user/lock",
        .body = userBody({{"userName", "zed"}}),
        .signBody = true,
        .extraHeaders = kAsAdmin},
       404,
       1301},
      {"bad signature",
       {.method = "POST",
        .path = "1.0/user",
        .body = good,
        .signBody = true,
        .signatureOverride = "AAAAAAAAAAAAAAAAAAAAAAAAAAA%3D"},
       401,
       1401},
      {"body not signed", {.method = "POST", .path = "1.0/user", .body = good}, 401, 1401},
      {"signed other path value",
       {.path = "1.0/user/carol", .signedValues = {{"userName", "carl"}}},
       401,
       1401},
      {"old time stamp",
       {.method = "POST",
        .path = "1.0/user",
        .body = good,
        .signBody = true,
        .timeStamp = now - 301},
       401,
       1402},
      {"future time stamp",
       {.method = "POST",
        .path = "1.0/user",
        .body = good,
        .signBody = true,
        .timeStamp = now + 301},
       401,
       1402},
      {"malformed JSON",
       {.method = "POST", .path = "1.0/user", .body = "{\"orvane\":{\"user\":", .signBody = true},
       400,
       1501},
      {"no envelope",
       {.method = "POST", .path = "1.0/user", .body = "{\"user\":{}}", .signBody = true},
       400,
       1501},
      {"missing field",
       {.method = "POST",
        .path = "1.0/user",
        .body = userBody({{"userName", "dave"}, {"email", "dave@example.com"}}),
        .signBody = true},
       400,
       1503},
      {"bad email",
       {.method = "POST",
        .path = "1.0/user",
        .body = userBody({{"userName", "dave"}, {"password", "x"}, {"email", "dave@example"}}),
        .signBody = true},
       400,
       1504},
      {"control byte in name",
       {.method = "POST",
        .path = "1.0/user",
        .body = userBody({{"userName", "da\nve"}, {"password", "x"}, {"email", "d@example.com"}}),
        .signBody = true},
       400,
       1504},
      {"oversized body",
       {.method = "POST",
        .path = "1.0/user",
        .body = userBody({{"userName", "dave"},
                          {"password", std::string(70 * 1024, 'p')},
                          {"email", "dave@example.com"}}),
        .signBody = true},
       413,
       1502},
      {"unknown operation",
       {.method = "POST", .path = "1.0/user/fly", .body = good, .signBody = true},
       404,
       1505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = send(c.call);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.appErrorCode(), c.code) << a.body;
    // Stops the test before the fault is dereferenced below.
    ASSERT_NE(a.fault(), nullptr);
    // The fault repeats the HTTP status in its body, and the two must agree.
    EXPECT_EQ(a.fault()->getNumber("httpErrorCode"), c.status);
    EXPECT_TRUE(a.fault()->getString("message").has_value());
    EXPECT_TRUE(a.fault()->getString("details").has_value());
    // An answer holds either a fault or the success envelope, never both.
    EXPECT_EQ(a.json.find("orvane"), nullptr);
  }
  // The one account is carol. Any refused request that had still stored dave or eve would show up
  // here.
  EXPECT_EQ(userCount(), 1);
  EXPECT_EQ(getUser("carol", kAsAdmin).user()->getString("email"), "carol@example.com");
  EXPECT_EQ(authenticate("carol", "pw").status, 200);
}

TEST_F(CloudService, SqlMetacharactersInNamesAreKeptLiterally) {
  // The names hold quotes, LIKE wildcards, escapes, a path separator and a blank, so each has to
  // survive the JSON body, the URL path, the signed text and the SQL unchanged.
  const std::vector<std::string> names = {"Robert'); DROP TABLE users;--",
                                          "x' OR '1'='1",
                                          "%",
                                          "_",
                                          "a\"b\\c",
                                          "semi;colon",
                                          "sla/sh",
                                          "blank name"};
  // An ordinary account for the tricks to hit by mistake: were "pl%" used as a pattern, it would
  // match this one.
  ASSERT_EQ(createUser("plain", "pw", "plain@example.com").status, 200);
  int i = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Emails must differ, since a taken one is refused with 409. The password contains the name,
    // so a later login succeeds only against the account's own row.
    Answer a = createUser(name, "pw" + name, "m" + std::to_string(i++) + "@example.com");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.user()->getString("userName"), name);
  }
  // The extra one is "plain".
  EXPECT_EQ(userCount(), static_cast<std::int64_t>(names.size()) + 1);
  // A second pass, run once all accounts exist, because a name treated as a pattern does harm only
  // when there are other rows to match. "_" as a pattern would also fit the one-character name
  // "%".
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Answer read = getUser(name);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.user()->getString("userName"), name);
    EXPECT_EQ(authenticate(name, "pw" + name).status, 200);
  }
  // A wildcard or a quote trick matches nothing else.
  EXPECT_EQ(authenticate("x' OR '1'='1", "pw").status, 401);
  // Taken as a LIKE pattern this would find "plain"; compared literally it finds nobody.
  EXPECT_EQ(getUser("pl%").status, 404);
  EXPECT_EQ(authenticate("plain", "pw").status, 200);
}

TEST_F(CloudService, AccountsSurviveARestart) {
  ASSERT_EQ(createUser("frank", "pw", "frank@example.com").status, 200);
  ASSERT_EQ(put("1.0/user/lock", userBody({{"userName", "frank"}}), kAsAdmin).status, 200);
  ASSERT_EQ(createUser("gina", "pw2", "gina@example.com").status, 200);
  // What is checked from here on must come from the database, since the server that took the
  // requests is gone.
  restartServer();
  EXPECT_EQ(userCount(), 2);
  // The password is right, so 403 instead of 200 shows that the lock was stored with the account.
  EXPECT_EQ(authenticate("frank", "pw").status, 403);
  EXPECT_EQ(authenticate("gina", "pw2").status, 200);
  // The email is new, so the conflict comes from the name: uniqueness also holds against accounts
  // created before the restart.
  EXPECT_EQ(createUser("gina", "x", "other@example.com").status, 409);
}

// A file that cannot be opened yields an empty string and no error, which matters for the
// write-ahead log: SQLite may have removed it by the time it is read. Binary mode keeps the bytes
// as stored.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CloudService, PasswordsAndSessionsAreStoredOnlyAsDigests) {
  // Long and distinctive, so a match in the stored bytes cannot be a coincidence.
  const std::string password = "plain-text-password-4711";
  ASSERT_EQ(createUser("hal", password, "hal@example.com").status, 200);
  auto sessionId = authenticate("hal", password).user()->getString("sessionId");
  ASSERT_TRUE(sessionId);
  server->stop();  // let SQLite finish its writes

  // What the database holds: a SQLite file's bytes, and every stored value.
  std::string bytes;
  // PostgreSQL leaves no file here to read, so for it the search covers just the column values
  // collected below. For SQLite the raw bytes also cover what a SELECT would not return, and the
  // -wal file can hold pages not yet copied into the main one.
  if (!cloud_server::sql::isPostgresTarget(database.value())) {
    bytes = fileBytes(dir.file("cloud.db")) + fileBytes(dir.file("cloud.db-wal"));
  }
  auto db = cloud_server::sql::openDatabase(database.value());
  ASSERT_TRUE(db.ok()) << db.error().message;
  std::string hash;
  // Each query is paired with its number of columns. That number drives the inner loop and also
  // tells the two tables apart: 5 means users, where column 0 is the password hash.
  for (const auto& [select, columns] :
       {std::pair{"SELECT password_hash, user_name, email, created_on, profile FROM users", 5},
        std::pair{"SELECT id_digest, opened_on FROM sessions", 2}}) {
    cloud_server::sql::Statement rows(*db.value(), select);
    while (rows.step() == cloud_server::sql::Step::Row) {
      if (hash.empty() && columns == 5) hash = rows.text(0);
      for (int c = 0; c < columns; ++c) bytes += rows.blob(c);
    }
  }
  // Searching an empty string finds nothing, so without this guard the checks below could pass
  // with no data read.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(password), std::string::npos);
  EXPECT_EQ(bytes.find(*sessionId), std::string::npos);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The prefix
  // is Argon2id's standard text form, with the memory in KiB, the passes and the lanes.
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=1024,t=2,p=1$", 0), 0u) << "the hash's kind and cost";
  EXPECT_EQ(hash.find(password), std::string::npos);
}

// Custom code differs from the account operations in two ways: the body is left out of the
// signature, and a result comes back bare, without the orvane envelope.
TEST_F(CloudService, CustomCodeRunsBuiltInHandlers) {
  Answer echo = send({.method = "POST",
                      .path = "1.0/run/java/echo",
                      .body = R"({"a":[1,"x"],"b":null})",
                      .customCode = true});
  ASSERT_EQ(echo.status, 200) << echo.body;
  // Compared as exact text, so the order of the members counts too: "input" comes before "name"
  // whatever the handler did first.
  EXPECT_EQ(echo.body, R"({"input":{"a":[1,"x"],"b":null},"name":"echo"})");

  Answer sum = send({.method = "POST",
                     .path = "1.0/run/java/sum",
                     .body = R"({"values":[1,2.5,-1]})",
                     .customCode = true});
  // 1 + 2.5 - 1 = 2.5 over three values.
  EXPECT_EQ(sum.body, R"({"count":3,"name":"sum","sum":2.5})");

  Answer time = send(
      {.method = "POST", .path = "1.0/run/java/serverTime", .body = "null", .customCode = true});
  EXPECT_EQ(time.json.getString("timeStamp"), timestampAt(clock.wallSeconds()));

  // The second case signs the body as an account request would, and that alone breaks the
  // signature. The last two separate a body that is not JSON (1501) from valid JSON that the
  // handler itself turns down (1504).
  struct Case {
    const char* name;
    Call call;
    int status;
    int code;
  } cases[] = {
      {"unknown handler",
       {.method = "POST", .path = "1.0/run/java/nothing", .body = "{}", .customCode = true},
       404,
       1701},
      {"body is signed by nobody, the rest is",
       {.method = "POST",
        .path = "1.0/run/java/echo",
        .body = "{}",
        .signBody = true,
        .customCode = true},
       401,
       1401},
      {"malformed JSON",
       {.method = "POST", .path = "1.0/run/java/echo", .body = "{", .customCode = true},
       400,
       1501},
      {"handler refuses its input",
       {.method = "POST", .path = "1.0/run/java/sum", .body = "{}", .customCode = true},
       400,
       1504},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = send(c.call);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.appErrorCode(), c.code) << a.body;
    // No part of a handler's result may come along with a fault.
    EXPECT_EQ(a.json.find("name"), nullptr);
  }
}

TEST_F(CloudService, SessionAndAdminHeadersAreSigned) {
  ASSERT_EQ(createUser("ivy", "pw", "ivy@example.com").status, 200);
  // Reading ivy needs no session, so the request passes although "abc" is no id the service gave
  // out. What counts is that both headers enter the signed text.
  Call withSession{.path = "1.0/user/ivy",
                   .signedValues = {{"userName", "ivy"}},
                   .extraHeaders = {{"sessionId", "abc"}, {"adminKey", "k"}}};
  EXPECT_EQ(send(withSession).status, 200);
  // The same request signed without the session id does not pass.
  Call unsigned_ = withSession;
  // The control: the request without the headers, signed without them, is accepted. The refusal
  // below is therefore due to the headers and not to the rest of the request.
  unsigned_.extraHeaders.clear();
  Answer reference = send(unsigned_);
  ASSERT_EQ(reference.status, 200);
  // The signed text joins names and values without separators, sorted by name: apiKey, timeStamp,
  // userName with "ivy", version with "1.0". It leaves out adminKey and sessionId on purpose,
  // although the forged call sends both.
  std::string text =
      "apiKey" + kApiKey + "timeStamp" + timestampAt(clock.wallSeconds()) + "userNameivyversion1.0";
  Call forged = withSession;
  forged.signatureOverride =
      escapeBase64(platform::base64Encode(platform::hmacSha1(kSecretKey, text)));
  Answer a = send(forged);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.appErrorCode(), 1401);
}

namespace cloud_test {
namespace {

// A load balancer's check: no signature, no hash, a tiny text and nothing
// else; only GET on that one path.
TEST_F(CloudService, HealthCheckAnswersUnsignedWithATinyText) {
  const std::string root = "http://127.0.0.1:" + std::to_string(server->port());
  // Built by hand instead of through send(), which would sign it.
  platform::HttpRequest get;
  get.url = root + "/health";
  const Answer health = sendOne(get);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  // Another method or a longer path must not share the exemption. The check rules out 200 and
  // leaves open which refusal comes back.
  for (auto [method, path] : {std::pair{"POST", "/health"}, std::pair{"GET", "/health/x"}}) {
    platform::HttpRequest other;
    other.method = method;
    other.url = root + path;
    EXPECT_NE(sendOne(other).status, 200) << method << " " << path;
  }
}

class TracedService : public CloudFixture {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override { c.traceRequests = true; }
};

TEST_F(TracedService, TraceLinesHoldNoSecrets) {
  std::vector<std::string> lines;
  server.reset();  // the sink is replaced only while no service thread runs
  {
    // The sink appends to `lines` without a lock while the server is working, so the test reads
    // them only after the server is gone.
    platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
    startServer();
    const std::string password = "trace-password-123";
    ASSERT_EQ(createUser("tina", password, "tina@example.com").status, 200);
    Answer session = authenticate("tina", password);
    auto sessionId = session.user()->getString("sessionId");
    ASSERT_TRUE(sessionId);
    // Uses tina's own session instead of the admin key, so a live session id travels in a header
    // of a traced request.
    ASSERT_EQ(put("1.0/user/resetAppUserPassword", userBody({{"userName", "tina"}}),
                  {{"sessionId", *sessionId}})
                  .status,
              200);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(authenticate("tina", "wrong").status, 401);
    // Ends the service's threads before the lines are read, and before the sink goes out of scope.
    server.reset();
    // With tracing off the loop below would have nothing to check and would pass.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      // Covers the chosen and the mailed password, the session id, both keys, and the start of any
      // stored hash.
      for (const std::string& secret : {password, *sessionId, mails[0].newPassword, kApiKey,
                                        kSecretKey, std::string("$argon2id")}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << "a trace line shows a secret";
      }
    }
  }
  // Started again only after the scope with the sink has ended, so the new server does not write
  // to it.
  startServer();
}

}  // namespace
}  // namespace cloud_test

// Password checks throttled per account: the default waits (5 free failures,
// then 1 s doubling up to 60 s), on the fixture's clock.
class LoginThrottle : public CloudFixture {
 protected:
  // Refusals here come one after another on one connection: no pause after each.
  void tune(cloud_server::CloudServerConfig& c) override { c.refusalPauseMs = 0; }
  // The wait is given in the fault's details. An answer without a fault yields an empty string,
  // which matches none of the expected texts.
  std::string retryAfter(const Answer& a) {
    const Json* fault = a.fault();
    return fault ? fault->getString("details").value_or("") : "";
  }
  // Uses up the free failures: all five are still checked and answered 1201, and the next attempt
  // has to wait. A failed ASSERT leaves this helper only, not the test that called it.
  void failFiveTimes(const std::string& name) {
    for (int i = 0; i < 5; ++i) {
      Answer a = authenticate(name, "wrong");
      ASSERT_EQ(a.appErrorCode(), 1201) << i << " " << a.body;
    }
  }
};

TEST_F(LoginThrottle, FailuresInARowMakeTheAccountWaitLongerUpToTheCap) {
  ASSERT_EQ(createUser("ann", "right", "ann@example.com").status, 200);
  // A known and an unknown name are throttled alike and answered alike.
  std::vector<std::string> refusals;
  for (const char* name : {"ann", "zed"}) {
    SCOPED_TRACE(name);
    failFiveTimes(name);
    // Even the right password is refused, so the answer during a wait gives no hint whether a
    // guess was correct.
    Answer refused = authenticate(name, "right");
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.appErrorCode(), 1602);
    ASSERT_NE(refused.fault(), nullptr);
    EXPECT_EQ(refused.fault()->getNumber("httpErrorCode"), 429);
    EXPECT_EQ(retryAfter(refused), "retry after 1 s");
    refusals.push_back(refused.body);
    // Each wrong password after the wait doubles it, up to 60 s.
    for (const char* expected :
         {"retry after 2 s", "retry after 4 s", "retry after 8 s", "retry after 16 s",
          "retry after 32 s", "retry after 60 s", "retry after 60 s"}) {
      // 60 s is the longest wait, so this step ends whichever wait is running.
      clock.advanceMs(60'000);
      // The first attempt is checked, fails and doubles the wait; the second is refused and only
      // reports it. A refused attempt does not count, or the steps would skip. The waits go 1, 2,
      // 4, 8, 16, 32, then 60 in place of 64, and stay there.
      EXPECT_EQ(authenticate(name, "wrong").appErrorCode(), 1201);
      EXPECT_EQ(retryAfter(authenticate(name, "wrong")), expected);
    }
    EXPECT_EQ(authenticate(name, "right").status, 429);
  }
  // The whole bodies are compared, so nothing in the text may tell a known name from an unknown
  // one.
  EXPECT_EQ(refusals[0], refusals[1]);

  // The wait ends by itself; the right password then clears the count.
  clock.advanceMs(60'000);
  Answer in = authenticate("ann", "right");
  EXPECT_EQ(in.status, 200) << in.body;
  // Five more failures are checked before the next wait begins, which shows that the successful
  // login reset the count to zero.
  failFiveTimes("ann");
  EXPECT_EQ(authenticate("ann", "right").status, 429);
  // Failures left alone long enough are forgotten.
  clock.advanceMs(16 * 60'000);
  EXPECT_EQ(authenticate("zed", "wrong").appErrorCode(), 1201);
  // After one wrong password the right one works at once. Had the earlier failures still counted,
  // this one would have started another wait.
  EXPECT_EQ(authenticate("ann", "wrong").appErrorCode(), 1201);
  EXPECT_EQ(authenticate("ann", "right").status, 200);
}

TEST_F(LoginThrottle, APasswordResetLetsTheOwnerInAtOnce) {
  ASSERT_EQ(createUser("bob", "right", "bob@example.com").status, 200);
  failFiveTimes("bob");
  ASSERT_EQ(authenticate("bob", "right").status, 429);
  // The operator resets it at the owner's request (a stranger may not: it
  // would lock the owner out of the password they know).
  ASSERT_EQ(put("1.0/user/resetAppUserPassword", userBody({{"userName", "bob"}}), kAsAdmin).status,
            200);
  ASSERT_EQ(mails.size(), 1u);
  // The clock has not moved, so the wait was lifted by the reset and did not run out.
  EXPECT_EQ(authenticate("bob", mails[0].newPassword).status, 200);
}

TEST_F(LoginThrottle, WrongOldPasswordsCountAgainstTheSameAccount) {
  ASSERT_EQ(createUser("cy", "right", "cy@example.com").status, 200);
  // Only the old password varies. A refused change leaves "right" valid, so the attempts are
  // independent of each other.
  auto change = [&](const std::string& oldPassword) {
    return put("1.0/user/changeUserPassword",
               userBody({{"userName", "cy"}, {"oldPassword", oldPassword}, {"newPassword", "n"}}));
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(change("wrong").appErrorCode(), 1201);
  // Changing a password and logging in share one count. Otherwise the change operation would give
  // a guesser five more tries, and a way around the wait.
  EXPECT_EQ(change("right").appErrorCode(), 1602);
  EXPECT_EQ(authenticate("cy", "right").appErrorCode(), 1602);
  // Exactly the first wait, so the next attempt is allowed just as it ends.
  clock.advanceMs(1'000);
  EXPECT_EQ(change("right").status, 200);
  EXPECT_EQ(authenticate("cy", "n").status, 200);
}

// Instances on one database count an account's wrong passwords together:
// spread over three, guesses are refused at the same count as on one, the
// waits double on all, and a right password on one clears the count on all.
TEST_F(LoginThrottle, EveryInstanceOnTheDatabaseCountsTheSameFailures) {
  // Two more servers from the fixture's configuration, so they share its database. This vector
  // owns them; `all` below holds plain pointers, with the fixture's server at index 0.
  std::vector<std::unique_ptr<cloud_server::CloudServer>> others;
  for (int i = 0; i < 2; ++i) {
    auto started = cloud_server::CloudServer::start(config());
    ASSERT_TRUE(started.ok()) << started.error().message;
    others.push_back(std::move(started.value()));
  }
  const std::vector<const cloud_server::CloudServer*> all{server.get(), others[0].get(),
                                                          others[1].get()};
  // Sends one login to the chosen server by setting `instance` for that call and clearing it
  // afterwards, so other requests are not redirected. The index wraps: with three servers, 3 means
  // server 0 again.
  auto on = [&](std::size_t i, const std::string& name, const std::string& password) {
    instance = all[i % all.size()];
    Answer answer = authenticate(name, password);
    instance = nullptr;
    return answer;
  };
  ASSERT_EQ(createUser("dee", "right", "dee@example.com").status, 200);
  for (const char* name : {"dee", "nobody"}) {
    SCOPED_TRACE(name);
    // The guesses go to servers 0, 1, 2, 0 and 1. None sees more than two, so the wait that
    // follows can come only from a shared count.
    for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(on(i, name, "wrong").appErrorCode(), 1201) << i;
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(retryAfter(on(i, name, "right")), "retry after 1 s") << i;
    }
    clock.advanceMs(1'000);
    // One more failure on server 1 doubles the wait, and servers 2 and 0 report it although they
    // did not see that guess.
    EXPECT_EQ(on(1, name, "wrong").appErrorCode(), 1201);
    EXPECT_EQ(retryAfter(on(2, name, "right")), "retry after 2 s");
    EXPECT_EQ(retryAfter(on(0, name, "right")), "retry after 2 s");
  }
  clock.advanceMs(2'000);
  EXPECT_EQ(on(2, "dee", "right").status, 200);
  // Four failures stay below the limit of five, so the right password passes. It would be refused
  // if the success on server 2 had not cleared the count for the others.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(on(i, "dee", "wrong").appErrorCode(), 1201);
  EXPECT_EQ(on(1, "dee", "right").status, 200);
}

// A small hasher queue, as a flood would find it full, and hashes slow enough
// that the flood arrives while the first one runs.
class LoginFlood : public CloudFixture {
 protected:
  // One hash runs and four can wait, so the 16 logins of the next test are more than the queue
  // holds. The large memory setting is what makes each hash slow.
  void tune(cloud_server::CloudServerConfig& c) override {
    c.hasher.workers = 1;
    c.hasher.maxQueued = 4;
    c.hasher.memoryKiB = 32 * 1024;
  }
};

TEST_F(LoginFlood, WrongPasswordsForOneAccountDoNotCrowdOutAnother) {
  ASSERT_EQ(createUser("ann", "right", "ann@example.com").status, 200);
  ASSERT_EQ(createUser("mal", "right", "mal@example.com").status, 200);
  std::map<int, int> floodAnswers;  // status -> count
  int outstanding = 0;
  // The requests are started without waiting for answers. The callbacks update plain counters as
  // the client is polled further down.
  for (int i = 0; i < 16; ++i) {
    ++outstanding;
    http.send(build({.method = "POST",
                     .path = "1.0/user/authenticateAndCreateSession",
                     .body = userBody({{"userName", "mal"}, {"password", "guess"}}),
                     .signBody = true}),
              [&](const platform::HttpResponse& r) {
                ++floodAnswers[r.status];
                --outstanding;
              });
  }
  // Let the flood reach the service before the real login.
  for (int i = 0; i < 200 && server->openConnections() < 16; ++i) {
    // Gives up after 200 rounds of about 1 ms, so a slow start cannot hang the test here.
    http.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A client of its own keeps the real login off the flood's connections.
  platform::HttpClient real;
  int realStatus = 0;
  real.send(build({.method = "POST",
                   .path = "1.0/user/authenticateAndCreateSession",
                   .body = userBody({{"userName", "ann"}, {"password", "right"}}),
                   .signBody = true}),
            [&](const platform::HttpResponse& r) { realStatus = r.status; });
  while (outstanding > 0 || realStatus == 0) {
    http.poll();
    real.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(realStatus, 200);
  // One check of the flooded account at a time; the others are refused without
  // a hash, and none finds the queue full.
  EXPECT_EQ(floodAnswers[401] + floodAnswers[429], 16);
  // How many are checked depends on timing, so the exact split is not fixed; at least one refusal
  // shows that the guesses did overlap.
  EXPECT_GT(floodAnswers[429], 0);
  // 503 is the answer to a full queue. A status that never came reads as 0 from the map.
  EXPECT_EQ(floodAnswers[503], 0);
}

// A flood of made-up names comes over kept connections: each name is new, so
// no account's failures mark it, but each connection's do.
class MadeUpNameFlood : public LoginFlood {
 protected:
  // Keeps the slow single worker and the queue of four, and lets connections with failed guesses
  // take only two of those places. The rest stay open to a login from a connection without
  // failures.
  void tune(cloud_server::CloudServerConfig& c) override {
    LoginFlood::tune(c);
    c.hasher.maxQueuedLow = 2;
  }
  platform::HttpRequest wrongLogin(const std::string& name) {
    return build({.method = "POST",
                  .path = "1.0/user/authenticateAndCreateSession",
                  .body = userBody({{"userName", name}, {"password", "guess"}}),
                  .signBody = true});
  }
};

TEST_F(MadeUpNameFlood, ConnectionsThatGuessedLeaveRoomForARealLogin) {
  ASSERT_EQ(createUser("ann", "right", "ann@example.com").status, 200);
  constexpr int kFloodClients = 8;
  // The clients are kept between the two rounds, because the failure is remembered against the
  // connection and must still apply to the second guess.
  std::vector<std::unique_ptr<platform::HttpClient>> flood;
  // One at a time, so the queue never fills and each guess is really checked and fails with 401.
  // Waiting for the answer also keeps the callback's reference to the local `status` valid.
  for (int i = 0; i < kFloodClients; ++i) {
    flood.push_back(std::make_unique<platform::HttpClient>());
    int status = 0;
    flood.back()->send(wrongLogin("ghost-" + std::to_string(i) + "-0"),
                       [&](const platform::HttpResponse& r) { status = r.status; });
    while (status == 0) {
      flood.back()->poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(status, 401);
  }
  // Every flood connection has guessed wrong once; now all guess at once.
  std::map<int, int> floodAnswers;  // status -> count
  // Of eight guesses one can run and two can wait, which leaves about five to be refused at once.
  // The wait for three answers is therefore met while hashing goes on, and has a 5 s limit in case
  // it is not.
  int answered = 0;
  for (int i = 0; i < kFloodClients; ++i) {
    // The names are new again, so no account has a failure on record and only the connection's
    // history can hold these back.
    flood[i]->send(wrongLogin("ghost-" + std::to_string(i) + "-1"),
                   [&](const platform::HttpResponse& r) { ++floodAnswers[r.status], ++answered; });
  }
  auto pollFlood = [&] {
    for (auto& client : flood) client->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Guesses beyond what the queue holds are refused at once: the real login
  // comes while the others still wait.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answered < 3 && std::chrono::steady_clock::now() < settled) pollFlood();

  // A fresh connection with no failed guess, so its login is not held to the smaller share of the
  // queue.
  platform::HttpClient real;
  int realStatus = 0;
  real.send(build({.method = "POST",
                   .path = "1.0/user/authenticateAndCreateSession",
                   .body = userBody({{"userName", "ann"}, {"password", "right"}}),
                   .signBody = true}),
            [&](const platform::HttpResponse& r) { realStatus = r.status; });
  // Polls both sides until everything is answered, so no callback is left pending when the
  // counters are read.
  while (answered < kFloodClients || realStatus == 0) {
    pollFlood();
    real.poll();
  }
  EXPECT_EQ(realStatus, 200);
  // Each guess was either checked and found wrong or refused for lack of room. A 429 would break
  // the sum: no account here fails often enough to be throttled.
  EXPECT_EQ(floodAnswers[401] + floodAnswers[503], kFloodClients);
  // Shows that the flood really did fill its share; otherwise the real login's success would prove
  // nothing.
  EXPECT_GT(floodAnswers[503], 0);
}

}  // namespace
}  // namespace cloud_test
