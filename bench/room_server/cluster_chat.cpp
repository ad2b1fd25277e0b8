// What crossing servers costs: a private chat's latency to a user on another server of the
// cluster against one on the same server (send to notification, alternating, in one run), and
// the store's traffic (its INFO stats) per player per second at rest and in a match. Starts its
// own redis-server on a free port and the room servers in this process.
//
//   room_server_cluster_chat [--chats N] [--players P] [--seconds S]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/json.h"
#include "redis_link.h"
#include "redis_process.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace {

using namespace room_server;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t T(RequestType t) {
  return static_cast<std::uint8_t>(t);
}

struct Player {
  Player(std::uint16_t port, const std::string& name) : tcp(port), user(name) {
    tcp.send(wire::loginRequest(name, settings::kApiKey, settings::kSecretKey));
    auto m = tcp.response(T(RequestType::Auth));
    if (m && m->result == 0)
      session = static_cast<std::uint32_t>(m->json().getNumber("sessionid").value_or(0));
  }
  std::optional<wire::Message> call(RequestType type, const std::string& payload,
                                    std::uint8_t payloadType = 2) {
    tcp.send(wire::request(T(type), session, payload, payloadType));
    return tcp.response(T(type));
  }
  wire::Tcp tcp;
  std::string user;
  std::uint32_t session = 0;
};

std::unique_ptr<RoomServer> startServer(const std::string& store) {
  ServerOptions o;
  o.host = "127.0.0.1";
  o.port = 0;
  o.state.apiKey = settings::kApiKey;
  o.state.secretKey = settings::kSecretKey;
  o.state.logLevel = LogLevel::Off;
  o.threads = 1;
  o.cluster.redisUri = store;
  o.cluster.publicAddress = "127.0.0.1";
  auto s = std::make_unique<RoomServer>(o);
  if (auto r = s->start(); !r) {
    std::fprintf(stderr, "cannot start a server: %s\n", r.error().message.c_str());
    return nullptr;
  }
  return s;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// One chat from `from` to `to`, in microseconds from its send to `to` hearing it; absent when
// it was not delivered.
std::optional<double> chatUs(Player& from, Player& to, int i) {
  const std::string body = R"({"chat":")" + std::to_string(i) + R"(","to":")" + to.user + R"("})";
  const auto start = Clock::now();
  from.tcp.send(wire::request(T(RequestType::PrivateChat), from.session, body));
  auto heard = to.tcp.notification(static_cast<std::uint8_t>(NotifyType::PrivateChat), 5000);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  auto answer = from.tcp.response(T(RequestType::PrivateChat));
  if (!heard || !answer || answer->result != 0) {
    std::fprintf(stderr, "chat %d to %s was not delivered\n", i, to.user.c_str());
    return std::nullopt;
  }
  return us;
}

struct StoreStats {
  double commands = 0, inBytes = 0, outBytes = 0;
};
StoreStats storeStats(std::uint16_t port) {
  room_server::detail::RedisLink link;
  room_server::detail::RedisUri uri;
  uri.host = "127.0.0.1";
  uri.port = port;
  StoreStats s;
  if (!link.connect(uri, 1000)) return s;
  auto info = link.command({"INFO", "stats"});
  if (!info) return s;
  auto field = [&](const std::string& name) {
    const auto at = info->text.find(name + ":");
    return at == std::string::npos ? 0.0 : std::atof(info->text.c_str() + at + name.size() + 1);
  };
  s.commands = field("total_commands_processed");
  s.inBytes = field("total_net_input_bytes");
  s.outBytes = field("total_net_output_bytes");
  return s;
}

// The store's traffic over `seconds` while `work` runs (called until the time is up).
StoreStats trafficOver(std::uint16_t port, double seconds, const std::function<void()>& work) {
  const StoreStats before = storeStats(port);
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) work();
  const StoreStats after = storeStats(port);
  // Less the two INFO commands' own share (one each, and their replies).
  return {after.commands - before.commands - 1, after.inBytes - before.inBytes,
          after.outBytes - before.outBytes};
}

void report(const char* what, const StoreStats& s, const StoreStats& base, double players,
            double seconds) {
  auto per = [&](double v, double b) { return (v - b) / players / seconds; };
  std::printf(
      "%-28s %8.0f commands %9.0f B in %9.0f B out; per player per second, over idle:"
      " %.3f commands, %.1f B in, %.1f B out\n",
      what, s.commands, s.inBytes, s.outBytes, per(s.commands, base.commands),
      per(s.inBytes, base.inBytes), per(s.outBytes, base.outBytes));
}

