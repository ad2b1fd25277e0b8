// The user service and custom code against the local cloud service, started
// in-process on port 0 with a database file in a fresh folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_server/cloud_server.h"
#include "platform/core/trace.h"
#include "postgres_cluster/postgres_cluster.h"
#include "settings/BuildSettings.h"
#include "test_support/cloud_answer.h"

using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using cloud::User;

namespace {

// Gives each test its own folder, database, running cloud server and a client pointed at that
// server. run() turns the client's callback style into a blocking call that returns an Outcome,
// and expectFault() checks the two codes of a refused one. A session or admin key set on a service
// object goes with its later requests, so the order of calls within a test matters. Password
// resets reach the test through mailed, which the server's outbox callback fills.
class CloudService : public ::testing::Test {
 protected:
  CloudService() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("cloud_it_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    // The process id keeps test runs side by side apart, but ids are reused: a folder left by an
    // earlier run must go, or its accounts would make createUser fail as duplicates.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    database = test_support::cloudTestDatabase((dir / "cloud.db").string());
    // startServer() reads database.value(), so it may run only when a database was obtained;
    // otherwise server stays null and SetUp() deals with the missing database before the test
    // body.
    if (database) startServer();
    api.initialize(settings::kApiKey, settings::kSecretKey);
  }
  void SetUp() override { TH_REQUIRE_CLOUD_DATABASE(database); }
  ~CloudService() override {
    // The server must stop before its folder is deleted. It must also stop before the members are
    // destroyed: mailMutex and mailed are declared after server, so they would go first while the
    // outbox callback could still use them.
    server.reset();
    std::filesystem::remove_all(dir);
  }

  // Called by the constructor and again by the restart test. A failed ASSERT here returns from
  // this function only, not from its caller.
  void startServer() {
    cloud_server::CloudServerConfig config;
    // Port 0 lets the system pick a free port, so the real one is known only after the start and
    // is read from server->port() below.
    config.port = 0;
    config.keys = {settings::kApiKey, settings::kSecretKey};
    config.adminKey = settings::kAdminKey;
    // The same database is opened at each start, which is what lets accounts survive a restart
    // within a test.
    config.dbPath = database.value();
    config.hasher.memoryKiB = 1024;  // quick hashes; the rules are the same
    // The callback captures the fixture, so the server must not outlive it. Only the latest
    // password is kept.
    config.mailOutbox = [this](const cloud_server::PasswordReset& r) {
      std::lock_guard lock(mailMutex);
      mailed = r.newPassword;
    };
    auto started = cloud_server::CloudServer::start(config);
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value());
    // Done at each start, since a restarted server may get another port.
    api.setLocalURL("http://", "127.0.0.1", server->port());
    api.config().setCustomCodeURL(server->customCodeUrl());
  }

  struct Outcome : test_support::CloudAnswer {
    // Null when the operation failed or gave no result, so tests assert on it before reading
    // fields.
    std::shared_ptr<User> user() const { return result ? result->record<User>() : nullptr; }
  };

  // The braces fill the CloudAnswer base of Outcome, which is an aggregate and has no constructor
  // of its own.
  Outcome run(const std::function<void(const ResponseCallback&)>& operation) {
    return {test_support::awaitAnswer(api, operation, std::chrono::seconds(30))};
  }
  // The codes are compared as text. The ASSERT leaves only this helper, so the calling test goes
  // on after a missing fault.
  void expectFault(const Outcome& o, const char* appErrorCode, const char* httpErrorCode) {
    ASSERT_TRUE(o.error) << "no fault";
    EXPECT_EQ(o.error->getAppErrorCode(), appErrorCode) << o.error->getMessage();
    EXPECT_EQ(o.error->getHttpErrorCode(), httpErrorCode) << o.error->getMessage();
  }

  std::filesystem::path dir;
  // The SQLite file in dir, or a PostgreSQL database.
  platform::Result<std::string> database = platform::Error{"not made yet"};
  std::unique_ptr<cloud_server::CloudServer> server;
  cloud::OrvaneAPI api;
  // Guards mailed, written by the outbox callback and read by the test.
  std::mutex mailMutex;
  std::string mailed;
};

}  // namespace

