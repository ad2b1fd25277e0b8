// The operator console over real HTTP from a real service: signing in and out
// with an operator made in the service's database, the session cookie's
// attributes, every refusal of a changing request (no CSRF token, another
// origin, an expired session or sign-in form), the throttle of failed
// sign-ins, the headers every answer carries, hostile text rendered as text,
// and none of it on the public port. Run on a SQLite file, and once more
// (postgres:ConsoleAccess.*) on PostgreSQL: the operators and the audit are
// tables of the service's database on either engine.
#include "cloud_server/service_schema.h"
#include "console/console_pages.h"
#include "console_test_support.h"
#include "store_database.h"

namespace cloud_test {
namespace {

using cloud_server::OperatorRole;

// Each test gets a running service from the base fixture and talks to its console with a Browser,
// which carries cookies from one request to the next. Two operators recur: ann, an admin, and vic,
// a viewer. Most tests make a change through the console, then confirm the effect from outside it,
// by a player login or a document read, so a page that merely claims success does not pass.
class ConsoleAccess : public ConsoleFixture {
 protected:
  // Renames the audit's table: away, an audit line cannot be written.
  void moveAuditTable(const char* from, const char* to) {
    // A connection of its own to the database the service is using, so the table moves underneath
    // a server that keeps running.
    auto db = cloud_server::openStore(database.value(), cloud_server::schema::console());
    // An ASSERT here leaves just this helper: a failed rename marks the test as failed, but the
    // calling test still runs on.
    ASSERT_TRUE(db.ok()) << db.error().message;
    // A table name cannot be bound as a statement parameter, so it is joined into the text;
    // callers pass literals. A rename yields no rows, hence Done on the first step.
    cloud_server::Statement s(*db.value(), std::string("ALTER TABLE ") + from + " RENAME TO " + to);
    ASSERT_EQ(s.step(), cloud_server::Step::Done);
  }
};

// Follows one operator through a whole visit with one Browser: turned away, signed in, shown the
// page and its JSON, signed out, turned away again.
TEST_F(ConsoleAccess, SignsInShowsStatusAndSignsOut) {
  Browser browser;
  EXPECT_EQ(fetch("GET", "/console/status", &browser).header("Location"), "/console/sign-in");
  const Page signedIn = signIn(browser, "ann", "correct horse battery");
  ASSERT_EQ(signedIn.status, 303) << signedIn.body;
  EXPECT_EQ(signedIn.header("Location"), "/console/status");
  std::string sessionCookie;
  // The answer may set several cookies, so the session's is picked by its prefix: rfind with
  // position 0 matches at the very start of the string and nowhere else.
  for (const std::string& c : signedIn.cookies()) {
    if (c.rfind("orvane_console_session=", 0) == 0) sessionCookie = c;
  }
  ASSERT_FALSE(sessionCookie.empty());
  // Each pattern starts with "; " so that it matches a cookie attribute and not part of the value.
  // HttpOnly hides the cookie from scripts, SameSite=Strict keeps it off requests started by other
  // sites, and Path limits it to the console.
  for (const char* attribute :
       {"; HttpOnly", "; SameSite=Strict", "; Path=/console", "; Max-Age="}) {
    EXPECT_NE(sessionCookie.find(attribute), std::string::npos) << sessionCookie;
  }

  const Page status = fetch("GET", "/console/status", &browser);
  ASSERT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("ann (admin)"), std::string::npos);
  EXPECT_NE(status.body.find("Requests per second"), std::string::npos);
  const Page json = fetch("GET", "/console/status.json", &browser);
  EXPECT_EQ(json.status, 200);
  auto snapshot = platform::parseJson(json.body);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->find("sources")->asArray()[0].getString("name"), "cloud service");

  // The token is the one printed in the status page, so it belongs to the session in this
  // Browser's cookie; the Origin is the console's own.
  const Page out =
      fetch("POST", "/console/sign-out", &browser, "csrf=" + status.csrf(), {{"Origin", origin}});
  EXPECT_EQ(out.status, 303);
  // Without a session the JSON address answers 401, where the page at /console/status redirects to
  // the sign-in form.
  EXPECT_EQ(fetch("GET", "/console/status.json", &browser).status, 401);
}

