// The catalogue and the score board. Every ranking is answered by the
// database from an index: the scores by game and value, by game, user and
// time, and the table of each user's best score per game (kept with every
// save and edit in the same transaction), so that no answer reads every score.
#include "cloud_server/game_service.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "cloud_server/service_schema.h"
#include "service_tables.h"
#include "store_database.h"

namespace cloud_server {

namespace {

using platform::Json;

// A list without a count (top rankings, a user's scores, a group) holds at most this many.
constexpr std::int64_t kListLimit = 1000;
// A group names at most this many users.
constexpr std::size_t kMaxGroup = 1000;

using TokenDigest = std::array<unsigned char, 32>;
// An unkeyed 32-byte BLAKE2b hash. The same token gives the same digest, so an account can be
// found by comparing digests; addFacebookAccount stores this value in place of the token.
TokenDigest digestOf(std::string_view token) {
  TokenDigest digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                     0);
  return digest;
}

// The id serves the queries and does not appear in answers; name and description are what
// gameAnswer shows.
struct GameRow {
  std::int64_t id = 0;
  std::string name;
  std::string description;
};

// {"games":{"game":{name, description, scores:{score: scores}}}}
HttpResponse gameAnswer(const GameRow& game, std::optional<Json> scores) {
  // scores may be one object, for a single score, or an array, for a list; both go under the same
  // member. Without a value the answer describes just the game.
  Json object;
  object["name"] = game.name;
  object["description"] = game.description;
  // An empty list leaves "scores" out: the reader makes a score of any "score"
  // member, an empty array included.
  if (scores && !(scores->isArray() && scores->size() == 0)) {
    object["scores"]["score"] = std::move(*scores);
  }
  Json response;
  response["games"]["game"] = std::move(object);
  return successAnswer(std::move(response));
}

// Each handler checks its input, runs its statements and returns either an answer or a rendered
// fault, keeping nothing between calls. The rows in scores are the source of truth and best_scores
// is derived from them, so code that changes a score must also bring the user's best up to date,
// as saveScore and editScore do. The ranker queries read best_scores and would otherwise show
// outdated places.
class LocalGameService : public GameService {
 public:
  LocalGameService(tables::Db db, const platform::Clock* clock)
      : db_(std::move(db)), clock_(clock) {}

  std::vector<DataRoute> routes() override;

 private:
  // Const, so that the const lookups below can run statements too.
  sql::Connection& db() const { return *db_; }

  // Takes the bare name, so it serves both game(), which reads the name from the call's values,
  // and saveScore, which reads it from the body.
  std::optional<GameRow> findGame(const std::string& name) const {
    Statement row(db(), "SELECT id, name, description FROM games WHERE name = ?1");
    row.bind(1, name);
    if (row.step() != Step::Row) return std::nullopt;
    return GameRow{row.integer(0), row.text(1), row.text(2)};
  }

  // The game named by the call's "name", or the answer to give instead.
  Checked<GameRow> game(const DataCall& call) const {
    const std::string& name = call.value("name");
    // The form of the name is checked before the database is asked, so a malformed name gets its
    // own fault and not "game not found".
    if (auto fault = tables::checkName("name", name)) return *fault;
    auto found = findGame(name);
    if (!found) return faults::gameNotFound();
    return *found;
  }

  // The scores a statement selects (columns id, user_name, value, created_on).
  static Json scoreList(Statement& rows) {
    // No rows give an empty array, which gameAnswer then leaves out of the answer.
    Json list = Json::array();
    while (rows.step() == Step::Row) list.push_back(score(rows, 0));
    return list;
  }
  // first is the index of the id column; user, value and time must follow it directly. With first
  // 0 it reads columns 0 to 3, and a query may add columns from 4 on for its own use, as
  // userRanking does with the rank.
  static Json score(Statement& row, int first) {
    Json score;
    // The id goes out as text, so a large 64-bit id is not rounded by a reader that holds JSON
    // numbers as doubles.
    score["scoreId"] = std::to_string(row.integer(first));
    score["userName"] = row.text(first + 1);
    score["value"] = row.real(first + 2);
    score["createdOn"] = row.text(first + 3);
    return score;
  }

