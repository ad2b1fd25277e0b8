/*
 * Answers the console's HTTP requests: handle picks a route by path, checks the method and, for
 * pages about the service, looks up the session behind the cookie before it builds the answer.
 * Signing in is guarded by a token held in both a short-lived cookie and the form, then by the
 * throttle and the password hash, and ends with a session in sessions_. Requests that change
 * something go through changeOf or adminChangeOf, which yield either the session and form or a
 * ready refusal. The stores all open the same database path.
 */
#include "console/operator_console.h"

#include "cloud_server/data_service.h"
#include "console/console_answers.h"
#include "console/console_assets.h"
#include "console/console_economy.h"
#include "console/console_pages.h"
#include "console/room_cluster_reader.h"
#include "platform/core/crypto.h"
#include "platform/core/percent.h"

namespace cloud_server {
namespace {

constexpr std::string_view kSessionCookie = "orvane_console_session";
constexpr std::string_view kSignInCookie = "orvane_console_sign_in";
// The time an operator has to submit the form. After ten minutes the browser drops the cookie, and
// signIn answers with a fresh form.
constexpr long kSignInCookieSeconds = 600;

// The value is written unescaped, so it must hold no semicolon; the callers pass hex text or
// nothing. A maxAgeSeconds of 0 makes the browser delete the cookie, which works because the name
// and Path match those it was set with.
std::string cookie(std::string_view name, std::string_view value, long maxAgeSeconds) {
  return std::string(name) + "=" + std::string(value) +
         "; Path=/console; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAgeSeconds);
}

// The value of one cookie of the request, when sent.
std::optional<std::string> cookieOf(const HttpRequest& request, std::string_view name) {
  auto header = request.header("Cookie");
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (!rest.empty()) {
    // Takes one pair per turn. For "a=1; b=2" the first turn reads a=1 and leaves " b=2", whose
    // leading space is then stripped. Without a further semicolon, rest becomes empty and the loop
    // ends after this pair.
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Splits at the first equals sign, so a value may contain more of them. The first cookie of
    // that name wins.
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

// A changing request from a page of the console itself: a browser names the
// page's origin (Origin) and whether it is this site's (Sec-Fetch-Site).
bool fromOwnOrigin(const HttpRequest& request) {
  // Each header is compared only when it was sent; signIn and changeOf check a CSRF token besides.
  if (auto site = request.header("Sec-Fetch-Site"); site && *site != "same-origin") return false;
  if (auto origin = request.header("Origin")) {
    auto host = request.header("Host");
    // The port counts: Host box:9000 needs exactly that text after the http scheme in Origin.
    if (!host || *origin != "http://" + std::string(*host)) return false;
  }
  return true;
}

// The room servers the cluster's directory lists, when the console is told of one.
RoomDirectory roomDirectoryOf(const OperatorConsoleOptions& options) {
  if (options.roomCluster.empty()) return {};
  auto uri = room_directory::parseRedisUri(options.roomCluster);
  if (!uri) return {};  // the configuration was checked before
  // The returned function shares ownership of the reader, which therefore lives as long as any
  // copy of that function and serves all its calls.
  auto reader = std::make_shared<RoomClusterReader>(std::move(uri.value()),
                                                    options.statusBoard.scrapeTimeoutMs);
  return [reader]() -> platform::Result<std::vector<RoomServerListing>> {
    auto records = reader->read();
    // A failed read is passed on as an error, so it is not mistaken for a cluster without room
    // servers.
    if (!records) return records.error();
    std::vector<RoomServerListing> servers;
    for (const auto& r : records.value()) {
      servers.push_back({"room server " + std::to_string(r.number) + " (" + r.host + ":" +
                             std::to_string(r.port) + ")",
                         r.metrics});
    }
    return servers;
  };
}

}  // namespace

platform::Result<std::unique_ptr<OperatorConsole>> OperatorConsole::open(
    const CloudMetrics& metrics, const std::string& dbPath, const PasswordHasher& hasher,
    const platform::Clock& clock, OperatorConsoleOptions options) {
  // The first store that fails to open ends the attempt with its error, and those already opened
  // are released by their owners on return.
  auto operators = OperatorStore::open(dbPath);
  if (!operators) return operators.error();
  auto players = UserStore::open(dbPath);
  if (!players) return players.error();
  auto data = openEconomyTables(dbPath);
  if (!data) return data.error();
  auto documents = documents::DocumentStore::open(dbPath);
  if (!documents) return documents.error();
  return std::unique_ptr<OperatorConsole>(new OperatorConsole(
      metrics, std::move(operators.value()), std::move(players.value()), std::move(data.value()),
      std::move(documents.value()), hasher, clock, std::move(options)));
}

// Members are initialised in the order the class declares them, so players_ must be declared
// before throttle_, and options_ before sessions_, throttle_ and board_, which read it after the
// parameter was moved from. The board keeps a reference to metrics, which must outlive it.
OperatorConsole::OperatorConsole(const CloudMetrics& metrics,
                                 std::unique_ptr<OperatorStore> operators,
                                 std::unique_ptr<UserStore> players,
                                 std::unique_ptr<sql::Connection> data,
                                 std::unique_ptr<documents::DocumentStore> documents,
                                 const PasswordHasher& hasher, const platform::Clock& clock,
                                 OperatorConsoleOptions options)
    : metrics_(metrics),
      operators_(std::move(operators)),
      players_(std::move(players)),
      data_(std::move(data)),
      documents_(std::move(documents)),
      hasher_(hasher),
      clock_(clock),
      options_(std::move(options)),
      sessions_(clock, options_.sessions),
      throttle_(*players_, clock, options_.signInThrottle, kOperatorSignIns),
      dummyHash_(hasher.hashNow(platform::hexEncode(platform::randomBytes(16))).value_or("")),
      board_(std::make_unique<StatusBoard>([&metrics] { return metrics.text(); },
                                           options_.roomMetrics, options_.statusBoard,
                                           roomDirectoryOf(options_))) {}

std::optional<std::pair<std::string, ConsoleSession>> OperatorConsole::sessionOf(
    const HttpRequest& request) {
  auto id = cookieOf(request, kSessionCookie);
  if (!id) return std::nullopt;
  // A successful find also restarts the idle time, so any request that gets here with a live
  // session extends it, including one for status.json.
  auto session = sessions_.find(*id);
  if (!session) return std::nullopt;
  return std::make_pair(std::move(*id), std::move(*session));
}

// The first matching path wins. Metrics, assets and the sign-in form are answered without a
// session.
HttpResponse OperatorConsole::handle(const HttpRequest& request) {
  const std::string_view path = request.path();
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (path == "/metrics") {
    if (!get) return plainText(405, "GET /metrics\n");
    HttpResponse answer = plainText(200, metrics_.text());
    answer.contentType = std::string(server_metrics::MetricsRegistry::kContentType);
    return answer;
  }
  // The prefix is 16 characters long, so substr(16) leaves the asset's name. A shorter path simply
  // compares unequal.
  if (path.substr(0, 16) == "/console/assets/") {
    auto asset = consoleAsset(path.substr(16));
    if (!asset || !get) return plainText(404, "not found\n");
    HttpResponse answer = plainText(200, std::string(asset->body));
    answer.contentType = std::string(asset->contentType);
    return answer;
  }
  if (path == "/" || path == "/console" || path == "/console/") {
    return redirect("/console/status");
  }
  if (path == "/console/sign-in") {
    if (get) return signInForm();
    if (request.method == "POST") return signIn(request);
    return plainText(405, "GET or POST\n");
  }
  if (path == "/console/sign-out") {
    if (request.method != "POST") return plainText(405, "POST\n");
    return signOut(request);
  }
  if (path == "/console/status" || path == "/console/status.json") {
    if (!get) return plainText(405, "GET\n");
    auto session = sessionOf(request);
    const bool json = path == "/console/status.json";
    if (!session) {
      // A redirect would hand a script the HTML of the sign-in page where it expects JSON; the
      // status code tells it plainly.
      if (json) return plainText(401, "sign in first\n");
      return redirect("/console/sign-in");
    }
    const platform::Json snapshot = board_->snapshot();
    if (json) {
      HttpResponse answer = plainText(200, platform::writeJson(snapshot));
      answer.contentType = "application/json";
      return answer;
    }
    return html(200, statusPage(frameOf("Status", session->second), snapshot));
  }
  // An empty result means that the path is not one of the economy pages, and the routes below get
  // their turn.
  if (auto page = economy(request)) return std::move(*page);
  // The slash in the prefix test keeps a longer name such as /console/playersx from matching.
  if (path == "/console/players" || path.starts_with("/console/players/")) {
    return playersRoute(request);
  }
  if (path == "/console/documents" || path.starts_with("/console/documents/")) {
    return documentsRoute(request);
  }
  if (path == "/console/audit") {
    if (!get) return plainText(405, "GET\n");
    auto session = sessionOf(request);
    if (!session) return redirect("/console/sign-in");
    return html(200, auditPage(frameOf("Audit", session->second), operators_->recentAudit(200)));
  }
  return plainText(404, "not found\n");
}

HttpResponse OperatorConsole::signInForm(const std::string& message, const std::string& typedName,
                                         int status) {
  // The same token goes into the form and the cookie, so signIn can compare the two without
  // keeping anything on the server. Each form shown replaces the cookie, so a form left open in
  // another tab no longer matches and is answered as expired.
  const std::string token = platform::hexEncode(platform::randomBytes(32));
  HttpResponse answer = html(status, signInPage(token, message, typedName));
  answer.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, token, kSignInCookieSeconds));
  return answer;
}

HttpResponse OperatorConsole::signIn(const HttpRequest& request) {
  if (!fromOwnOrigin(request)) return plainText(403, "not from the console's own pages\n");
  auto form = formOf(request);
  if (!form) return plainText(400, "a form was expected\n");
  const std::string token = field(*form, "csrf");
  auto expected = cookieOf(request, kSignInCookie);
  if (!expected || token.empty() || !platform::constantTimeEquals(token, *expected)) {
    return signInForm("The sign-in form had expired; please try again.", {}, 403);
  }
  const std::string name = field(*form, "name");
  std::string password = field(*form, "password");
  // A true result from checkName means the name is refused. Such names and overlong passwords stop
  // before any hashing, with the same answer as a wrong password.
  if (OperatorStore::checkName(name) || password.size() > kMaxPasswordBytes) {
    return signInForm("The name or the password is wrong.", name, 401);
  }
  // Asked before the lookup and the hash, so a blocked name costs neither; even the right password
  // is refused until the wait is over.
  if (const int wait = throttle_.check(name).waitSeconds; wait > 0) {
    HttpResponse refused = signInForm(
        "Too many failed sign-ins for this name; try again in " + std::to_string(wait) + " s.",
        name, 429);
    refused.headers.emplace_back("Retry-After", std::to_string(wait));
    return refused;
  }
  auto found = operators_->find(name);
  // An unknown name costs the same hash as a known one and gets the same answer.
  const bool matches = hasher_.verifyNow(found ? found->passwordHash : dummyHash_, password);
  std::fill(password.begin(), password.end(), '\0');
  // Both are tested, because a match against dummyHash_ must not sign anyone in. Unknown names
  // count as failures too, so throttling does not show which names exist.
  if (!found || !matches) {
    throttle_.failed(name);
    return signInForm("The name or the password is wrong.", name, 401);
  }
  throttle_.succeeded(name);
  const std::string id = sessions_.open(found->name, found->role);
  HttpResponse answer = redirect("/console/status");
  answer.headers.emplace_back("Set-Cookie", cookie(kSessionCookie, id, sessions_.cookieSeconds()));
  // The sign-in token has served its purpose, so its cookie is deleted.
  answer.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, "", 0));
  return answer;
}