// Follows one account from creation to removal; the steps build on each other, so moving one
// changes which password or session is valid later.
TEST_F(CloudService, AccountLifecycle) {
  auto& users = api.buildUserService();
  auto created = run([&](auto& cb) { users.createUser("ann", "pw one", "ann@example.com", cb); });
  ASSERT_TRUE(created.user()) << (created.error ? created.error->getMessage() : "");
  EXPECT_EQ(created.user()->getUserName(), "ann");
  EXPECT_EQ(created.user()->getEmail(), "ann@example.com");
  EXPECT_EQ(created.user()->getResponseSuccess(), true);

  auto authed = run([&](auto& cb) { users.authenticate("ann", "pw one", cb); });
  ASSERT_TRUE(authed.user());
  ASSERT_TRUE(authed.user()->getSessionId());
  EXPECT_FALSE(authed.user()->getSessionId()->empty());
  EXPECT_EQ(authed.user()->getEmail(), "ann@example.com");

  // A session set on the service is signed and sent with later requests.
  users.setSessionId(*authed.user()->getSessionId());
  auto read = run([&](auto& cb) { users.getUser("ann", cb); });
  ASSERT_TRUE(read.user());
  EXPECT_EQ(read.user()->getAccountLocked(), false);
  EXPECT_TRUE(read.user()->getCreatedOn());
  auto byEmail = run([&](auto& cb) { users.getUserByEmailId("ann@example.com", cb); });
  ASSERT_TRUE(byEmail.user());
  EXPECT_EQ(byEmail.user()->getUserName(), "ann");

  // Locking is an operator's act: the game's back-end sends the admin key.
  users.setAdminKey(settings::kAdminKey);
  EXPECT_TRUE(run([&](auto& cb) { users.lockUser("ann", cb); }).user()->getAccountLocked().value());
  // The password is right, so the refusal comes from the lock: 1202 with 403, where a wrong
  // password gives 1201 with 401.
  expectFault(run([&](auto& cb) { users.authenticate("ann", "pw one", cb); }), "1202", "403");
  auto lockedCount = run([&](auto& cb) { users.getLockedUsersCount(cb); });
  ASSERT_TRUE(lockedCount.user());
  EXPECT_EQ(lockedCount.user()->getTotalRecords(), 1);
  EXPECT_FALSE(
      run([&](auto& cb) { users.unlockUser("ann", cb); }).user()->getAccountLocked().value());
  users.setAdminKey("");
  // The lock ended ann's session: she logs in again to act for herself.
  auto relogged = run([&](auto& cb) { users.authenticate("ann", "pw one", cb); });
  ASSERT_TRUE(relogged.user());
  // The new login must bring a new session id. The service object still holds the old one until
  // the next line replaces it.
  EXPECT_NE(relogged.user()->getSessionId(), authed.user()->getSessionId());
  users.setSessionId(*relogged.user()->getSessionId());

  ASSERT_TRUE(
      run([&](auto& cb) { users.changeUserPassword("ann", "pw one", "pw two", cb); }).user());
  expectFault(run([&](auto& cb) { users.authenticate("ann", "pw one", cb); }), "1201", "401");
  // Logging in does not change the session set on the service object: the id from relogged stays
  // in use until the logout below.
  EXPECT_TRUE(run([&](auto& cb) { users.authenticate("ann", "pw two", cb); }).user());

  // The new password is not taken from the answer but from the outbox. Nothing waits for it, so
  // the outbox must have been called before the reset was answered.
  ASSERT_TRUE(run([&](auto& cb) { users.resetUserPassword("ann", cb); }).user());
  std::string fresh;
  {
    // The inner block releases the lock before the next request is made.
    std::lock_guard lock(mailMutex);
    fresh = mailed;
  }
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(run([&](auto& cb) { users.authenticate("ann", fresh, cb); }).user());

  ASSERT_TRUE(run([&](auto& cb) { users.updateEmail("ann", "ann2@example.com", cb); }).user());
  EXPECT_EQ(run([&](auto& cb) { users.getUser("ann", cb); }).user()->getEmail(),
            "ann2@example.com");

  User withProfile;
  withProfile.setUserName("ann");
  cloud::Profile profile;
  profile.setFirstName("Ann");
  profile.setSex(cloud::UserGender::FEMALE);
  profile.setCity("Oslo");
  withProfile.setProfile(profile);
  auto profiled = run([&](auto& cb) { users.createOrUpdateProfile(&withProfile, cb); });
  ASSERT_TRUE(profiled.user() && profiled.user()->getProfile());
  EXPECT_EQ(profiled.user()->getProfile()->getCity(), "Oslo");
  // The gender is set as an enum value but read back as the text "Female".
  EXPECT_EQ(profiled.user()->getProfile()->getSex(), "Female");

  // The session from relogged is expected to be accepted still, after a password change, a reset
  // and further logins. An unknown id gets 1302, as checked next.
  auto out = run([&](auto& cb) { users.logout(*relogged.user()->getSessionId(), cb); });
  ASSERT_TRUE(out.result && out.result->isAnswer());
  users.setSessionId(std::nullopt);
  expectFault(run([&](auto& cb) { users.logout("no-such-session", cb); }), "1302", "404");

  // Her session ended: removing the account now takes a new one (or the admin key).
  expectFault(run([&](auto& cb) { users.deleteUser("ann", cb); }), "2401", "401");
  auto again = run([&](auto& cb) { users.authenticate("ann", fresh, cb); });
  ASSERT_TRUE(again.user() && again.user()->getSessionId());
  users.setSessionId(*again.user()->getSessionId());
  ASSERT_TRUE(run([&](auto& cb) { users.deleteUser("ann", cb); }).user());
  users.setSessionId(std::nullopt);
  // With the account gone, the lookup gives 1301 with 404, which shows that deleteUser really
  // removed it.
  expectFault(run([&](auto& cb) { users.getUser("ann", cb); }), "1301", "404");
}

