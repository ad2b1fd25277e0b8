// The game catalogue and the score board of the local cloud service: games, scores,
// and every ranking, computed by the database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud_server/data_service.h"

namespace cloud_server {

// One Facebook account of the stand-in table that answers the Facebook rankers
// (there is no network to ask): the service's operator fills it. Only a digest
// of the access token is stored.
struct FacebookAccount {
  std::string accessToken;  // a secret: stored as a digest, never printed
  std::string userName;     // the user of this service the account belongs to
  std::string facebookId;
  std::string name;
  std::string picture;
  std::vector<std::string> friendFacebookIds;
};

class GameService : public DataService {
 public:
  // Opens (or creates, with its tables) the service's tables in context's file.
  static platform::Result<std::unique_ptr<GameService>> open(const DataServiceContext& context);

  // The operator's: stores (or replaces, by Facebook id) one account and its
  // friends in the database at dbPath (a file or a postgresql:// URI). Works
  // while the service runs.
  static platform::Result<void> addFacebookAccount(const std::string& dbPath,
                                                   const FacebookAccount& account);
};

}  // namespace cloud_server
