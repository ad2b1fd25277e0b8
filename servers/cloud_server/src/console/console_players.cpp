// The Players pages of the operator console: find players by part of a name
// or email, show one account and its sessions; an admin locks, unlocks and
// sets a new password, each change written to the audit.
#include "cloud_server/data_service.h"
#include "console/console_answers.h"
#include "console/operator_console.h"
#include "console/players_pages.h"
#include "platform/core/percent.h"

namespace cloud_server {
namespace {

// What the audit keeps of an account: never its password hash.
std::string auditStateOf(const UserRecord& user) {
  return platform::writeJson(platform::Json::Object{
      {"userName", user.userName}, {"email", user.email}, {"accountLocked", user.locked}});
}

// Writes the audit line of an account change inside the change's own
// transaction, so that neither is kept without the other.
UserStore::AlsoInTransaction auditedAs(std::string at, std::string operatorName,
                                       std::string action) {
  return [at = std::move(at), operatorName = std::move(operatorName), action = std::move(action)](
             sql::Connection& db, const UserRecord& before, const UserRecord& after) {
    return static_cast<bool>(insertAudit(db, {at, operatorName, action, before.userName,
                                              auditStateOf(before), auditStateOf(after)}));
  };
}

std::string playerPath(const std::string& name) {
  return "/console/players/view?name=" + platform::percentEncode(name);
}

}  // namespace

HttpResponse OperatorConsole::playersRoute(const HttpRequest& request) {
  const std::string_view path = request.path();
  if (path == "/console/players/lock" || path == "/console/players/password") {
    if (request.method != "POST") return plainText(405, "POST\n");
    return path == "/console/players/lock" ? lockPlayer(request) : setPlayerPassword(request);
  }
  if (path != "/console/players" && path != "/console/players/view") {
    return plainText(404, "not found\n");
  }
  auto session = pageSessionOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&session)) return std::move(*refused);
  const auto& operatorSession = std::get<ConsoleSession>(session);
  if (path == "/console/players") return findPlayers(request, operatorSession);
  const auto query = queryOf(request);
  return showPlayer(field(query, "name"), operatorSession,
                    field(query, "done") == "password" ? "The new password is set." : "");
}

HttpResponse OperatorConsole::findPlayers(const HttpRequest& request,
                                          const ConsoleSession& session) {
  const auto query = queryOf(request);
  PlayerSearch search;
  search.query = field(query, "q");
  search.page = pageOf(query);
  // One more than a page tells whether there is a next one.
  search.found =
      players_->searchUsers(search.query, kPlayersPerPage + 1, search.page * kPlayersPerPage);
  if (static_cast<std::int64_t>(search.found.size()) > kPlayersPerPage) {
    search.more = true;
    search.found.pop_back();
  }
  return html(200, playerSearchPage(frameOf("Players", session), search));
}

HttpResponse OperatorConsole::showPlayer(const std::string& name, const ConsoleSession& session,
                                         std::string_view message, int status) {
  auto player = players_->findUser(name);
  if (!player) {
    return html(
        404, consolePage(frameOf("Players", session),
                         "<h1>Players</h1>\n" + messageParagraph("No player has that user name.")));
  }
  // A message on a page that answers 200 tells of a change made, else of a refusal.
  return html(status,
              playerPage(frameOf("Player", session), *player,
                         players_->sessionsOf(name, kSessionsShown), message, status < 400));
}

HttpResponse OperatorConsole::lockPlayer(const HttpRequest& request) {
  auto change = adminChangeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  auto& [id, session, form] = std::get<Change>(change);
  const std::string name = field(form, "name");
  const bool lock = field(form, "lock") == "1";
  if (!players_->findUser(name)) return plainText(404, "no such player\n");
  auto after = players_->setLocked(
      name, lock,
      auditedAs(timestampOf(clock_), session.operatorName, lock ? "lock player" : "unlock player"));
  if (!after.ok())
    return plainText(500, "nothing was changed: the account or its audit could not be written\n");
  return redirect(playerPath(name));
}

HttpResponse OperatorConsole::setPlayerPassword(const HttpRequest& request) {
  auto change = adminChangeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  auto& [id, session, form] = std::get<Change>(change);
  const std::string name = field(form, "name");
  std::string password = field(form, "password");
  if (!players_->findUser(name)) return plainText(404, "no such player\n");
  if (password.empty() || password.size() > kMaxPasswordBytes) {
    std::fill(password.begin(), password.end(), '\0');
    return showPlayer(
        name, session,
        "A password is 1 to " + std::to_string(kMaxPasswordBytes) + " bytes; nothing was changed.",
        400);
  }
  auto hash = hasher_.hashNow(password);
  std::fill(password.begin(), password.end(), '\0');
  if (!hash) return plainText(500, "the password could not be hashed\n");
  // The audit names the change, never the password or its hash.
  auto after = players_->resetPasswordHash(
      name, *hash, auditedAs(timestampOf(clock_), session.operatorName, "password set"));
  if (!after.ok())
    return plainText(500, "nothing was changed: the account or its audit could not be written\n");
  return redirect(playerPath(name) + "&done=password");
}

}  // namespace cloud_server
