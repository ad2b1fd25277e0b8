// The reward service on the wire, captured by a recording server on 127.0.0.1
// (method, URL with its query string, every header, the body and the
// signature of each operation), its argument checks, its settings, and how its
// answers become Reward records.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "RequestFixture.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_services/RewardService.h"

using cloud::OrvaneAPI;
using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using cloud::Reward;
using cloud::RewardService;
using namespace cloudtest;
using platform::Json;

namespace {

// Start of every expected target below. Creating a reward and listing all of them both use it bare
// and differ by method.
const std::string kReward = kCloud + "1.0/game/reward";

// Sends real requests to the recording server. The base class is constructed first, so its api is
// ready when the reward service is taken from it.
class RewardRequests : public RequestFixture {
 protected:
  RewardRequests() : rewards(api.buildRewardService()) {}

  RewardService& rewards;
};

// The answers of game/reward as the connector reads them.
class RewardAnswers : public ::testing::Test {
 protected:
  RewardAnswers() { api.buildRewardService(); }  // registers the reader

  // Passes a made-up 200 answer to the connector without any server. It returns the whole result
  // rather than one record, so that a test can ask it for a single record or for a list.
  OrvaneResult read(const std::string& answer, bool isArray) {
    std::optional<OrvaneResult> result;
    platform::HttpResponse response;
    response.status = 200;
    response.body = answer;
    cloud::ParamMap headers{{"resource", "game/reward"}};
    // The connector is given these headers along with the answer, and isArray marks a request that
    // asked for a list. The entry is left out, not set to "false", when one record was asked for.
    if (isArray) headers.emplace("isArray", "true");
    api.connector().complete(response, headers, false,
                             {.onSuccess = [&](const OrvaneResult& r) { result = r; }});
    EXPECT_TRUE(result) << "no onSuccess";
    // If onSuccess did not run, the expectation above has already failed the test. The fallback
    // result avoids reading an empty optional, so the caller can carry on to its own checks.
    return result.value_or(OrvaneResult::ofAnswer(Json()));
  }

  OrvaneAPI api;
};

// Wraps the text of a reward value in the envelope of a successful answer. The value may be an
// object or an array, and it must be valid JSON because it is pasted in unchanged.
std::string rewardsAnswer(const std::string& reward) {
  return R"({"orvane":{"response":{"success":true,"rewards":{"reward":)" + reward + "}}}}";
}

}  // namespace

// A service offers exactly the settings of its kind: the query settings, and
// neither the event, the geo tag, nor setQuery or addJSONObject.
template <typename S>
concept OffersQuerySettings = requires(S& s) {
  s.setPageOffset(1);
  s.setSelectKeys({});
  s.getOrderByDescending();
};
template <typename S>
concept OffersEvent = requires(S& s) {
  s.setEvent("");
};
// A concept gives false for a call that does not compile, which makes it possible to state below
// that a setting is not offered.
template <typename S>
concept OffersGeoTag = requires(S& s) {
  s.setGeoTag(cloud::GeoTag());
};
template <typename S>
concept OffersQuery = requires(S& s) {
  s.setQuery("c", std::nullopt);
};
template <typename S>
concept OffersJSONObject = requires(S& s) {
  s.addJSONObject("c", {});
};
// Checked while compiling, so a setting that appears on the reward service or vanishes from it
// stops the build.
static_assert(OffersQuerySettings<RewardService>);
static_assert(!OffersEvent<RewardService> && !OffersGeoTag<RewardService>);
static_assert(!OffersQuery<RewardService> && !OffersJSONObject<RewardService>);
// The checks above can tell: the user service offers setQuery.
static_assert(OffersQuery<cloud::UserService>);