TEST_F(CloudService, ListsCountsAndPaging) {
  auto& users = api.buildUserService();
  for (const char* name : {"a b", "c/d", "e+f"}) {
    ASSERT_TRUE(run([&](auto& cb) {
                  users.createUser(name, "pw",
                                   std::string("x") + std::to_string(name[0]) + "@example.com", cb);
                }).user());
  }
  // Names with a blank, a slash and a plus travel as one path segment.
  for (const char* name : {"a b", "c/d", "e+f"}) {
    auto read = run([&](auto& cb) { users.getUser(name, cb); });
    ASSERT_TRUE(read.user()) << name;
    EXPECT_EQ(read.user()->getUserName(), name);
  }
  auto all = run([&](auto& cb) { users.getAllUsers(cb); });
  ASSERT_TRUE(all.result && all.result->isList());
  EXPECT_EQ(all.result->list<User>().size(), 3u);
  // At most two users from offset 0: two of the three. The call below starts at offset 2 and gets
  // the one left.
  auto page = run([&](auto& cb) { users.getAllUsersByPaging(2, 0, cb); });
  ASSERT_TRUE(page.result && page.result->isList());
  EXPECT_EQ(page.result->list<User>().size(), 2u);
  // The last page holds one user, as an array: a list of one.
  auto last = run([&](auto& cb) { users.getAllUsersByPaging(2, 2, cb); });
  ASSERT_TRUE(last.result && last.result->isList());
  EXPECT_EQ(last.result->list<User>().size(), 1u);
  auto count = run([&](auto& cb) { users.getAllUsersCount(cb); });
  EXPECT_EQ(count.user()->getTotalRecords(), 3);
  auto locked = run([&](auto& cb) { users.getLockedUsers(cb); });
  // With nobody locked the answer is a single record without a user name, not an empty list, so
  // callers must check isList() before reading one. The paged call behaves alike.
  ASSERT_TRUE(locked.result && locked.result->isRecord());
  EXPECT_FALSE(locked.user()->getUserName());
  auto lockedPage = run([&](auto& cb) { users.getLockedUsersWithPaging(10, 0, cb); });
  EXPECT_TRUE(lockedPage.result && lockedPage.result->isRecord());
}

TEST_F(CloudService, Faults) {
  auto& users = api.buildUserService();
  ASSERT_TRUE(run([&](auto& cb) { users.createUser("ann", "pw", "ann@example.com", cb); }).user());
  expectFault(run([&](auto& cb) { users.createUser("ann", "pw", "other@example.com", cb); }),
              "1101", "409");
  expectFault(run([&](auto& cb) { users.createUser("bob", "pw", "ANN@example.com", cb); }), "1102",
              "409");
  expectFault(run([&](auto& cb) { users.authenticate("ann", "wrong", cb); }), "1201", "401");
  // An unknown name gets the same codes as a wrong password, so the answer does not tell which of
  // the two was wrong.
  expectFault(run([&](auto& cb) { users.authenticate("nobody", "pw", cb); }), "1201", "401");
  // The quote and the SQL after it must be treated as a plain name that nobody has. The next
  // lookup shows that the table is still there.
  expectFault(run([&](auto& cb) { users.getUser("x'; DROP TABLE users; --", cb); }), "1301", "404");
  EXPECT_TRUE(run([&](auto& cb) { users.getUser("ann", cb); }).user());

  // A wrong secret key: the service refuses the signature.
  cloud::OrvaneAPI wrongKey;
  wrongKey.initialize(settings::kApiKey, std::string(64, '0'));
  wrongKey.setLocalURL("http://", "127.0.0.1", server->port());
  int calls = 0;
  std::optional<OrvaneException> fault;
  // Only the failure callback is set: a success would leave calls at 0, and the loop would run to
  // its deadline before the ASSERT fails.
  wrongKey.buildUserService().getUser(
      "ann", {.onException = [&](const OrvaneException& e) { ++calls, fault = e; }});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    wrongKey.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->getAppErrorCode(), "1401");
  EXPECT_EQ(fault->getHttpErrorCode(), "401");

  // A request whose timestamp is far from the service's clock.
  platform::ManualClock past(1394003109000);
  cloud::OrvaneAPI stale(past);
  stale.initialize(settings::kApiKey, settings::kSecretKey);
  stale.setLocalURL("http://", "127.0.0.1", server->port());
  // Without these resets the loop below would end at once and the old fault would be checked
  // again. The deadline is not renewed: both waits share the same 30 seconds.
  calls = 0;
  fault.reset();
  stale.buildUserService().getUser(
      "ann", {.onException = [&](const OrvaneException& e) { ++calls, fault = e; }});
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    stale.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->getAppErrorCode(), "1402");
}

