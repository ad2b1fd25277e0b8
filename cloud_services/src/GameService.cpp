/*
 * Describes the game requests as CloudOperation values and runs them. The GameOperations functions
 * only fill in a description: method, path, argument checks, signed values or body, and the
 * resource name under which registerAnswerBuilders installs the answer builders. The request
 * methods of GameService build one such description from their arguments and pass it to
 * shared().execute with the callback, so a change to what is sent belongs in GameOperations.
 */
#include "cloud_services/GameService.h"

#include "GameRows.h"
#include "cloud_client/OperationRows.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/RestConnector.h"

namespace cloud {

namespace {

using platform::Json;
using P = RequestPath;
using rows::str;

using gamerows::required;

}  // namespace

GameService::GameService(OrvaneAPI& api) : QuerySettings(api) {}

void GameService::registerAnswerBuilders(RestConnector& connector) {
  GameResponseBuilder::registerFor(connector, GameResponseBuilder::kResource);
}

namespace GameOperations {

CloudOperation createGame(const Text& gameName, const Text& description) {
  return {.method = HttpMethod::Post,
          .path = {P::fixed("game")},
          .checks = {{"GameName", gameName}, {"Description", description}},
          .body = rows::under("game", {{"description", str(description)}, {"name", str(gameName)}}),
          .resource = GameResponseBuilder::kResource};
}

// The name serves three times, as path part, checked argument and signed value, so all three must
// keep coming from the same argument.
CloudOperation getGameByName(const Text& gameName) {
  return {.method = HttpMethod::Get,
          .path = {P::fixed("game"), P::value(str(gameName))},
          .checks = {{"GameName", gameName}},
          .signedValues = {{"name", str(gameName)}},
          .resource = GameResponseBuilder::kResource};
}

CloudOperation getAllGames() {
  return rows::listing("game", GameResponseBuilder::kResource, true);
}

CloudOperation getAllGamesCount() {
  return rows::listing("game/count", GameResponseBuilder::kResource, false);
}

CloudOperation getAllGamesWithPaging(std::optional<double> max, std::optional<double> offset) {
  // Absent numbers become 0 only so that the operation can be built. With max absent and offset 0,
  // both go in as 0, but the checks below still differ: Max gets an empty Text and Offset gets
  // "given".
  CloudOperation op = rows::paging("game/paging", max.value_or(0), offset.value_or(0),
                                   GameResponseBuilder::kResource);
  // Assigning replaces any checks that rows::paging may have put in, so exactly these two remain.
  op.checks = {required("Max", max), required("Offset", offset)};
  return op;
}

}  // namespace GameOperations

void GameService::createGame(const Text& gameName, const Text& description,
                             const ResponseCallback& callback) {
  shared().execute(GameOperations::createGame(gameName, description), callback);
}

void GameService::getGameByName(const Text& gameName, const ResponseCallback& callback) {
  shared().execute(GameOperations::getGameByName(gameName), callback);
}

void GameService::getAllGames(const ResponseCallback& callback) {
  shared().execute(GameOperations::getAllGames(), callback);
}

void GameService::getAllGamesCount(const ResponseCallback& callback) {
  shared().execute(GameOperations::getAllGamesCount(), callback);
}

void GameService::getAllGamesWithPaging(std::optional<double> max, std::optional<double> offset,
                                        const ResponseCallback& callback) {
  shared().execute(GameOperations::getAllGamesWithPaging(max, offset), callback);
}

}  // namespace cloud
