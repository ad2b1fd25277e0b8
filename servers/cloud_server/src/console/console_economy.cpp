// Where the Games, Rewards and Push pages are found, and their connection.
#include "console/console_economy.h"

#include "cloud_server/service_schema.h"
#include "console/console_answers.h"
#include "console/operator_console.h"
#include "service_tables.h"

namespace cloud_server {

// The games schema goes in through openDb; the other three are migrated in turn on the same
// connection. The first failure ends the loop, and its error names the component that could not be
// set up.
platform::Result<std::unique_ptr<sql::Connection>> openEconomyTables(const std::string& target) {
  auto db = tables::openDb(target, schema::games());
  if (!db) return db.error();
  for (const sql::Schema* component : {&schema::rewards(), &schema::push(), &schema::console()}) {
    if (auto migrated = sql::migrate(*db.value(), *component); !migrated) {
      return platform::Error{"cannot set up the tables of " + std::string(component->component) +
                             ": " + migrated.error().message};
    }
  }
  return std::move(db.value());
}

// Answers nullopt for a path that belongs to none of these pages, which a caller can tell apart
// from a response. Paths are compared whole, and the two POST actions are handled before the page
// paths.
std::optional<HttpResponse> OperatorConsole::economy(const HttpRequest& request) {
  const std::string_view path = request.path();
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/console/games/remove") {
    if (request.method != "POST") return plainText(405, "POST\n");
    return removeGameScore(request);
  }
  if (path == "/console/rewards/adjust") {
    if (request.method != "POST") return plainText(405, "POST\n");
    return adjustRewards(request);
  }
  if (path != "/console/games" && path != "/console/rewards" && path != "/console/push") {
    return std::nullopt;
  }
  // The method is checked before the session, so a POST to /console/games gets 405 whether or not
  // anyone is signed in.
  if (!get) return plainText(405, "GET\n");
  auto session = sessionOf(request);
  if (!session) return redirect("/console/sign-in");
  if (path == "/console/games") return games(request, session->second);
  if (path == "/console/rewards") return rewards(request, session->second);
  return push(request, session->second);
}

}  // namespace cloud_server