// Works in four stages: sign-out as a viewer, every admin change refused, the same changes
// accepted, then the sign-in form and an expired session. The accepted stage matters because it
// proves that the refusals came from the token, origin or session and not from a malformed form.
TEST_F(ConsoleAccess, RefusesChangingRequestsWithoutTokenOriginOrLiveSession) {
  Browser browser;
  ASSERT_EQ(signIn(browser, "vic", "viewer's password").status, 303);
  const std::string token = fetch("GET", "/console/status", &browser).csrf();
  ASSERT_FALSE(token.empty());
  // The form is the complete body, token included, so that a case can leave the token out or
  // replace it.
  struct Case {
    const char* what;
    std::string form;
    platform::HttpHeaders headers;
  };
  // Each case breaks one thing and keeps the rest right. The last sends no Origin, so its refusal
  // has to come from Sec-Fetch-Site alone. The token in the second case is made up; the admin
  // cases below use another operator's real one.
  const std::vector<Case> cases = {
      {"no token", "", {{"Origin", origin}}},
      {"another session's token", "csrf=" + std::string(64, 'a'), {{"Origin", origin}}},
      {"another origin", "csrf=" + token, {{"Origin", "http://evil.example"}}},
      {"a cross-site fetch", "csrf=" + token, {{"Sec-Fetch-Site", "cross-site"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetch("POST", "/console/sign-out", &browser, c.form, c.headers).status, 403)
        << c.what;
    // A page with status 200 shows that the session survived; had the refused sign-out taken
    // effect, this would be a redirect.
    EXPECT_EQ(fetch("GET", "/console/status", &browser).status, 200) << c.what << ": signed out";
  }
  // Every change an admin may make is refused the same way, and changes nothing.
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  // The value n = 1 is the marker: the edit below would make it 2 and the delete would remove the
  // document, so one read afterwards covers both.
  const std::string doc = insertDocument("shop", "items", platform::Json::Object{{"n", 1}});
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  const std::string adminToken = fetch("GET", "/console/status", &admin).csrf();
  const std::string names = "db=shop&collection=items&id=" + doc;
  // The order counts once the requests are accepted: the edit and the delete name the same
  // document, and a delete first would leave the edit nothing to change. The encoded JSON in the
  // edit is {"n":2}.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"/console/players/lock", "name=pat&lock=1"},
      {"/console/players/password", "name=pat&password=taken-over"},
      {"/console/documents/edit", names + "&json=%7B%22n%22%3A2%7D"},
      {"/console/documents/delete", names},
  };
  for (const auto& [path, form] : changes) {
    // Here the foreign token is the viewer's, live in its own session, so the check has to tie a
    // token to the session that sends it and not just recognise it as issued.
    const std::vector<Case> refusals = {
        {"no token", form, {{"Origin", origin}}},
        {"another session's token", "csrf=" + token + "&" + form, {{"Origin", origin}}},
        {"another origin", "csrf=" + adminToken + "&" + form, {{"Origin", "http://evil.example"}}},
        {"a cross-site fetch",
         "csrf=" + adminToken + "&" + form,
         {{"Sec-Fetch-Site", "cross-site"}}},
        {"no session", "csrf=" + adminToken + "&" + form, {{"Origin", origin}}},
    };
    for (const Case& c : refusals) {
      // The "no session" case sends the admin's valid token and the right origin but no Browser,
      // so there is no cookie to go with them. The token alone must not be enough.
      Browser* who = std::string(c.what) == "no session" ? nullptr : &admin;
      EXPECT_EQ(fetch("POST", path, who, c.form, c.headers).status, 403) << path << ": " << c.what;
    }
  }
  // The old password still logging in rules out both account changes at once: a lock would refuse
  // the login and a reset would have replaced the password.
  EXPECT_EQ(authenticate("pat", "pat's password").status, 200) << "neither locked nor changed";
  EXPECT_NE(readDocument("shop", "items", doc).body.find("\"n\":1"), std::string::npos);
  // No row names ann, so refused attempts leave no audit line, and neither does her signing in.
  EXPECT_EQ(fetch("GET", "/console/audit", &admin).body.find("<td>ann</td>"), std::string::npos);
  // The same requests with the token from the console's own page are taken.
  for (const auto& [path, form] : changes) {
    // Token, origin and session are now all right and the forms are the same as before, so each
    // change goes through and answers with a redirect.
    EXPECT_EQ(
        fetch("POST", path, &admin, "csrf=" + adminToken + "&" + form, {{"Origin", origin}}).status,
        303)
        << path;
  }

  // The sign-in form needs its own cookie and token, from the console's origin.
  Browser stranger;
  const Page form = fetch("GET", "/console/sign-in", &stranger);
  // The name and password are correct in both posts, so 403 and not 401 shows that the form check
  // refused them. This one sends a real token without the cookie that was set along with it.
  EXPECT_EQ(fetch("POST", "/console/sign-in", nullptr,
                  "csrf=" + form.csrf() + "&name=ann&password=correct+horse+battery")
                .status,
            403);
  // Now the cookie and the token match, and the foreign origin is the one thing wrong.
  EXPECT_EQ(fetch("POST", "/console/sign-in", &stranger,
                  "csrf=" + form.csrf() + "&name=ann&password=correct+horse+battery",
                  {{"Origin", "http://evil.example"}})
                .status,
            403);

  // An idle session ends: the page sends the operator to sign in again.
  clock.advanceMs(31 * 60'000);
  // The test clock has moved 31 minutes in one step with no request from this Browser in between,
  // which is past the idle limit.
  EXPECT_EQ(fetch("GET", "/console/status", &browser).header("Location"), "/console/sign-in");
  // The token was good before the session ended and goes with it. A changing request gets 403
  // here, not the redirect that a page gets.
  EXPECT_EQ(
      fetch("POST", "/console/sign-out", &browser, "csrf=" + token, {{"Origin", origin}}).status,
      403);
}

// Failures are counted by name. "nobody" has one; ann reaches three with "wrong password", "wrong
// again" and "and again", after which even her right password has to wait.
TEST_F(ConsoleAccess, ThrottlesFailedSignInsLikePlayerLogins) {
  Browser browser;
  // An unknown name and a wrong password must get the same status and the same sentence, or the
  // form would tell a guesser which operator names exist.
  const Page unknown = signIn(browser, "nobody", "whatever-it-is");
  const Page wrong = signIn(browser, "ann", "wrong password");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("The name or the password is wrong."), std::string::npos);
  EXPECT_NE(unknown.body.find("The name or the password is wrong."), std::string::npos);
  signIn(browser, "ann", "wrong again");
  signIn(browser, "ann", "and again");  // the third in a row: a wait begins
  // The password is right this time, so 429 shows that the wait is checked whatever the password,
  // and Retry-After tells the client how long to hold off.
  const Page throttled = signIn(browser, "ann", "correct horse battery");
  EXPECT_EQ(throttled.status, 429);
  EXPECT_FALSE(throttled.header("Retry-After").empty());
  // Vic signs in from the same Browser that just failed for ann, so the wait holds the name and
  // not the client.
  EXPECT_EQ(signIn(browser, "vic", "viewer's password").status, 303) << "another name is not held";
  // Two seconds on the test clock are enough to end the wait after the third failure.
  clock.advanceMs(2'000);
  EXPECT_EQ(signIn(browser, "ann", "correct horse battery").status, 303);
}

// The consoles of two instances on one database count an operator's failed
// sign-ins together, and apart from a player of the same name.
TEST_F(ConsoleAccess, SignInFailuresCountOnEveryInstance) {
  // A second service in the same process, started from the same configuration and so on the same
  // database, with a console port of its own.
  auto other = cloud_server::CloudServer::start(config());
  ASSERT_TRUE(other.ok()) << other.error().message;
  const int otherConsole = other.value()->consolePort();
  Browser browser, elsewhere;
  // Two failures go to the first instance and one to the second. Neither has seen three itself, so
  // the 429 from both below is possible only if the count is shared through the database.
  signIn(browser, "ann", "wrong password");
  signIn(elsewhere, "ann", "wrong again", otherConsole);
  signIn(browser, "ann", "and again");
  EXPECT_EQ(signIn(elsewhere, "ann", "correct horse battery", otherConsole).status, 429);
  EXPECT_EQ(signIn(browser, "ann", "correct horse battery").status, 429);
  // A player may have an operator's name. Her login succeeds while the operator ann is still held,
  // which shows that the two counts are separate.
  ASSERT_EQ(createUser("ann", "player's password", "ann@example.com").status, 200);
  EXPECT_EQ(authenticate("ann", "player's password").status, 200);
  clock.advanceMs(2'000);
  EXPECT_EQ(signIn(elsewhere, "ann", "correct horse battery", otherConsole).status, 303);
}

// The Browser is not signed in, and the paths are chosen for variety: a form, a redirect, two
// assets, an unknown address and the metrics. The headers must be on all of them, whatever the
// status.
TEST_F(ConsoleAccess, EveryAnswerCarriesAStrictPolicyAndHostileTextStaysText) {
  Browser browser;
  for (const char* path : {"/console/sign-in", "/console/status", "/console/assets/console.css",
                           "/console/assets/console.js", "/console/nothing", "/metrics"}) {
    const Page page = fetch("GET", path, &browser);
    const std::string policy = page.header("Content-Security-Policy");
    // 'none' as the default blocks every kind of content the policy does not list, and 'self'
    // admits scripts from the console's own address. The search for "unsafe" rules out both
    // 'unsafe-inline' and 'unsafe-eval'.
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << path;
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff") << path;
  }
  // A typed name is shown back in the form, as text.
  const std::string hostile = "\"><script>alert(1)</script><img src=x onerror=alert(2)>'";
  // The name begins with a quote and a bracket, which would close the input's value attribute and
  // tag if printed raw, letting the script and image after them become markup.
  const Page page = signIn(browser, hostile, "x");
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.body.find("<img"), std::string::npos);
  // The escaped text must stand directly after value=", which proves that the name was shown back.
  // The checks above would also pass on a page that had dropped it.
  EXPECT_NE(page.body.find("value=\"&quot;&gt;&lt;script&gt;"), std::string::npos);
  // No page has an inline script or style that the policy would have to allow.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find("style="), std::string::npos);
}

TEST_F(ConsoleAccess, TheConsoleIsNotOnThePublicPort) {
  for (const char* path : {"/console/sign-in", "/console/status", "/console/assets/console.js"}) {
    // The last argument sends the request to the service's public port in place of the console's.
    const Page page = fetch("GET", path, nullptr, {}, {}, server->port());
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.body.find("<form"), std::string::npos) << path;
  }
}

// Takes one player through lock and unlock, and checks each step three ways: on her page in the
// console, through the public login, and in the audit.
TEST_F(ConsoleAccess, AnAdminLocksAPlayerWhichEndsItsSessionsAndTheAuditSaysWhoWhenAndWhat) {
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  auto sessionId = authenticate("pat", "pat's password").user()->getString("sessionId");
  ASSERT_TRUE(sessionId);
  const std::map<std::string, std::string> asPat = {{"sessionId", *sessionId}};
  // The email is in the answer while her session is live and absent once it has ended, so the
  // tests use it to tell whether a session is still open.
  ASSERT_TRUE(getUser("pat", asPat).user()->getString("email")) << "her session is hers";
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  const Page found = fetch("GET", "/console/players/view?name=pat", &admin);
  ASSERT_EQ(found.status, 200);
  EXPECT_NE(found.body.find("<td id=\"player-name\">pat</td>"), std::string::npos);
  EXPECT_NE(found.body.find("1 open session"), std::string::npos);
  // Encoded Argon2id hashes begin with this marker, so looking for it finds any hash without
  // knowing its value.
  EXPECT_EQ(found.body.find("$argon2id$"), std::string::npos) << "no password hash is shown";
  EXPECT_EQ(found.body.find(*sessionId), std::string::npos) << "no session id is shown";
  const Page locked = change(admin, "/console/players/lock", "name=pat&lock=1");
  ASSERT_EQ(locked.status, 303) << locked.body;
  EXPECT_EQ(locked.header("Location"), "/console/players/view?name=pat");
  // The password is the right one, so the application code 1202 shows that the lock is what
  // refuses her.
  EXPECT_EQ(authenticate("pat", "pat's password").appErrorCode(), 1202) << "the login is refused";
  EXPECT_FALSE(getUser("pat", asPat).user()->getString("email")) << "her open session ended";
  EXPECT_NE(fetch("GET", "/console/players/view?name=pat", &admin).body.find("0 open sessions"),
            std::string::npos);

  const Page audit = fetch("GET", "/console/audit", &admin);
  ASSERT_EQ(audit.status, 200);
  // The cells answer who, what and to whom. The two accountLocked values are the states before and
  // after, stored as JSON and therefore shown with escaped quotes.
  for (const char* part : {"<td>ann</td>", "<td>lock player</td>", "<td>pat</td>",
                           "&quot;accountLocked&quot;:false", "&quot;accountLocked&quot;:true"}) {
    EXPECT_NE(audit.body.find(part), std::string::npos) << part;
  }
  // Setting lock to 0 opens the account again, and the old password still works, so locking leaves
  // the password alone.
  EXPECT_EQ(change(admin, "/console/players/lock", "name=pat&lock=0").status, 303);
  EXPECT_EQ(authenticate("pat", "pat's password").status, 200);
}

// The search shows 25 players a page, so 26 racers fill one page and leave exactly one for the
// next.
TEST_F(ConsoleAccess, PlayersAreFoundByPartOfANameOrEmailAPageAtATime) {
  for (int i = 0; i < 26; ++i) {
    // The leading zero makes the order by name the same as the order by number: without it
    // "racer10" would sort before "racer2", and the expected first and last names would be wrong.
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    ASSERT_EQ(createUser("racer" + n, "a password", "r" + n + "@example.org").status, 200);
  }
  ASSERT_EQ(createUser("a_b", "a password", "ab@example.com").status, 200);
  // A decoy for the '_' case: if '_' were taken as a wildcard, a_b would find axb as well and the
  // count would be 2. Its mixed-case email serves the case test below.
  ASSERT_EQ(createUser("axb", "a password", "Zed.Axb@Example.com").status, 200);
  Browser viewer;
  ASSERT_EQ(signIn(viewer, "vic", "viewer's password").status, 303);
  // Gives back the player names on a result page, in page order, and whether the page offers a
  // next one.
  auto names = [&](const std::string& query) {
    const Page page = fetch("GET", "/console/players?" + query, &viewer);
    // An EXPECT because ASSERT returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(page.status, 200) << query;
    std::vector<std::string> found;
    const std::string marker = "/console/players/view?name=";
    // Each result links to its player's page, so the names are read from the links, each running
    // from the marker to the closing quote of the attribute.
    for (std::size_t at = page.body.find(marker); at != std::string::npos;
         at = page.body.find(marker, at + 1)) {
      const std::size_t start = at + marker.size();
      found.push_back(page.body.substr(start, page.body.find('"', start) - start));
    }
    return std::make_pair(found, page.body.find("id=\"next\"") != std::string::npos);
  };
  struct Case {
    const char* query;
    std::size_t count;
    bool more;
    const char* first;
  };
  // Pages count from 0, so page=1 is the second. The encoded query %25 is a plain '%'; as a
  // wildcard it would match all 28 players, but no name or email contains one, so it finds none.
  for (const Case& c : std::vector<Case>{
           {"q=RACER", 25, true, "racer00"},                  // ASCII case ignored, a page of 25
           {"q=racer&page=1", 1, false, "racer25"},           // and the rest
           {"q=%40example.org&page=1", 1, false, "racer25"},  // part of an email
           {"q=a_b", 1, false, "a_b"},                        // '_' is itself, not any character
           {"q=%25", 0, false, ""},                           // so is '%'
           {"q=zed.axb%40example", 1, false, "axb"},
           {"q=nobody", 0, false, ""},
           {"q=racer&page=x", 25, true, "racer00"},  // a bad page number is the first
       }) {
    auto [found, more] = names(c.query);
    EXPECT_EQ(found.size(), c.count) << c.query;
    EXPECT_EQ(more, c.more) << c.query;
    // front() on an empty list is undefined. A wrong count has already been reported above.
    if (!found.empty()) {
      EXPECT_EQ(found.front(), c.first) << c.query;
    }
  }
  // A search that finds nothing is still a good answer, 200, but the page of a player who does not
  // exist is 404.
  EXPECT_EQ(fetch("GET", "/console/players/view?name=nobody", &viewer).status, 404);
}

// Three attempts at a reset, of which one succeeds: a viewer's, an admin's with an empty password,
// and an admin's with a real one. The player's session and old password are checked between them
// and must survive the first two.
TEST_F(ConsoleAccess, AnAdminSetsANewPasswordThatEndsSessionsAndIsNeverShownNorAudited) {
  ASSERT_EQ(createUser("pat", "old password", "pat@example.com").status, 200);
  auto sessionId = authenticate("pat", "old password").user()->getString("sessionId");
  ASSERT_TRUE(sessionId);
  const std::map<std::string, std::string> asPat = {{"sessionId", *sessionId}};
  const std::string secret = "brand-new-s3cret";
  Browser viewer;
  ASSERT_EQ(signIn(viewer, "vic", "viewer's password").status, 303);
  const Page asViewer = fetch("GET", "/console/players/view?name=pat", &viewer);
  EXPECT_EQ(asViewer.body.find("id=\"set-password\""), std::string::npos) << "no form for a viewer";
  // Leaving the form off the page is not the protection; the server has to refuse the same post
  // when a viewer sends it anyway.
  EXPECT_EQ(change(viewer, "/console/players/password", "name=pat&password=" + secret).status, 403);

  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  const Page empty = change(admin, "/console/players/password", "name=pat&password=");
  EXPECT_EQ(empty.status, 400);
  EXPECT_NE(empty.body.find("nothing was changed"), std::string::npos);
  EXPECT_TRUE(getUser("pat", asPat).user()->getString("email"))
      << "the viewer and the empty one changed nothing";
  EXPECT_EQ(authenticate("pat", "old password").status, 200);
  const Page set = change(admin, "/console/players/password", "name=pat&password=" + secret);
  ASSERT_EQ(set.status, 303) << set.body;
  // The redirect is followed by hand, since its target is the page that confirms the change.
  const Page shown = fetch("GET", set.header("Location"), &admin);
  EXPECT_NE(shown.body.find("The new password is set."), std::string::npos);
  EXPECT_FALSE(getUser("pat", asPat).user()->getString("email"))
      << "whoever held the account before the reset is shut out";
  EXPECT_EQ(authenticate("pat", "old password").status, 401);
  EXPECT_EQ(authenticate("pat", secret).status, 200);

  const Page audit = fetch("GET", "/console/audit", &admin);
  EXPECT_NE(audit.body.find("<td>password set</td>"), std::string::npos);
  // Covers the answer to the change, the page after it and the audit: neither the password nor its
  // hash may appear in any of them.
  for (const Page* page : {&set, &shown, &audit}) {
    EXPECT_EQ(page->body.find(secret), std::string::npos);
    EXPECT_EQ(page->body.find("$argon2id$"), std::string::npos);
  }
  // Searches again from just past the first "password set". Finding no second one means that the
  // refused attempts by the viewer and with the empty password left no line.
  EXPECT_EQ(audit.body.find("password set", audit.body.find("password set") + 1), std::string::npos)
      << "only the admin's change is audited";
}

TEST_F(ConsoleAccess, AViewerCannotChangeAnythingAndHostileNamesStayText) {
  const std::string hostile = "<script>alert(1)</script>\"'";
  ASSERT_EQ(createUser(hostile, "a password", "x@example.com").status, 200);
  Browser viewer;
  ASSERT_EQ(signIn(viewer, "vic", "viewer's password").status, 303);
  // The name is percent-encoded to survive the query string. The page shows it decoded, which is
  // where the escaping is put to the test.
  const Page found = fetch("GET", "/console/players?q=" + escapePathValue(hostile), &viewer);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(found.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(found.body.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;"), std::string::npos);
  EXPECT_EQ(found.body.find("id=\"lock\""), std::string::npos) << "no lock button for a viewer";
  // The server refuses the change itself, whatever the page offers.
  const Page refused =
      fetch("POST", "/console/players/lock", &viewer,
            "csrf=" + found.csrf() + "&name=" + escapePathValue(hostile) + "&lock=1",
            {{"Origin", origin}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(authenticate(hostile, "a password").status, 200) << "still open";
  EXPECT_EQ(fetch("GET", "/console/audit", &viewer).body.find("lock player"), std::string::npos);
}

// Runs in order on the same documents: listing, queries, view, refused edits, a saved edit, a
// delete, then the audit of it all. Later steps depend on earlier ones, so "red" has become
// "crimson" by the time blue is deleted.
TEST_F(ConsoleAccess, AnAdminQueriesEditsAndDeletesADocumentAndEachChangeIsAudited) {
  // Red goes in before blue, and the empty query below expects them back in that order.
  const std::string red =
      insertDocument("shop", "items", platform::Json::Object{{"colour", "red"}, {"size", 3}});
  const std::string blue =
      insertDocument("shop", "items", platform::Json::Object{{"colour", "blue"}, {"size", 5}});
  insertDocument("shop", "orders", platform::Json::Object{{"item", red}});
  // The loop below cuts ids of exactly 24 characters out of the page, so the length is settled
  // first.
  ASSERT_EQ(red.size(), 24u);
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);

  const Page listing = fetch("GET", "/console/documents", &admin);
  ASSERT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find(">items</a></td><td>2</td>"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find(">orders</a></td><td>1</td>"), std::string::npos);

  // A null message means that the page's text is not checked for that query.
  struct Query {
    std::string text;
    int status;
    std::vector<std::string> ids;  // found, in order
    const char* message;
  };
  // A query is one condition or an array of them. With size above 4, blue (5) is selected and red
  // (3) is not. Selecting nothing is still 200; an unknown operator, cut-off JSON and a key with a
  // space are each 400 with a reason of their own.
  for (const Query& q : std::vector<Query>{
           {"", 200, {red, blue}, nullptr},
           {R"({"key":"colour","operator":"$eq","value":"red"})", 200, {red}, nullptr},
           {R"([{"key":"size","operator":"$gt","value":4}])", 200, {blue}, nullptr},
           {R"({"key":"colour","operator":"$eq","value":"green"})",
            200,
            {},
            "The query selects no document."},
           {R"({"key":"colour","operator":"$nope","value":1})",
            400,
            {},
            "The query was refused (unsupported): unknown operator."},
           {R"({"key":"colour","operator":"$eq")", 400, {}, "The query was refused (invalid)"},
           {R"({"key":"a b","operator":"$eq","value":1})",
            400,
            {},
            "The query was refused (invalid): a key is not a member name."},
       }) {
    // documentPath already ends in a query string, so the query text is added with '&'.
    const Page page =
        fetch("GET", documentPath("collection", "shop", "items") + "&q=" + escapePathValue(q.text),
              &admin);
    EXPECT_EQ(page.status, q.status) << q.text;
    std::vector<std::string> ids;
    // In the page's links '&' is written as "&amp;", so the marker "&amp;id=" is 8 characters long
    // and the id is the 24 that follow it.
    for (std::size_t at = page.body.find("&amp;id="); at != std::string::npos;
         at = page.body.find("&amp;id=", at + 1)) {
      ids.push_back(page.body.substr(at + 8, 24));
    }
    EXPECT_EQ(ids, q.ids) << q.text;
    if (q.message) {
      EXPECT_NE(page.body.find(q.message), std::string::npos) << page.body;
    }
  }

  const Page view = fetch("GET", documentPath("view", "shop", "items", red), &admin);
  ASSERT_EQ(view.status, 200);
  EXPECT_NE(view.body.find("&quot;colour&quot;: &quot;red&quot;"), std::string::npos);
  EXPECT_NE(view.body.find("No rules: every user may read and change"), std::string::npos);
  const std::string names = "db=shop&collection=items&id=" + red;

  // A bad JSON text is a clear error and changes nothing.
  for (const char* bad : {"{\"colour\": ", "[1,2]", "\"red\""}) {
    // One text is cut off; the other two are valid JSON but an array and a string. A document has
    // to be an object, so all three are refused.
    const Page refused =
        change(admin, "/console/documents/edit", names + "&json=" + escapePathValue(bad));
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_NE(refused.body.find("The document was not changed"), std::string::npos) << bad;
  }
  EXPECT_NE(readDocument("shop", "items", red).body.find("\"colour\":\"red\""), std::string::npos);

  // The new text also tries to change _id. The edit is accepted, but the document keeps the id it
  // had, as the read below shows.
  const Page saved =
      change(admin, "/console/documents/edit",
             names + "&json=" + escapePathValue(R"({"colour":"crimson","size":3,"_id":"x"})"));
  ASSERT_EQ(saved.status, 303) << saved.body;
  const Answer read = readDocument("shop", "items", red);
  EXPECT_NE(read.body.find("\"colour\":\"crimson\""), std::string::npos) << read.body;
  EXPECT_NE(read.body.find("\"$oid\":\"" + red + "\""), std::string::npos) << "its id is kept";
  // Looks the document up by its new value. An index still holding "red" would miss it, although a
  // read by id would look right.
  const Page after = fetch("GET",
                           documentPath("collection", "shop", "items") + "&q=" +
                               escapePathValue(R"({"key":"colour","operator":"$eq",)"
                                               R"("value":"crimson"})"),
                           &admin);
  EXPECT_NE(after.body.find(red), std::string::npos) << "the index follows the edit";

  // A GET brings up the confirmation page; the delete itself takes a POST. The read after it
  // checks that opening the page removed nothing.
  const Page confirm = fetch("GET", documentPath("delete", "shop", "items", blue), &admin);
  ASSERT_EQ(confirm.status, 200);
  EXPECT_NE(confirm.body.find("id=\"delete\""), std::string::npos);
  EXPECT_EQ(readDocument("shop", "items", blue).status, 200) << "asking deletes nothing";
  const Page deleted =
      change(admin, "/console/documents/delete", "db=shop&collection=items&id=" + blue);
  ASSERT_EQ(deleted.status, 303) << deleted.body;
  EXPECT_EQ(readDocument("shop", "items", blue).status, 404);
  // The second delete finds no document and answers 404, not a second success.
  EXPECT_EQ(
      change(admin, "/console/documents/delete", "db=shop&collection=items&id=" + blue).status,
      404);

  const Page audit = fetch("GET", "/console/audit", &admin);
  // The target is written as database/collection/id. An edit records the old and the new content,
  // red and crimson, and a delete records what was lost, so blue can still be read here after it
  // is gone.
  for (const std::string& part : {std::string("<td>edit document</td><td>shop/items/") + red,
                                  std::string("<td>delete document</td><td>shop/items/") + blue,
                                  std::string("&quot;colour&quot;:&quot;red&quot;"),
                                  std::string("&quot;colour&quot;:&quot;crimson&quot;"),
                                  std::string("&quot;colour&quot;:&quot;blue&quot;")}) {
    EXPECT_NE(audit.body.find(part), std::string::npos) << part;
  }
}

// Checks both sides of the viewer's role: the pages show the data without the controls, and the
// server refuses the posts those controls would have sent.
TEST_F(ConsoleAccess, AViewerReadsDocumentsButTheServerRefusesEveryChange) {
  const std::string id = insertDocument("shop", "items", platform::Json::Object{{"n", 1}});
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  Browser viewer;
  ASSERT_EQ(signIn(viewer, "vic", "viewer's password").status, 303);
  const Page view = fetch("GET", documentPath("view", "shop", "items", id), &viewer);
  ASSERT_EQ(view.status, 200);
  EXPECT_NE(view.body.find("&quot;n&quot;: 1"), std::string::npos);
  EXPECT_EQ(view.body.find("id=\"document-edit\""), std::string::npos) << "no edit form";
  EXPECT_EQ(view.body.find("id=\"delete-link\""), std::string::npos) << "no delete link";
  EXPECT_EQ(
      fetch("GET", documentPath("delete", "shop", "items", id), &viewer).body.find("id=\"delete\""),
      std::string::npos);
  const std::string names = "db=shop&collection=items&id=" + id;
  // The first form would replace the document by an empty object, {}. Each post is one that an
  // admin's session gets accepted.
  for (const auto& [path, form] : std::vector<std::pair<std::string, std::string>>{
           {"/console/documents/edit", names + "&json=%7B%7D"},
           {"/console/documents/delete", names},
           {"/console/players/lock", "name=pat&lock=1"},
           {"/console/players/password", "name=pat&password=taken-over"},
       }) {
    EXPECT_EQ(change(viewer, path, form).status, 403) << path;
  }
  EXPECT_NE(readDocument("shop", "items", id).body.find("\"n\":1"), std::string::npos);
  EXPECT_EQ(authenticate("pat", "pat's password").status, 200);
  // Refused changes leave no line under the viewer's name.
  EXPECT_EQ(fetch("GET", "/console/audit", &viewer).body.find("<td>vic</td>"), std::string::npos);
}

// Puts markup everywhere a document can carry text: the database and collection names, member
// names, values and a nested object.
TEST_F(ConsoleAccess, HostileDocumentsRenderAsTextOnEveryPageThatShowsThem) {
  const std::string script = "<script>alert(1)</script>";
  // Holds both kinds of quote, so it would break out of an attribute whichever kind the page uses.
  const std::string breaker = "\"'><img src=x onerror=alert(2)>";
  const std::string collection = "c" + breaker;
  const std::string id = insertDocument(
      "db" + script, collection,
      platform::Json::Object{{script, breaker},
                             {breaker, script},
                             {"nested", platform::Json::Object{{breaker, breaker}}}});
  ASSERT_EQ(id.size(), 24u);
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  // An edit that keeps the hostile members puts them in the audit too.
  platform::Json edited = platform::Json::Object{{script, breaker + "!"}, {breaker, script}};
  // The added "!" makes this a real change of value, while the markup stays in both the old and
  // the new text that the audit shows.
  ASSERT_EQ(
      change(admin, "/console/documents/edit",
             "db=" + escapePathValue("db" + script) + "&collection=" + escapePathValue(collection) +
                 "&id=" + id + "&json=" + escapePathValue(platform::writeJson(edited)))
          .status,
      303);
  const std::vector<std::string> paths = {
      "/console/documents",
      documentPath("collection", "db" + script, collection),
      documentPath("view", "db" + script, collection, id),
      documentPath("delete", "db" + script, collection, id),
      "/console/audit",
  };
  for (const std::string& path : paths) {
    const Page page = fetch("GET", path, &admin);
    ASSERT_EQ(page.status, 200) << path;
    // Harmless text such as onerror=alert(2) may appear; what must not is the raw bracket or quote
    // that would make it markup. Hence the patterns end in or contain one.
    for (const char* raw : {"<script>alert", "<img", "onerror=alert(2)>", "\"'>"}) {
      EXPECT_EQ(page.body.find(raw), std::string::npos) << path << ": " << raw;
    }
    // The escaped forms must be present as well, otherwise a page that left the text out would
    // pass.
    EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << path;
    EXPECT_NE(page.body.find("&quot;&#39;&gt;&lt;img src=x onerror=alert(2)&gt;"),
              std::string::npos)
        << path;
  }
  // The hostile edit text of a refused change is shown back as text too.
  const Page refused =
      change(admin, "/console/documents/edit",
             "db=" + escapePathValue("db" + script) + "&collection=" + escapePathValue(collection) +
                 "&id=" + id + "&json=" + escapePathValue("</textarea>" + script));
  // The text is not JSON, so it is refused and put back into the edit box, where a raw </textarea>
  // would close the box and let the script after it run.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.find("</textarea><script>"), std::string::npos);
}

// A change and its audit line must be kept together or not at all. With the table away the line
// cannot be written, so the change has to be undone and answered with 500.
TEST_F(ConsoleAccess, ADocumentChangeWhoseAuditCannotBeWrittenIsNotMade) {
  const std::string id = insertDocument("shop", "items", platform::Json::Object{{"n", 1}});
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  // The fault: the audit's table is away while the change is made.
  moveAuditTable("console_audit", "console_audit_away");
  const std::string names = "db=shop&collection=items&id=" + id;
  EXPECT_EQ(change(admin, "/console/documents/edit", names + "&json=%7B%22n%22%3A2%7D").status,
            500);
  EXPECT_EQ(change(admin, "/console/documents/delete", names).status, 500);
  // Back in place before the edit is tried again: the same request then succeeds, which shows that
  // the absent table was the only thing stopping it.
  moveAuditTable("console_audit_away", "console_audit");
  EXPECT_NE(readDocument("shop", "items", id).body.find("\"n\":1"), std::string::npos)
      << "neither the edit nor the delete was kept without its audit line";
  EXPECT_EQ(change(admin, "/console/documents/edit", names + "&json=%7B%22n%22%3A2%7D").status,
            303);
  EXPECT_NE(readDocument("shop", "items", id).body.find("\"n\":2"), std::string::npos);
}

// The same rule for players, where more has to be undone: a lock or a reset also ends the player's
// sessions, so the open session is checked along with the login.
TEST_F(ConsoleAccess, AnAccountChangeWhoseAuditCannotBeWrittenIsNotMade) {
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  auto sessionId = authenticate("pat", "pat's password").user()->getString("sessionId");
  ASSERT_TRUE(sessionId);
  const std::map<std::string, std::string> asPat = {{"sessionId", *sessionId}};
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  moveAuditTable("console_audit", "console_audit_away");
  EXPECT_EQ(change(admin, "/console/players/lock", "name=pat&lock=1").status, 500);
  EXPECT_EQ(change(admin, "/console/players/password", "name=pat&password=taken").status, 500);
  moveAuditTable("console_audit_away", "console_audit");
  EXPECT_TRUE(getUser("pat", asPat).user()->getString("email"))
      << "neither the lock nor the reset ended her session without an audit line";
  EXPECT_EQ(authenticate("pat", "pat's password").status, 200) << "nor locked nor changed";
  // The failed attempts left no line behind either, even now that the table is back.
  EXPECT_EQ(fetch("GET", "/console/audit", &admin).body.find("<td>pat</td>"), std::string::npos);
  EXPECT_EQ(change(admin, "/console/players/lock", "name=pat&lock=1").status, 303);
  EXPECT_EQ(authenticate("pat", "pat's password").appErrorCode(), 1202);
}

// Calls the rendering functions directly, without a service, so it can feed them text and figures
// that a real snapshot would hardly contain.
TEST(ConsolePages, RenderOutsideTextAsText) {
  EXPECT_EQ(cloud_server::htmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // Every text a source can bring in carries markup: its name, its error, and the key and label of
  // a figure. The null in the history stands for a sample with no value.
  platform::Json snapshot = platform::Json::Object{
      {"intervalMs", 2000},
      {"sources",
       platform::Json::Array{platform::Json::Object{
           {"name", "room server <script>alert(1)</script>"},
           {"kind", "room"},
           {"up", false},
           {"error", "\" onmouseover=\"alert(2)"},
           {"figures", platform::Json::Array{platform::Json::Object{
                           {"key", "k\"><b>"},
                           {"label", "<img src=x>"},
                           {"value", 1.005},
                           {"history", platform::Json::Array{1, platform::Json(), 3}}}}}}}}};
  // The operator's name and the token are tested too: the raw "<b>" and the token with its quote
  // are both in the list below.
  const std::string page =
      cloud_server::statusPage({"Status", "op<b>", OperatorRole::Viewer, "t\"ok"}, snapshot);
  for (const char* raw : {"<script>alert", "\" onmouseover", "<img", "<b>", "t\"ok"}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(page.find("room server &lt;script&gt;"), std::string::npos);
  // Whole numbers lose their decimals and others are rounded to two. 0.125 is exact in binary, so
  // it is a true tie, and "0.13" shows that ties go up. A null shows as a dash, not as 0.
  EXPECT_EQ(cloud_server::figureText(platform::Json(2.0)), "2");
  EXPECT_EQ(cloud_server::figureText(platform::Json(0.125)), "0.13");
  EXPECT_EQ(cloud_server::figureText(platform::Json()), "–");
  // Three samples spread over a width of 120 stand at x = 0, 60 and 120. The null at 60 gives no
  // point, but the others keep their places. In SVG y grows downwards, so the larger value, 3, has
  // the smaller y.
  EXPECT_EQ(cloud_server::sparklinePoints(platform::Json::Array{1, platform::Json(), 3}),
            "0,15.7 120,1");
}

}  // namespace
}  // namespace cloud_test
