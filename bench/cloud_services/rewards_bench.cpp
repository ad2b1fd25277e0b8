// Reward requests: building and signing each operation's request against one
// HMAC-SHA1 of the same signed text (counter "ratio"; goal: <= 5).
#include "cloud_services/RewardService.h"
#include "sign_ratio.h"

namespace {

namespace ops = cloud::RewardOperations;
using cloud::OrvaneAPI;

// Finds what it costs to build and sign each reward request. Each registration hands over a lambda
// that makes the operation anew for every build, and measure divides the total build time by the
// total HMAC time: builds of 2000 ns against HMACs of 500 ns give a ratio of 4, within the goal.
void BM_RewardSign(benchmark::State& state, signratio::Row row) {
  signratio::measure(state, row);
}

BENCHMARK_CAPTURE(BM_RewardSign, createReward,
                  [](const OrvaneAPI&) { return ops::createReward("gold star", "for winning"); });
// With no arguments to sign, this row still has a fair baseline, since the HMAC runs over the
// row's own signed text.
BENCHMARK_CAPTURE(BM_RewardSign, getAllRewards,
                  [](const OrvaneAPI&) { return ops::getAllRewards(); });
BENCHMARK_CAPTURE(BM_RewardSign, getAllRewardsCount,
                  [](const OrvaneAPI&) { return ops::getAllRewardsCount(); });
BENCHMARK_CAPTURE(BM_RewardSign, getAllRewardsWithPaging,
                  [](const OrvaneAPI&) { return ops::getAllRewardsWithPaging(10, 20); });
BENCHMARK_CAPTURE(BM_RewardSign, getRewardByName,
                  [](const OrvaneAPI&) { return ops::getRewardByName("gold star"); });
BENCHMARK_CAPTURE(BM_RewardSign, earnRewards,
                  [](const OrvaneAPI&) { return ops::earnRewards("hockey", "ann", "gold", 12); });
// Nothing is sent, so the 5 points need no earlier earnRewards, and the benchmarks can run in any
// order.
BENCHMARK_CAPTURE(BM_RewardSign, redeemRewards,
                  [](const OrvaneAPI&) { return ops::redeemRewards("hockey", "ann", "gold", 5); });
BENCHMARK_CAPTURE(BM_RewardSign, getGameRewardPointsForUser, [](const OrvaneAPI&) {
  return ops::getGameRewardPointsForUser("hockey", "ann");
});
BENCHMARK_CAPTURE(BM_RewardSign, getTopNRewardEarners,
                  [](const OrvaneAPI&) { return ops::getTopNRewardEarners("hockey", "gold", 10); });
BENCHMARK_CAPTURE(BM_RewardSign, getAllRewardsByUser,
                  [](const OrvaneAPI&) { return ops::getAllRewardsByUser("ann", "gold"); });
// The user comes last here, but second in earnRewards and redeemRewards.
BENCHMARK_CAPTURE(BM_RewardSign, getUserRankingOnReward, [](const OrvaneAPI&) {
  return ops::getUserRankingOnReward("hockey", "gold", "ann");
});
BENCHMARK_CAPTURE(BM_RewardSign, getTopNRewardEarnersByGroup, [](const OrvaneAPI&) {
  return ops::getTopNRewardEarnersByGroup("hockey", "gold", {"ann", "bob", "cid", "dee"});
});

}  // namespace