  HttpResponse createGame(DataCall& call);
  HttpResponse getGame(DataCall& call);
  HttpResponse allGames(DataCall& call, bool paged);
  HttpResponse gamesCount(DataCall& call);
  HttpResponse saveScore(DataCall& call);
  HttpResponse editScore(DataCall& call);
  HttpResponse scoresByUser(DataCall& call);
  // Last means the newest score by id; its value plays no part.
  enum class Extreme { Lowest, Highest, Last };
  HttpResponse extremeByUser(DataCall& call, Extreme which);
  HttpResponse averageByUser(DataCall& call);
  HttpResponse userRanking(DataCall& call);
  HttpResponse lastGame(DataCall& call);
  HttpResponse topRankings(DataCall& call, bool counted);
  HttpResponse topRankers(DataCall& call);
  HttpResponse rankingsByGroup(DataCall& call, bool rankers);
  HttpResponse facebookRankers(DataCall& call);
  HttpResponse targetedRankers(DataCall& call);

  // Makes the user's best score of a game the highest of their scores (the
  // earliest among equal ones), or removes it when they have none.
  bool refreshBest(std::int64_t gameId, const std::string& userName);

  tables::Db db_;
  const platform::Clock* clock_;
};

// Maps method and path to the handlers. Patterns with fixed segments are listed before the wider
// ones that fit the same path: game/count before game/{name}, rankers/group before rankers/{max},
// {name}/ranking before {name}/{userName}. Keep to this order when adding a route.
std::vector<DataRoute> LocalGameService::routes() {
  using H = HttpResponse (LocalGameService::*)(DataCall&);
  // Wraps handlers that take nothing but the call; those with a further argument have their own
  // lambdas below. Both kinds capture this, so the routes must not be called once the service is
  // destroyed.
  auto bind = [this](H member) {
    return [this, member](DataCall& c) { return (this->*member)(c); };
  };
  // Shared by the two group routes; rankingsByGroup reads both names from the call.
  const std::vector<std::string> group{"name", "userList"};
  return {
      // The catalogue.
      {"POST", "game", true, {}, bind(&LocalGameService::createGame)},
      {"GET", "game", false, {}, [this](DataCall& c) { return allGames(c, false); }},
      {"GET", "game/count", false, {}, bind(&LocalGameService::gamesCount)},
      {"GET",
       "game/paging/{max}/{offset}",
       false,
       {},
       [this](DataCall& c) { return allGames(c, true); }},
      // The score board (before "game/{name}", which takes two segments only).
      {"POST", "game/scoreboard", true, {}, bind(&LocalGameService::saveScore)},
      {"PUT", "game/scoreboard/editscore", true, {}, bind(&LocalGameService::editScore)},
      {"GET",
       "game/scoreboard/{name}/ranking",
       false,
       {},
       [this](DataCall& c) { return topRankings(c, false); }},
      {"GET", "game/scoreboard/{name}/group", false, group,
       [this](DataCall& c) { return rankingsByGroup(c, false); }},
      {"GET", "game/scoreboard/{userName}/lastgame", false, {}, bind(&LocalGameService::lastGame)},
      {"GET",
       "game/scoreboard/{name}/ranking/{max}",
       false,
       {},
       [this](DataCall& c) { return topRankings(c, true); }},
      {"GET", "game/scoreboard/{name}/rankers/group", false, group,
       [this](DataCall& c) { return rankingsByGroup(c, true); }},
      {"GET",
       "game/scoreboard/{name}/rankers/{max}",
       false,
       {},
       bind(&LocalGameService::topRankers)},
      {"GET",
       "game/scoreboard/{name}/targetedrankers/{max}",
       false,
       {},
       bind(&LocalGameService::targetedRankers)},
      {"GET",
       "game/scoreboard/{name}/rankers/facebook/{max}",
       false,
       {},
       bind(&LocalGameService::facebookRankers)},
      {"GET",
       "game/scoreboard/{name}/{userName}/lowest",
       false,
       {},
       [this](DataCall& c) { return extremeByUser(c, Extreme::Lowest); }},
      {"GET",
       "game/scoreboard/{name}/{userName}/highest",
       false,
       {},
       [this](DataCall& c) { return extremeByUser(c, Extreme::Highest); }},
      {"GET",
       "game/scoreboard/{name}/{userName}/lastscore",
       false,
       {},
       [this](DataCall& c) { return extremeByUser(c, Extreme::Last); }},
      {"GET",
       "game/scoreboard/{name}/{userName}/average",
       false,
       {},
       bind(&LocalGameService::averageByUser)},
      {"GET",
       "game/scoreboard/{name}/{userName}/ranking",
       false,
       {},
       bind(&LocalGameService::userRanking)},
      {"GET",
       "game/scoreboard/{name}/{userName}",
       false,
       {},
       bind(&LocalGameService::scoresByUser)},
      {"GET", "game/{name}", false, {}, bind(&LocalGameService::getGame)},
  };
}

HttpResponse LocalGameService::createGame(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "game");
  // The helpers return either a value or a Fault. Testing for the fault first, here and in the
  // other handlers, is what makes the later std::get valid; on the wrong alternative it would
  // throw.
  if (auto* fault = std::get_if<Fault>(&object)) return faultResponse(*fault);
  // Hands over gameExists() as the fault to report for a name already in use, since the helper
  // works on tables by name and does not know about games.
  auto added =
      tables::addNamedEntry(db(), "games", std::get<Json>(object), call.now, faults::gameExists());
  if (auto* fault = std::get_if<Fault>(&added)) return faultResponse(*fault);
  auto& game = std::get<tables::NamedEntry>(added);
  // The entry is local to this call, so its texts can be moved out. A new game has no scores,
  // hence the nullopt.
  return gameAnswer({game.id, std::move(game.name), std::move(game.description)}, std::nullopt);
}

