// The console's Games, Rewards and Push pages over real HTTP from a real
// service whose data is made through the service's own API: an admin removes
// a score (and the player's best is worked out again), adjusts a ledger with a
// reason (a debit never below zero), and reads a player's devices by their
// fingerprints with each outbox; a viewer reads but every change is refused;
// changes without the CSRF token or from another origin are refused; hostile
// names, reasons and push texts render as text. Run on SQLite, and once more
// on PostgreSQL (postgres:ConsoleEconomy.*).
#include "console/console_economy.h"
#include "cloud_server/faults.h"
#include "console_test_support.h"
#include "platform/core/crypto.h"

namespace cloud_test {
namespace {

using platform::Json;

// The text tries both ways of breaking out of a page: a script element for places where text
// stands between tags, and a double and a single quote followed by an event handler for places
// inside an attribute value.
constexpr const char* kHostile = "<script>alert(1)</script>\"' onmouseover=\"alert(2)";
// The same text as the pages must write it: each angle bracket and each quote, double or single,
// becomes an entity, while the slash, the parentheses and the equals sign stay as they are. It
// must be kept in step with kHostile by hand.
constexpr const char* kHostileEscaped =
    "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39; onmouseover=&quot;alert(2)";

// The helpers fall into two groups. api() and those built on it make data through the service's
// own API, while adminPage(), change() and auditLines() act as a browser on the console, so a test
// can make a change on one side and check it on the other.
class ConsoleEconomy : public ConsoleFixture {
 protected:
  // Wraps the body in the outer "orvane" object, signs it and posts it. The path is given without
  // the version, so "game" becomes "1.0/game". The answer comes back unchecked, which lets a test
  // expect a refusal.
  Answer api(const std::string& path, Json body) {
    Json wrapped;
    wrapped["orvane"] = std::move(body);
    // The admin key acts for every user, as the studio's own tools do.
    return send({.method = "POST",
                 .path = "1.0/" + path,
                 .body = platform::writeJson(wrapped),
                 .signBody = true,
                 .extraHeaders = {{"adminKey", kAdminKey}}});
  }
  // ASSERT_EQ needs a function returning void. When it fails it leaves this helper only, and the
  // calling test runs on with its data missing, so look at the first failure reported.
  void addGame(const std::string& name, const std::string& description) {
    Json game;
    game["game"]["name"] = name;
    game["game"]["description"] = description;
    ASSERT_EQ(api("game", game).status, 200);
  }
  // The new score's id.
  std::int64_t addScore(const std::string& game, const std::string& user, double value) {
    // Game and user are plain text inside the JSON, so names with quotes or markup need no
    // encoding by the caller.
    Json body;
    body["game"]["name"] = game;
    body["game"]["scores"]["score"]["userName"] = user;
    body["game"]["scores"]["score"]["value"] = value;
    const Answer saved = api("game/scoreboard", body);
    EXPECT_EQ(saved.status, 200) << saved.body;
    // The id is cut out of the raw answer text. It is written as a string of digits, so the marker
    // includes the opening quote and stoll stops at the closing one: "scoreId":"42" gives 42. An
    // answer without the marker gives 0.
    const std::string marker = "\"scoreId\":\"";
    const std::size_t at = saved.body.find(marker);
    if (at == std::string::npos) return 0;
    return std::stoll(saved.body.substr(at + marker.size()));
  }
  // The word in how ends the path, "earn" or "redeem" in these tests. The game is fixed as
  // "hockey" in lower case, and the console forms must name it the same way to reach the same
  // ledger row.
  Answer rewardChange(const std::string& how, const std::string& reward, const std::string& user,
                      int points) {
    Json body;
    body["rewards"]["reward"] = Json::Object{
        {"name", reward}, {"gameName", "hockey"}, {"userName", user}, {"points", points}};
    return api("game/reward/" + how, body);
  }
  void addReward(const std::string& name) {
    Json body;
    body["rewards"]["reward"]["name"] = name;
    body["rewards"]["reward"]["description"] = "won by playing";
    ASSERT_EQ(api("game/reward", body).status, 200);
  }
  // The user is named twice, in the path, where it has to be escaped, and in the body, where it
  // does not.
  void storeDevice(const std::string& user, const std::string& token) {
    ASSERT_EQ(api("push/storeDeviceToken/" + escapePathValue(user),
                  Json::Object{{"push", Json::Object{{"userName", user},
                                                     {"deviceToken", token},
                                                     {"type", "ANDROID"}}}})
                  .status,
              200);
  }

