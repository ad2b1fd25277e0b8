// The Games page: the games, a board's top scores, one player's scores, and
// an admin's removal of one score (confirmed on a form of its own).
#include <charconv>

#include "cloud_server/sql/transaction.h"
#include "console/console_answers.h"
#include "console/console_economy.h"
#include "console/operator_console.h"
#include "platform/core/number_text.h"
#include "platform/core/percent.h"
#include "store_database.h"

namespace cloud_server {
namespace {

// kMaxTop is repeated as max="1000" in the form of scoresPage; change the two together.
constexpr std::int64_t kMaxGames = 500;
constexpr std::int64_t kDefaultTop = 10;
constexpr std::int64_t kMaxTop = 1000;
constexpr std::int64_t kMaxPlayerScores = 200;

// A whole number in 1..most, from a form or query; absent otherwise.
std::optional<std::int64_t> countIn(std::string_view text, std::int64_t most) {
  std::int64_t n = 0;
  // from_chars skips no spaces and stops at the first character that does not fit, so " 5" and
  // "12abc" are both absent: the first by its error code, the second because the end was not
  // reached. A number too large for 64 bits is caught by the error code.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || n < 1 || n > most) {
    return std::nullopt;
  }
  return n;
}

// Reads the columns by position, in the order kScoreColumns selects them; a query with another
// order must not be passed here.
ConsoleScore scoreOf(Statement& row) {
  return {row.integer(0), row.text(1), row.text(2), row.real(3), row.text(4)};
}

// Takes a statement whose values are already bound and steps it to its end, keeping the order of
// the query.
std::vector<ConsoleScore> scoresOf(Statement& rows) {
  std::vector<ConsoleScore> scores;
  while (rows.step() == Step::Row) scores.push_back(scoreOf(rows));
  return scores;
}

// The common start of the score queries. It ends in a space so that a WHERE clause can be
// appended, and the alias s is the score and g its game.
constexpr std::string_view kScoreColumns =
    "SELECT s.id, g.name, s.user_name, s.value, s.created_on FROM scores s "
    "JOIN games g ON g.id = s.game_id ";

// Holds the whole score, since after a removal the scores table no longer has it and the audit's
// before state is where it can still be read.
std::string scoreJson(const ConsoleScore& score) {
  return platform::writeJson(platform::Json::Object{{"scoreId", score.id},
                                                    {"game", score.game},
                                                    {"userName", score.userName},
                                                    {"value", score.value},
                                                    {"createdOn", score.createdOn}});
}

// withGame adds the game's column for a list across games, and removable adds a last column of
// links for admins. The header and the rows test the same two flags, so a new column needs both
// places.
std::string scoreTable(const std::vector<ConsoleScore>& scores, bool withGame, bool removable,
                       std::string_view id) {
  std::string table = "<table class=\"list\" id=\"" + std::string(id) + "\">\n<tr><th>#</th>";
  if (withGame) table += "<th>Game</th>";
  table += "<th>Player</th><th>Score</th><th>Saved</th>";
  if (removable) table += "<th></th>";
  table += "</tr>\n";
  // The number is the place in the list as passed in, not a stored rank. On a board that is the
  // standing, with equal scores still numbered apart; in a player's list, which is newest first,
  // it is a running count.
  std::size_t rank = 0;
  for (const ConsoleScore& s : scores) {
    table += "<tr><td>" + std::to_string(++rank) + "</td>";
    if (withGame) table += "<td>" + htmlEscape(s.game) + "</td>";
    table +=
        "<td><a href=\"/console/games?player=" + htmlEscape(platform::percentEncode(s.userName)) +
        "\">" + htmlEscape(s.userName) + "</a></td><td class=\"number\">" +
        platform::numberText(s.value) + "</td><td>" + htmlEscape(s.createdOn) + "</td>";
    // The link just opens the confirmation on the Games page; the removal itself is a POST from
    // the form there.
    if (removable) {
      table += "<td><a class=\"remove\" href=\"/console/games?remove=" + std::to_string(s.id) +
               "\">Remove…</a></td>";
    }
    table += "</tr>\n";
  }
  // Six is the widest form of the table: number, game, player, score, time and the link to remove.
  if (scores.empty()) table += "<tr><td colspan=\"6\">No scores.</td></tr>\n";
  return table + "</table>\n";
}

}  // namespace