// Past the servers' next refresh (every 2 s by default), where a burst of changes may have one
// read the other's users whole once, so that a window measures the steady state.
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

}  // namespace

int main(int argc, char** argv) {
  int chats = 2000, players = 100;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--chats")
      chats = std::atoi(argv[i + 1]);
    else if (a == "--players")
      players = std::atoi(argv[i + 1]);
    else if (a == "--seconds")
      seconds = std::atof(argv[i + 1]);
  }
  players = std::max(2, players / 2 * 2);
  if (!cluster_test::redisAvailable()) {
    std::puts("redis-server is not installed (scripts/deps.sh installs it): nothing measured");
    return 0;
  }
  cluster_test::RedisProcess redis;
  if (!redis.ok()) {
    std::fprintf(stderr, "redis-server did not start\n");
    return 1;
  }
  auto a = startServer(redis.uri()), b = startServer(redis.uri()), c = startServer(redis.uri());
  if (!a || !b || !c) return 1;

  // ---- private chat: within server a, and from a to b ----
  Player sender(a->port(), "sender"), near(a->port(), "near"), far(b->port(), "far");
  if (!sender.session || !near.session || !far.session) {
    std::fprintf(stderr, "a sign-in was refused\n");
    return 1;
  }
  // Until a knows of far (its copy of b's users).
  for (int i = 0; i < 500; ++i) {
    auto users = sender.call(RequestType::GetUsers, "", 0);
    if (users && users->json().getString("names").value_or("").find("far") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<double> within, across;
  for (int i = 0; i < chats; ++i) {
    auto w = chatUs(sender, near, i), x = chatUs(sender, far, i);
    if (!w || !x) return 1;
    within.push_back(*w);
    across.push_back(*x);
  }
  const double w50 = percentile(within, 0.5), w99 = percentile(within, 0.99),
               x50 = percentile(across, 0.5), x99 = percentile(across, 0.99);
  std::printf(
      "private chat, %d each, alternating: within one server p50 %.1f us p99 %.1f us;"
      " across servers p50 %.1f us p99 %.1f us; p99 ratio %.2f\n",
      chats, w50, w99, x50, x99, x99 / w99);

  // ---- the store's traffic: idle, players signed in, players in a match ----
  settle();
  const StoreStats idle = trafficOver(
      redis.port(), seconds, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  std::vector<std::unique_ptr<Player>> crowd;
  for (int i = 0; i < players; ++i)
    crowd.push_back(std::make_unique<Player>(c->port(), "p" + std::to_string(i)));
  settle();
  // At rest: keep-alives only, as a client sends them (the server drops a silent connection).
  auto keepAlives = [&] {
    for (auto& p : crowd) {
      p->tcp.send(wire::request(T(RequestType::KeepAlive), p->session, "", 0));
      p->tcp.discardArrived();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
  };
  const StoreStats rest = trafficOver(redis.port(), seconds, keepAlives);
  // Pairs in rooms, each player sending 60 updates a second.
  for (int i = 0; i < players; i += 2) {
    auto made = crowd[i]->call(RequestType::CreateRoom,
                               R"({"maxUsers":2,"name":"m","owner":")" + crowd[i]->user + R"("})");
    if (!made || made->result != 0) {
      std::fprintf(stderr, "a room was not made\n");
      return 1;
    }
    const std::string room = R"({"id":")" + made->json().getString("id").value_or("") + R"("})";
    for (int k = 0; k < 2; ++k) {
      crowd[i + k]->call(RequestType::JoinRoom, room);
      crowd[i + k]->call(RequestType::SubscribeRoom, room);
    }
  }
  settle();
  auto next = Clock::now();
  long relayed = 0;
  const StoreStats match = trafficOver(redis.port(), seconds, [&] {
    next += std::chrono::microseconds(1'000'000 / 60);
    for (auto& p : crowd)
      p->tcp.send(wire::request(T(RequestType::UpdatePeers), p->session, "5,1,2", 1));
    for (auto& p : crowd) relayed += static_cast<long>(p->tcp.discardArrived());
    std::this_thread::sleep_until(next);
  });
  std::printf("store traffic over %.0f s, 3 servers, %d players on one:\n", seconds, players);
  report("idle (no players)", idle, idle, players, seconds);
  report("players signed in, at rest", rest, idle, players, seconds);
  report("players in pairs, 60 updates/s", match, idle, players, seconds);
  std::printf("bytes the players heard meanwhile (updates and answers): %ld\n", relayed);
  return 0;
}
