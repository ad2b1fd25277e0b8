// What the console listener answers: GET /metrics (the service's metrics in
// the Prometheus text format, for scrapers: no sign-in), and the operator
// console under /console/: sign-in and sign-out, the Status page and its
// figures as JSON, the Players pages (console_players.cpp: find, an account
// and its sessions, lock, unlock, a new password), the Documents pages
// (console_documents.cpp: collections, queries, view, edit, delete and
// access rules), the Audit page, and
// the console's own assets. A viewer reads only: every change needs an admin,
// checked by the server on the request itself, and goes into the audit.
//
// Operators sign in with their own accounts (OperatorStore); a session is an
// HttpOnly, SameSite=Strict cookie with an expiry. Every request that changes
// something is a POST that must come from the console's own origin (the
// Origin and Sec-Fetch-Site headers, when sent) and carry the session's CSRF
// token (the sign-in form a token of its own, bound to a cookie). Failed
// sign-ins are throttled per name by the players' rule and mechanism, under
// a scope of their own (login_throttle.h): counted across every instance. Every page sends
// a strict Content-Security-Policy: the console's own script and style only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud_server/cloud_api.h"
#include "cloud_server/cloud_metrics.h"
#include "cloud_server/http_message.h"
#include "cloud_server/login_throttle.h"
#include "cloud_server/operator_store.h"
#include "cloud_server/password_hasher.h"
#include "cloud_server/sql/database.h"
#include "cloud_server/user_store.h"
#include "console/console_pages.h"
#include "console/console_sessions.h"
#include "console/status_board.h"
#include "document_store.h"
#include "platform/core/clock.h"

namespace cloud_server {

struct OperatorConsoleOptions {
  std::vector<std::string> roomMetrics;  // room servers' metrics, HOST:PORT each
  std::string roomCluster;  // the room cluster's directory (redis://HOST:PORT), when given
  LoginThrottleOptions signInThrottle;
  ConsoleSessionOptions sessions;
  StatusBoardOptions statusBoard;
};

class OperatorConsole {
 public:
  // Opens the operators' table in dbPath; the hasher checks passwords.
  static platform::Result<std::unique_ptr<OperatorConsole>> open(const CloudMetrics& metrics,
                                                                 const std::string& dbPath,
                                                                 const PasswordHasher& hasher,
                                                                 const platform::Clock& clock,
                                                                 OperatorConsoleOptions options);

  // On the console listener's thread.
  HttpResponse handle(const HttpRequest& request);

 private:
  OperatorConsole(const CloudMetrics& metrics, std::unique_ptr<OperatorStore> operators,
                  std::unique_ptr<UserStore> players, std::unique_ptr<sql::Connection> data,
                  std::unique_ptr<documents::DocumentStore> documents, const PasswordHasher& hasher,
                  const platform::Clock& clock, OperatorConsoleOptions options);

  HttpResponse signInForm(const std::string& message = {}, const std::string& typedName = {},
                          int status = 200);
  HttpResponse signIn(const HttpRequest& request);
  HttpResponse signOut(const HttpRequest& request);

  // The Players pages (console_players.cpp).
  HttpResponse playersRoute(const HttpRequest& request);
  HttpResponse findPlayers(const HttpRequest& request, const ConsoleSession& session);
  HttpResponse showPlayer(const std::string& name, const ConsoleSession& session,
                          std::string_view message = {}, int status = 200);
  HttpResponse lockPlayer(const HttpRequest& request);
  HttpResponse setPlayerPassword(const HttpRequest& request);

  // The Documents pages (console_documents.cpp).
  HttpResponse documentsRoute(const HttpRequest& request);
  HttpResponse showCollection(const HttpRequest& request, const ConsoleSession& session);
  HttpResponse showDocument(const HttpRequest& request, const ConsoleSession& session);
  HttpResponse confirmDelete(const HttpRequest& request, const ConsoleSession& session);
  HttpResponse editDocument(const HttpRequest& request);
  HttpResponse deleteDocument(const HttpRequest& request);

  // A changing request's session and form, once its origin, session and CSRF
  // token are checked; else the refusal to answer with.
  struct Change {
    std::string sessionId;
    ConsoleSession session;
    std::map<std::string, std::string> form;
  };
  using ChangeOrRefusal = std::variant<Change, HttpResponse>;
  ChangeOrRefusal changeOf(const HttpRequest& request);
  // changeOf's, and a refusal unless the operator is an admin.
  ChangeOrRefusal adminChangeOf(const HttpRequest& request);
  // A page's GET: the live session, or the refusal (sign in first).
  using SessionOrRefusal = std::variant<ConsoleSession, HttpResponse>;
  SessionOrRefusal pageSessionOf(const HttpRequest& request);
  AuditEntry auditOf(const Change& change, std::string action, std::string target) const;
  // The Games, Rewards and Push pages (console_scores.cpp, console_rewards.cpp,
  // console_push.cpp); absent for a path of none of them.
  std::optional<HttpResponse> economy(const HttpRequest& request);
  HttpResponse games(const HttpRequest& request, const ConsoleSession& session);
  HttpResponse removeGameScore(const HttpRequest& request);
  HttpResponse rewards(const HttpRequest& request, const ConsoleSession& session);
  HttpResponse adjustRewards(const HttpRequest& request);
  HttpResponse push(const HttpRequest& request, const ConsoleSession& session);
  static PageFrame frameOf(std::string title, const ConsoleSession& session);
  // The session the request's cookie names, when live.
  std::optional<std::pair<std::string, ConsoleSession>> sessionOf(const HttpRequest& request);

  const CloudMetrics& metrics_;
  std::unique_ptr<OperatorStore> operators_;
  std::unique_ptr<UserStore> players_;  // a connection of the console's own to the accounts
  // A connection of the console's own to the games, rewards and push tables.
  std::unique_ptr<sql::Connection> data_;
  std::unique_ptr<documents::DocumentStore> documents_;  // and one to the documents
  const PasswordHasher& hasher_;
  const platform::Clock& clock_;
  OperatorConsoleOptions options_;
  ConsoleSessions sessions_;
  LoginThrottle throttle_;  // on players_' connection, under the operators' scope
  std::string dummyHash_;   // checked against for unknown names, so they cost a hash too
  std::unique_ptr<StatusBoard> board_;
};

}  // namespace cloud_server
