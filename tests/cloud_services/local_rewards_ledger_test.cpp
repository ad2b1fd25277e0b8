// The rewards of the local cloud service through the real client: the
// catalogue, the points ledger (earn, redeem, a redeem beyond the balance
// refused with nothing changed) and the standings.
#include "cloud_services/Reward.h"
#include "cloud_services/RewardService.h"
#include "local_games_fixture.h"

namespace {

using cloud::Reward;

// (user, points, rank) of each reward of an answer, in its order; rank 0 when absent.
using Standings = std::vector<std::tuple<std::string, double, double>>;

// Adds a reward service to the local service fixture. The base class is constructed before the
// members, so api already exists when the constructor below asks it for the service.
class LocalRewardsLedger : public local_games::LocalService {
 protected:
  LocalRewardsLedger() : rewards(api.buildRewardService()) {}

  // Runs a list operation and flattens its records into plain tuples, so that a whole ranking can
  // be compared with one EXPECT_EQ. An error is reported but does not stop the helper, which goes
  // on to read whatever records came back.
  Standings standings(const std::function<void(const cloud::ResponseCallback&)>& op) {
    auto out = run(op);
    EXPECT_FALSE(out.error) << out.why();
    Standings list;
    for (const auto& r : out.many<Reward>()) {
      if (!r->getUserName()) continue;  // the count answer of an empty list
      const auto& rank = r->getRank();
      // Points that are absent become -1 and a rank that is absent or not a number becomes 0. The
      // tests expect neither value in a ranking, so a lost field shows up as a mismatch.
      list.emplace_back(*r->getUserName(), r->getPoints().value_or(-1),
                        rank && rank->isNumber() ? rank->asNumber() : 0);
    }
    return list;
  }
  // Runs an earn or redeem and returns the points its answer reports. -1 means no record or no
  // points; it cannot pass for a real balance, since the tests expect 0 or more.
  double balanceAfter(const std::function<void(const cloud::ResponseCallback&)>& op) {
    auto out = run(op);
    EXPECT_FALSE(out.error) << out.why();
    auto r = out.one<Reward>();
    return r && r->getPoints() ? *r->getPoints() : -1;
  }
  // Reads the balance back through a separate query instead of trusting the answer of the last
  // earn or redeem. Only the first row counts, so the user should hold one reward in that game; no
  // row at all reads as 0.
  double pointsOf(const std::string& game, const std::string& user) {
    Standings s = standings([&](auto& cb) { rewards.getGameRewardPointsForUser(game, user, cb); });
    return s.empty() ? 0 : std::get<1>(s.front());
  }

  cloud::RewardService& rewards;
};

TEST_F(LocalRewardsLedger, CatalogueCreatesFindsListsPagesAndCounts) {
  for (const char* name : {"gold", "silver", "bronze"}) {
    auto made =
        run([&](auto& cb) { rewards.createReward(name, std::string("a ") + name + " cup", cb); });
    // Asserted rather than expected, because the next line dereferences the record.
    ASSERT_TRUE(made.one<Reward>()) << made.why();
    EXPECT_EQ(made.one<Reward>()->getName(), name);
  }
  // The name alone decides: a second "gold" is refused although its description differs.
  expectFault(run([&](auto& cb) { rewards.createReward("gold", "again", cb); }), "2201", "409");
  auto gold = run([&](auto& cb) { rewards.getRewardByName("gold", cb); }).one<Reward>();
  ASSERT_TRUE(gold);
  EXPECT_EQ(gold->getDescription(), "a gold cup");
  expectFault(run([&](auto& cb) { rewards.getRewardByName("tin", cb); }), "2202", "404");
  // Still three, so neither the refused create nor the failed lookup left an entry behind.
  EXPECT_EQ(run([&](auto& cb) { rewards.getAllRewards(cb); }).many<Reward>().size(), 3u);
  // Up to 5 records after skipping 2: of three rewards one is left. It is bronze, the last
  // created; in name order the third would be silver, so this also pins the order of creation.
  auto page = run([&](auto& cb) { rewards.getAllRewardsWithPaging(5, 2, cb); }).many<Reward>();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]->getName(), "bronze");
  EXPECT_EQ(run([&](auto& cb) { rewards.getAllRewardsCount(cb); }).one<Reward>()->getTotalRecords(),
            3);
}