// The count is a subquery, so a game without scores is listed with 0.
std::vector<ConsoleGame> consoleGames(sql::Connection& db) {
  Statement rows(db,
                 "SELECT g.name, g.description, (SELECT COUNT(*) FROM scores s WHERE s.game_id = "
                 "g.id) FROM games g ORDER BY g.name LIMIT ?1");
  rows.bind(1, kMaxGames);
  std::vector<ConsoleGame> games;
  while (rows.step() == Step::Row) {
    games.push_back({rows.text(0), rows.text(1), rows.integer(2)});
  }
  return games;
}

// Looks one game up by its exact name, so a game past the kMaxGames of the list can still be
// opened by its address.
std::optional<ConsoleGame> consoleGame(sql::Connection& db, std::string_view name) {
  Statement row(db,
                "SELECT g.name, g.description, (SELECT COUNT(*) FROM scores s WHERE s.game_id = "
                "g.id) FROM games g WHERE g.name = ?1");
  row.bind(1, name);
  if (row.step() != Step::Row) return std::nullopt;
  return ConsoleGame{row.text(0), row.text(1), row.integer(2)};
}

// Equal values are ordered by the lower id: of scores 4 and 7, both worth 90, 4 stands first.
// removeScore picks a player's next best by the same order, so keep the two alike.
std::vector<ConsoleScore> topScores(sql::Connection& db, std::string_view game,
                                    std::int64_t limit) {
  Statement rows(db, std::string(kScoreColumns) +
                         "WHERE g.name = ?1 ORDER BY s.value DESC, s.id ASC LIMIT ?2");
  rows.bind(1, game).bind(2, limit);
  return scoresOf(rows);
}

// Newest first; the id decides between scores with the same created_on, so the order stays the
// same from one load to the next.
std::vector<ConsoleScore> scoresOfPlayer(sql::Connection& db, std::string_view userName,
                                         std::int64_t limit) {
  Statement rows(db, std::string(kScoreColumns) +
                         "WHERE s.user_name = ?1 ORDER BY s.created_on DESC, s.id DESC LIMIT ?2");
  rows.bind(1, userName).bind(2, limit);
  return scoresOf(rows);
}

// Serves both the confirmation form and removeScore, which calls it inside its transaction.
std::optional<ConsoleScore> scoreById(sql::Connection& db, std::int64_t id) {
  Statement row(db, std::string(kScoreColumns) + "WHERE s.id = ?1");
  row.bind(1, id);
  if (row.step() != Step::Row) return std::nullopt;
  return scoreOf(row);
}

