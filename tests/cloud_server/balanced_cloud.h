// The cloud service as a studio deploys it, for a test: orvane-server
// instances on one PostgreSQL database, HAProxy in front with the project's
// configuration (servers/cloud_server/deploy/haproxy.cfg) terminating TLS
// with a certificate of a CA the test makes (make-certificates.sh), every
// port a free one. Requests through the balancer are https and verified
// against that CA (withCa).
//
//   BalancedCloud cloud(dir);
//   if (auto why = BalancedCloud::unavailable()) GTEST_SKIP() << *why;
//   ASSERT_TRUE(cloud.start(uri, 3).ok());
//   Answer a = sendOne(cloud.withCa(signedRequest(cloud.base(), "GET", "1.0/user/count/all", "")));
#pragma once

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud_test_support.h"
#include "signed_requests.h"
#include "test_support/child_process.h"

namespace cloud_test {

inline constexpr const char* kHaproxyPath = "/usr/sbin/haproxy";
inline constexpr const char* kOpensslPath = "/usr/bin/openssl";
inline constexpr const char* kInstanceHeader = "X-Cloud-Instance";

// A port that was free on 127.0.0.1 a moment ago (0 when none could be had).
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

class BalancedCloud {
 public:
  explicit BalancedCloud(const TempDir& dir) : dir_(dir) {}
  ~BalancedCloud() { stop(); }
  BalancedCloud(const BalancedCloud&) = delete;
  BalancedCloud& operator=(const BalancedCloud&) = delete;

  // Why the set-up cannot run here (a program missing), or nothing.
  static std::optional<std::string> unavailable() {
    for (const char* program : {kHaproxyPath, kOpensslPath}) {
      if (::access(program, X_OK) != 0) {
        return std::string(program) + " is missing (Debian packages haproxy and openssl)";
      }
    }
    if (!test_support::sharedPostgresCluster()) return test_support::postgresUnavailableReason();
    return std::nullopt;
  }

  // Makes a CA and the balancer's certificate into folder (its ca.pem and
  // balancer.pem); false when the script failed.
  static bool makeCertificates(const std::string& folder, const std::string& log) {
    test_support::ChildProcess script({"/bin/bash", MAKE_CERTIFICATES_PATH, folder}, log);
    return script.wait() == 0;
  }

  // Starts `instances` orvane-server processes on db, then HAProxy.
  platform::Result<void> start(const std::string& db, int instances) {
    db_ = db;
    if (!makeCertificates(dir_.file("tls"), dir_.file("certificates.out"))) {
      return platform::Error{
          platform::ErrorKind::Unspecified,
          "make-certificates.sh failed: " + test_support::readFile(dir_.file("certificates.out"))};
    }
    {
      std::ofstream keys(dir_.file("keys"));
      keys << kApiKey << "\n" << kSecretKey << "\n";
    }
    for (int i = 0; i < instances; ++i) {
      if (auto started = startInstance(i); !started) return started;
    }
    return startBalancer();
  }

  // Starts instance i on the database, on a port of its own.
  platform::Result<void> startInstance(int i) {
    const std::string n = std::to_string(i);
    const std::string portFile = dir_.file("port" + n);
    std::remove(portFile.c_str());
    if (static_cast<std::size_t>(i) >= instances_.size()) {
      instances_.resize(i + 1);
      ports_.resize(i + 1);
    }
    instances_[i] = std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{ORVANE_SERVER_PATH, "--port", "0", "--port-file", portFile, "--db",
                                 db_, "--keys-file", dir_.file("keys"), "--argon-memory-kib",
                                 "1024", "--quiet"},
        dir_.file("instance" + n + ".out"));
    const std::string port = test_support::waitForFile(portFile, std::chrono::seconds(60));
    if (port.empty()) {
      return platform::Error{platform::ErrorKind::Unspecified,
                             "instance " + n + " did not start: " +
                                 test_support::readFile(dir_.file("instance" + n + ".out"))};
    }
    ports_[i] = std::stoi(port);
    return {};
  }