// Gives the session and form of a changing request, or the refusal to send back. Callers must test
// which one they hold before they use it.
OperatorConsole::ChangeOrRefusal OperatorConsole::changeOf(const HttpRequest& request) {
  if (!fromOwnOrigin(request)) return plainText(403, "not from the console's own pages\n");
  auto session = sessionOf(request);
  auto form = formOf(request);
  // The order matters: session and form are dereferenced only after both are known to exist.
  if (!session || !form ||
      !platform::constantTimeEquals(field(*form, "csrf"), session->second.csrfToken)) {
    return plainText(403, "the request carries no valid session and CSRF token\n");
  }
  return Change{std::move(session->first), std::move(session->second), std::move(*form)};
}

OperatorConsole::ChangeOrRefusal OperatorConsole::adminChangeOf(const HttpRequest& request) {
  auto change = changeOf(request);
  // A refusal from changeOf makes get_if return null, so it skips the role test and is passed on
  // unchanged.
  if (auto* ok = std::get_if<Change>(&change); ok && ok->session.role != OperatorRole::Admin) {
    return plainText(403, "a viewer may not change anything\n");
  }
  return change;
}

// For pages that only read: a missing session leads to the sign-in form, where changeOf would
// answer 403.
OperatorConsole::SessionOrRefusal OperatorConsole::pageSessionOf(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return plainText(405, "GET\n");
  auto session = sessionOf(request);
  if (!session) return redirect("/console/sign-in");
  return std::move(session->second);
}

AuditEntry OperatorConsole::auditOf(const Change& change, std::string action,
                                    std::string target) const {
  // The operator's name comes from the session, never from the form, so a request cannot have its
  // change recorded under another name.
  return {timestampOf(clock_),
          change.session.operatorName,
          std::move(action),
          std::move(target),
          {},
          {}};
}

PageFrame OperatorConsole::frameOf(std::string title, const ConsoleSession& session) {
  // The session's token travels in the frame so that a page's forms can send it back for changeOf
  // to compare.
  return {std::move(title), session.operatorName, session.role, session.csrfToken};
}

HttpResponse OperatorConsole::signOut(const HttpRequest& request) {
  // Uses changeOf rather than adminChangeOf, since viewers must be able to sign out too.
  auto change = changeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  // Ending the session on the server is what signs the operator out; the deleted cookie only
  // tidies the browser, and a copy of it would find no session.
  sessions_.close(std::get<Change>(change).sessionId);
  HttpResponse answer = redirect("/console/sign-in");
  answer.headers.emplace_back("Set-Cookie", cookie(kSessionCookie, "", 0));
  return answer;
}

}  // namespace cloud_server