// Has three outcomes: an error, a result holding nothing when there is no such score, and a result
// holding the score as it was before its removal. The score, the player's best and the audit line
// change in one transaction.
platform::Result<std::optional<ConsoleScore>> removeScore(sql::Connection& db, std::int64_t id,
                                                          AuditEntry audit) {
  return sql::runTransaction(
      db, kChangeIsolation,
      [&](sql::Transaction& transaction) -> platform::Result<std::optional<ConsoleScore>> {
        const platform::Error failed{"the score could not be removed"};
        if (!transaction.ok()) return failed;
        // Read inside the transaction and before the deletes, because the audit and the caller
        // need the values after the row is gone.
        auto score = scoreById(db, id);
        // Nothing has been written at this point, so there is nothing to commit.
        if (!score) return std::optional<ConsoleScore>();
        // ConsoleScore carries the game's name but not its id, and the statements on best_scores
        // need the id.
        Statement game(db, "SELECT game_id FROM scores WHERE id = ?1");
        game.bind(1, id);
        if (game.step() != Step::Row) return failed;
        const std::int64_t gameId = game.integer(0);
        // The best-score row may name this score: it goes, and the player's
        // next best (as the service ranks them) takes its place.
        Statement dropBest(db, "DELETE FROM best_scores WHERE game_id = ?1 AND user_name = ?2");
        dropBest.bind(1, gameId).bind(2, score->userName);
        Statement drop(db, "DELETE FROM scores WHERE id = ?1");
        drop.bind(1, id);
        // Ranks the scores that are left: with 90 (id 4) and 70 (id 9), removing 4 makes 9 the
        // best, while removing 9 writes 4 again. If no score is left, the SELECT gives no row,
        // nothing is inserted and the player has no best in that game.
        Statement best(db,
                       "INSERT INTO best_scores (game_id, user_name, score_id, value) "
                       "SELECT game_id, user_name, id, value FROM scores "
                       "WHERE game_id = ?1 AND user_name = ?2 ORDER BY value DESC, id ASC LIMIT 1");
        best.bind(1, gameId).bind(2, score->userName);
        // The statements run here, from left to right, and the first failure stops the rest. The
        // order matters: the old best row must go before a new one is inserted, and the score must
        // be deleted before the next best is chosen, or it could be chosen itself.
        if (dropBest.step() != Step::Done || drop.step() != Step::Done ||
            best.step() != Step::Done) {
          return failed;
        }
        // The caller knows just the id, so the names are added here: "score 12" becomes "score 12:
        // ann in chess".
        audit.target += ": " + score->userName + " in " + score->game;
        audit.before = scoreJson(*score);
        // The JSON word null, as text, says that nothing remains of the score.
        audit.after = "null";
        if (auto audited = insertAudit(db, audit); !audited) return audited.error();
        // Comes after the audit line, so that a removal is not committed without it.
        if (!transaction.commit()) return failed;
        return score;
      });
}

// Draws each part from what the view holds: a confirmation, a player's scores and a board can
// stand on one page, while the search form and the list of games are there in any case.
std::string scoresPage(const PageFrame& frame, const ScoresView& view) {
  // The role decides here about the links to remove; the POST is checked by adminChangeOf in
  // removeGameScore.
  const bool admin = frame.role == OperatorRole::Admin;
  std::string body = "<h1>Games and score boards</h1>\n";
  if (!view.message.empty()) {
    body += "<p class=\"message\" role=\"alert\">" + htmlEscape(view.message) + "</p>\n";
  }
  if (view.confirm) {
    const ConsoleScore& s = *view.confirm;
    body += "<section class=\"confirm\"><h2>Remove this score?</h2>\n<p>" + htmlEscape(s.userName) +
            "'s score of " + platform::numberText(s.value) + " in " + htmlEscape(s.game) +
            ", saved " + htmlEscape(s.createdOn) +
            ". The player's best in the game is worked out again from the scores left.</p>\n";
    // The form posts the score's id and the csrf token, which removeGameScore reads. "Keep it" is
    // a plain link to the game's board, so it changes nothing.
    body += "<form method=\"post\" action=\"/console/games/remove\">" +
            hiddenInput("csrf", frame.csrfToken) + hiddenInput("id", std::to_string(s.id)) +
            "<button type=\"submit\" id=\"confirm-remove\">Remove the score</button> <a href=\"" +
            "/console/games?game=" + htmlEscape(platform::percentEncode(s.game)) +
            "\">Keep it</a></form>\n</section>\n";
  }
  body += "<form class=\"search\" method=\"get\" action=\"/console/games\">";
  body += "<label>Player <input name=\"player\" id=\"player\" value=\"" + htmlEscape(view.player) +
          "\"></label> <button type=\"submit\" id=\"find-scores\">Show scores</button></form>\n";
  if (!view.player.empty()) {
    body += "<h2>Scores of " + htmlEscape(view.player) + "</h2>\n" +
            scoreTable(view.playerScores, true, admin, "player-scores");
  }
  if (view.game) {
    body += "<h2>" + htmlEscape(view.game->name) + ": top " + std::to_string(view.top) +
            "</h2>\n<p class=\"description\">" + htmlEscape(view.game->description) + "</p>\n";
    // Submitting a GET form replaces the address's query with the form's own fields, so the game
    // has to go along as a hidden one, or the page would come back without its board.
    body += "<form class=\"search\" method=\"get\" action=\"/console/games\">" +
            hiddenInput("game", view.game->name) +
            "<label>Show the top <input name=\"top\" id=\"top\" type=\"number\" min=\"1\" "
            "max=\"1000\" value=\"" +
            std::to_string(view.top) + "\"></label> <button type=\"submit\">Show</button></form>\n";
    // The heading above names the game, so the table leaves that column out.
    body += scoreTable(view.board, false, admin, "board");
  }
  body +=
      "<h2>Games</h2>\n<table class=\"list\" id=\"games\">\n"
      "<tr><th>Game</th><th>Description</th><th>Scores</th></tr>\n";
  for (const ConsoleGame& g : view.games) {
    body += "<tr><td><a href=\"/console/games?game=" + htmlEscape(platform::percentEncode(g.name)) +
            "\">" + htmlEscape(g.name) + "</a></td><td>" + htmlEscape(g.description) +
            "</td><td class=\"number\">" + std::to_string(g.scores) + "</td></tr>\n";
  }
  if (view.games.empty()) body += "<tr><td colspan=\"3\">No games yet.</td></tr>\n";
  body += "</table>\n";
  return consolePage(frame, body);
}