TEST_F(CloudService, AccountsOutliveARestart) {
  auto& users = api.buildUserService();
  ASSERT_TRUE(run([&](auto& cb) { users.createUser("ann", "pw", "ann@example.com", cb); }).user());
  server.reset();
  // The service is gone: a network failure.
  auto down = run([&](auto& cb) { users.getUser("ann", cb); });
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->getMessage(), "Please check your network connection");
  startServer();
  // users was obtained before the restart, yet must reach the new server through the URL that
  // startServer() has just set on api.
  auto authed = run([&](auto& cb) { users.authenticate("ann", "pw", cb); });
  ASSERT_TRUE(authed.user()) << (authed.error ? authed.error->getMessage() : "");
  EXPECT_EQ(authed.user()->getEmail(), "ann@example.com");
}

TEST_F(CloudService, CustomCode) {
  auto& code = api.buildCustomCodeService();
  platform::Json body(platform::Json::Object{{"greeting", "hi"}, {"n", 2}});
  auto echo = run([&](auto& cb) { code.runJavaCode("echo", body, cb); });
  ASSERT_TRUE(echo.result && echo.result->isAnswer())
      << (echo.error ? echo.error->getMessage() : "");
  EXPECT_EQ(echo.result->answer().getString("name"), "echo");
  ASSERT_TRUE(echo.result->answer().find("input"));
  // The whole body must come back equal, the number as well as the text.
  EXPECT_EQ(*echo.result->answer().find("input"), body);
  auto missing = run([&](auto& cb) { code.runJavaCode("no such code", body, cb); });
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->getAppErrorCode(), "1701");
}

TEST_F(CloudService, CreateAndAuthenticateTraceNoSecret) {
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  api.log().setDebug(true);
  auto& users = api.buildUserService();
  ASSERT_TRUE(
      run([&](auto& cb) { users.createUser("ann", "s3cret-pw", "ann@example.com", cb); }).user());
  auto authed = run([&](auto& cb) { users.authenticate("ann", "s3cret-pw", cb); });
  ASSERT_TRUE(authed.user() && authed.user()->getSessionId());
  const std::string session = *authed.user()->getSessionId();
  users.setSessionId(session);
  ASSERT_TRUE(run([&](auto& cb) { users.getUser("ann", cb); }).user());
  // A refused password must stay out of the trace too, so one failing login is part of the
  // recording.
  expectFault(run([&](auto& cb) { users.authenticate("ann", "wrong-pw-77", cb); }), "1201", "401");

  std::string all;
  for (const auto& l : lines) all += l + "\n";
  // These two show that debug tracing really ran; with an empty trace the search for secrets would
  // pass without proving anything.
  EXPECT_NE(all.find("Success is : "), std::string::npos);
  EXPECT_NE(all.find("Header Key is : "), std::string::npos);
  // A failure names the secret by its number and prints the lines without any.
  const std::vector<std::string> secrets{settings::kApiKey, settings::kSecretKey, "s3cret-pw",
                                         "wrong-pw-77", session};
  std::string shown = all;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // Each search starts again from the beginning, so the loop ends only because the replacement
    // does not contain the secret it replaces.
    for (std::size_t at; (at = shown.find(secrets[i])) != std::string::npos;) {
      shown.replace(at, secrets[i].size(), "(secret #" + std::to_string(i) + ")");
    }
  }
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // The check searches the unmasked text; the masked copy is only for the failure message.
    EXPECT_EQ(all.find(secrets[i]), std::string::npos) << "secret #" << i << " in:\n" << shown;
  }
}