HttpResponse LocalGameService::getGame(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  return gameAnswer(std::get<GameRow>(found), std::nullopt);
}

HttpResponse LocalGameService::allGames(DataCall& call, bool paged) {
  // The defaults for the route without paging: the first 1000 games.
  std::int64_t max = kListLimit, offset = 0;
  if (paged) {
    auto m = tables::countValue("max", call.value("max"), kListLimit);
    if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
    // The offset is bounded just by the 64-bit range, while max is held to kListLimit, so a client
    // reaches later games by moving the offset.
    auto o = tables::countValue("offset", call.value("offset"), INT64_MAX);
    if (auto* fault = std::get_if<Fault>(&o)) return faultResponse(*fault);
    max = std::get<std::int64_t>(m);
    offset = std::get<std::int64_t>(o);
  }
  // The fixed order by id makes pages line up: with max 2, the offsets 0, 2 and 4 give games 1-2,
  // 3-4 and 5-6 of the same sequence.
  Statement rows(db(), "SELECT name, description FROM games ORDER BY id LIMIT ?1 OFFSET ?2");
  rows.bind(1, max).bind(2, offset);
  Json list = Json::array();
  while (rows.step() == Step::Row) {
    Json game;
    game["name"] = rows.text(0);
    game["description"] = rows.text(1);
    list.push_back(std::move(game));
  }
  // No games: the count answer, not a "game" member that reads as one game.
  if (list.size() == 0) return countAnswer(0);
  Json response;
  response["games"]["game"] = std::move(list);
  return successAnswer(std::move(response));
}

HttpResponse LocalGameService::gamesCount(DataCall&) {
  Statement count(db(), "SELECT COUNT(*) FROM games");
  // COUNT(*) gives one row even for an empty table, so a missing row means a failure and not zero
  // games.
  if (count.step() != Step::Row) return tables::internalFailure();
  return countAnswer(count.integer(0));
}

// Looks at the user's scores afresh and does not compare with the stored best, since an edit can
// lower it. With the values 50, 80 and 80 under ids 1, 2 and 3 it picks id 2; once id 2 is edited
// to 10, it picks id 3. Call it after the score has been changed and inside the same transaction,
// or it would store a best that does not match the scores.
bool LocalGameService::refreshBest(std::int64_t gameId, const std::string& userName) {
  Statement best(db(),
                 "SELECT id, value FROM scores WHERE game_id = ?1 AND user_name = ?2 "
                 "ORDER BY value DESC, id ASC LIMIT 1");
  best.bind(1, gameId).bind(2, userName);
  const Step rc = best.step();
  // Done without a row means that the user has no score left in the game. A row is handled further
  // down, and any other result is a failure.
  if (rc == Step::Done) {
    Statement drop(db(), "DELETE FROM best_scores WHERE game_id = ?1 AND user_name = ?2");
    drop.bind(1, gameId).bind(2, userName);
    return drop.step() == Step::Done;
  }
  if (rc != Step::Row) return false;
  // Overwrites an existing entry without comparing values, unlike the statement in saveScore,
  // because here the best may go down.
  Statement put(db(),
                "INSERT INTO best_scores (game_id, user_name, score_id, value) "
                "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(game_id, user_name) DO UPDATE "
                "SET score_id = excluded.score_id, value = excluded.value");
  // The id and the value are read from the row on which best still stands, so best must not be
  // stepped again before both are bound.
  put.bind(1, gameId).bind(2, userName).bind(3, best.integer(0));
  return put.bindReal(4, best.real(1)).step() == Step::Done;
}

