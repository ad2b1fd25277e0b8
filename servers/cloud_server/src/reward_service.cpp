// The reward catalogue and the points ledger: one balance per reward, game and
// user. An earn or a redeem changes one balance in one transaction; a redeem
// of more points than the balance holds is refused and changes nothing. The
// standings are read from the index of balances by reward, game and points.
#include "cloud_server/reward_service.h"

#include <cmath>
#include <string>
#include <string_view>

#include "cloud_server/service_schema.h"
#include "reward_balance.h"
#include "service_tables.h"
#include "store_database.h"

namespace cloud_server {

namespace {

using platform::Json;

// A statement over balance rows: the columns balance() reads, then extra
// columns (", ..." or none), then the rest (WHERE ...).
std::string balanceSql(std::string_view extra, std::string_view rest) {
  // balance() reads these five columns by position, 0 to 4, and rankedBalance() reads the extra
  // column as 5, so a column added or moved here must be moved in both readers too.
  std::string sql = "SELECT r.name, r.description, p.game_name, p.user_name, p.points";
  sql += extra;
  sql += " FROM reward_points p JOIN rewards r ON r.id = p.reward_id ";
  sql += rest;
  return sql;
}
// A balance's rank in its reward and game: 1 + the users holding more points,
// read from the index for each row.
constexpr std::string_view kRankByCount =
    ", (SELECT COUNT(*) FROM reward_points h WHERE h.reward_id = p.reward_id "
    "AND h.game_name = p.game_name AND h.points > p.points) + 1";

// The most rows a list answer holds, and the ceiling for max in a path: countValue() lowers 5000
// to 1000 instead of refusing it.
constexpr std::int64_t kListLimit = 1000;
// The longest userList taken; unlike max, a longer one is refused and not cut.
constexpr std::size_t kMaxGroup = 1000;

// A row of rewards. The id is what reward_points rows refer to; rewardJson() leaves it out of the
// answers.
struct RewardRow {
  std::int64_t id = 0;
  std::string name;
  std::string description;
};

Json rewardJson(const RewardRow& reward) {
  Json object;
  object["name"] = reward.name;
  object["description"] = reward.description;
  return object;
}

// {"rewards":{"reward":value}}
// An empty list is the count answer with 0: a "reward" member, even an empty
// array, reads as one reward.
HttpResponse rewardsAnswer(Json value) {
  // Must come before the value is wrapped; balances() and all() rely on it for their empty lists.
  if (value.isArray() && value.size() == 0) return countAnswer(0);
  Json response;
  response["rewards"]["reward"] = std::move(value);
  return successAnswer(std::move(response));
}

// Answers the reward routes from one connection. The handlers share nothing but that connection,
// and each turns the first Fault it meets into its answer, so later steps can take the values
// before them as present.
class LocalRewardService : public RewardService {
 public:
  explicit LocalRewardService(tables::Db db) : db_(std::move(db)) {}

  std::vector<DataRoute> routes() override;

 private:
  // The connection is not const even in const methods, so that lookups such as findReward() can
  // run statements on it.
  sql::Connection& db() const { return *db_; }

  // Does not check the name itself: reward() runs checkName() first, and change() passes a name
  // that nameMembers() has checked.
  std::optional<RewardRow> findReward(const std::string& name) const {
    Statement row(db(), "SELECT id, name, description FROM rewards WHERE name = ?1");
    row.bind(1, name);
    if (row.step() != Step::Row) return std::nullopt;
    return RewardRow{row.integer(0), row.text(1), row.text(2)};
  }
  // The lookup for names that come in a path. field is the path member the fault names, "name" in
  // byName() and "rewardName" elsewhere; a badly formed name is refused before the database is
  // asked.
  Checked<RewardRow> reward(const std::string& field, const std::string& name) const {
    if (auto fault = tables::checkName(field, name)) return *fault;
    auto found = findReward(name);
    if (!found) return faults::rewardNotFound();
    return *found;
  }

