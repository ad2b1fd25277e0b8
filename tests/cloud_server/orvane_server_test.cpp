// The orvane-server executable: keys from a file, the bound port in a port
// file, a signed request served, a clean stop on SIGTERM; bad options refused;
// the address to bind.
#include <fstream>
#include <thread>

#include "cloud_test_support.h"
#include "signed_requests.h"
#include "test_support/child_process.h"

namespace cloud_test {
namespace {

using test_support::ChildProcess;
using test_support::readFile;

// Builds the signed request by hand instead of through signedRequest, so the exact text that is
// signed stands here in full.
TEST(OrvaneServer, ServesWithKeysFromAFileAndStopsOnSigterm) {
  TempDir dir;
  {
    // The inner scope closes the stream, which flushes the keys to disk before the server reads
    // them.
    std::ofstream keys(dir.file("keys"));
    keys << kApiKey << "\n" << kSecretKey << "\n";
  }
  // Port 0 lets the system pick a free port, so tests running side by side do not collide; the
  // port file is how the test learns which one it got.
  ChildProcess server(
      {ORVANE_SERVER_PATH, "--port", "0", "--port-file", dir.file("port"), "--db",
       dir.file("cloud.db"), "--keys-file", dir.file("keys"), "--argon-memory-kib", "1024"},
      dir.file("out"));
  ASSERT_TRUE(server.started());
  const std::string port = test_support::waitForFile(dir.file("port"));
  ASSERT_FALSE(port.empty()) << "no port file";
  int portNumber = std::stoi(port);
  ASSERT_GT(portNumber, 0);

  // A create and an authenticate, signed with the file's keys.
  std::string body =
      userBody({{"userName", "ann"}, {"password", "pw"}, {"email", "ann@example.com"}});
  std::string stamp = timestampAt(platform::SystemClock::instance().wallSeconds());
  // The signed text is the names and values joined without separators, in the order of the names:
  // apiKey, body, timeStamp, version. The body and stamp must be the same bytes as those sent
  // below, or the signature does not match.
  std::string text = "apiKey" + kApiKey + "body" + body + "timeStamp" + stamp + "version1.0";
  platform::HttpRequest request;
  request.method = "POST";
  request.url =
      "http://127.0.0.1:" + std::to_string(portNumber) + "/Orvane_API_SERVER/cloud/1.0/user?";
  request.body = body;
  request.headers = {
      {"apiKey", kApiKey},
      {"version", "1.0"},
      {"timeStamp", stamp},
      {"signature", escapeBase64(platform::base64Encode(platform::hmacSha1(kSecretKey, text)))}};
  platform::HttpClient http;
  int status = 0;
  // Status 0 means no answer yet, so a network failure is stored as -1; otherwise the loop below
  // would not end.
  http.send(request,
            [&](const platform::HttpResponse& r) { status = r.networkFailure ? -1 : r.status; });
  while (status == 0) {
    http.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(status, 200);

  // The server is ended before its output is read, so that what it prints while stopping is
  // searched for the keys too.
  EXPECT_EQ(server.end(SIGTERM), 0);
  std::string out = readFile(dir.file("out"));
  EXPECT_NE(out.find("Orvane_API_SERVER/cloud/"), std::string::npos) << out;
  EXPECT_EQ(out.find(kSecretKey), std::string::npos);
  EXPECT_EQ(out.find(kApiKey), std::string::npos);
  // The flag for the legacy trust was not given, so its notice must be absent; the next test
  // expects it.
  EXPECT_EQ(out.find("legacy"), std::string::npos) << out;
}

// Starts with an admin key file and no keys file. The notice must be printed, but not the text of
// the key file.
TEST(OrvaneServer, SaysAtStartUpThatTheLegacyAppKeyTrustIsOn) {
  TempDir dir;
  {
    std::ofstream admin(dir.file("admin.key"));
    admin << "an admin key of this test\n";
  }
  ChildProcess server({ORVANE_SERVER_PATH, "--port", "0", "--port-file", dir.file("port"), "--db",
                       dir.file("cloud.db"), "--admin-key-file", dir.file("admin.key"),
                       "--argon-memory-kib", "1024", "--legacy-app-key-trust"},
                      dir.file("out"));
  ASSERT_TRUE(server.started());
  // The port file shows that the server is up; a SIGTERM sent earlier could end the process before
  // it handles the signal.
  ASSERT_FALSE(test_support::waitForFile(dir.file("port")).empty()) << "no port file";
  EXPECT_EQ(server.end(SIGTERM), 0);
  std::string out = readFile(dir.file("out"));
  EXPECT_NE(out.find("legacy app-key trust is on"), std::string::npos) << out;
  EXPECT_EQ(out.find("an admin key of this test"), std::string::npos);
}

// Adds one bad option at a time to arguments that are otherwise good. They name no keys file, but
// the metrics test below starts without one too, so that is not what is refused here.
TEST(OrvaneServer, RefusesBadOptions) {
  TempDir dir;
  // 256 is more than an address byte holds, "::" may stand only once in an IPv6 address, and 70000
  // is above the highest port, 65535. The "missing" file is not created in this folder.
  const std::vector<std::vector<std::string>> cases = {
      {"--host", "cloud.example"},
      {"--host", "256.1.1.1"},
      {"--host", "::1::2"},
      {"--host", ""},
      {"--port", "70000"},
      {"--argon-memory-kib", "4"},
      {"--keys-file", dir.file("missing")},
      {"--admin-key-file", dir.file("missing")},
      {"--frobnicate"},
  };
  for (const auto& extra : cases) {
    // The bad option comes last, so the port case passes --port twice, first 0 and then 70000, and
    // must be refused for the second.
    std::vector<std::string> args = {ORVANE_SERVER_PATH, "--port", "0", "--db", dir.file("c.db")};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(ChildProcess(args, dir.file("out")).wait(), 2) << extra[0];
  }
}

// Any address binds; one that is not a loopback address (every interface
// here) is said once at the start. 127.0.0.2 is loopback too. An address the
// machine cannot bind (no IPv6) is left out, not failed.
TEST(OrvaneServer, BindsTheAddressItIsGiven) {
  struct Case {
    std::string host;
    std::string reachAt;  // an address of this machine the bind covers
    bool opensToOthers;
  };
  // The two wildcard addresses are for binding, so the request goes to a loopback address they
  // cover. An IPv6 address needs brackets in a URL, to keep its colons apart from the one before
  // the port.
  const std::vector<Case> cases = {
      {"127.0.0.2", "127.0.0.2", false},
      {"0.0.0.0", "127.0.0.1", true},
      {"::", "[::1]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // A new folder for each case: with a shared one, waitForFile could return the port written by
    // the case before.
    TempDir dir;
    {
      std::ofstream keys(dir.file("keys"));
      keys << kApiKey << "\n" << kSecretKey << "\n";
    }
    ChildProcess server({ORVANE_SERVER_PATH, "--host", c.host, "--port", "0", "--port-file",
                         dir.file("port"), "--db", dir.file("cloud.db"), "--keys-file",
                         dir.file("keys"), "--argon-memory-kib", "1024", "--quiet"},
                        dir.file("out"));
    ASSERT_TRUE(server.started());
    const std::string port = test_support::waitForFile(dir.file("port"));
    // A missing port file is accepted only when the output says the server could not listen; any
    // other failure to start still fails the test.
    if (port.empty()) {
      const std::string out = readFile(dir.file("out"));
      EXPECT_NE(out.find("cannot listen"), std::string::npos) << out;
      continue;  // this machine has no such address
    }
    const std::string base =
        "http://" + c.reachAt + ":" + std::to_string(std::stoi(port)) + "/Orvane_API_SERVER/cloud/";
    Answer count = sendOne(signedRequest(base, "GET", "1.0/user/count/all", ""));
    EXPECT_EQ(count.status, 200) << count.body;
    EXPECT_EQ(server.end(SIGTERM), 0);
    const std::string out = readFile(dir.file("out"));
    const std::string notice = "is not a loopback address";
    const std::size_t first = out.find(notice);
    // Checked in both directions: the notice must appear for the wildcard addresses and be absent
    // for 127.0.0.2. The server runs with --quiet, which must not silence it.
    EXPECT_EQ(first != std::string::npos, c.opensToOthers) << out;
    if (first != std::string::npos) {
      // Searching from one past the first match finds a second notice, if there is one.
      EXPECT_EQ(out.find(notice, first + 1), std::string::npos) << "said once: " << out;
    }
  }
}

// The console gets a port of its own with its own port file, and the metrics are fetched there by
// a plain, unsigned request.
TEST(OrvaneServer, ServesMetricsOnTheConsolePortOnlyWhenAsked) {
  TempDir dir;
  ChildProcess server(
      {ORVANE_SERVER_PATH, "--port", "0", "--port-file", dir.file("port"), "--db",
       dir.file("cloud.db"), "--console-port", "0", "--console-port-file", dir.file("console")},
      dir.file("out"));
  ASSERT_TRUE(server.started());
  const std::string console = test_support::waitForFile(dir.file("console"));
  ASSERT_FALSE(console.empty()) << "no console port file";
  platform::HttpClient http;
  int status = 0;
  std::string body;
  http.send({.url = "http://127.0.0.1:" + std::to_string(std::stoi(console)) + "/metrics"},
            [&](const platform::HttpResponse& r) {
              status = r.networkFailure ? -1 : r.status;
              body = r.body;
            });
  while (status == 0) {
    http.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("# TYPE orvane_requests_total counter"), std::string::npos) << body;
  EXPECT_EQ(server.end(SIGTERM), 0);
  EXPECT_NE(readFile(dir.file("out")).find("console and metrics at http://127.0.0.1:"),
            std::string::npos);

  // Besides the out-of-range port, these cover a console bound to all interfaces, a console port
  // file with no console port, a store address holding a password, and a cluster file that does
  // not exist.
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"--console-port", "70000"},
           {"--console-port", "0", "--console-host", "0.0.0.0"},
           {"--console-port-file", dir.file("console2")},  // without a console
           // A store's password never on the command line, where every user can read it.
           {"--console-port", "0", "--room-cluster", "redis://:hunter2@127.0.0.1:1"},
           {"--console-port", "0", "--room-cluster-file", dir.file("no such file")},
       }) {
    std::vector<std::string> args = {ORVANE_SERVER_PATH, "--port", "0", "--db", dir.file("c.db")};
    args.insert(args.end(), extra.begin(), extra.end());
    // Labelled by the last argument, since several cases begin with the same --console-port.
    EXPECT_EQ(ChildProcess(args, dir.file("out")).wait(), 2) << extra.back();
    // The refusal itself must not print the password back either.
    EXPECT_EQ(readFile(dir.file("out")).find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace cloud_test
