/*
 * Counts answered requests in a metrics registry and renders that registry as text. A path is
 * first sorted into a route family, whose enum value doubles as an index into the route label;
 * answered() then picks the fault label and, for logins and refusals, the rows of further tables.
 * Label values are addressed by position, so the name array, the enums and the literal label lists
 * must keep the same order. Figures kept elsewhere, such as open connections and the hash queue,
 * are pulled through a callback that the registry runs before a scrape.
 */
#include "cloud_server/cloud_metrics.h"

#include <array>
#include <charconv>

#include "cloud_server/cloud_api.h"

namespace cloud_server {
namespace {

using server_metrics::LabelTable;

// Indexed by the numeric value of RouteFamily, here for the route label and in routeFamilyName(),
// so the order must match the enum's. A family inserted in only one of the two would put counts
// under a neighbour's name.
constexpr std::array<std::string_view, 9> kFamilyNames = {
    "login", "user", "custom", "storage", "game", "score", "reward", "push", "other"};

// The fault codes of faults.h; a request answered with another code counts as "other".
constexpr int kFaultCodes[] = {1101, 1102, 1201, 1202, 1301, 1302, 1401, 1402, 1403, 1404, 1501,
                               1502, 1503, 1504, 1505, 1506, 1601, 1602, 1701, 1900, 2001, 2002,
                               2003, 2004, 2005, 2006, 2007, 2008, 2009, 2101, 2102, 2103, 2104,
                               2105, 2201, 2202, 2203, 2204, 2301, 2302, 2303, 2304};
// The codes that answered() singles out. They must stay in kFaultCodes too, or their requests
// would be filed under "other" in the request table.
constexpr int kWrongCredentials = 1201;
constexpr int kAccountLocked = 1202;
constexpr int kBusy = 1601;
constexpr int kThrottled = 1602;

LabelTable routeLabel() {
  LabelTable label{"route", {}};
  for (std::string_view name : kFamilyNames) label.values.emplace_back(name);
  return label;
}

// "none" for an answer without a fault, then the codes, then "other".
LabelTable faultLabel() {
  // The position of each value is what faultIndex() returns, so the two change together.
  LabelTable label{"fault", {"none"}};
  for (int code : kFaultCodes) label.values.push_back(std::to_string(code));
  label.values.emplace_back("other");
  return label;
}

// Gives the position of a code in faultLabel(). "none" takes place 0, which is why a known code
// gives i + 1: 1101 gives 1 and 1102 gives 2. With 42 codes in the table, an unlisted one gives
// 43, the place of "other".
std::size_t faultIndex(int code) {
  if (code == 0) return 0;
  for (std::size_t i = 0; i < std::size(kFaultCodes); ++i) {
    if (kFaultCodes[i] == code) return i + 1;
  }
  return std::size(kFaultCodes) + 1;
}

// Positions in the "result" label of logins_. The constructor loops from kLoginSuccess to
// kLoginOther, so a new value has to lie between them and be added to the label list at the same
// place.
enum LoginResult : std::size_t {
  kLoginSuccess,
  kLoginWrong,
  kLoginLocked,
  kLoginRefused,
  kLoginOther
};
// Positions in the "reason" label of refused_.
enum RefusalReason : std::size_t { kRefusedThrottled, kRefusedBusy };

// The first path segment after the version and the one after it.
std::pair<std::string_view, std::string_view> firstWords(std::string_view rest) {
  // Without a slash, substr() up to npos takes the whole text, so all of it is the first word and
  // the second stays empty. For "user/a/b" the result is {"user", "a"}. Both views point into the
  // caller's text.
  const std::size_t slash = rest.find('/');
  std::string_view first = rest.substr(0, slash);
  std::string_view second;
  if (slash != std::string_view::npos) {
    second = rest.substr(slash + 1);
    second = second.substr(0, second.find('/'));
  }
  return {first, second};
}

}  // namespace

RouteFamily routeFamilyOf(std::string_view path) {
  // Taking substr() of the prefix's length makes a starts-with test that also holds for a path
  // shorter than the prefix. Custom code is tested first, so it wins even where the two base paths
  // overlap.
  if (path.substr(0, kCustomCodeBasePath.size()) == kCustomCodeBasePath) {
    return RouteFamily::Custom;
  }
  if (path.substr(0, kCloudBasePath.size()) != kCloudBasePath) return RouteFamily::Other;
  std::string_view rest = path.substr(kCloudBasePath.size());
  // After the base path, "1.0/game/scoreboard/x" gives Score and "1.0/game/x" gives Game. An
  // unknown version or first word ends as Other, so odd paths cannot add new label values.
  if (rest.substr(0, 4) != "1.0/") return RouteFamily::Other;
  const auto [first, second] = firstWords(rest.substr(4));
  if (first == "user") {
    return second == "authenticateAndCreateSession" ? RouteFamily::Login : RouteFamily::User;
  }
  if (first == "session") return RouteFamily::User;
  if (first == "storage") return RouteFamily::Storage;
  if (first == "push") return RouteFamily::Push;
  if (first == "game") {
    if (second == "reward") return RouteFamily::Reward;
    if (second == "scoreboard") return RouteFamily::Score;
    return RouteFamily::Game;
  }
  return RouteFamily::Other;
}

std::string_view routeFamilyName(RouteFamily family) {
  return kFamilyNames[static_cast<std::size_t>(family)];
}

// The initialisers call into registry_, so the class has to declare it before the tables: members
// are built in declaration order, whatever the order written here.
CloudMetrics::CloudMetrics(std::function<CloudFigures()> figures)
    : requests_(registry_.counterTable("orvane_requests_total",
                                       "Requests answered, by route family and fault code",
                                       {routeLabel(), faultLabel()})),
      durations_(
          registry_.histogramTable("orvane_request_duration_seconds",
                                   "Time from a whole request to its answer, by route family",
                                   {routeLabel()}, server_metrics::latencyBucketsSeconds())),
      logins_(registry_.counterTable(
          "orvane_logins_total",
          "Logins answered: success, wrong (name or password), locked, refused (throttled or "
          "busy), other",
          {{"result", {"success", "wrong", "locked", "refused", "other"}}})),
      throttles_(registry_.counter(
          "orvane_login_throttles_total",
          "Password checks refused because the account had too many recent failures")),
      refused_(registry_.counterTable(
          "orvane_requests_refused_total",
          "Requests refused at once: throttled (too many attempts) or busy (hash queue full)",
          {{"reason", {"throttled", "busy"}}})),
      evicted_(registry_.counter("orvane_connections_evicted_total",
                                 "Idle connections closed to make room for a new client")) {
  // Every family and result at zero from the start, so that a rate over the
  // first minutes has a starting point; fault codes appear as they happen.
  for (std::size_t route = 0; route < kFamilyNames.size(); ++route) {
    // Fault index 0 is "none", so each family starts with its row for answers without a fault.
    requests_.at({route, 0});
    durations_.at({route});
  }
  for (std::size_t result = kLoginSuccess; result <= kLoginOther; ++result) logins_.at({result});
  refused_.at({kRefusedThrottled});
  refused_.at({kRefusedBusy});

  auto open = registry_.gauge("orvane_connections_open", "Client connections open now");
  auto accepted =
      registry_.counter("orvane_connections_accepted_total", "Client connections accepted");
  auto queued = registry_.gauge("orvane_password_hash_queue_length",
                                "Password hashes and checks waiting for a worker");
  auto running =
      registry_.gauge("orvane_password_hashes_running", "Password hashes and checks running now");
  auto workers = registry_.gauge("orvane_password_hash_workers",
                                 "Password hashes and checks that can run at once");
  // The gauges and counters are locals of this constructor, so the callback must capture them by
  // copy; a reference would dangle at the first scrape. It also takes over figures.
  registry_.beforeScrape([=, figures = std::move(figures)]() mutable {
    const CloudFigures now = figures();
    open.set(static_cast<double>(now.connectionsOpen));
    // The figure is a running total, not an increment, so the counter is raised to it and not
    // added to.
    accepted.raiseTo(static_cast<double>(now.connectionsAccepted));
    queued.set(static_cast<double>(now.hashesQueued));
    running.set(static_cast<double>(now.hashesRunning));
    workers.set(static_cast<double>(now.hashWorkers));
  });
}

// The outcome is read from appErrorCode, not from the HTTP status. One answer can touch several
// tables: a login with code 1602 adds to requests_, durations_, logins_ as "refused", throttles_
// and refused_.
void CloudMetrics::answered(RouteFamily family, const HttpResponse& response, double seconds) {
  const auto route = static_cast<std::size_t>(family);
  const int code = response.appErrorCode;
  requests_.at({route, faultIndex(code)}).add();
  durations_.at({route}).observe(seconds);
  if (family == RouteFamily::Login) {
    LoginResult result = kLoginOther;
    if (code == 0) {
      result = kLoginSuccess;
    } else if (code == kWrongCredentials) {
      result = kLoginWrong;
    } else if (code == kAccountLocked) {
      result = kLoginLocked;
    } else if (code == kThrottled || code == kBusy) {
      result = kLoginRefused;
    }
    logins_.at({result}).add();
  }
  // This stands outside the login branch, so these two codes count here whatever the route family.
  if (code == kThrottled) {
    throttles_.add();
    refused_.at({kRefusedThrottled}).add();
  } else if (code == kBusy) {
    refused_.at({kRefusedBusy}).add();
  }
}

void CloudMetrics::connectionEvicted() {
  evicted_.add();
}

std::string CloudMetrics::text() const {
  return registry_.text();
}

}  // namespace cloud_server
