// Rewards and reward points on the cloud service: rewards with a name and a
// description, a user's points of a reward in a game earned and redeemed, and
// the standings (a user's points and rank, the top earners, the top earners
// within a group of users). Answers become Reward records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/Util.h"
#include "cloud_services/Reward.h"
#include "platform/core/json.h"

namespace cloud {

class RestConnector;

// A count, an offset or a number of points is absent until the caller has
// one; an operation given an absent one reports it by name and sends nothing.
class RewardService : public QuerySettings {
 public:
  explicit RewardService(OrvaneAPI& api);
  // Lets the connector read the answers of "game/reward".
  static void registerAnswerBuilders(RestConnector& connector);

  void createReward(const Text& rewardName, const Text& description,
                    const ResponseCallback& callback);
  void getAllRewards(const ResponseCallback& callback);
  void getAllRewardsCount(const ResponseCallback& callback);
  void getAllRewardsWithPaging(std::optional<double> max, std::optional<double> offset,
                               const ResponseCallback& callback);
  void getRewardByName(const Text& rewardName, const ResponseCallback& callback);
  void earnRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                   std::optional<double> rewardPoints, const ResponseCallback& callback);
  void redeemRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                     std::optional<double> rewardPoints, const ResponseCallback& callback);
  void getGameRewardPointsForUser(const Text& gameName, const Text& userName,
                                  const ResponseCallback& callback);
  void getTopNRewardEarners(const Text& gameName, const Text& rewardName, std::optional<double> max,
                            const ResponseCallback& callback);
  void getAllRewardsByUser(const Text& userName, const Text& rewardName,
                           const ResponseCallback& callback);
  void getUserRankingOnReward(const Text& gameName, const Text& rewardName, const Text& userName,
                              const ResponseCallback& callback);
  // The user list travels in the query string of this one request.
  void getTopNRewardEarnersByGroup(const Text& gameName, const Text& rewardName,
                                   const std::vector<std::string>& userList,
                                   const ResponseCallback& callback);
};

// The row each operation hands to the recipe, for building a request without
// sending it (OrvaneService::buildRequest).
namespace RewardOperations {
CloudOperation createReward(const Text& rewardName, const Text& description);
CloudOperation getAllRewards();
CloudOperation getAllRewardsCount();
CloudOperation getAllRewardsWithPaging(std::optional<double> max, std::optional<double> offset);
CloudOperation getRewardByName(const Text& rewardName);
CloudOperation earnRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                           std::optional<double> rewardPoints);
CloudOperation redeemRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                             std::optional<double> rewardPoints);
CloudOperation getGameRewardPointsForUser(const Text& gameName, const Text& userName);
CloudOperation getTopNRewardEarners(const Text& gameName, const Text& rewardName,
                                    std::optional<double> max);
CloudOperation getAllRewardsByUser(const Text& userName, const Text& rewardName);
CloudOperation getUserRankingOnReward(const Text& gameName, const Text& rewardName,
                                      const Text& userName);
CloudOperation getTopNRewardEarnersByGroup(const Text& gameName, const Text& rewardName,
                                           const std::vector<std::string>& userList);
}  // namespace RewardOperations

namespace RewardResponseBuilder {

inline constexpr const char* kResource = "game/reward";
inline constexpr const char* kServiceObject = "rewards";

// One Reward; an answer without a rewards object gives a record with the
// answer text, the success flag and totalRecords only.
std::shared_ptr<Reward> buildResponse(std::string_view answer);
// A list of Reward records when the answer holds a non-empty array of
// rewards, otherwise one record.
OrvaneResult buildArrayResponse(std::string_view answer);

// The same, on an answer already decoded (which they take apart).
std::shared_ptr<Reward> buildResponse(const std::string& answer, platform::Json decoded);
OrvaneResult buildArrayResponse(const std::string& answer, platform::Json decoded);

// One reward object of an answer (both names read the same).
std::shared_ptr<Reward> buildRewardObject(const platform::Json& json);
std::shared_ptr<Reward> buildObjectFromJSONTree(const platform::Json& json);

}  // namespace RewardResponseBuilder

}  // namespace cloud