// Checks the body, the names, the caller's right to act for the user, the value and the game
// before it opens the transaction, so a refused call writes nothing.
HttpResponse LocalGameService::saveScore(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "game");
  if (auto* fault = std::get_if<Fault>(&object)) return faultResponse(*fault);
  const Json& body = std::get<Json>(object);
  auto name = tables::nameMember(body, "name");
  if (auto* fault = std::get_if<Fault>(&name)) return faultResponse(*fault);
  // A missing "scores" gives a null pointer here instead of being followed, and is reported by the
  // same fault as a "score" that is missing or not an object.
  const Json* scoreObject = body.find("scores") ? body.find("scores")->find("score") : nullptr;
  if (!scoreObject || !scoreObject->isObject()) {
    return faultResponse(faults::missingField("scores.score"));
  }
  auto user = tables::nameMember(*scoreObject, "userName");
  if (auto* fault = std::get_if<Fault>(&user)) return faultResponse(*fault);
  // The user comes from the body, so a client could name anyone. A value returned here is the
  // refusal and ends the call before any write.
  if (auto refused = call.actingFor(std::get<std::string>(user))) return faultResponse(*refused);
  auto value = tables::numberMember(*scoreObject, "value");
  if (auto* fault = std::get_if<Fault>(&value)) return faultResponse(*fault);
  auto found = findGame(std::get<std::string>(name));
  if (!found) return faultResponse(faults::gameNotFound());

  const std::string& userName = std::get<std::string>(user);
  // The score and the user's best are stored together or not at all: a score saved without its
  // best_scores row would be missing from the rankers. The early returns below leave without a
  // commit.
  Transaction transaction(db());
  if (!transaction.ok()) return tables::internalFailure();
  Statement insert(db(),
                   "INSERT INTO scores (game_id, user_name, value, created_on) "
                   "VALUES (?1, ?2, ?3, ?4) RETURNING id");
  insert.bind(1, found->id)
      .bind(2, userName)
      .bindReal(3, std::get<double>(value))
      .bind(4, call.now);
  if (insert.step() != Step::Row) return tables::internalFailure();
  // Needed before the next statement, which refers to the new score by this id.
  const std::int64_t scoreId = insert.integer(0);
  // A new best only when higher than the best so far: equal ones keep the earlier.
  Statement best(db(),
                 "INSERT INTO best_scores (game_id, user_name, score_id, value) "
                 "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(game_id, user_name) DO UPDATE "
                 "SET score_id = excluded.score_id, value = excluded.value "
                 "WHERE excluded.value > best_scores.value");
  // With a best of 80, saving 90 moves the entry to the new score, while saving 80 or 70 leaves it
  // alone. A user's first score in the game meets no conflict and is inserted as the best.
  best.bind(1, found->id).bind(2, userName).bind(3, scoreId).bindReal(4, std::get<double>(value));
  // An upsert whose WHERE does not hold changes nothing and still ends in Done, so a score below
  // the best is no failure. The commit comes last and is tried just when both writes have worked.
  if (best.step() != Step::Done || !transaction.commit()) return tables::internalFailure();

  // Built from the values just bound, without reading the row back; createdOn is the same call.now
  // that was stored.
  Json score;
  score["scoreId"] = std::to_string(scoreId);
  score["userName"] = userName;
  score["value"] = std::get<double>(value);
  score["createdOn"] = call.now;
  return gameAnswer(*found, std::move(score));
}

// The score is found by its id alone. Its game and its user are taken from the stored row, not
// from the body, so an edit cannot move a score to another game or user.
HttpResponse LocalGameService::editScore(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "game", "scores");
  if (auto* fault = std::get_if<Fault>(&object)) return faultResponse(*fault);
  const Json* scoreObject = std::get<Json>(object).find("score");
  if (!scoreObject || !scoreObject->isObject()) return faultResponse(faults::missingField("score"));
  auto idText = tables::nameMember(*scoreObject, "scoreId");
  if (auto* fault = std::get_if<Fault>(&idText)) return faultResponse(*fault);
  auto id = tables::countValue("scoreId", std::get<std::string>(idText), INT64_MAX);
  // An id that is not a usable number cannot belong to a score, so it is answered as not found,
  // whatever fault countValue gave.
  if (std::holds_alternative<Fault>(id)) return faultResponse(faults::scoreNotFound());
  auto value = tables::numberMember(*scoreObject, "value");
  if (auto* fault = std::get_if<Fault>(&value)) return faultResponse(*fault);

  // Opened before the lookup, so that reading the score, changing it and recomputing the best
  // belong to one transaction.
  Transaction transaction(db());
  if (!transaction.ok()) return tables::internalFailure();
  Statement row(db(),
                "SELECT s.game_id, s.user_name, s.created_on, g.name, g.description "
                "FROM scores s JOIN games g ON g.id = s.game_id WHERE s.id = ?1");
  row.bind(1, std::get<std::int64_t>(id));
  if (row.step() != Step::Row) return faultResponse(faults::scoreNotFound());
  const std::int64_t gameId = row.integer(0);
  // Copied out of the row, because the permission check, refreshBest and the answer all need it.
  const std::string userName = row.text(1);
  // Scores are public (the board lists their ids), so refusing after the
  // lookup tells nothing that a read would not.
  if (auto refused = call.actingFor(userName)) return faultResponse(*refused);
  Statement update(db(), "UPDATE scores SET value = ?2 WHERE id = ?1");
  update.bind(1, std::get<std::int64_t>(id)).bindReal(2, std::get<double>(value));
  // The order matters: refreshBest has to see the updated value, and the commit must follow both.
  // The || stops at the first failure, so a failed step is not committed.
  if (update.step() != Step::Done || !refreshBest(gameId, userName) || !transaction.commit()) {
    return tables::internalFailure();
  }
  Json score;
  score["scoreId"] = std::to_string(std::get<std::int64_t>(id));
  score["userName"] = userName;
  score["value"] = std::get<double>(value);
  // Still reads the lookup row, which has not been stepped since. The edit leaves the creation
  // time as it was.
  score["createdOn"] = row.text(2);
  return gameAnswer({gameId, row.text(3), row.text(4)}, std::move(score));
}

