// The Rewards page: a player's ledger (a balance per reward and game) and an
// admin's adjustment of one balance, with a reason the audit keeps.
#include <charconv>

#include "cloud_server/sql/transaction.h"
#include "console/console_answers.h"
#include "console/console_economy.h"
#include "console/operator_console.h"
#include "platform/core/percent.h"
#include "platform/core/utf8.h"
#include "reward_balance.h"
#include "service_tables.h"
#include "store_database.h"

namespace cloud_server {
namespace {

// Caps the lines of a ledger and also the reward names offered in the adjustment form.
constexpr std::int64_t kMaxLedgerLines = 1000;

// Used for the state before and the state after, so both audit entries have the same keys and
// differ in "points"; adjustPoints then adds the reason to the second.
std::string balanceJson(const PointsAdjustment& a, std::int64_t points) {
  return platform::writeJson(platform::Json::Object{
      {"reward", a.reward}, {"gameName", a.game}, {"userName", a.userName}, {"points", points}});
}

}  // namespace

// Lists stored balances only: a reward and game in which the player has no reward_points row does
// not appear, not even as 0. An unknown player gives an empty ledger, so callers that must tell
// the two apart ask findUser.
std::vector<LedgerLine> ledgerOf(sql::Connection& db, std::string_view userName) {
  Statement rows(db,
                 "SELECT r.name, p.game_name, p.points, p.updated_on FROM reward_points p "
                 "JOIN rewards r ON r.id = p.reward_id WHERE p.user_name = ?1 "
                 "ORDER BY r.name, p.game_name LIMIT ?2");
  rows.bind(1, userName).bind(2, kMaxLedgerLines);
  std::vector<LedgerLine> ledger;
  while (rows.step() == Step::Row) {
    ledger.push_back({rows.text(0), rows.text(1), rows.integer(2), rows.text(3)});
  }
  return ledger;
}

std::vector<std::string> rewardNames(sql::Connection& db) {
  Statement rows(db, "SELECT name FROM rewards ORDER BY name LIMIT ?1");
  rows.bind(1, kMaxLedgerLines);
  std::vector<std::string> names;
  while (rows.step() == Step::Row) names.push_back(rows.text(0));
  return names;
}

// Returns the sentence to show the operator, or nothing when the reason passes. adjustPoints calls
// it before it opens a transaction, so a bad reason costs no database work.
std::optional<std::string> checkReason(std::string_view reason) {
  // An empty reason finds no such character either, so it is refused together with one made of
  // spaces and tabs.
  if (reason.find_first_not_of(" \t") == std::string_view::npos) {
    return "Give a reason for the adjustment; the audit keeps it.";
  }
  // size() counts bytes and not letters: "é" in UTF-8 counts as 2.
  if (reason.size() > kMaxReasonBytes) {
    return "The reason is longer than " + std::to_string(kMaxReasonBytes) + " bytes.";
  }
  if (!platform::isValidUtf8(reason)) return "The reason is not valid text.";
  // The unsigned type matters: where char is signed, the bytes of a multi-byte letter would be
  // negative, fall below 0x20 and be refused. A tab inside the text is refused too, since 0x09 is
  // below 0x20.
  for (unsigned char c : reason) {
    if (c < 0x20 || c == 0x7f) return "The reason holds a control character.";
  }
  return std::nullopt;
}

std::variant<std::int64_t, AdjustmentRefused, platform::Error> adjustPoints(
    sql::Connection& db, const PointsAdjustment& a, AuditEntry audit) {
  using Outcome = std::variant<std::int64_t, AdjustmentRefused, platform::Error>;
  if (auto bad = checkReason(a.reason)) return AdjustmentRefused{*bad};
  // checkName yields something when the name is bad. Its answer is replaced by a sentence that
  // names the field, such as "Name a reward (1 to 256 bytes of text)."
  for (const auto& [what, name] : {std::pair{"reward", &a.reward}, std::pair{"game", &a.game}}) {
    if (tables::checkName(what, *name)) {
      return AdjustmentRefused{std::string("Name a ") + what + " (1 to 256 bytes of text)."};
    }
  }
  // The conversion to double loses nothing in the permitted range: whole numbers are exact up to
  // 2^53, about 9 * 10^15, far above 10^12.
  if (!validPointsChange(static_cast<double>(a.points))) {
    return AdjustmentRefused{"The points are a whole number from 1 to 1000000000000."};
  }
  // Reading the balance, writing the new one and adding the audit line share one transaction, with
  // the commit last, so a return on the way never reaches it. The return type is spelled out
  // because the returns below have different types.
  return sql::runTransaction(db, kChangeIsolation, [&](sql::Transaction& transaction) -> Outcome {
    const platform::Error failed{"the balance could not be changed"};
    if (!transaction.ok()) return failed;
    Statement reward(db, "SELECT id FROM rewards WHERE name = ?1");
    reward.bind(1, a.reward);
    const Step found = reward.step();
    // Done means that the query ran and found nothing, which is the operator's mistake; a result
    // that is neither Done nor Row is a failure of the database.
    if (found == Step::Done) return AdjustmentRefused{"There is no reward of that name."};
    if (found != Step::Row) return failed;
    const std::int64_t rewardId = reward.integer(0);
    Statement held(db,
                   "SELECT points FROM reward_points WHERE reward_id = ?1 AND game_name = ?2 "
                   "AND user_name = ?3");
    held.bind(1, rewardId).bind(2, a.game).bind(3, a.userName);
    const Step rc = held.step();
    if (rc != Step::Row && rc != Step::Done) return failed;
    // A missing row counts as a balance of 0, so a player's first credit in a game needs no row
    // made beforehand, and the audit then shows 0 points as the state before.
    const std::int64_t before = rc == Step::Row ? held.integer(0) : 0;
    const auto changed = balanceAfter(before, a.points, a.credit);
    if (const auto* refused = std::get_if<BalanceRefusal>(&changed)) {
      // With a balance of 30 and a debit of 50 the operator reads "A debit of 50 would take the
      // balance of 30 below zero; nothing changed."
      if (*refused == BalanceRefusal::NotEnoughPoints) {
        return AdjustmentRefused{"A debit of " + std::to_string(a.points) +
                                 " would take the balance of " + std::to_string(before) +
                                 " below zero; nothing changed."};
      }
      return AdjustmentRefused{"The balance would be too large; nothing changed."};
    }
    const std::int64_t after = std::get<std::int64_t>(changed);
    // One statement serves the first change and later ones: it inserts the row, or overwrites the
    // one with the same reward, game and player. It stores the whole new balance and not the
    // difference, so it relies on the balance read above in this transaction.
    Statement put(db,
                  "INSERT INTO reward_points (reward_id, game_name, user_name, points, updated_on) "
                  "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(reward_id, game_name, user_name) "
                  "DO UPDATE SET points = excluded.points, updated_on = excluded.updated_on");
    // updated_on takes the audit's time, so the ledger and the audit line show the same moment for
    // one change.
    put.bind(1, rewardId).bind(2, a.game).bind(3, a.userName).bind(4, after).bind(5, audit.at);
    if (put.step() != Step::Done) return failed;
    audit.before = balanceJson(a, before);
    // balanceJson returns text, so it is parsed again to add the reason, which belongs to the
    // change and thus goes into the after state only.
    platform::Json afterJson = platform::parseJson(balanceJson(a, after)).value();
    afterJson["reason"] = a.reason;
    audit.after = platform::writeJson(afterJson);
    // The audit line is written before the commit, so a failure here returns while the new balance
    // is still uncommitted.
    if (auto audited = insertAudit(db, audit); !audited) return audited.error();
    if (!transaction.commit()) return failed;
    return after;
  });
}

// Stops early at two points: after the search form when there is no player to show, and after the
// ledger when the operator is not an admin. Leaving out the form is a matter of display;
// adjustRewards asks adminChangeOf for itself.
std::string rewardsPage(const PageFrame& frame, const RewardsView& view) {
  std::string body = "<h1>Rewards</h1>\n";
  body += "<form class=\"search\" method=\"get\" action=\"/console/rewards\">";
  body +=
      "<label>Player <input name=\"user\" id=\"user\" value=\"" + htmlEscape(view.player) +
      "\"></label> <button type=\"submit\" id=\"find-ledger\">Show the ledger</button></form>\n";
  body += messageParagraph(view.message, view.changed);
  if (view.player.empty() || !view.playerFound) return consolePage(frame, body);
  body += "<h2>Ledger of " + htmlEscape(view.player) +
          "</h2>\n<table class=\"list\" id=\"ledger\">\n"
          "<tr><th>Reward</th><th>Game</th><th>Balance</th><th>Last change</th></tr>\n";
  for (const LedgerLine& line : view.ledger) {
    body += "<tr><td>" + htmlEscape(line.reward) + "</td><td>" + htmlEscape(line.game) +
            "</td><td class=\"number\">" + std::to_string(line.points) + "</td><td>" +
            htmlEscape(line.updatedOn) + "</td></tr>\n";
  }
  if (view.ledger.empty()) body += "<tr><td colspan=\"4\">No points yet.</td></tr>\n";
  body += "</table>\n";
  if (frame.role != OperatorRole::Admin) return consolePage(frame, body);
  body += "<h2>Adjust a balance</h2>\n";
  // The player travels as a hidden field because the form has no visible one; adjustRewards reads
  // it as "user", next to the csrf token.
  body += "<form class=\"adjust\" method=\"post\" action=\"/console/rewards/adjust\">" +
          hiddenInput("csrf", frame.csrfToken) + hiddenInput("user", view.player) + "\n";
  body += "<label>Reward <select name=\"reward\" id=\"reward\">";
  for (const std::string& reward : view.rewards) {
    body += "<option value=\"" + htmlEscape(reward) + "\">" + htmlEscape(reward) + "</option>";
  }
  body += "</select></label>\n";
  body += "<label>Game <input name=\"game\" id=\"game\" required></label>\n";
  body +=
      "<label>Change <select name=\"direction\" id=\"direction\"><option value=\"credit\">credit"
      "</option><option value=\"debit\">debit</option></select></label>\n";
  // The browser's limits are a convenience and name no maximum; adjustRewards and adjustPoints
  // check the number again on the server.
  body +=
      "<label>Points <input name=\"points\" id=\"points\" type=\"number\" min=\"1\" step=\"1\" "
      "required></label>\n";
  // maxlength counts UTF-16 units while checkReason counts bytes, so the server's check is still
  // needed for text outside ASCII.
  body +=
      "<label>Reason <input name=\"reason\" id=\"reason\" maxlength=\"500\" required></label>\n";
  body += "<button type=\"submit\" id=\"adjust\">Adjust</button>\n</form>\n";
  return consolePage(frame, body);
}

// Answers 200 for an unknown player too, with a message in place of the ledger. The "adjusted"
// parameter comes from the redirect of adjustRewards, so reloading the page shows the message
// again without posting the change again.
HttpResponse OperatorConsole::rewards(const HttpRequest& request, const ConsoleSession& session) {
  const auto query = queryOf(request);
  RewardsView view;
  view.player = field(query, "user");
  if (field(query, "adjusted") == "1") {
    view.message = "The balance was changed, and the audit says so.";
    view.changed = true;
  }
  if (!view.player.empty()) {
    // This lookup separates a player without points, who gets an empty ledger, from a name that
    // does not exist.
    view.playerFound = players_->findUser(view.player).has_value();
    if (view.playerFound) {
      view.ledger = ledgerOf(*data_, view.player);
      view.rewards = rewardNames(*data_);
    } else {
      view.message = "No player has that user name.";
    }
  }
  return html(200, rewardsPage(frameOf("Rewards", session), view));
}

// adminChangeOf comes first and yields either a finished refusal or the Change that the rest works
// on. The points are then parsed, the player is looked up, since adjustPoints does not do that,
// and success ends in a redirect to the ledger.
HttpResponse OperatorConsole::adjustRewards(const HttpRequest& request) {
  auto change = adminChangeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  // A reference into change, which must live as long as c and the lambda below that uses it.
  const Change& c = std::get<Change>(change);
  PointsAdjustment a{field(c.form, "user"),
                     field(c.form, "reward"),
                     field(c.form, "game"),
                     field(c.form, "direction") != "debit",
                     0,
                     field(c.form, "reason")};
  const std::string points = field(c.form, "points");
  // Comparing the end pointer covers the cases without looking at the error code. "12x" stops at
  // the x and is reset to 0; empty text and a number too large for 64 bits reach the end but leave
  // a.points at its initial 0. All of them, and "-5", then fail the test for a positive number.
  if (std::from_chars(points.data(), points.data() + points.size(), a.points).ptr !=
      points.data() + points.size()) {
    a.points = 0;
  }
  // Reads the ledger again, so the refusal stands above the balances as they are stored now. The
  // last field, false, marks the message as a refusal and not as a change made.
  auto refusedPage = [&](std::string message) {
    RewardsView view{a.userName,         true, ledgerOf(*data_, a.userName), rewardNames(*data_),
                     std::move(message), false};
    return html(400, rewardsPage(frameOf("Rewards", c.session), view));
  };
  if (a.points <= 0) return refusedPage("The points are a whole number from 1 to 1000000000000.");
  if (!players_->findUser(a.userName)) return plainText(404, "no such player\n");
  // The audit's target joins player, reward and game, as in "ann / coins / chess"; the before and
  // after states are left for adjustPoints to fill.
  auto outcome = adjustPoints(*data_, a,
                              auditOf(c, a.credit ? "credit points" : "debit points",
                                      a.userName + " / " + a.reward + " / " + a.game));
  if (auto* refused = std::get_if<AdjustmentRefused>(&outcome)) {
    return refusedPage(refused->message);
  }
  if (std::holds_alternative<platform::Error>(outcome)) {
    return plainText(500, "the balance could not be changed; nothing changed\n");
  }
  return redirect("/console/rewards?user=" + platform::percentEncode(a.userName) + "&adjusted=1");
}

}  // namespace cloud_server