// One handler for the whole page: "player", "remove", "game" and "top" each fill a part of the
// view, and an unknown score or game gives a message with status 200. It only reads; removals go
// through removeGameScore.
HttpResponse OperatorConsole::games(const HttpRequest& request, const ConsoleSession& session) {
  const auto query = queryOf(request);
  ScoresView view;
  view.games = consoleGames(*data_);
  view.player = field(query, "player");
  if (!view.player.empty())
    view.playerScores = scoresOfPlayer(*data_, view.player, kMaxPlayerScores);
  if (const std::string remove = field(query, "remove"); !remove.empty()) {
    // INT64_MAX leaves the id without an upper limit of its own. Text that is not a positive
    // number ends in the same message as an id that is not found.
    auto id = countIn(remove, INT64_MAX);
    view.confirm = id ? scoreById(*data_, *id) : std::nullopt;
    if (!view.confirm) view.message = "There is no such score (it may have been removed).";
  }
  std::string game = field(query, "game");
  // A link to remove carries no game, so the score's own game is taken and its board appears below
  // the confirmation.
  if (game.empty() && view.confirm) game = view.confirm->game;
  if (!game.empty()) {
    view.game = consoleGame(*data_, game);
    if (!view.game) view.message = "There is no game of that name.";
  }
  if (view.game) {
    const std::string top = field(query, "top");
    // A number out of range falls back to the default and is not cut to the limit: "25" shows 25,
    // while "5000", "0" and "abc" show 10.
    view.top = top.empty() ? kDefaultTop : countIn(top, kMaxTop).value_or(kDefaultTop);
    view.board = topScores(*data_, view.game->name, view.top);
  }
  return html(200, scoresPage(frameOf("Games", session), view));
}

// Passes adminChangeOf first, then answers 400 for an id that is not a positive number, 500 for a
// failed transaction and 404 for a score that does not exist.
HttpResponse OperatorConsole::removeGameScore(const HttpRequest& request) {
  auto change = adminChangeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  const Change& c = std::get<Change>(change);
  auto id = countIn(field(c.form, "id"), INT64_MAX);
  if (!id) return plainText(400, "no score was named\n");
  auto removed =
      removeScore(*data_, *id, auditOf(c, "remove score", "score " + std::to_string(*id)));
  // The outer result must be tested before the optional inside it: the first tells whether the
  // transaction worked, the second whether there was a score.
  if (!removed) return plainText(500, "the score could not be removed; nothing changed\n");
  if (!removed.value()) return plainText(404, "no such score\n");
  // The row is gone by now, so the game to return to is taken from the copy that removeScore hands
  // back.
  return redirect("/console/games?game=" + platform::percentEncode(removed.value()->game));
}

}  // namespace cloud_server
