// The cluster tests' fixture: a real redis-server started for each test, room servers of its
// cluster started in the test's process, and what the tests ask of the store and the lookups.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster_directory.h"
#include "platform/core/json.h"
#include "redis_link.h"
#include "redis_process.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace room_server::cluster_test_support {

using platform::Json;
using namespace std::chrono_literals;

constexpr double kTtlMs = 900;

constexpr std::uint8_t T(RequestType t) {
  return static_cast<std::uint8_t>(t);
}
constexpr std::uint8_t R(ResultCode c) {
  return static_cast<std::uint8_t>(c);
}

// Polls `holds` until it does or `limit` passes (generous: the machine may be busy).
inline bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return holds();
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cluster_test::redisAvailable())
      GTEST_SKIP() << "redis-server is not installed (scripts/deps.sh installs it)";
    redis_ = std::make_unique<cluster_test::RedisProcess>();
    ASSERT_TRUE(redis_->ok()) << "redis-server did not start";
  }

  // A server of the test's cluster, bound to `host`:`port` and named by `publicAddress`.
  // The store is the test's redis-server, or the one `redisUri` names (a proxy to it, say).
  RoomServer& startAt(const std::string& host, int port, const std::string& publicAddress,
                      int capacity = 100, const std::string& redisUri = {}) {
    ServerOptions o;
    o.host = host;
    o.port = port;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = LogLevel::Off;
    o.threads = 1;
    o.cluster.redisUri = redisUri.empty() ? redis_->uri() : redisUri;
    o.cluster.capacity = capacity;
    o.cluster.ttlMs = kTtlMs;
    o.cluster.refreshMs = kTtlMs / 3;
    o.cluster.publicAddress = publicAddress;
    servers_.push_back(std::make_unique<RoomServer>(o));
    auto started = servers_.back()->start();
    EXPECT_TRUE(started) << started.error().message;
    return *servers_.back();
  }
  // On 127.0.0.1, named as if each server had a host of its own, with a port nobody serves; or,
  // `reachable`, by 127.0.0.1 and the port it bound.
  RoomServer& startServer(int capacity = 100, bool reachable = false) {
    const std::size_t n = servers_.size();
    return startAt("127.0.0.1", 0,
                   reachable ? "127.0.0.1"
                             : "127.0.0." + std::to_string(n + 2) + ":" + std::to_string(7001 + n),
                   capacity);
  }

  // Each record in the store, by server number: "<owner> <host>:<port> <players> <capacity>".
  std::map<unsigned, std::string> records() {
    std::map<unsigned, std::string> out;
    detail::RedisLink link;
    detail::RedisUri uri;
    uri.host = "127.0.0.1";
    uri.port = redis_->port();
    if (!link.connect(uri, 1000)) return out;
    auto keys = link.command({"KEYS", "rellix:server:*"});
    if (!keys) return out;
    for (const auto& k : keys->items)
      if (auto n = detail::numberOfKey(k.text)) out[*n] = link.command({"GET", k.text})->text;
    return out;
  }
  std::int64_t ttlOf(unsigned number) { return pttl(detail::serverKey(number)); }
  std::int64_t pttl(const std::string& key) {
    detail::RedisLink link;
    detail::RedisUri uri;
    uri.host = "127.0.0.1";
    uri.port = redis_->port();
    if (!link.connect(uri, 1000)) return -3;
    auto r = link.command({"PTTL", key});
    return r ? r->integer : -3;
  }
  static unsigned numberOf(const std::map<unsigned, std::string>& rs, const std::string& addr) {
    for (const auto& [n, v] : rs)
      if (v.find(" " + addr + " ") != std::string::npos) return n;
    return 0;
  }

  // The lookup's answer through `port`: "HOST:PORT", or the error it gave.
  static std::string lookup(std::uint16_t port, const std::string& extra = "") {
    return lookupAt("127.0.0.1", port, extra);
  }
  static std::string lookupAt(const std::string& host, std::uint16_t port,
                              const std::string& extra = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
      const std::string request =
          std::string("GET /lookup?api=") + settings::kApiKey + extra + " HTTP/1.0\r\n\r\n";
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto body = platform::parseJson(reply.substr(reply.rfind('\n') + 1));
    if (!body) return "no reply";
    if (auto e = body->getString("error")) return *e;
    return body->getString("address").value_or("") + ":" +
           std::to_string(static_cast<int>(body->getNumber("port").value_or(0)));
  }

  // Authenticates and returns the session id (0 when refused).
  static std::uint32_t signIn(wire::Tcp& c, const std::string& user) {
    auto m = authenticate(c, user);
    if (!m || m->result != R(ResultCode::Success)) return 0;
    return static_cast<std::uint32_t>(m->json().getNumber("sessionid").value_or(0));
  }
  static std::optional<wire::Message> authenticate(wire::Tcp& c, const std::string& user) {
    c.send(wire::loginRequest(user, settings::kApiKey, settings::kSecretKey));
    return c.response(T(RequestType::Auth));
  }
  // The answer to a fresh login on a connection of its own.
  static std::uint8_t loginResult(std::uint16_t port, const std::string& user) {
    wire::Tcp c(port);
    auto m = authenticate(c, user);
    return m ? m->result : 0xFF;
  }

  // A player on the wire, connected to a server's room port and signed in (session 0: refused).
  struct Wire {
    Wire(std::uint16_t port, const std::string& user) : tcp(port), session(signIn(tcp, user)) {}
    // The answer to one request (skipping what else arrives, which stays queued).
    std::optional<wire::Message> call(RequestType type, const std::string& payload = "",
                                      std::uint8_t payloadType = 2) {
      tcp.send(wire::request(T(type), session, payload, payloadType));
      return tcp.response(T(type));
    }
    std::uint8_t result(RequestType type, const std::string& payload = "") {
      auto m = call(type, payload);
      return m ? m->result : 0xFF;
    }
    // Whether the text `member` of the answer to GET_USERS or GET_ROOMS lists `name`.
    bool lists(RequestType type, const char* member, const std::string& name) {
      auto m = call(type, "", 0);
      if (!m) return false;
      const std::string all = ";" + m->json().getString(member).value_or("") + ";";
      return all.find(";" + name + ";") != std::string::npos;
    }
    wire::Tcp tcp;
    std::uint32_t session = 0;
  };

  std::unique_ptr<cluster_test::RedisProcess> redis_;
  std::vector<std::unique_ptr<RoomServer>> servers_;
};

}  // namespace room_server::cluster_test_support