// Lists the user's scores in a game, newest first. A user without scores gets the plain game
// answer and no fault, unlike in extremeByUser and averageByUser.
HttpResponse LocalGameService::scoresByUser(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  const GameRow& g = std::get<GameRow>(found);
  Statement rows(db(),
                 "SELECT id, user_name, value, created_on FROM scores "
                 "WHERE game_id = ?1 AND user_name = ?2 ORDER BY id DESC LIMIT ?3");
  rows.bind(1, g.id).bind(2, call.value("userName")).bind(3, kListLimit);
  return gameAnswer(g, scoreList(rows));
}

HttpResponse LocalGameService::extremeByUser(DataCall& call, Extreme which) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  const GameRow& g = std::get<GameRow>(found);
  // Equal values go to the lower id, the earlier score. With 5, 9 and 9 under ids 1, 2 and 3,
  // Lowest gives id 1, Highest id 2 and Last id 3. The text comes from these three constants, so
  // adding it to the statement brings in nothing from the request.
  const char* order = which == Extreme::Lowest    ? "value ASC, id ASC"
                      : which == Extreme::Highest ? "value DESC, id ASC"
                                                  : "id DESC";
  Statement row(db(), std::string("SELECT id, user_name, value, created_on FROM scores "
                                  "WHERE game_id = ?1 AND user_name = ?2 ORDER BY ") +
                          order + " LIMIT 1");
  row.bind(1, g.id).bind(2, call.value("userName"));
  // A single score was asked for, so having none is a fault here and not an empty answer.
  if (row.step() != Step::Row) return faultResponse(faults::scoreNotFound());
  return gameAnswer(g, score(row, 0));
}

HttpResponse LocalGameService::averageByUser(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  const GameRow& g = std::get<GameRow>(found);
  Statement row(db(),
                "SELECT AVG(value), COUNT(*) FROM scores WHERE game_id = ?1 AND user_name = ?2");
  row.bind(1, g.id).bind(2, call.value("userName"));
  if (row.step() != Step::Row) return tables::internalFailure();
  // An aggregate without GROUP BY gives a row even when nothing matches, with AVG being NULL. The
  // count tells that case apart from a true average of 0.
  if (row.integer(1) == 0) return faultResponse(faults::scoreNotFound());
  // An average belongs to no stored score, so the answer has no scoreId and no createdOn. The
  // scores 10 and 20 give the value 15.
  Json score;
  score["userName"] = call.value("userName");
  score["value"] = row.real(0);
  return gameAnswer(g, std::move(score));
}

HttpResponse LocalGameService::userRanking(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  const GameRow& g = std::get<GameRow>(found);
  // The rank among the rankers: 1 + the users whose best is higher (equal bests share a rank).
  Statement row(db(),
                "SELECT s.id, s.user_name, s.value, s.created_on, "
                "  (SELECT COUNT(*) FROM best_scores h WHERE h.game_id = b.game_id "
                "     AND h.value > b.value) + 1 "
                "FROM best_scores b JOIN scores s ON s.id = b.score_id "
                "WHERE b.game_id = ?1 AND b.user_name = ?2");
  // With the bests 90, 80, 80 and 70 the ranks are 1, 2, 2 and 4: the last user has three higher
  // bests, and equal ones are not counted. The join with scores supplies the id and the time of
  // the score behind the best.
  row.bind(1, g.id).bind(2, call.value("userName"));
  // A user without a row in best_scores has no score in the game and therefore no rank.
  if (row.step() != Step::Row) return faultResponse(faults::scoreNotFound());
  Json s = score(row, 0);
  // Column 4 is the computed rank, right after the four columns that score() reads.
  s["rank"] = row.integer(4);
  return gameAnswer(g, std::move(s));
}

