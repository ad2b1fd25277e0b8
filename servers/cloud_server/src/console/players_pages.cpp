/*
 * Builds the HTML of the player search and of one player's account from records the caller has
 * already read; nothing here touches a store. Each function gathers a body string and hands it to
 * consolePage with the frame, whose role decides whether the account page gets its change forms
 * and whose CSRF token those forms carry. Outside text goes through htmlEscape or hiddenInput on
 * its way into the body.
 */
#include "console/players_pages.h"

#include "platform/core/percent.h"

namespace cloud_server {
namespace {

// The name is encoded twice for the address, first for the URL and then for the attribute; the
// visible text is only escaped. "a&b" gives a%26b in the address and a&amp;b as the text.
std::string playerLink(const UserRecord& player) {
  return "<a href=\"/console/players/view?name=" +
         htmlEscape(platform::percentEncode(player.userName)) + "\">" +
         htmlEscape(player.userName) + "</a>";
}

}  // namespace

// The form is a GET, so the search stands in the page's address and changes nothing on the server.
std::string playerSearchPage(const PageFrame& frame, const PlayerSearch& search) {
  std::string body = "<h1>Players</h1>\n";
  body += "<form class=\"search\" method=\"get\" action=\"/console/players\">";
  body += "<label>Part of a user name or email <input name=\"q\" id=\"q\" value=\"" +
          htmlEscape(search.query) +
          "\"></label> <button type=\"submit\" id=\"search\">Find</button></form>\n";
  if (search.found.empty()) {
    body += messageParagraph(search.query.empty() ? "There are no players yet."
                                                  : "No player's name or email holds that text.");
  } else {
    body +=
        "<table class=\"list players\">\n<tr><th>User name</th><th>Email</th><th>Created</th>"
        "<th>Account</th></tr>\n";
    for (const UserRecord& player : search.found) {
      body += "<tr><td>" + playerLink(player) + "</td><td>" + htmlEscape(player.email) +
              "</td><td>" + htmlEscape(player.createdOn) + "</td><td>" +
              (player.locked ? "locked" : "open") + "</td></tr>\n";
    }
    body += "</table>\n";
  }
  // The address repeats the query, so that moving to another page stays within the same search.
  body += pageLinks(
      "/console/players?q=" + htmlEscape(platform::percentEncode(search.query)) + "&amp;page=",
      search.page, search.more);
  return consolePage(frame, body);
}

// message is shown above the details, with done telling messageParagraph which kind it is. A
// viewer gets the same details and sessions as an admin, without the forms.
std::string playerPage(const PageFrame& frame, const UserRecord& player,
                       const UserSessions& sessions, std::string_view message, bool done) {
  std::string body = "<h1>Player " + htmlEscape(player.userName) + "</h1>\n";
  body += messageParagraph(message, done);
  body += "<table class=\"player\">\n";
  body += "<tr><th>User name</th><td id=\"player-name\">" + htmlEscape(player.userName) +
          "</td></tr>\n";
  body += "<tr><th>Email</th><td>" + htmlEscape(player.email) + "</td></tr>\n";
  body += "<tr><th>Created</th><td>" + htmlEscape(player.createdOn) + "</td></tr>\n";
  body += "<tr><th>Account</th><td id=\"player-state\">" +
          std::string(player.locked ? "locked" : "open") + "</td></tr>\n";
  // The profile is optional, and its row is left out when there is none. It is escaped after being
  // written as JSON, since its strings may hold markup characters.
  if (player.profile) {
    body += "<tr><th>Profile</th><td><code>" + htmlEscape(platform::writeJson(*player.profile)) +
            "</code></td></tr>\n";
  }
  body += "</table>\n";

  body += "<h2>Sessions</h2>\n<p id=\"session-count\">" + std::to_string(sessions.count) +
          (sessions.count == 1 ? " open session" : " open sessions") + "</p>\n";
  if (!sessions.openedOn.empty()) {
    body += "<table class=\"list sessions\">\n<tr><th>Opened</th></tr>\n";
    for (const std::string& at : sessions.openedOn) {
      body += "<tr><td>" + htmlEscape(at) + "</td></tr>\n";
    }
    body += "</table>\n";
    // count covers the open sessions and openedOn just the rows given: a count of 25 with 20 rows
    // adds "The newest 20 are listed."
    if (sessions.count > static_cast<std::int64_t>(sessions.openedOn.size())) {
      body += "<p>The newest " + std::to_string(sessions.openedOn.size()) + " are listed.</p>\n";
    }
  }

  // Leaving the forms out does not replace the check on the posted request, for which
  // OperatorConsole has adminChangeOf.
  if (frame.role == OperatorRole::Admin) {
    const std::string name = htmlEscape(player.userName);
    body += "<h2>Change</h2>\n<form method=\"post\" action=\"/console/players/lock\">";
    body += hiddenInput("csrf", frame.csrfToken);
    body += "<input type=\"hidden\" name=\"name\" value=\"" + name + "\">";
    // Sends the state wanted, not a toggle: "1" from an open account's page, "0" from a locked
    // one's. Sending a stale page again asks for the same state instead of reversing it.
    body += "<input type=\"hidden\" name=\"lock\" value=\"" +
            std::string(player.locked ? "0" : "1") + "\">";
    body += "<button type=\"submit\" id=\"lock\">" +
            std::string(player.locked ? "Unlock" : "Lock (ends the open sessions)") +
            "</button></form>\n";
    body += "<form class=\"password\" method=\"post\" action=\"/console/players/password\">";
    // Each form is a post of its own, so each needs the token.
    body += hiddenInput("csrf", frame.csrfToken);
    body += "<input type=\"hidden\" name=\"name\" value=\"" + name + "\">";
    body +=
        "<label>New password <input name=\"password\" id=\"new-password\" type=\"password\" "
        "autocomplete=\"new-password\" required></label> "
        "<button type=\"submit\" id=\"set-password\">Set password (ends the open sessions)</button></form>\n";
  }
  return consolePage(frame, body);
}

}  // namespace cloud_server
