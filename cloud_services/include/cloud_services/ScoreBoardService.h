// The scores of users in the application's games on the cloud service: saving
// and editing scores, and reading the board (a user's scores, rankings,
// rankers). Every answer reaches onSuccess as one Game record whose scoreList
// holds the scores (GameResponseBuilder reads them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/Util.h"
#include "cloud_services/Game.h"

namespace cloud {

class RestConnector;

// An absent score or max is reported to onException and nothing is sent.
class ScoreBoardService : public QuerySettings {
 public:
  explicit ScoreBoardService(OrvaneAPI& api);
  // Lets the connector read answers of the resource "game/scoreboard".
  static void registerAnswerBuilders(RestConnector& connector);

  using ServiceSettings::addJSONObject;
  using ServiceSettings::setQuery;

  void saveUserScore(const Text& gameName, const Text& userName, std::optional<double> gameScore,
                     const ResponseCallback& callback);
  void editScoreValueById(const Text& scoreId, std::optional<double> gameScore,
                          const ResponseCallback& callback);

  void getScoresByUser(const Text& gameName, const Text& userName,
                       const ResponseCallback& callback);
  void getLowestScoreByUser(const Text& gameName, const Text& userName,
                            const ResponseCallback& callback);
  void getAverageScoreByUser(const Text& gameName, const Text& userName,
                             const ResponseCallback& callback);
  void getHighestScoreByUser(const Text& gameName, const Text& userName,
                             const ResponseCallback& callback);
  void getLastScoreByUser(const Text& gameName, const Text& userName,
                          const ResponseCallback& callback);
  // The user's score of the last game the user played, whichever game.
  void getLastGameScore(const Text& userName, const ResponseCallback& callback);
  void getUserRanking(const Text& gameName, const Text& userName, const ResponseCallback& callback);

  void getTopRankings(const Text& gameName, const ResponseCallback& callback);
  void getTopNRankings(const Text& gameName, std::optional<double> max,
                       const ResponseCallback& callback);
  void getTopNRankers(const Text& gameName, std::optional<double> max,
                      const ResponseCallback& callback);
  // Among the users listed. The query string carries the request's sign
  // parameters except the session id, admin key and access token, which
  // travel only in the signed headers.
  void getTopRankingsByGroup(const Text& gameName, const std::vector<std::string>& userList,
                             const ResponseCallback& callback);
  void getTopNRankersByGroup(const Text& gameName, const std::vector<std::string>& userList,
                             const ResponseCallback& callback);
  // Among the friends of the token's Facebook user. Once the arguments pass,
  // the token becomes this service's and the shared access token setting, and
  // every later request of every service signs and sends it.
  void getTopNRankersFromFacebook(const Text& gameName, const Text& fbAccessToken,
                                  std::optional<double> max, const ResponseCallback& callback);
  void getTopNTargetRankers(const Text& gameName, std::optional<double> max,
                            const ResponseCallback& callback);
};

// The rows the operations hand to the recipe (for building a request without
// sending it). The Facebook row checks the token; the token it signs is the
// shared setting's.
namespace ScoreBoardOperations {
inline constexpr const char* kResource = "game/scoreboard";

CloudOperation saveUserScore(const Text& gameName, const Text& userName,
                             std::optional<double> gameScore);
CloudOperation editScoreValueById(const Text& scoreId, std::optional<double> gameScore);
CloudOperation getScoresByUser(const Text& gameName, const Text& userName);
CloudOperation getLowestScoreByUser(const Text& gameName, const Text& userName);
CloudOperation getAverageScoreByUser(const Text& gameName, const Text& userName);
CloudOperation getHighestScoreByUser(const Text& gameName, const Text& userName);
CloudOperation getLastScoreByUser(const Text& gameName, const Text& userName);
CloudOperation getLastGameScore(const Text& userName);
CloudOperation getUserRanking(const Text& gameName, const Text& userName);
CloudOperation getTopRankings(const Text& gameName);
CloudOperation getTopNRankings(const Text& gameName, std::optional<double> max);
CloudOperation getTopNRankers(const Text& gameName, std::optional<double> max);
CloudOperation getTopRankingsByGroup(const Text& gameName,
                                     const std::vector<std::string>& userList);
CloudOperation getTopNRankersByGroup(const Text& gameName,
                                     const std::vector<std::string>& userList);
CloudOperation getTopNRankersFromFacebook(const Text& gameName, const Text& fbAccessToken,
                                          std::optional<double> max);
CloudOperation getTopNTargetRankers(const Text& gameName, std::optional<double> max);
}  // namespace ScoreBoardOperations

}  // namespace cloud