// Searches the user's scores across the games, so the route names no game and the game in the
// answer comes from the joined row. The creation time decides, and the higher id wins between
// scores of the same time.
HttpResponse LocalGameService::lastGame(DataCall& call) {
  Statement row(db(),
                "SELECT s.id, s.user_name, s.value, s.created_on, g.id, g.name, g.description "
                "FROM scores s JOIN games g ON g.id = s.game_id WHERE s.user_name = ?1 "
                "ORDER BY s.created_on DESC, s.id DESC LIMIT 1");
  row.bind(1, call.value("userName"));
  if (row.step() != Step::Row) return faultResponse(faults::scoreNotFound());
  // Columns 0 to 3 are the score and 4 to 6 the game, which spares a second lookup.
  return gameAnswer({row.integer(4), row.text(5), row.text(6)}, score(row, 0));
}

// Ranks scores, not users, so one user can take several places. With u1 at 90 and 80 and u2 at 85
// the list is 90, 85, 80, where topRankers would give 90 and 85.
HttpResponse LocalGameService::topRankings(DataCall& call, bool counted) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  std::int64_t max = kListLimit;
  // The route without {max} has no such value to read, so the default limit stays in force.
  if (counted) {
    auto m = tables::countValue("max", call.value("max"), kListLimit);
    if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
    max = std::get<std::int64_t>(m);
  }
  const GameRow& g = std::get<GameRow>(found);
  Statement rows(db(),
                 "SELECT id, user_name, value, created_on FROM scores WHERE game_id = ?1 "
                 "ORDER BY value DESC, id ASC LIMIT ?2");
  rows.bind(1, g.id).bind(2, max);
  return gameAnswer(g, scoreList(rows));
}

// Reads best_scores, which has one row per game and user, so each user appears at most once, with
// their best score.
HttpResponse LocalGameService::topRankers(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  auto m = tables::countValue("max", call.value("max"), kListLimit);
  if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
  const GameRow& g = std::get<GameRow>(found);
  // The order uses value and score id, the same order in which targetedRankers counts who is above
  // and below, so both show the users in the same sequence.
  Statement rows(db(),
                 "SELECT s.id, s.user_name, s.value, s.created_on FROM best_scores b "
                 "JOIN scores s ON s.id = b.score_id WHERE b.game_id = ?1 "
                 "ORDER BY b.value DESC, b.score_id ASC LIMIT ?2");
  rows.bind(1, g.id).bind(2, std::get<std::int64_t>(m));
  return gameAnswer(g, scoreList(rows));
}

// With rankers set, each named user appears at most once with their best score; otherwise the
// scores of the named users compete in one list and a user can appear repeatedly.
HttpResponse LocalGameService::rankingsByGroup(DataCall& call, bool rankers) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  auto users = tables::userListValue("userList", call.value("userList"), kMaxGroup);
  if (auto* fault = std::get_if<Fault>(&users)) return faultResponse(*fault);
  const GameRow& g = std::get<GameRow>(found);
  Json list;
  // list serves just as a holder for the array; what is written out as text is the array itself.
  list["u"] = Json::Array(std::get<std::vector<std::string>>(users).begin(),
                          std::get<std::vector<std::string>>(users).end());
  // The names travel as one bound JSON text, read back as a list by the engine.
  const std::string names = platform::writeJson(list["u"]);
  Statement rows(
      db(), rankers ? "SELECT s.id, s.user_name, s.value, s.created_on FROM best_scores b "
                      "JOIN scores s ON s.id = b.score_id WHERE b.game_id = ?1 "
                      "AND b.user_name IN (" +
                          jsonTexts(db(), 2) + ") ORDER BY b.value DESC, b.score_id ASC LIMIT ?3"
                    : "SELECT id, user_name, value, created_on FROM scores "
                      "WHERE game_id = ?1 AND user_name IN (" +
                          jsonTexts(db(), 2) + ") ORDER BY value DESC, id ASC LIMIT ?3");
  // The limit applies to the whole answer and not to each user, so a user with many high scores
  // can push others out of the list. The names are a single parameter, so the statement text does
  // not depend on how many there are.
  rows.bind(1, g.id).bind(2, names).bind(3, kListLimit);
  return gameAnswer(g, scoreList(rows));
}

