// The operator console over real HTTP from a real service: signing in and out
// with an operator made in the service's database, the session cookie's
// attributes, every refusal of a changing request (no CSRF token, another
// origin, an expired session or sign-in form), the throttle of failed
// sign-ins, the headers every answer carries, hostile text rendered as text,
// and none of it on the public port. Run on a SQLite file, and once more
// (postgres:ConsoleAccess.*) on PostgreSQL: the operators and the audit are
// tables of the service's database on either engine.
#include "console/console_pages.h"
#include "console_test_support.h"

namespace cloud_test {
namespace {

using cloud_server::OperatorRole;

class ConsoleAccess : public ConsoleFixture {};

TEST_F(ConsoleAccess, SignsInShowsStatusAndSignsOut) {
  Browser browser;
  EXPECT_EQ(fetch("GET", "/console/status", &browser).header("Location"), "/console/sign-in");
  const Page signedIn = signIn(browser, "ann", "correct horse battery");
  ASSERT_EQ(signedIn.status, 303) << signedIn.body;
  EXPECT_EQ(signedIn.header("Location"), "/console/status");
  std::string sessionCookie;
  for (const std::string& c : signedIn.cookies()) {
    if (c.rfind("orvane_console_session=", 0) == 0) sessionCookie = c;
  }
  ASSERT_FALSE(sessionCookie.empty());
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

  const Page out =
      fetch("POST", "/console/sign-out", &browser, "csrf=" + status.csrf(), {{"Origin", origin}});
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(fetch("GET", "/console/status.json", &browser).status, 401);
}

TEST_F(ConsoleAccess, RefusesChangingRequestsWithoutTokenOriginOrLiveSession) {
  Browser browser;
  ASSERT_EQ(signIn(browser, "vic", "viewer's password").status, 303);
  const std::string token = fetch("GET", "/console/status", &browser).csrf();
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* what;
    std::string form;
    platform::HttpHeaders headers;
  };
  const std::vector<Case> cases = {
      {"no token", "", {{"Origin", origin}}},
      {"another session's token", "csrf=" + std::string(64, 'a'), {{"Origin", origin}}},
      {"another origin", "csrf=" + token, {{"Origin", "http://evil.example"}}},
      {"a cross-site fetch", "csrf=" + token, {{"Sec-Fetch-Site", "cross-site"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetch("POST", "/console/sign-out", &browser, c.form, c.headers).status, 403)
        << c.what;
    EXPECT_EQ(fetch("GET", "/console/status", &browser).status, 200) << c.what << ": signed out";
  }
  // The sign-in form needs its own cookie and token, from the console's origin.
  Browser stranger;
  const Page form = fetch("GET", "/console/sign-in", &stranger);
  EXPECT_EQ(fetch("POST", "/console/sign-in", nullptr,
                  "csrf=" + form.csrf() + "&name=ann&password=correct+horse+battery")
                .status,
            403);
  EXPECT_EQ(fetch("POST", "/console/sign-in", &stranger,
                  "csrf=" + form.csrf() + "&name=ann&password=correct+horse+battery",
                  {{"Origin", "http://evil.example"}})
                .status,
            403);

  // An idle session ends: the page sends the operator to sign in again.
  clock.advanceMs(31 * 60'000);
  EXPECT_EQ(fetch("GET", "/console/status", &browser).header("Location"), "/console/sign-in");
  EXPECT_EQ(
      fetch("POST", "/console/sign-out", &browser, "csrf=" + token, {{"Origin", origin}}).status,
      403);
}

TEST_F(ConsoleAccess, ThrottlesFailedSignInsLikePlayerLogins) {
  Browser browser;
  const Page unknown = signIn(browser, "nobody", "whatever-it-is");
  const Page wrong = signIn(browser, "ann", "wrong password");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("The name or the password is wrong."), std::string::npos);
  EXPECT_NE(unknown.body.find("The name or the password is wrong."), std::string::npos);
  signIn(browser, "ann", "wrong again");
  signIn(browser, "ann", "and again");  // the third in a row: a wait begins
  const Page throttled = signIn(browser, "ann", "correct horse battery");
  EXPECT_EQ(throttled.status, 429);
  EXPECT_FALSE(throttled.header("Retry-After").empty());
  EXPECT_EQ(signIn(browser, "vic", "viewer's password").status, 303) << "another name is not held";
  clock.advanceMs(2'000);
  EXPECT_EQ(signIn(browser, "ann", "correct horse battery").status, 303);
}

// The consoles of two instances on one database count an operator's failed
// sign-ins together, and apart from a player of the same name.
TEST_F(ConsoleAccess, SignInFailuresCountOnEveryInstance) {
  auto other = cloud_server::CloudServer::start(config());
  ASSERT_TRUE(other.ok()) << other.error().message;
  const int otherConsole = other.value()->consolePort();
  Browser browser, elsewhere;
  signIn(browser, "ann", "wrong password");
  signIn(elsewhere, "ann", "wrong again", otherConsole);
  signIn(browser, "ann", "and again");
  EXPECT_EQ(signIn(elsewhere, "ann", "correct horse battery", otherConsole).status, 429);
  EXPECT_EQ(signIn(browser, "ann", "correct horse battery").status, 429);
  ASSERT_EQ(createUser("ann", "player's password", "ann@example.com").status, 200);
  EXPECT_EQ(authenticate("ann", "player's password").status, 200);
  clock.advanceMs(2'000);
  EXPECT_EQ(signIn(elsewhere, "ann", "correct horse battery", otherConsole).status, 303);
}

TEST_F(ConsoleAccess, EveryAnswerCarriesAStrictPolicyAndHostileTextStaysText) {
  Browser browser;
  for (const char* path : {"/console/sign-in", "/console/status", "/console/assets/console.css",
                           "/console/assets/console.js", "/console/nothing", "/metrics"}) {
    const Page page = fetch("GET", path, &browser);
    const std::string policy = page.header("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << path;
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff") << path;
  }
  // A typed name is shown back in the form, as text.
  const std::string hostile = "\"><script>alert(1)</script><img src=x onerror=alert(2)>'";
  const Page page = signIn(browser, hostile, "x");
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.body.find("<img"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"&quot;&gt;&lt;script&gt;"), std::string::npos);
  // No page has an inline script or style that the policy would have to allow.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find("style="), std::string::npos);
}

TEST_F(ConsoleAccess, TheConsoleIsNotOnThePublicPort) {
  for (const char* path : {"/console/sign-in", "/console/status", "/console/assets/console.js"}) {
    const Page page = fetch("GET", path, nullptr, {}, {}, server->port());
    EXPECT_EQ(page.status, 404) << path;
    EXPECT_EQ(page.body.find("<form"), std::string::npos) << path;
  }
}

TEST_F(ConsoleAccess, AnAdminLocksAPlayerAndTheAuditSaysWhoWhenAndWhat) {
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  Browser admin;
  ASSERT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
  const Page found = fetch("GET", "/console/players?q=pat%40example.com", &admin);
  ASSERT_EQ(found.status, 200);
  EXPECT_NE(found.body.find("<td id=\"player-name\">pat</td>"), std::string::npos);
  EXPECT_EQ(found.body.find("$argon2id$"), std::string::npos) << "no password hash is shown";
  const Page locked = fetch("POST", "/console/players/lock", &admin,
                            "csrf=" + found.csrf() + "&name=pat&lock=1", {{"Origin", origin}});
  ASSERT_EQ(locked.status, 303) << locked.body;
  EXPECT_EQ(authenticate("pat", "pat's password").appErrorCode(), 1202) << "the login is refused";

  const Page audit = fetch("GET", "/console/audit", &admin);
  ASSERT_EQ(audit.status, 200);
  for (const char* part : {"<td>ann</td>", "<td>lock player</td>", "<td>pat</td>",
                           "&quot;accountLocked&quot;:false", "&quot;accountLocked&quot;:true"}) {
    EXPECT_NE(audit.body.find(part), std::string::npos) << part;
  }
  const Page unlocked = fetch("POST", "/console/players/lock", &admin,
                              "csrf=" + found.csrf() + "&name=pat&lock=0", {{"Origin", origin}});
  EXPECT_EQ(unlocked.status, 303);
  EXPECT_EQ(authenticate("pat", "pat's password").status, 200);
}

TEST_F(ConsoleAccess, AViewerCannotChangeAnythingAndHostileNamesStayText) {
  const std::string hostile = "<script>alert(1)</script>\"'";
  ASSERT_EQ(createUser(hostile, "a password", "x@example.com").status, 200);
  Browser viewer;
  ASSERT_EQ(signIn(viewer, "vic", "viewer's password").status, 303);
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

TEST(ConsolePages, RenderOutsideTextAsText) {
  EXPECT_EQ(cloud_server::htmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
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
  const std::string page =
      cloud_server::statusPage({"Status", "op<b>", OperatorRole::Viewer, "t\"ok"}, snapshot);
  for (const char* raw : {"<script>alert", "\" onmouseover", "<img", "<b>", "t\"ok"}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(page.find("room server &lt;script&gt;"), std::string::npos);
  EXPECT_EQ(cloud_server::figureText(platform::Json(2.0)), "2");
  EXPECT_EQ(cloud_server::figureText(platform::Json(0.125)), "0.13");
  EXPECT_EQ(cloud_server::figureText(platform::Json()), "–");
  EXPECT_EQ(cloud_server::sparklinePoints(platform::Json::Array{1, platform::Json(), 3}),
            "0,15.7 120,1");
}

}  // namespace
}  // namespace cloud_test