  // Signs in only when the browser holds no cookies yet, so the first call opens the session and
  // later ones reuse it. The sign-in is checked with EXPECT because a function that returns a Page
  // cannot use ASSERT.
  Page adminPage(Browser& admin, const std::string& path) {
    if (admin.cookies.empty()) {
      EXPECT_EQ(signIn(admin, "ann", "correct horse battery").status, 303);
    }
    return fetch("GET", path, &admin);
  }
  // Sends the form as the console's own page would, with the session's token and the console's own
  // origin. The form must already be URL encoded. Redirects are not followed, so a change that was
  // made shows as a 303.
  Page change(Browser& browser, const std::string& path, const std::string& csrf,
              const std::string& form) {
    return fetch("POST", path, &browser, "csrf=" + csrf + "&" + form, {{"Origin", origin}});
  }
  // The audit's rows, as its page shows them.
  std::size_t auditLines(Browser& browser) {
    // A row is counted by a plain first cell directly after the row tag. Change that markup in the
    // audit page and this count changes too, along with the tests that rest on it.
    const std::string body = fetch("GET", "/console/audit", &browser).body;
    std::size_t lines = 0;
    for (std::size_t at = body.find("<tr><td>"); at != std::string::npos;
         at = body.find("<tr><td>", at + 1)) {
      ++lines;
    }
    return lines;
  }
};

// The order in which texts appear in a page; npos for one missing.
bool inOrder(const std::string& body, const std::vector<std::string>& texts) {
  // Each search starts where the previous text was found, not after its end. A text listed twice
  // in a row is therefore met by a single occurrence: {"a", "a"} holds for the body "ab".
  std::size_t at = 0;
  for (const std::string& text : texts) {
    at = body.find(text, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

// Pat has two scores, 50 and 80, with quinn's 70 between them. Removing the 80 must therefore
// change the order of the best scores and not just a number.
TEST_F(ConsoleEconomy, AnAdminReadsABoardAndRemovesAScoreWhoseBestIsWorkedOutAgain) {
  addGame("Hockey", "table hockey");
  addScore("Hockey", "pat", 50);
  const std::int64_t patBest = addScore("Hockey", "pat", 80);
  addScore("Hockey", "quinn", 70);
  addScore("Hockey", "rae", 10);
  Browser admin;
  const Page games = adminPage(admin, "/console/games");
  ASSERT_EQ(games.status, 200);
  // The 4 counts scores and not players: pat's two, quinn's and rae's.
  EXPECT_TRUE(inOrder(games.body, {"Hockey", "table hockey", "<td class=\"number\">4</td>"}));

  // Of 80, 70, 50 and 10 the top two are pat's 80 and quinn's 70, so rae's 10 must be cut off by
  // the limit.
  const Page board = fetch("GET", "/console/games?game=Hockey&top=2", &admin);
  EXPECT_TRUE(inOrder(board.body, {"Hockey: top 2", ">pat<", ">80<", ">quinn<", ">70<"}));
  EXPECT_EQ(board.body.find(">rae<"), std::string::npos) << "only the top 2";
  const Page mine = fetch("GET", "/console/games?player=pat", &admin);
  EXPECT_TRUE(inOrder(mine.body, {"Scores of pat", ">80<", ">50<"}));

  // Removing goes through a confirmation that names the score.
  const Page confirm = fetch("GET", "/console/games?remove=" + std::to_string(patBest), &admin);
  EXPECT_TRUE(inOrder(confirm.body, {"Remove this score?", "pat", "80", "id=\"confirm-remove\""}));
  // Opening the confirmation removed nothing, as it is a plain GET. The removal is this POST,
  // which uses the token found on the confirmation page.
  const Page removed =
      change(admin, "/console/games/remove", confirm.csrf(), "id=" + std::to_string(patBest));
  ASSERT_EQ(removed.status, 303) << removed.body;
  EXPECT_EQ(removed.header("Location"), "/console/games?game=Hockey");
  // Sending the same form twice, as a double click would, is answered with 404 and removes no
  // second score.
  EXPECT_EQ(change(admin, "/console/games/remove", confirm.csrf(), "id=" + std::to_string(patBest))
                .status,
            404)
      << "gone already";

  // The service's own ranking of best scores now has pat at 50, below quinn.
  const Answer rankers = send({.path = "1.0/game/scoreboard/Hockey/rankers/10",
                               .signedValues = {{"name", "Hockey"}, {"max", "10"}}});
  ASSERT_EQ(rankers.status, 200) << rankers.body;
  EXPECT_TRUE(inOrder(rankers.body, {"quinn", "70", "pat", "50", "rae"})) << rankers.body;
  EXPECT_EQ(rankers.body.find("80"), std::string::npos) << rankers.body;

  // The audit row holds who acted, what was done, the target, and the state before and after. The
  // score's JSON is the state before, with its quotes escaped for HTML, and null stands for the
  // state after, since the score no longer exists.
  const Page audit = fetch("GET", "/console/audit", &admin);
  EXPECT_TRUE(inOrder(audit.body, {"<td>ann</td>", "<td>remove score</td>",
                                   "<td>score " + std::to_string(patBest) + ": pat in Hockey</td>",
                                   "&quot;userName&quot;:&quot;pat&quot;", "&quot;value&quot;:80",
                                   "<code>null</code>"}))
      << audit.body;
}

TEST_F(ConsoleEconomy, AnAdminAdjustsALedgerWithAReasonAndADebitNeverGoesBelowZero) {
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  addReward("coins");
  // The ledger starts at 10 points, earned through the API, so the console has to work on a
  // balance it did not make itself.
  ASSERT_EQ(rewardChange("earn", "coins", "pat", 10).status, 200);
  Browser admin;
  const Page ledger = adminPage(admin, "/console/rewards?user=pat");
  ASSERT_EQ(ledger.status, 200);
  EXPECT_TRUE(inOrder(ledger.body, {"Ledger of pat", "coins", "hockey", ">10<", "id=\"adjust\""}));
  // Taken before any change, so the check near the end compares the growth of the audit and does
  // not depend on what was there already.
  const std::size_t auditBefore = auditLines(admin);

  // The cases share one ledger and run in order, so each balance is the result of all the cases up
  // to that one. Moving or adding a case can change the numbers of those after it.
  struct Case {
    const char* what;
    std::string form;
    int status;
    const char* says;  // on the page answered
    int balance;       // after it
  };
  const std::string target = "user=pat&reward=coins&game=hockey&";
  // The first credit makes 10 + 5 = 15. A debit of 16 would give -1 and is refused, and each
  // refusal after it leaves 15. The last case takes 15 from 15, which shows that exactly zero is
  // allowed. In the form encoding +++ is three spaces and %0A is a line break.
  const std::vector<Case> cases = {
      {"a credit", target + "direction=credit&points=5&reason=lost+in+a+crash", 303, "", 15},
      {"a debit past zero", target + "direction=debit&points=16&reason=refund", 400,
       "would take the balance of 15 below zero", 15},
      {"no reason", target + "direction=credit&points=5", 400, "Give a reason", 15},
      {"a blank reason", target + "direction=credit&points=5&reason=+++", 400, "Give a reason", 15},
      {"a reason with a line break", target + "direction=credit&points=5&reason=a%0Ab", 400,
       "control character", 15},
      {"no points", target + "direction=credit&points=&reason=r", 400, "whole number", 15},
      {"points that are no number", target + "direction=credit&points=5x&reason=r", 400,
       "whole number", 15},
      {"negative points", target + "direction=credit&points=-5&reason=r", 400, "whole number", 15},
      {"an unknown reward", "user=pat&reward=gems&game=hockey&direction=credit&points=5&reason=r",
       400, "no reward of that name", 15},
      {"the whole balance", target + "direction=debit&points=15&reason=closing+it", 303, "", 0},
  };
  std::size_t audited = 0;
  for (const Case& c : cases) {
    // The token of the ledger page read at the start is used for every case, so it has to stay
    // valid for the whole session and not just for one change.
    const Page answer = change(admin, "/console/rewards/adjust", ledger.csrf(), c.form);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_NE(answer.body.find(c.says), std::string::npos) << c.what << ": " << answer.body;
    // Adds one for each redirect, which is how a change that was made is answered. With these
    // cases it ends at 2, the first credit and the final debit.
    audited += answer.status == 303;
    // The balance is read from a newly fetched ledger page after refusals too, so a refused form
    // that still moved points would be caught.
    const Page now = fetch("GET", "/console/rewards?user=pat", &admin);
    EXPECT_NE(now.body.find("<td class=\"number\">" + std::to_string(c.balance) + "</td>"),
              std::string::npos)
        << c.what;
  }
  // An unknown user is answered with 404, while an unknown reward for a known user is a 400 on the
  // form, as in the cases above.
  EXPECT_EQ(change(admin, "/console/rewards/adjust", ledger.csrf(),
                   "user=nobody&reward=coins&game=hockey&direction=credit&points=5&reason=r")
                .status,
            404);
  // The service sees the balance the console left: nothing to redeem.
  EXPECT_EQ(rewardChange("redeem", "coins", "pat", 1).appErrorCode(),
            cloud_server::faults::notEnoughPoints().appErrorCode);

  EXPECT_EQ(auditLines(admin), auditBefore + audited) << "only the changes made are audited";
  // The newest change comes first, so the closing debit, 15 to 0, is expected above the credit, 10
  // to 15. In each row the points before stand ahead of the points after, and the reason follows
  // them.
  const Page audit = fetch("GET", "/console/audit", &admin);
  EXPECT_TRUE(
      inOrder(audit.body,
              {"<td>debit points</td>", "<td>pat / coins / hockey</td>", "&quot;points&quot;:15",
               "&quot;points&quot;:0", "&quot;reason&quot;:&quot;closing it&quot;",
               "<td>credit points</td>", "&quot;points&quot;:10", "&quot;points&quot;:15",
               "&quot;reason&quot;:&quot;lost in a crash&quot;"}))
      << audit.body;
}

TEST_F(ConsoleEconomy, PushShowsEachTokensFingerprintAndOutboxButNeverTheToken) {
  // Both of pat's tokens begin with the same words, so one search for "device-token-secret"
  // further down covers the two of them.
  const std::string token = "device-token-secret-0001";
  storeDevice("pat", token);
  storeDevice("pat", "device-token-secret-0002");
  ASSERT_EQ(
      api("push/createAppChannel",
          Json::Object{
              {"push", Json::Object{{"channel", Json::Object{{"name", "news"},
                                                             {"description", "what is new"}}}}}})
          .status,
      200);
  // Only the first device joins the channel. The second stays outside, so the channel page must
  // tell the two apart.
  ASSERT_EQ(api("push/subscribeDeviceToChannel",
                Json::Object{{"push", Json::Object{{"userName", "pat"},
                                                   {"channelName", "news"},
                                                   {"deviceToken", token},
                                                   {"type", "ANDROID"}}}})
                .status,
            200);
  // The expiry is the present second of the fixture's clock, written as a timestamp.
  const std::string stamp = timestampAt(clock.wallSeconds());
  // The plain words in front give the search something readable to find, and the hostile part must
  // come out escaped right behind them.
  const std::string text = std::string("Match at 8 ") + kHostile;
  const Answer sent =
      api("push/sendMessage/pat",
          Json::Object{{"push", Json::Object{{"message", Json::Object{{"userName", "pat"},
                                                                      {"payload", text},
                                                                      {"expiry", stamp}}}}}});
  ASSERT_EQ(sent.status, 200) << sent.body;

  Browser admin;
  const Page devices = adminPage(admin, "/console/push?user=pat");
  ASSERT_EQ(devices.status, 200);
  // Worked out here on its own and then compared with tokenFingerprint(): the SHA-1 of the token
  // in hex, cut to its first 12 digits, which are the first 6 of its 20 bytes.
  const std::string fingerprint = platform::hexEncode(platform::sha1(token)).substr(0, 12);
  EXPECT_EQ(cloud_server::tokenFingerprint(token), fingerprint);
  EXPECT_TRUE(inOrder(devices.body, {"never shown", "Devices of pat", fingerprint, "news",
                                     "Match at 8 " + std::string(kHostileEscaped)}))
      << devices.body;
  EXPECT_EQ(devices.body.find("device-token-secret"), std::string::npos) << "no token is shown";
  EXPECT_EQ(devices.body.find("<script>alert"), std::string::npos);
  EXPECT_EQ(devices.body.find("\" onmouseover"), std::string::npos);

  // The subscribers come first and the table of channels after them. The 1 fits the one
  // subscription made above, although pat has two devices.
  const Page channel = fetch("GET", "/console/push?channel=news", &admin);
  EXPECT_TRUE(inOrder(channel.body, {"Subscribers of news", fingerprint, ">pat<", "Channels",
                                     "what is new", "<td class=\"number\">1</td>"}))
      << channel.body;
  EXPECT_EQ(channel.body.find("device-token-secret"), std::string::npos);
  EXPECT_NE(fetch("GET", "/console/push?channel=none", &admin).body.find("no channel"),
            std::string::npos);
}

TEST_F(ConsoleEconomy, HostileGameNamesPlayersAndReasonsRenderAsText) {
  // One hostile text serves as game name, description, player, reward and reason, so each column
  // that shows one of them is tried.
  addGame(kHostile, kHostile);
  addScore(kHostile, kHostile, 3);
  ASSERT_EQ(createUser(kHostile, "a password", "h@example.com").status, 200);
  addReward(kHostile);
  Browser admin;
  const Page games = adminPage(admin, "/console/games");
  const Page board = fetch("GET", "/console/games?game=" + escapePathValue(kHostile), &admin);
  const Page scores = fetch("GET", "/console/games?player=" + escapePathValue(kHostile), &admin);
  const Page ledger = fetch("GET", "/console/rewards?user=" + escapePathValue(kHostile), &admin);
  // Every value is percent-encoded, because the raw text holds an equals sign and quotes that
  // would disturb the form. The text that reaches the console is still the hostile one.
  ASSERT_EQ(change(admin, "/console/rewards/adjust", ledger.csrf(),
                   "user=" + escapePathValue(kHostile) + "&reward=" + escapePathValue(kHostile) +
                       "&game=" + escapePathValue(kHostile) +
                       "&direction=credit&points=1&reason=" + escapePathValue(kHostile))
                .status,
            303);
  // Fetched again after the change, since the ledger has a row with the hostile reward and game
  // only once the credit is made.
  const Page after = fetch("GET", "/console/rewards?user=" + escapePathValue(kHostile), &admin);
  const Page audit = fetch("GET", "/console/audit", &admin);
  for (const Page* page : {&games, &board, &scores, &after, &audit}) {
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body.find("<script>alert"), std::string::npos) << page->body;
    EXPECT_EQ(page->body.find("\" onmouseover"), std::string::npos) << page->body;
    // In the hostile text the single quote stands directly before the handler, so this is the
    // search that finds a single quote left unescaped.
    EXPECT_EQ(page->body.find("' onmouseover"), std::string::npos) << page->body;
  }
  // These checks show that the text did reach the pages. Without them the searches above would
  // also pass on a page that left the names out.
  EXPECT_NE(games.body.find(kHostileEscaped), std::string::npos);
  EXPECT_NE(board.body.find(kHostileEscaped), std::string::npos);
  EXPECT_NE(after.body.find(kHostileEscaped), std::string::npos);
  // Only the start of the reason is looked for. The audit shows JSON, which puts a backslash
  // before the double quote, so the whole escaped text does not appear in that value unbroken.
  EXPECT_NE(audit.body.find("&quot;reason&quot;:&quot;&lt;script&gt;"), std::string::npos);
}

TEST_F(ConsoleEconomy, AViewerSeesThePagesButTheServerRefusesEveryChange) {
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  addGame("Hockey", "table hockey");
  const std::int64_t score = addScore("Hockey", "pat", 50);
  addReward("coins");
  storeDevice("pat", "device-token-secret-0001");
  Browser viewer;
  ASSERT_EQ(signIn(viewer, "vic", "viewer's password").status, 303);
  // The tokens for the refused changes below are taken from these pages, which the viewer has
  // opened in the same session.
  const Page board = fetch("GET", "/console/games?game=Hockey", &viewer);
  const Page ledger = fetch("GET", "/console/rewards?user=pat", &viewer);
  const Page push = fetch("GET", "/console/push?user=pat", &viewer);
  for (const Page* page : {&board, &ledger, &push}) EXPECT_EQ(page->status, 200);
  EXPECT_NE(board.body.find(">pat<"), std::string::npos);
  EXPECT_EQ(board.body.find("Remove…"), std::string::npos) << "a viewer is offered no removal";
  EXPECT_NE(ledger.body.find("Ledger of pat"), std::string::npos);
  EXPECT_EQ(ledger.body.find("id=\"adjust\""), std::string::npos);
  EXPECT_NE(push.body.find(cloud_server::tokenFingerprint("device-token-secret-0001")),
            std::string::npos);

  // The form comes from the viewer's own page and carries the right origin, and the score exists,
  // so the refusal is about the viewer's role.
  EXPECT_EQ(
      change(viewer, "/console/games/remove", board.csrf(), "id=" + std::to_string(score)).status,
      403);
  EXPECT_EQ(change(viewer, "/console/rewards/adjust", ledger.csrf(),
                   "user=pat&reward=coins&game=hockey&direction=credit&points=5&reason=r")
                .status,
            403);
  EXPECT_NE(fetch("GET", "/console/games?game=Hockey", &viewer).body.find(">50<"),
            std::string::npos)
      << "the score stays";
  // Pat was never given points, so the ledger has no coins row. One here would mean that the
  // refused credit had been booked.
  EXPECT_EQ(fetch("GET", "/console/rewards?user=pat", &viewer).body.find("<td>coins</td>"),
            std::string::npos)
      << "no balance was made";
  EXPECT_EQ(auditLines(viewer), 0u);
}

TEST_F(ConsoleEconomy, ChangesWithoutTheTokenOrFromAnotherOriginAreRefused) {
  ASSERT_EQ(createUser("pat", "pat's password", "pat@example.com").status, 200);
  addGame("Hockey", "table hockey");
  const std::int64_t score = addScore("Hockey", "pat", 50);
  addReward("coins");
  Browser admin;
  const std::string token = adminPage(admin, "/console/games").csrf();
  // Were the token empty, the two cases about the origin would turn into the case without a token
  // and prove nothing of their own.
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* what;
    std::string csrf;
    platform::HttpHeaders headers;
  };
  // Each case spoils one thing. The first two keep the right origin and lack the session's token,
  // the last two hold the real token and come from elsewhere. The last has no Origin header at
  // all, so Sec-Fetch-Site alone must be enough to refuse it.
  const std::vector<Case> cases = {
      {"no token", "", {{"Origin", origin}}},
      {"another session's token", std::string(64, 'a'), {{"Origin", origin}}},
      {"another origin", token, {{"Origin", "http://evil.example"}}},
      {"a cross-site fetch", token, {{"Sec-Fetch-Site", "cross-site"}}},
  };
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"/console/games/remove", "id=" + std::to_string(score)},
      {"/console/rewards/adjust",
       "user=pat&reward=coins&game=hockey&direction=credit&points=5&reason=r"},
  };
  for (const auto& [path, form] : changes) {
    for (const Case& c : cases) {
      // With an empty token the csrf field is left out altogether. The request goes through
      // fetch() and not change(), which would add the console's own origin to every case.
      const std::string body = (c.csrf.empty() ? "" : "csrf=" + c.csrf + "&") + form;
      EXPECT_EQ(fetch("POST", path, &admin, body, c.headers).status, 403) << path << ": " << c.what;
    }
    EXPECT_EQ(fetch("GET", path, &admin).status, 405) << path << " changes only by POST";
  }
  EXPECT_NE(fetch("GET", "/console/games?game=Hockey", &admin).body.find(">50<"),
            std::string::npos);
  // The refusals leave no row, and neither do the sign-in and the data made through the API, so
  // the audit is still empty.
  EXPECT_EQ(auditLines(admin), 0u);
}

}  // namespace
}  // namespace cloud_test