// Each row names an operation and the exact request it must produce. All rows use the same service
// in order, and the last one relies on it: the user list of the group request before it must not
// linger in the next URL.
TEST_F(RewardRequests, OperationTable) {
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    std::string method, target, body;
    // There is no default here, so a row with nothing extra to sign writes {}. The body is left to
    // the loop, which adds it for every request that has one.
    std::map<std::string, std::string> signedValues;  // beyond apiKey, timeStamp, version
  };
  // Values that travel in the path are signed as well, under their parameter names and unencoded:
  // the path holds gold%2Fstar, the signature "gold/star". Numbers are signed as the text the path
  // shows, so 10 stays "10" and 2.5 stays "2.5".
  const Case cases[] = {
      {"createReward",
       [&](auto& cb) { rewards.createReward("gold star", "for winning", cb); },
       "POST",
       kReward + "?",
       R"({"orvane":{"rewards":{"reward":{"description":"for winning","name":"gold star"}}}})",
       {}},
      {"getAllRewards", [&](auto& cb) { rewards.getAllRewards(cb); }, "GET", kReward + "?", "", {}},
      {"getAllRewardsCount",
       [&](auto& cb) { rewards.getAllRewardsCount(cb); },
       "GET",
       kReward + "/count?",
       "",
       {}},
      {"getAllRewardsWithPaging",
       [&](auto& cb) { rewards.getAllRewardsWithPaging(10, 2.5, cb); },
       "GET",
       kReward + "/paging/10/2.5?",
       "",
       {{"max", "10"}, {"offset", "2.5"}}},
      {"getRewardByName signs the name as name",
       [&](auto& cb) { rewards.getRewardByName("gold/star", cb); },
       "GET",
       kReward + "/gold%2Fstar?",
       "",
       {{"name", "gold/star"}}},
      {"earnRewards",
       [&](auto& cb) { rewards.earnRewards("hockey", "ann", "gold", 12.5, cb); },
       "POST",
       kReward + "/earn?",
       R"({"orvane":{"rewards":{"reward":{"gameName":"hockey","name":"gold","points":12.5,"userName":"ann"}}}})",
       {}},
      {"redeemRewards differs only by its path",
       [&](auto& cb) { rewards.redeemRewards("hockey", "ann", "gold", 12.5, cb); },
       "POST",
       kReward + "/redeem?",
       R"({"orvane":{"rewards":{"reward":{"gameName":"hockey","name":"gold","points":12.5,"userName":"ann"}}}})",
       {}},
      {"getGameRewardPointsForUser",
       [&](auto& cb) { rewards.getGameRewardPointsForUser("table hockey", "ann", cb); },
       "GET",
       kReward + "/table%20hockey/ann?",
       "",
       {{"gameName", "table hockey"}, {"userName", "ann"}}},
      {"getTopNRewardEarners",
       [&](auto& cb) { rewards.getTopNRewardEarners("hockey", "gold", 10, cb); },
       "GET",
       kReward + "/hockey/gold/10?",
       "",
       {{"gameName", "hockey"}, {"max", "10"}, {"rewardName", "gold"}}},
      {"getAllRewardsByUser",
       [&](auto& cb) { rewards.getAllRewardsByUser("ann", "gold", cb); },
       "GET",
       kReward + "/ann/points/gold?",
       "",
       {{"rewardName", "gold"}, {"userName", "ann"}}},
      {"getUserRankingOnReward",
       [&](auto& cb) { rewards.getUserRankingOnReward("hockey", "gold", "ann", cb); },
       "GET",
       kReward + "/hockey/gold/rank/ann?",
       "",
       {{"gameName", "hockey"}, {"rewardName", "gold"}, {"userName", "ann"}}},
      {"getTopNRewardEarnersByGroup: the list signed and in the query string",
       [&](auto& cb) {
         // The list becomes the JSON text ["user1","user2"]. That text is signed as it stands,
         // while the query string carries it percent-encoded. Game and reward stay in the path.
         rewards.getTopNRewardEarnersByGroup("hockey", "gold", {"user1", "user2"}, cb);
       },
       "GET",
       kReward + "/hockey/gold/group/points?userList=%5B%22user1%22%2C%22user2%22%5D&",
       "",
       {{"gameName", "hockey"}, {"rewardName", "gold"}, {"userList", R"(["user1","user2"])"}}},
      {"a request after the group one has no query string",
       [&](auto& cb) { rewards.getAllRewards(cb); },
       "GET",
       kReward + "?",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests add up over the rows, so the difference shows that this one sent exactly one.
    // Without the assertion, a row that sent nothing would be compared with the request of an
    // earlier row.
    const std::size_t before = server.count();
    run(c.op);
    ASSERT_EQ(server.count(), before + 1);
    const auto r = lastRequest();
    EXPECT_EQ(r.method, c.method);
    // The target covers path and query string together, including the final ? or &.
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    // Copied because the table is const. Only the POST rows have a body to add; for a GET the
    // signature must not contain an empty body entry.
    auto signedValues = c.signedValues;
    if (!c.body.empty()) signedValues.emplace("body", c.body);
    // No reward request is a list asked for by POST, so none sends isArray.
    EXPECT_EQ(ourHeaders(r), baseHeaders(expectedSignature(signedValues)));
  }
}