  // Ends instance i at once, as a crash would.
  void kill(int i) { instances_[i]->end(SIGKILL); }
  // Freezes instance i (SIGSTOP): it holds what it was sent, answering nothing.
  void freeze(int i) { ::kill(instances_[i]->pid(), SIGSTOP); }

  std::string instanceName(int i) const { return "cloud" + std::to_string(i); }
  int instanceCount() const { return static_cast<int>(instances_.size()); }
  // An instance's own REST base (plain http, past the balancer).
  std::string instanceBase(int i) const {
    return "http://127.0.0.1:" + std::to_string(ports_[i]) + "/Orvane_API_SERVER/cloud/";
  }
  // The balancer's REST base (https).
  std::string base() const {
    return "https://127.0.0.1:" + std::to_string(balancerPort_) + "/Orvane_API_SERVER/cloud/";
  }
  std::string caFile() const { return dir_.file("tls/ca.pem"); }
  platform::HttpRequest withCa(platform::HttpRequest request) const {
    request.caFile = caFile();
    return request;
  }

  void stop() {
    if (balancer_) balancer_->end(SIGTERM);
    for (auto& instance : instances_) {
      if (instance && instance->running()) {
        ::kill(instance->pid(), SIGCONT);
        instance->end(SIGTERM);
      }
    }
  }
  // The instances' exit codes after a SIGTERM (-1: one that was killed).
  std::vector<int> stopInstances() {
    std::vector<int> codes;
    for (auto& instance : instances_) codes.push_back(instance->end(SIGTERM));
    return codes;
  }

 private:
  // The project's configuration with a server line per instance; the
  // balancer's port is a free one, tried again when another program took it.
  platform::Result<void> startBalancer() {
    std::string config = test_support::readFile(HAPROXY_CONFIG_PATH);
    for (int i = 0; i < instanceCount(); ++i) {
      config += "    server " + instanceName(i) + " 127.0.0.1:" + std::to_string(ports_[i]) + "\n";
    }
    const std::string path = dir_.file("haproxy.cfg");
    std::ofstream(path) << config;
    ::setenv("ORVANE_LB_CERT", dir_.file("tls/balancer.pem").c_str(), 1);
    for (int attempt = 0; attempt < 5; ++attempt) {
      balancerPort_ = freeLoopbackPort();
      ::setenv("ORVANE_LB_BIND", ("127.0.0.1:" + std::to_string(balancerPort_)).c_str(), 1);
      balancer_ = std::make_unique<test_support::ChildProcess>(
          std::vector<std::string>{
              "/bin/sh", "-c", std::string("exec ") + kHaproxyPath + " -db -f \"$0\" 2>&1", path},
          dir_.file("haproxy.out"));
      if (waitForBalancer()) return {};
      balancer_->end(SIGKILL);
    }
    return platform::Error{
        platform::ErrorKind::Unspecified,
        "HAProxy did not start: " + test_support::readFile(dir_.file("haproxy.out"))};
  }

  // Until the health check through the balancer has reached every instance.
  bool waitForBalancer() {
    platform::HttpRequest health;
    health.url = "https://127.0.0.1:" + std::to_string(balancerPort_) + "/health";
    health.caFile = caFile();
    std::set<std::string> seen;
    platform::HttpClient http;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !balancer_->exited() &&
           seen.size() < instances_.size()) {
      bool done = false;
      http.send(health, [&](const platform::HttpResponse& response) {
        done = true;
        for (const auto& [name, value] : response.headers) {
          if (response.status == 200 && strcasecmp(name.c_str(), kInstanceHeader) == 0) {
            seen.insert(value);
          }
        }
      });
      while (!done) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (seen.size() < instances_.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen.size() == instances_.size();
  }

  const TempDir& dir_;
  std::string db_;
  std::vector<std::unique_ptr<test_support::ChildProcess>> instances_;
  std::vector<int> ports_;
  std::unique_ptr<test_support::ChildProcess> balancer_;
  int balancerPort_ = 0;
};

}  // namespace cloud_test
