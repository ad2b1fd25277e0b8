// A score board on the cloud service: makes the game (once), saves a few
// scores and prints the three best players, one line each.
//
//   tablehockey-scoreboard BASE_URL KEYS_FILE ADMIN_KEY_FILE
//
// BASE_URL is the service's REST base, e.g.
// http://127.0.0.1:12381/Orvane_API_SERVER (the client adds "/cloud/").
// KEYS_FILE holds the API key on its first line and the secret key on its
// second. ADMIN_KEY_FILE holds the service's admin key on its first line: this
// program saves scores for players it names, as a game's own back-end does,
// and the service takes a player's score only from that player's session or
// with the admin key. Exits 0 once the board is printed, 1 on a fault of the
// service.
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "platform/core/number_text.h"

namespace {

// The fault the service answers when the game exists already.
constexpr const char* kGameExists = "2101";

struct Keys {
  std::string apiKey;
  std::string secretKey;
  std::string adminKey;
};

std::optional<Keys> readKeys(const std::string& path, const std::string& adminKeyPath) {
  std::ifstream in(path);
  std::ifstream admin(adminKeyPath);
  Keys keys;
  if (!std::getline(in, keys.apiKey) || !std::getline(in, keys.secretKey)) return std::nullopt;
  if (!std::getline(admin, keys.adminKey)) return std::nullopt;
  if (keys.apiKey.empty() || keys.secretKey.empty() || keys.adminKey.empty()) return std::nullopt;
  return keys;
}

struct Outcome {
  std::optional<cloud::OrvaneResult> result;
  std::optional<cloud::OrvaneException> fault;
};

// Starts one operation and polls the client until its callback has run. A
// command-line program may wait like this; a game calls api.poll() once a
// frame instead and carries on drawing.
Outcome await(cloud::OrvaneAPI& api,
              const std::function<void(const cloud::ResponseCallback&)>& operation) {
  Outcome out;
  bool done = false;
  operation({.onSuccess = [&](const cloud::OrvaneResult& r) { out.result = r, done = true; },
             .onException = [&](const cloud::OrvaneException& e) { out.fault = e, done = true; }});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    api.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done) {
    out.fault =
        cloud::OrvaneExceptionRequest::buildInternalExceptionRequest("no answer within 30 s");
  }
  return out;
}

bool report(const char* what, const Outcome& out) {
  if (!out.fault) return true;
  std::cout << what << " failed: " << out.fault->getMessage() << " (fault "
            << out.fault->getAppErrorCode() << ", HTTP " << out.fault->getHttpErrorCode() << ")"
            << std::endl;
  return false;
}

std::vector<cloud::Score> scoresOf(const Outcome& out) {
  const auto game = out.result ? out.result->record<cloud::Game>() : nullptr;
  if (!game) return {};
  if (const auto* one = std::get_if<cloud::Score>(&game->getScoreList())) return {*one};
  if (const auto* list = std::get_if<std::vector<cloud::Score>>(&game->getScoreList())) {
    return *list;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tablehockey-scoreboard BASE_URL KEYS_FILE ADMIN_KEY_FILE\n";
    return 2;
  }
  const std::optional<Keys> keys = readKeys(argv[2], argv[3]);
  if (!keys) {
    std::cerr << "tablehockey-scoreboard: the keys file must hold two keys on two lines and the "
                 "admin key file one\n";
    return 2;
  }

  cloud::OrvaneAPI api;
  api.initialize(keys->apiKey, keys->secretKey);
  api.setBaseURL(argv[1]);
  cloud::GameService& games = api.buildGameService();
  cloud::ScoreBoardService& board = api.buildScoreBoardService();
  board.setAdminKey(keys->adminKey);  // sent, signed, with every request of every service
  const std::string game = "table-hockey";

  Outcome made = await(api, [&](auto& done) { games.createGame(game, "first to score", done); });
  if (made.fault && made.fault->getAppErrorCode() == kGameExists) made.fault.reset();
  if (!report("creating the game", made)) return 1;

  const std::vector<std::pair<std::string, double>> played = {
      {"ann", 3}, {"bob", 5}, {"cat", 4}, {"ann", 7}, {"dan", 1}};
  for (const auto& [user, score] : played) {
    Outcome saved = await(api, [&](auto& done) { board.saveUserScore(game, user, score, done); });
    if (!report("saving a score", saved)) return 1;
  }

  // Each player once, with their best score.
  Outcome top = await(api, [&](auto& done) { board.getTopNRankers(game, 3, done); });
  if (!report("reading the board", top)) return 1;
  int rank = 0;
  for (const cloud::Score& s : scoresOf(top)) {
    std::cout << ++rank << ". " << s.getUserName().value_or("?") << " "
              << platform::numberText(s.getValue().value_or(0)) << std::endl;
  }
  return rank > 0 ? 0 : 1;
}