// Pins both the wording and the order of the messages, which callers can see. Names are not
// uniform: most operations say "UserName", but getAllRewardsByUser says "userName".
TEST_F(RewardRequests, ArgumentChecks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    V messages;
  };
  // The order is that of the checks, not of the parameters. earnRewards takes game, user, reward,
  // yet complains about the reward first; getUserRankingOnReward takes the reward before the user
  // and complains about the user first. {} and nullopt count as null, while empty text and
  // whitespace count as blank.
  const Case cases[] = {
      {"earnRewards: the reward name first",
       [&](auto& cb) { rewards.earnRewards("hockey", "", {}, 5, cb); },
       {"RewardName parameter can not be null.", "UserName parameter can not be blank."}},
      {"redeemRewards all absent",
       [&](auto& cb) { rewards.redeemRewards({}, {}, {}, {}, cb); },
       {"RewardName parameter can not be null.", "GameName parameter can not be null.",
        "UserName parameter can not be null.", "RewardPoints parameter can not be null."}},
      {"earnRewards without points",
       [&](auto& cb) { rewards.earnRewards("hockey", "ann", "gold", std::nullopt, cb); },
       {"RewardPoints parameter can not be null."}},
      {"getAllRewardsByUser: a small u",
       [&](auto& cb) { rewards.getAllRewardsByUser("  ", "gold", cb); },
       {"userName parameter can not be blank."}},
      {"getUserRankingOnReward: the user before the reward",
       [&](auto& cb) { rewards.getUserRankingOnReward("hockey", {}, {}, cb); },
       {"UserName parameter can not be null.", "RewardName parameter can not be null."}},
      {"createReward",
       [&](auto& cb) { rewards.createReward("\t", {}, cb); },
       {"RewardName parameter can not be blank.", "Description parameter can not be null."}},
      {"getRewardByName",
       [&](auto& cb) { rewards.getRewardByName("", cb); },
       {"RewardName parameter can not be blank."}},
      {"getGameRewardPointsForUser",
       [&](auto& cb) { rewards.getGameRewardPointsForUser({}, " ", cb); },
       {"GameName parameter can not be null.", "UserName parameter can not be blank."}},
      {"getTopNRewardEarners without a count",
       [&](auto& cb) { rewards.getTopNRewardEarners("hockey", "", std::nullopt, cb); },
       {"RewardName parameter can not be blank.", "Max parameter can not be null."}},
      {"getAllRewardsWithPaging without offset",
       [&](auto& cb) { rewards.getAllRewardsWithPaging(10, std::nullopt, cb); },
       {"Offset parameter can not be null."}},
      {"getTopNRewardEarnersByGroup: the list is not checked",
       [&](auto& cb) { rewards.getTopNRewardEarnersByGroup(" ", {}, {}, cb); },
       {"GameName parameter can not be blank.", "RewardName parameter can not be null."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V got;
    int successes = 0;
    // Called directly, with no poll before the checks, so a message that came only later would be
    // missed and fail the row.
    c.op(ResponseCallback{
        .onSuccess = [&](const OrvaneResult&) { ++successes; },
        .onException = [&](const OrvaneException& e) { got.push_back(e.getMessage()); }});
    // Reported at once, and nothing is in flight.
    EXPECT_EQ(got, c.messages);
    // A refused call reports through onException alone; it must not also claim success.
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(api.connector().inFlight(), 0u);
  }
  // Polling gives any request queued by mistake time to reach the server, so that the count of
  // zero below means something.
  for (int i = 0; i < 20; ++i) api.poll();
  EXPECT_EQ(server.count(), 0u);
}

// Settings made on one service must go out with a request of another one, here the user service.
TEST_F(RewardRequests, SettingsReachEveryService) {
  // Set through the reward service before any of its operations ran.
  rewards.setSessionId("s-7");
  rewards.setPageMaxRecords(20);
  rewards.setAclList(cloud::ACL("bob", cloud::Permission::READ));
  EXPECT_EQ(rewards.getSessionId(), "s-7");
  // The getters return what was set on this service, before any request has been made.
  EXPECT_EQ(rewards.getPageMaxRecords(), 20);
  ASSERT_TRUE(rewards.getAclList());
  EXPECT_EQ(rewards.getAclList()->size(), 1u);          // the rules, not their text
  EXPECT_FALSE(api.buildUserService().getSessionId());  // another service's copy

  // The request comes from the user service, on which nothing was set, so the values found below
  // can only stem from the reward service.
  run([&](auto& cb) { api.buildUserService().getAllUsersCount(cb); });
  auto h = ourHeaders(lastRequest());
  // Indexing the map gives empty text for a header that was not sent, so a lost setting fails the
  // comparison instead of ending the test.
  EXPECT_EQ(h["sessionId"], "s-7");
  EXPECT_EQ(h["pageMaxRecords"], "20");
  // On the wire the single rule becomes a JSON array with one object, user to permission, and READ
  // is written as "R".
  EXPECT_EQ(h["dataACL"], R"([{"bob":"R"}])");
  // Only the session id joins the signature. The page size and the access list go out as headers
  // but are not signed, so adding them to the signed values would change this result.
  EXPECT_EQ(h["signature"], expectedSignature({{"sessionId", "s-7"}}));
}

// Takes an answer the whole way from the server through the client, where the RewardAnswers tests
// below hand theirs directly to the connector.
TEST_F(RewardRequests, AnswerThroughTheWire) {
  server.respond(200, rewardsAnswer(R"({"name":"gold","points":3})"));
  run([&](auto& cb) { rewards.getAllRewards(cb); });
  // Nothing can be read from the result before it is known to have arrived.
  ASSERT_TRUE(last);
  auto reward = last->record<Reward>();
  ASSERT_TRUE(reward) << "one object in a list answer gives one record";
  EXPECT_EQ(reward->getName(), "gold");
  EXPECT_EQ(reward->getPoints(), 3);
}

// The shape of the answer decides how many records there are, not whether a list was asked for: a
// lone object gives one record in both passes of the loop. Its unknown member "extra" does no
// harm.
TEST_F(RewardAnswers, OneObjectOrAnArray) {
  const std::string one = rewardsAnswer(
      R"({"name":"gold","description":"d","points":7,"gameName":"hockey","userName":"ann",)"
      R"("rank":2,"extra":"x"})");
  for (bool isArray : {false, true}) {
    SCOPED_TRACE(isArray ? "list asked" : "one asked");
    auto reward = read(one, isArray).record<Reward>();
    ASSERT_TRUE(reward);
    EXPECT_EQ(reward->getName(), "gold");
    EXPECT_EQ(reward->getDescription(), "d");
    EXPECT_EQ(reward->getPoints(), 7);
    EXPECT_EQ(reward->getGameName(), "hockey");
    EXPECT_EQ(reward->getUserName(), "ann");
    // The rank is kept as a Json value, so the number 2 here and the text "1" further down remain
    // different kinds. Code that wants a number has to check the kind first.
    EXPECT_EQ(reward->getRank(), Json(2));
    // Even a record read from deep inside the answer carries the complete text, envelope included.
    EXPECT_EQ(reward->getStrResponse(), one);
    EXPECT_EQ(reward->getResponseSuccess(), true);
    EXPECT_FALSE(reward->getTotalRecords());
  }

  const std::string two =
      rewardsAnswer(R"([{"name":"gold","rank":"1","points":null},{"userName":"bob"}])");
  // Records keep the order of the array, and each is filled from its own object only: the first
  // has no user name and the second no rank.
  auto list = read(two, true).list<Reward>();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->getName(), "gold");
  EXPECT_EQ(list[0]->getRank(), Json("1"));  // as the answer writes it
  EXPECT_FALSE(list[0]->getPoints());        // null leaves it absent
  EXPECT_FALSE(list[0]->getUserName());
  EXPECT_EQ(list[1]->getUserName(), "bob");
  EXPECT_FALSE(list[1]->getRank());
  // Text and success flag belong to the whole answer, so every record of the list repeats them.
  for (const auto& r : list) {
    EXPECT_EQ(r->getStrResponse(), two);
    EXPECT_EQ(r->getResponseSuccess(), true);
  }

  // An empty array: one record without reward fields, not an empty list.
  auto empty = read(rewardsAnswer("[]"), true);
  // Asserted first because the next line dereferences the record. Code that counts records must
  // therefore not take one record as proof of one reward; the absent name tells them apart.
  ASSERT_TRUE(empty.record<Reward>());
  EXPECT_FALSE(empty.record<Reward>()->getName());
}