TEST_F(LocalRewardsLedger, EarnAndRedeemKeepTheBalanceAndARedeemBeyondItChangesNothing) {
  // The reward has to exist before anyone can earn it; the "tin" case at the end of this test
  // shows the refusal.
  ASSERT_FALSE(run([&](auto& cb) { rewards.createReward("gold", "cup", cb); }).error);
  EXPECT_EQ(balanceAfter([&](auto& cb) { rewards.earnRewards("puck", "ann", "gold", 30, cb); }),
            30);
  EXPECT_EQ(balanceAfter([&](auto& cb) { rewards.earnRewards("puck", "ann", "gold", 12, cb); }),
            42);
  // 30 + 12 = 42, and 42 - 40 leaves 2.
  EXPECT_EQ(balanceAfter([&](auto& cb) { rewards.redeemRewards("puck", "ann", "gold", 40, cb); }),
            2);
  // Beyond the balance: refused, and the balance stays.
  expectFault(run([&](auto& cb) { rewards.redeemRewards("puck", "ann", "gold", 3, cb); }), "2203",
              "409");
  EXPECT_EQ(pointsOf("puck", "ann"), 2);
  // Points held in another game or by another user do not count.
  EXPECT_EQ(balanceAfter([&](auto& cb) { rewards.earnRewards("goal", "ann", "gold", 100, cb); }),
            100);
  // Ann now holds 102 gold over both games but only 2 in puck, so 50 is beyond the balance that
  // counts.
  expectFault(run([&](auto& cb) { rewards.redeemRewards("puck", "ann", "gold", 50, cb); }), "2203",
              "409");
  // A user who has earned nothing is treated as having too few points, with the same code, and not
  // as an unknown user.
  expectFault(run([&](auto& cb) { rewards.redeemRewards("puck", "bob", "gold", 1, cb); }), "2203",
              "409");
  EXPECT_EQ(pointsOf("puck", "ann"), 2);
  EXPECT_EQ(pointsOf("puck", "bob"), 0);
  // A redeem of everything leaves 0.
  EXPECT_EQ(balanceAfter([&](auto& cb) { rewards.redeemRewards("puck", "ann", "gold", 2, cb); }),
            0);

  struct Bad {
    double points;
    const char* code;
  };
  // Zero, negative, fractional and very large amounts are refused alike by earn and redeem. 1e15
  // is a whole number, so it is its size that is refused.
  for (Bad bad : {Bad{0, "1504"}, Bad{-5, "1504"}, Bad{1.5, "1504"}, Bad{1e15, "1504"}}) {
    expectFault(run([&](auto& cb) { rewards.earnRewards("goal", "ann", "gold", bad.points, cb); }),
                bad.code, "400");
    expectFault(
        run([&](auto& cb) { rewards.redeemRewards("goal", "ann", "gold", bad.points, cb); }),
        bad.code, "400");
  }
  expectFault(run([&](auto& cb) { rewards.earnRewards("goal", "ann", "tin", 5, cb); }), "2202",
              "404");
  // The 100 earned earlier is intact, so none of the refused calls above moved any points.
  EXPECT_EQ(pointsOf("goal", "ann"), 100);
}

TEST_F(LocalRewardsLedger, StandingsRankTheEarnersOfARewardInAGame) {
  for (const char* name : {"gold", "silver"})
    ASSERT_FALSE(run([&](auto& cb) { rewards.createReward(name, "cup", cb); }).error);
  struct Earned {
    const char *game, *user, *reward;
    double points;
  };
  // Ann and cat tie at 50. The silver row and the goal row must stay out of the gold ranking of
  // puck: eve's 500 would otherwise lead it.
  for (Earned e : {Earned{"puck", "ann", "gold", 50}, Earned{"puck", "bob", "gold", 80},
                   Earned{"puck", "cat", "gold", 50}, Earned{"puck", "dan", "gold", 10},
                   Earned{"puck", "ann", "silver", 7}, Earned{"goal", "eve", "gold", 500}}) {
    ASSERT_FALSE(
        run([&](auto& cb) { rewards.earnRewards(e.game, e.user, e.reward, e.points, cb); }).error);
  }
  // Equal points share a rank, so ann and cat are both 2. The count limits rows, not ranks: three
  // rows are returned and dan, with 10, is cut off.
  EXPECT_EQ(standings([&](auto& cb) { rewards.getTopNRewardEarners("puck", "gold", 3, cb); }),
            (Standings{{"bob", 80, 1}, {"ann", 50, 2}, {"cat", 50, 2}}));
  // Ranks are counted inside the group: dan is 2 here though fourth in the whole game. Rows come
  // by points, not in the order asked, and zed, who has no points, gets no row.
  EXPECT_EQ(standings([&](auto& cb) {
              rewards.getTopNRewardEarnersByGroup("puck", "gold", {"dan", "cat", "zed"}, cb);
            }),
            (Standings{{"cat", 50, 1}, {"dan", 10, 2}}));
  auto rank = run([&](auto& cb) {
                rewards.getUserRankingOnReward("puck", "gold", "dan", cb);
              }).one<Reward>();
  ASSERT_TRUE(rank && rank->getRank());
  // Three users are ahead of dan (80, 50, 50), so the rank after the tie is 4, not 3.
  EXPECT_EQ(rank->getRank()->asNumber(), 4);
  // Eve has gold only in goal, which gives her no rank in puck.
  expectFault(run([&](auto& cb) { rewards.getUserRankingOnReward("puck", "gold", "eve", cb); }),
              "2204", "404");
  // A user's points of one reward, one per game; and of every reward in one game.
  auto ofGold =
      run([&](auto& cb) { rewards.getAllRewardsByUser("ann", "gold", cb); }).many<Reward>();
  // Ann's silver points in puck are left out, because the query names gold.
  ASSERT_EQ(ofGold.size(), 1u);
  EXPECT_EQ(ofGold[0]->getGameName(), "puck");
  auto inPuck =
      run([&](auto& cb) { rewards.getGameRewardPointsForUser("puck", "ann", cb); }).many<Reward>();
  ASSERT_EQ(inPuck.size(), 2u);
  EXPECT_EQ(inPuck[0]->getName(), "gold");
  EXPECT_EQ(inPuck[1]->getName(), "silver");
  EXPECT_EQ(inPuck[1]->getPoints(), 7);
  // Nothing to list: the count answer with 0.
  auto none = run([&](auto& cb) { rewards.getTopNRewardEarners("rink", "gold", 3, cb); });
  ASSERT_TRUE(none.one<Reward>()) << none.why();
  EXPECT_EQ(none.one<Reward>()->getTotalRecords(), 0);
  // The name ends in the control character 0x7F, and that fails the whole call. An ordinary name
  // without points, such as zed above, is merely left out.
  expectFault(
      run([&](auto& cb) { rewards.getTopNRewardEarnersByGroup("puck", "gold", {"a\x7f"}, cb); }),
      "1504", "400");
}

}  // namespace