  // A balance row of an answer: the columns balanceSql selects first.
  static Json balance(const Statement& row) {
    Json object;
    object["name"] = row.text(0);
    object["description"] = row.text(1);
    object["gameName"] = row.text(2);
    object["userName"] = row.text(3);
    object["points"] = row.integer(4);
    return object;
  }
  // The same with its rank, the column after them.
  static Json rankedBalance(const Statement& row) {
    Json object = balance(row);
    // Column 5 exists only when balanceSql() was given an extra column, so the statement must be
    // built with kRankByCount or another rank expression.
    object["rank"] = row.integer(5);
    return object;
  }
  // Every row of rows as one of them reads it.
  static Json balances(Statement& rows, Json (*read)(const Statement&)) {
    // Made an array from the start, so that no rows gives an empty array and not a null, which
    // rewardsAnswer() would not recognise as an empty list.
    Json list = Json::array();
    while (rows.step() == Step::Row) list.push_back(read(rows));
    return list;
  }

  HttpResponse create(DataCall& call);
  HttpResponse byName(DataCall& call);
  HttpResponse all(DataCall& call, bool paged);
  HttpResponse count(DataCall& call);
  // earn true credits the balance, false debits it; both routes share all the checks and the
  // write.
  HttpResponse change(DataCall& call, bool earn);
  HttpResponse pointsOfUserInGame(DataCall& call);
  HttpResponse pointsOfUserOfReward(DataCall& call);
  HttpResponse topEarners(DataCall& call);
  HttpResponse userRank(DataCall& call);
  HttpResponse earnersByGroup(DataCall& call);