// Identifies the caller by the Facebook token in the header and not by the session, and works from
// the accounts stored through addFacebookAccount; no request to Facebook is made here.
HttpResponse LocalGameService::facebookRankers(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  auto m = tables::countValue("max", call.value("max"), kListLimit);
  if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
  auto token = call.request.header("fbAccessToken");
  // An empty header counts as missing, in line with addFacebookAccount, which refuses to store an
  // empty token.
  if (!token || token->empty()) return faultResponse(faults::missingField("fbAccessToken"));
  // The table holds digests, so the token has to be hashed the same way before it can be looked
  // up.
  const TokenDigest digest = digestOf(*token);
  Statement account(db(), "SELECT facebook_id FROM facebook_accounts WHERE token_digest = ?1");
  account.bindBlob(1, digest.data(), static_cast<int>(digest.size()));
  if (account.step() != Step::Row) return faultResponse(faults::facebookTokenUnknown());
  const GameRow& g = std::get<GameRow>(found);
  // The account itself and its friends who have an account here, each once
  // with their best score, highest first.
  Statement rows(db(),
                 "SELECT s.id, s.user_name, s.value, s.created_on, a.name, a.facebook_id, "
                 "  a.picture "
                 "FROM facebook_accounts a "
                 "JOIN best_scores b ON b.game_id = ?2 AND b.user_name = a.user_name "
                 "JOIN scores s ON s.id = b.score_id "
                 "WHERE a.facebook_id = ?1 OR a.facebook_id IN "
                 "  (SELECT friend_id FROM facebook_friends WHERE facebook_id = ?1) "
                 "ORDER BY b.value DESC, b.score_id ASC LIMIT ?3");
  // Friendship is read in one direction, from the rows of this account; whether a friend lists the
  // account in return does not matter. The join with best_scores leaves out accounts without a
  // score in this game, which can include the caller's own.
  rows.bind(1, account.text(0)).bind(2, g.id).bind(3, std::get<std::int64_t>(m));
  Json list = Json::array();
  // Does what scoreList does, but each row has three more columns, 4 to 6, for the profile.
  while (rows.step() == Step::Row) {
    Json s = score(rows, 0);
    s["facebookProfile"]["name"] = rows.text(4);
    s["facebookProfile"]["id"] = rows.text(5);
    s["facebookProfile"]["picture"] = rows.text(6);
    list.push_back(std::move(s));
  }
  return gameAnswer(g, std::move(list));
}

// Shows the part of the board around the session's user. With the bests 90, 80, 70 and 60, the
// user at 70 and max 1, the answer is 80, 70, 60.
HttpResponse LocalGameService::targetedRankers(DataCall& call) {
  auto found = game(call);
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  auto m = tables::countValue("max", call.value("max"), kListLimit);
  if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
  // The path names no user, so the session is the one source for whose place to show.
  if (!call.user) return faultResponse(faults::sessionRequired());
  const GameRow& g = std::get<GameRow>(found);
  const std::int64_t max = std::get<std::int64_t>(m);
  Statement own(db(),
                "SELECT score_id, value FROM best_scores WHERE game_id = ?1 AND user_name = ?2");
  own.bind(1, g.id).bind(2, *call.user);
  // Without a best score the user has no place on the board to centre the list on.
  if (own.step() != Step::Row) return faultResponse(faults::scoreNotFound());
  // Value and id together fix the user's place: the id decides between equal values, the lower one
  // standing higher.
  const std::int64_t ownId = own.integer(0);
  const double ownValue = own.real(1);
  // The rankers in board order (value high to low, earlier best first):
  // up to max directly above the user, the user, up to max directly below.
  Statement above(db(),
                  "SELECT s.id, s.user_name, s.value, s.created_on FROM best_scores b "
                  "JOIN scores s ON s.id = b.score_id WHERE b.game_id = ?1 AND "
                  "(b.value > ?2 OR (b.value = ?2 AND b.score_id < ?3)) "
                  "ORDER BY b.value ASC, b.score_id DESC LIMIT ?4");
  // The query runs upwards from the user, lowest value first, so that the limit keeps the nearest
  // rankers. In board order it would keep the top of the board instead.
  above.bind(1, g.id).bindReal(2, ownValue).bind(3, ownId).bind(4, max);
  std::vector<Json> before;
  while (above.step() == Step::Row) before.push_back(score(above, 0));
  Json list = Json::array();
  // The rows came nearest first, so they are added in reverse: 80 then 90 becomes 90, 80, and the
  // user's own score follows.
  for (auto it = before.rbegin(); it != before.rend(); ++it) list.push_back(std::move(*it));
  Statement self(db(), "SELECT id, user_name, value, created_on FROM scores WHERE id = ?1");
  self.bind(1, ownId);
  // best_scores has just pointed to this score, so not finding it is an internal failure and not a
  // "not found" for the client.
  if (self.step() != Step::Row) return tables::internalFailure();
  list.push_back(score(self, 0));
  Statement below(db(),
                  "SELECT s.id, s.user_name, s.value, s.created_on FROM best_scores b "
                  "JOIN scores s ON s.id = b.score_id WHERE b.game_id = ?1 AND "
                  "(b.value < ?2 OR (b.value = ?2 AND b.score_id > ?3)) "
                  "ORDER BY b.value DESC, b.score_id ASC LIMIT ?4");
  // The mirror image of the query above. Both conditions are strict on the pair of value and id,
  // so the user's own row falls in neither and is listed once; the answer holds at most 2 * max +
  // 1 scores.
  below.bind(1, g.id).bindReal(2, ownValue).bind(3, ownId).bind(4, max);
  while (below.step() == Step::Row) list.push_back(score(below, 0));
  return gameAnswer(g, std::move(list));
}

}  // namespace

