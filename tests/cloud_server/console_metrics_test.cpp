// The service's metrics, scraped over real HTTP from the console listener of a
// real service and read line by line with the text format reader: what each
// kind of request counts, counters that never go down across scrapes, label
// sets that stay within their tables under a flood of made-up names, routes
// and methods, and a console that is not reachable on the public port.
#include <cstring>
#include <random>
#include <set>

#include "cloud_server/cloud_metrics.h"
#include "cloud_test_support.h"
#include "server_metrics/exposition_reader.h"

namespace cloud_test {
namespace {

using server_metrics::Exposition;
using server_metrics::readExposition;

class ConsoleMetrics : public CloudFixture {
 protected:
  // Port 0 lets the system pick a free port, which the tests read back from the running server.
  // Two free failures are few enough for a short run of wrong passwords to reach the login
  // throttle.
  void tune(cloud_server::CloudServerConfig& c) override {
    c.consolePort = 0;
    c.refusalPauseMs = 0;
    c.loginThrottle.freeFailures = 2;
  }

  // The client works by callbacks, so this sends the request and polls until the answer is in. The
  // callback writes to locals by reference, which holds because the function does not return
  // before it has run. The path has no leading slash, as it is joined directly to consoleUrl().
  platform::HttpResponse consoleGet(const std::string& path, const std::string& method = "GET") {
    platform::HttpResponse answer;
    bool done = false;
    http.send({.method = method, .url = server->consoleUrl() + path},
              [&](const platform::HttpResponse& response) {
                answer = response;
                done = true;
              });
    while (!done) {
      http.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  }

  // A scrape, every line of it valid.
  Exposition scrape() {
    platform::HttpResponse answer = consoleGet("metrics");
    EXPECT_EQ(answer.status, 200);
    // Text that cannot be read fails the test with the whole scrape printed, and the caller gets
    // an empty Exposition.
    auto read = readExposition(answer.body);
    EXPECT_TRUE(read.ok()) << read.error().message << "\n" << answer.body;
    return read.ok() ? std::move(read.value()) : Exposition{};
  }

  // Sends a bare request to the public port, without the signature and parameters that send()
  // deals with, so a test can use any path and method. Only status and body are kept.
  Answer rawPath(const std::string& method, const std::string& path) {
    platform::HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(server->port()) + path;
    Answer answer;
    bool done = false;
    http.send(request, [&](const platform::HttpResponse& response) {
      answer.status = response.status;
      answer.body = response.body;
      done = true;
    });
    while (!done) {
      http.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  }
};

// A series that was never counted is absent from the scrape and reads as 0 here.
double requests(const Exposition& e, const std::string& route, const std::string& fault) {
  return e.value("orvane_requests_total", {{"route", route}, {"fault", fault}}).value_or(0);
}

TEST_F(ConsoleMetrics, CountsRequestsByRouteFaultAndLoginResult) {
  ASSERT_EQ(createUser("ann", "secret-1", "ann@example.com").status, 200);
  ASSERT_EQ(authenticate("ann", "secret-1").status, 200);
  ASSERT_EQ(authenticate("ann", "wrong").status, 401);
  ASSERT_EQ(getUser("nobody").status, 404);
  ASSERT_EQ(send({.method = "POST", .path = "1.0/run/java/echo", .body = "{}", .customCode = true})
                .status,
            200);
  ASSERT_EQ(rawPath("GET", "/elsewhere").status, 404);

  // Six requests were made: one user created, two logins, one user looked up, one custom call and
  // one unknown path. The sum of 6 below also shows that the scrape, which comes in on the
  // console's port, does not count itself.
  const Exposition e = scrape();
  EXPECT_EQ(requests(e, "user", "none"), 1);
  EXPECT_EQ(requests(e, "login", "none"), 1);
  EXPECT_EQ(requests(e, "login", "1201"), 1);
  EXPECT_EQ(requests(e, "user", "1301"), 1);
  EXPECT_EQ(requests(e, "custom", "none"), 1);
  EXPECT_EQ(requests(e, "other", "1505"), 1);
  EXPECT_EQ(e.sum("orvane_requests_total"), 6);
  EXPECT_EQ(e.value("orvane_logins_total", {{"result", "success"}}), 1);
  EXPECT_EQ(e.value("orvane_logins_total", {{"result", "wrong"}}), 1);
  // Failed logins are timed as well, so the count is 2, one right and one wrong password. The +Inf
  // bucket takes in every observation and must equal that count.
  EXPECT_EQ(e.value("orvane_request_duration_seconds_count", {{"route", "login"}}), 2);
  EXPECT_EQ(e.value("orvane_request_duration_seconds_bucket", {{"route", "login"}, {"le", "+Inf"}}),
            2);
  EXPECT_GT(*e.value("orvane_request_duration_seconds_sum", {{"route", "login"}}), 0);
  // Lower bounds only, since how many connections the client opens or reuses is not fixed by this
  // test.
  EXPECT_GE(e.value("orvane_connections_open"), 1);
  EXPECT_GE(e.value("orvane_connections_accepted_total"), 1);
  EXPECT_EQ(e.value("orvane_password_hash_workers"), 2);
  EXPECT_EQ(e.value("orvane_password_hash_queue_length"), 0);
  EXPECT_EQ(e.value("orvane_password_hashes_running"), 0);
  // The single wrong password is within the two free failures set in tune(), so the throttle has
  // not acted.
  EXPECT_EQ(e.value("orvane_login_throttles_total"), 0);
}

TEST_F(ConsoleMetrics, NamesFollowTheConventionsAndCountersNeverGoDown) {
  // Holds the latest value of every counter and histogram series seen in any round. Entries are
  // never taken out, which is what lets the loop at the end notice a series that has vanished.
  std::map<std::pair<std::string, server_metrics::SampleLabels>, double> last;
  for (int round = 0; round < 3; ++round) {
    createUser("u" + std::to_string(round), "secret-1", "u" + std::to_string(round) + "@x.org");
    // The wrong password in the middle round brings in new series partway. They must still be
    // there in the last round, where nobody fails to log in.
    authenticate("u0", round == 1 ? "wrong" : "secret-1");
    getUser("u0");
    const Exposition e = scrape();
    std::set<std::pair<std::string, server_metrics::SampleLabels>> present;
    for (const server_metrics::Sample& s : e.samples) {
      EXPECT_EQ(s.name.rfind("orvane_", 0), 0u) << s.name;
      // TYPE and HELP are given once for a whole histogram, so its samples are looked up without
      // their suffix: orvane_request_duration_seconds_bucket belongs to
      // orvane_request_duration_seconds. The suffix is dropped only if the shorter name has a
      // TYPE, so another metric ending that way keeps its full name.
      std::string family = s.name;
      for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
        if (!s.name.ends_with(suffix)) continue;
        const std::string base = s.name.substr(0, s.name.size() - suffix.size());
        if (e.types.count(base)) family = base;
      }
      ASSERT_TRUE(e.types.count(family)) << "no TYPE for " << s.name;
      ASSERT_TRUE(e.helps.count(family)) << "no HELP for " << s.name;
      const std::string& type = e.types.at(family);
      if (type == "counter") {
        EXPECT_TRUE(s.name.ends_with("_total")) << s.name;
      } else if (type == "histogram") {
        EXPECT_TRUE(family.ends_with("_seconds")) << family;
      } else {
        EXPECT_EQ(type, "gauge") << s.name;
        EXPECT_FALSE(s.name.ends_with("_total")) << s.name;
      }
      // A gauge may fall or rise, so only counters and histogram series are compared between
      // rounds.
      if (type != "counter" && type != "histogram") continue;
      server_metrics::SampleLabels labels = s.labels;
      // Sorted so that the same labels in another order still give the same key.
      std::sort(labels.begin(), labels.end());
      auto key = std::make_pair(s.name, labels);
      present.insert(key);
      auto before = last.find(key);
      if (before != last.end()) {
        EXPECT_GE(s.value, before->second) << s.name;
      }
      last[key] = s.value;
    }
    for (const auto& [key, value] : last) {
      EXPECT_TRUE(present.count(key)) << key.first << " went away";
    }
  }
}

TEST_F(ConsoleMetrics, LabelsStayInTheirTablesUnderAFloodOfMadeUpNames) {
  const std::set<std::string> routes = {"login", "user",   "custom", "storage", "game",
                                        "score", "reward", "push",   "other"};
  // The fixed seed gives the same names on every run, so a failure can be repeated. Each name is
  // an x and 12 random letters, and no route in the table begins with x.
  std::mt19937 random(7);
  auto word = [&] {
    std::string text = "x";
    for (int i = 0; i < 12; ++i) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  std::set<std::string> madeUp;
  auto flood = [&] {
    for (int i = 0; i < 40; ++i) {
      const std::string name = word();
      madeUp.insert(name);
      authenticate(name, "pw");  // unknown accounts
      getUser(name);             // unknown users
      // Both raw requests match no route, one below the API's own path and one outside it with a
      // method that alternates between PATCH and DELETE. They are counted as route "other".
      rawPath("GET", "/Orvane_API_SERVER/cloud/1.0/" + name + "/" + word());
      rawPath(i % 2 ? "PATCH" : "DELETE", "/" + name);
      send({.method = "POST", .path = "1.0/run/java/" + name, .body = "{}", .customCode = true});
    }
    for (int i = 0; i < 6; ++i) authenticate("target", "wrong");  // into the throttle
  };
  flood();
  // After one flood each kind of request has made its series. The second flood uses new names for
  // the same kinds, so an equal number of samples shows that no name became a label.
  const std::size_t seriesAfterOne = scrape().samples.size();
  flood();  // other names, the same kinds of request: no new series

  const Exposition e = scrape();
  EXPECT_EQ(e.samples.size(), seriesAfterOne);
  for (const server_metrics::Sample& s : e.samples) {
    for (const auto& [label, value] : s.labels) {
      EXPECT_FALSE(madeUp.count(value)) << s.name << " " << label << "=" << value;
      if (label == "route") {
        EXPECT_TRUE(routes.count(value)) << value;
      }
      // A fault label is one of two fixed words or a code of four digits, so free text cannot
      // pass.
      if (label == "fault") {
        EXPECT_TRUE(value == "none" || value == "other" ||
                    (value.size() == 4 && std::all_of(value.begin(), value.end(), ::isdigit)))
            << value;
      }
    }
  }
  EXPECT_GE(e.value("orvane_login_throttles_total"), 1);
  EXPECT_GE(e.value("orvane_requests_refused_total", {{"reason", "throttled"}}), 1);
  EXPECT_GE(e.value("orvane_logins_total", {{"result", "refused"}}), 1);
  // Two floods of 40 rounds give 80 custom calls. Each round also sends two raw requests without a
  // route, which makes 2 x 40 x 2 = 160.
  EXPECT_EQ(requests(e, "custom", "1701"), 80);
  EXPECT_EQ(requests(e, "other", "1505"), 160);
}

TEST_F(ConsoleMetrics, TheConsoleIsNotOnThePublicPort) {
  ASSERT_GT(server->consolePort(), 0);
  EXPECT_NE(server->consolePort(), server->port());
  const Answer onPublic = rawPath("GET", "/metrics");
  EXPECT_EQ(onPublic.status, 404);
  EXPECT_EQ(onPublic.body.find("orvane_requests_total"), std::string::npos);
  EXPECT_EQ(consoleGet("metrics", "POST").status, 405);
  EXPECT_EQ(consoleGet("nothing-here").status, 404);
  // The API is not on the console's port either.
  EXPECT_EQ(consoleGet("Orvane_API_SERVER/cloud/1.0/user/ann").status, 404);

  // The port next to the running server's is used for both listeners, stepping down at 65535
  // because there is no higher one. The start has to fail on the two being equal, and the message
  // is checked so that a port already in use does not pass for it.
  cloud_server::CloudServerConfig same = config();
  same.port = server->port() == 65535 ? 65534 : server->port() + 1;
  same.consolePort = same.port;
  auto refused = cloud_server::CloudServer::start(same);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("port of its own"), std::string::npos);
  cloud_server::CloudServerConfig outside = config();
  outside.consoleHost = "0.0.0.0";
  EXPECT_FALSE(cloud_server::CloudServer::start(outside).ok());
}

TEST(RouteFamily, ComesFromTheFirstWordsOfThePath) {
  using cloud_server::RouteFamily;
  using cloud_server::routeFamilyOf;
  const std::string base = "/Orvane_API_SERVER/cloud/1.0/";
  // Rewards and scoreboards lie under game/ but have families of their own, and logging in is
  // split from the rest of user/. Words are matched whole, so "users" is Other, and so is a known
  // word under version 2.0.
  const std::vector<std::pair<std::string, RouteFamily>> cases = {
      {base + "user/authenticateAndCreateSession", RouteFamily::Login},
      {base + "user", RouteFamily::User},
      {base + "user/ann", RouteFamily::User},
      {base + "session", RouteFamily::User},
      {base + "storage/insert/", RouteFamily::Storage},
      {base + "game", RouteFamily::Game},
      {base + "game/count", RouteFamily::Game},
      {base + "game/reward/earn", RouteFamily::Reward},
      {base + "game/scoreboard/editscore", RouteFamily::Score},
      {base + "push/sendMessage/ann", RouteFamily::Push},
      {"/Orvane_API_SERVER/customcode/1.0/run/java/echo", RouteFamily::Custom},
      {base + "users", RouteFamily::Other},
      {"/Orvane_API_SERVER/cloud/2.0/user", RouteFamily::Other},
      {"/metrics", RouteFamily::Other},
      {"", RouteFamily::Other},
  };
  for (const auto& [path, family] : cases) {
    EXPECT_EQ(routeFamilyOf(path), family) << path;
  }
  // The name is the text used as the route label, so changing it would rename series in the
  // metrics.
  EXPECT_EQ(cloud_server::routeFamilyName(RouteFamily::Score), "score");
}

}  // namespace
}  // namespace cloud_test