// Without a rewards object the record is filled from the envelope alone, which is how a count
// reaches the caller.
TEST_F(RewardAnswers, WithoutRewardsObjectThenWithOne) {
  const std::string count = R"({"orvane":{"response":{"success":false,"totalRecords":4}}})";
  auto counted = read(count, false).record<Reward>();
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->getStrResponse(), count);
  // A success of false inside the body does not make the call fail: with status 200, read still
  // expects onSuccess, and the flag is simply passed on in the record.
  EXPECT_EQ(counted->getResponseSuccess(), false);
  EXPECT_EQ(counted->getTotalRecords(), 4);
  // Reward fields stay absent in a count answer, so the name cannot be mistaken for empty text.
  EXPECT_FALSE(counted->getName());

  // A later answer with a rewards object (and a count) gives a new record
  // whose totalRecords is absent.
  const std::string named =
      R"({"orvane":{"response":{"success":true,"totalRecords":4,"rewards":{"reward":{"name":"g"}}}}})";
  auto reward = read(named, false).record<Reward>();
  ASSERT_TRUE(reward);
  // Compares pointers: the second answer must not reuse and overwrite the record handed out for
  // the first.
  EXPECT_NE(reward, counted);
  EXPECT_EQ(reward->getName(), "g");
  EXPECT_FALSE(reward->getTotalRecords());
  EXPECT_EQ(counted->getTotalRecords(), 4);  // the earlier record is untouched
}