platform::Result<std::unique_ptr<GameService>> GameService::open(
    const DataServiceContext& context) {
  // libsodium has to be initialised before digestOf is used on a request. A repeated call gives 1,
  // so this passes when another service has done it already.
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  auto db = tables::openDb(context.dbPath, schema::games());
  if (!db) return db.error();
  // The service takes over the connection but receives the clock as a plain pointer, so the clock
  // must outlive it.
  return std::unique_ptr<GameService>(
      std::make_unique<LocalGameService>(std::move(db.value()), context.clock));
}

// Works on a connection of its own, opened from the path, so it needs no running service. The
// input is checked before the database is opened, and the replacement is made in one transaction.
platform::Result<void> GameService::addFacebookAccount(const std::string& dbPath,
                                                       const FacebookAccount& account) {
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  // Refused up front, since an empty token would still hash to a valid digest and be stored.
  if (account.accessToken.empty()) return platform::Error{"the access token is empty"};
  // The pairs hold references to the account's strings, so nothing is copied; account outlives the
  // loop.
  for (const auto& [field, value] :
       {std::pair<const char*, const std::string&>{"userName", account.userName},
        {"facebookId", account.facebookId}}) {
    // checkName gives a fault meant for HTTP answers; here its presence alone counts, and the
    // error names the field.
    if (tables::checkName(field, value))
      return platform::Error{std::string(field) + " is not a valid name"};
  }
  auto db = tables::openDb(dbPath, schema::games());
  if (!db) return db.error();
  sql::Connection& raw = *db.value();
  Transaction transaction(raw);
  if (!transaction.ok()) return platform::Error{"cannot begin a change of the Facebook accounts"};
  const TokenDigest digest = digestOf(account.accessToken);
  // Replaces the account of that Facebook id and any account holding the same token.
  Statement drop(raw, "DELETE FROM facebook_accounts WHERE facebook_id = ?1 OR token_digest = ?2");
  // If X holds token t1 and Y holds t2, storing X with t2 removes both rows. Were Y kept, one
  // token would stand for two accounts and facebookRankers could not tell whose friends to show.
  drop.bind(1, account.facebookId).bindBlob(2, digest.data(), static_cast<int>(digest.size()));
  if (drop.step() != Step::Done) return platform::Error{drop.errorMessage()};
  Statement insert(raw,
                   "INSERT INTO facebook_accounts (facebook_id, token_digest, user_name, name, "
                   "picture) VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.bind(1, account.facebookId)
      .bindBlob(2, digest.data(), static_cast<int>(digest.size()))
      .bind(3, account.userName)
      .bind(4, account.name)
      .bind(5, account.picture);
  // On a failure here or in the friends below the function returns before the commit, so the
  // deletion above is not committed either.
  if (insert.step() != Step::Done) return platform::Error{insert.errorMessage()};
  for (const std::string& friendId : account.friendFacebookIds) {
    Statement add(raw,
                  "INSERT INTO facebook_friends (facebook_id, friend_id) VALUES (?1, ?2) ON "
                  "CONFLICT DO NOTHING");
    // A friend id given twice is stored once; the conflict does nothing and still ends in Done.
    add.bind(1, account.facebookId).bind(2, friendId);
    if (add.step() != Step::Done) return platform::Error{add.errorMessage()};
  }
  if (!transaction.commit()) return platform::Error{"cannot store the Facebook account"};
  return {};
}

}  // namespace cloud_server