  // Owns the connection; the statements and transactions of the handlers only borrow it and end
  // with the call.
  tables::Db db_;
};

std::vector<DataRoute> LocalRewardService::routes() {
  using H = HttpResponse (LocalRewardService::*)(DataCall&);
  // Makes a handler of a member function that takes only the call. Routes whose method needs a
  // second argument, paged or earn, write their own lambda. Both kinds capture this, so the
  // service must outlive the routes.
  auto bind = [this](H member) {
    return [this, member](DataCall& c) { return (this->*member)(c); };
  };
  // Paths with a fixed word stand ahead of the patterns of the same length that would fit them
  // too: game/reward/count also fits {name}, and game/reward/paging/10/0 also fits
  // {gameName}/{rewardName}/{max}. Keep that order when adding a route, so that a router taking
  // the first match finds the specific one.
  return {
      {"POST", "game/reward", true, {}, bind(&LocalRewardService::create)},
      {"GET", "game/reward", false, {}, [this](DataCall& c) { return all(c, false); }},
      {"GET", "game/reward/count", false, {}, bind(&LocalRewardService::count)},
      {"POST", "game/reward/earn", true, {}, [this](DataCall& c) { return change(c, true); }},
      {"POST", "game/reward/redeem", true, {}, [this](DataCall& c) { return change(c, false); }},
      {"GET",
       "game/reward/paging/{max}/{offset}",
       false,
       {},
       [this](DataCall& c) { return all(c, true); }},
      {"GET",
       "game/reward/{userName}/points/{rewardName}",
       false,
       {},
       bind(&LocalRewardService::pointsOfUserOfReward)},
      {"GET",
       "game/reward/{gameName}/{rewardName}/group/points",
       false,
       {"userList"},
       bind(&LocalRewardService::earnersByGroup)},
      {"GET",
       "game/reward/{gameName}/{rewardName}/rank/{userName}",
       false,
       {},
       bind(&LocalRewardService::userRank)},
      {"GET",
       "game/reward/{gameName}/{rewardName}/{max}",
       false,
       {},
       bind(&LocalRewardService::topEarners)},
      {"GET",
       "game/reward/{gameName}/{userName}",
       false,
       {},
       bind(&LocalRewardService::pointsOfUserInGame)},
      {"GET", "game/reward/{name}", false, {}, bind(&LocalRewardService::byName)},
  };
}

HttpResponse LocalRewardService::create(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "rewards", "reward");
  if (auto* fault = std::get_if<Fault>(&object)) return faultResponse(*fault);
  // The insert itself detects a taken name, so there is no lookup beforehand that another create
  // could slip past.
  auto added = tables::addNamedEntry(db(), "rewards", std::get<Json>(object), call.now,
                                     faults::rewardExists());
  if (auto* fault = std::get_if<Fault>(&added)) return faultResponse(*fault);
  auto& reward = std::get<tables::NamedEntry>(added);
  // The 0 stands in the place of the id, which rewardJson() does not read.
  return rewardsAnswer(rewardJson({0, std::move(reward.name), std::move(reward.description)}));
}

HttpResponse LocalRewardService::byName(DataCall& call) {
  auto found = reward("name", call.value("name"));
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  return rewardsAnswer(rewardJson(std::get<RewardRow>(found)));
}

// Lists the catalogue in id order. Without paging that is the first kListLimit rewards; with it,
// max and offset are read from the path, and a page past the end or a max of 0 gives the count
// answer 0.
HttpResponse LocalRewardService::all(DataCall& call, bool paged) {
  std::int64_t max = kListLimit, offset = 0;
  if (paged) {
    auto m = tables::countValue("max", call.value("max"), kListLimit);
    if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
    // The limit of INT64_MAX means that an offset has no ceiling of its own: it only has to be a
    // whole number of 0 or more.
    auto o = tables::countValue("offset", call.value("offset"), INT64_MAX);
    if (auto* fault = std::get_if<Fault>(&o)) return faultResponse(*fault);
    max = std::get<std::int64_t>(m);
    offset = std::get<std::int64_t>(o);
  }
  // The fixed order keeps pages consistent; without it the same reward could turn up on two pages
  // and another on none.
  Statement rows(db(), "SELECT id, name, description FROM rewards ORDER BY id LIMIT ?1 OFFSET ?2");
  rows.bind(1, max).bind(2, offset);
  Json list = Json::array();
  while (rows.step() == Step::Row) {
    list.push_back(rewardJson({rows.integer(0), rows.text(1), rows.text(2)}));
  }
  return rewardsAnswer(std::move(list));
}

HttpResponse LocalRewardService::count(DataCall&) {
  Statement count(db(), "SELECT COUNT(*) FROM rewards");
  // COUNT(*) gives a row even for an empty table, so a missing row can only be a failure.
  if (count.step() != Step::Row) return tables::internalFailure();
  return countAnswer(count.integer(0));
}

// Checks the body, the names, the sender's right to act and the points in that order, which
// decides the fault a request with several mistakes gets. Only then does it open the transaction,
// read the balance, let balanceAfter() work out the new one and store it. A refused change returns
// before the write.
HttpResponse LocalRewardService::change(DataCall& call, bool earn) {
  auto object = tables::bodyObject(call.request.body, "rewards", "reward");
  if (auto* fault = std::get_if<Fault>(&object)) return faultResponse(*fault);
  const Json& body = std::get<Json>(object);
  auto names = tables::nameMembers<3>(body, {"name", "gameName", "userName"});
  if (auto* fault = std::get_if<Fault>(&names)) return faultResponse(*fault);
  const auto& [rewardName, gameName, userName] = std::get<0>(names);
  // Needs userName, so it follows the names, yet it precedes the reward lookup: a refused sender
  // gets the same answer whether the reward exists or not.
  if (auto refused = call.actingFor(userName)) return faultResponse(*refused);
  auto points = tables::numberMember(body, "points");
  if (auto* fault = std::get_if<Fault>(&points)) return faultResponse(*fault);
  const double p = std::get<double>(points);
  if (!validPointsChange(p)) {
    return faultResponse(faults::invalidValue("points", "not a whole number above 0"));
  }
  // Exact, because a double holds whole numbers up to 2^53, about 9e15, and validPointsChange()
  // stops at 1e12. The check must stay ahead of the cast, which is undefined for a value outside
  // the integer's range.
  const auto amount = static_cast<std::int64_t>(p);

  // The new balance is computed here and not in SQL, so the read and the write belong in one
  // transaction. Apart, two earns of 10 on a balance of 50 could both read 50 and both store 60.
  Transaction transaction(db());
  if (!transaction.ok()) return tables::internalFailure();
  auto found = findReward(rewardName);
  if (!found) return faultResponse(faults::rewardNotFound());
  Statement held(db(),
                 "SELECT points FROM reward_points WHERE reward_id = ?1 AND game_name = ?2 "
                 "AND user_name = ?3");
  held.bind(1, found->id).bind(2, gameName).bind(3, userName);
  const Step rc = held.step();
  // Done means that the user has no balance row yet, which is a valid start. A failure must not be
  // taken for that: an earn would then replace the real balance as if it had been 0.
  if (rc != Step::Row && rc != Step::Done) return tables::internalFailure();
  const std::int64_t before = rc == Step::Row ? held.integer(0) : 0;
  // With 50 held, earning 30 gives 80, redeeming 30 gives 20 and redeeming 60 is refused. With no
  // row, before is 0, so any redeem is refused.
  const auto changed = balanceAfter(before, amount, earn);
  if (const auto* refused = std::get_if<BalanceRefusal>(&changed)) {
    if (*refused == BalanceRefusal::NotEnoughPoints) {
      return faultResponse(faults::notEnoughPoints());
    }
    return faultResponse(faults::invalidValue("points", "the balance would be too large"));
  }
  const std::int64_t after = std::get<std::int64_t>(changed);
  // Inserts the first balance or replaces the stored one. The value bound is the full new balance,
  // not the difference, and the conflict clause needs the unique key over reward, game and user.
  Statement put(db(),
                "INSERT INTO reward_points (reward_id, game_name, user_name, points, updated_on) "
                "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(reward_id, game_name, user_name) "
                "DO UPDATE SET points = excluded.points, updated_on = excluded.updated_on");
  put.bind(1, found->id).bind(2, gameName).bind(3, userName).bind(4, after).bind(5, call.now);
  // commit() is tried only after the write succeeded, and the answer is built only after the
  // commit, so a balance is not reported that was never stored.
  if (put.step() != Step::Done || !transaction.commit()) return tables::internalFailure();

  // The same members as balance() gives, taken from the values at hand instead of reading the row
  // back.
  Json answer = rewardJson(*found);
  answer["gameName"] = gameName;
  answer["userName"] = userName;
  answer["points"] = after;
  return rewardsAnswer(std::move(answer));
}

// An unknown user or game is no fault here: it matches no rows and gets the count answer 0.
// Balances redeemed down to 0 are listed too, as their rows stay.
HttpResponse LocalRewardService::pointsOfUserInGame(DataCall& call) {
  Statement rows(db(), balanceSql("",
                                  "WHERE p.user_name = ?1 AND p.game_name = ?2 "
                                  "ORDER BY r.name LIMIT ?3"));
  rows.bind(1, call.value("userName")).bind(2, call.value("gameName")).bind(3, kListLimit);
  return rewardsAnswer(balances(rows, balance));
}

// The balances of one user for one reward across games. An unknown reward is a fault, while a user
// without a balance gets the count answer 0.
HttpResponse LocalRewardService::pointsOfUserOfReward(DataCall& call) {
  auto found = reward("rewardName", call.value("rewardName"));
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  Statement rows(db(), balanceSql("",
                                  "WHERE p.user_name = ?1 AND p.reward_id = ?2 "
                                  "ORDER BY p.game_name LIMIT ?3"));
  rows.bind(1, call.value("userName")).bind(2, std::get<RewardRow>(found).id).bind(3, kListLimit);
  return rewardsAnswer(balances(rows, balance));
}

// The rank counts all holders in the game, not just the rows returned, and equal balances share
// it: 90, 70, 70 and 50 points rank 1, 2, 2 and 4. Balances of 0 are left out.
HttpResponse LocalRewardService::topEarners(DataCall& call) {
  auto found = reward("rewardName", call.value("rewardName"));
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  auto m = tables::countValue("max", call.value("max"), kListLimit);
  if (auto* fault = std::get_if<Fault>(&m)) return faultResponse(*fault);
  // Most points first, equal balances by user name; the (few) rows ranked.
  Statement rows(db(), balanceSql(kRankByCount,
                                  "WHERE p.reward_id = ?1 AND p.game_name = ?2 AND p.points > 0 "
                                  "ORDER BY p.points DESC, p.user_name LIMIT ?3"));
  rows.bind(1, std::get<RewardRow>(found).id)
      .bind(2, call.value("gameName"))
      .bind(3, std::get<std::int64_t>(m));
  return rewardsAnswer(balances(rows, rankedBalance));
}

// Uses the same rank as topEarners(), but without its filter on points, so a user whose balance is
// 0 still gets a rank, after everyone who holds more.
HttpResponse LocalRewardService::userRank(DataCall& call) {
  auto found = reward("rewardName", call.value("rewardName"));
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  Statement row(
      db(),
      balanceSql(kRankByCount, "WHERE p.reward_id = ?1 AND p.game_name = ?2 AND p.user_name = ?3"));
  row.bind(1, std::get<RewardRow>(found).id)
      .bind(2, call.value("gameName"))
      .bind(3, call.value("userName"));
  // One step is enough: reward, game and user together identify at most one balance.
  if (row.step() != Step::Row) return faultResponse(faults::noRewardPoints());
  return rewardsAnswer(rankedBalance(row));
}

// Ranks the listed users among themselves: users placed 3, 8 and 8 in the whole game come back as
// 1, 2 and 2. Users with no balance or a balance of 0 are left out, and a name listed twice still
// gives one row.
HttpResponse LocalRewardService::earnersByGroup(DataCall& call) {
  auto found = reward("rewardName", call.value("rewardName"));
  if (auto* fault = std::get_if<Fault>(&found)) return faultResponse(*fault);
  auto users = tables::userListValue("userList", call.value("userList"), kMaxGroup);
  if (auto* fault = std::get_if<Fault>(&users)) return faultResponse(*fault);
  const auto& names = std::get<std::vector<std::string>>(users);
  // The names travel as one bound JSON text, read back as a list; the rank
  // is the place within the group.
  Statement rows(db(), balanceSql(", RANK() OVER (ORDER BY p.points DESC)",
                                  "WHERE p.reward_id = ?1 AND p.game_name = ?2 AND p.points > 0 "
                                  "AND p.user_name IN (" +
                                      jsonTexts(db(), 3) +
                                      ") "
                                      "ORDER BY p.points DESC, p.user_name"));
  // The whole group takes one parameter, so the statement has the same text and parameter count
  // for 1 name as for 1000.
  rows.bind(1, std::get<RewardRow>(found).id)
      .bind(2, call.value("gameName"))
      .bind(3, platform::writeJson(Json(Json::Array(names.begin(), names.end()))));
  return rewardsAnswer(balances(rows, rankedBalance));
}

}  // namespace

// openDb() brings the reward tables up to date before the service exists, so the handlers can rely
// on the tables being there; if that fails, the caller gets the error and no service.
platform::Result<std::unique_ptr<RewardService>> RewardService::open(
    const DataServiceContext& context) {
  auto db = tables::openDb(context.dbPath, schema::rewards());
  if (!db) return db.error();
  return std::unique_ptr<RewardService>(
      std::make_unique<LocalRewardService>(std::move(db.value())));
}

}  // namespace cloud_server
