// room_server_load: the local room server under game-like load. N clients in
// N/2 rooms, each sending R update-peers messages a second and hearing both
// players' messages; reports the relay latency (send to receipt) percentiles
// against a plain TCP ping-pong round trip measured in the same run.
//
//   taskset -c 0,1 room_server_load [--clients 1000] [--rate 60] [--seconds 10]
//                                   [--find-max] [--max-clients 8000] [--repeat N] [--port N]
//
// By default the server runs in this process on its own thread (so taskset
// covers both); --port N loads a server started elsewhere on 127.0.0.1.
// Traffic goes to 127.0.0.1 only; every phase is bounded in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/net.h"
#include "room_server/protocol.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace {

using room_server::RequestType;

std::int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int connectLoopback(std::uint16_t port) {
  auto fd = platform::connectBlocking({0x7f000001, port});
  return fd ? *fd : -1;
}

bool sendAll(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return false;  // load phase: count as a miss
    if (n <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Blocking read of the next response of `type` during set-up (notifications skipped).
std::optional<std::string> awaitResponse(int fd, std::string& buf, std::uint8_t type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    while (!buf.empty()) {
      const std::size_t header = buf[0] == 1 ? 9 : 8;
      if (buf.size() < header) break;
      const std::uint32_t size = room_server::readU32(buf, header - 4);
      if (buf.size() < header + size) break;
      const bool match = buf[0] == 1 && static_cast<std::uint8_t>(buf[1]) == type;
      const bool ok = match && buf[2] == 0;
      std::string payload = buf.substr(header, size);
      buf.erase(0, header + size);
      if (match) return ok ? std::optional<std::string>(payload) : std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    char tmp[65536];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return std::nullopt;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
}

struct Client {
  int fd = -1;
  std::uint32_t session = 0;
  std::string in;
  std::int64_t nextSendNs = 0;
};

struct Figures {
  std::size_t clients = 0;
  double seconds = 0;
  std::uint64_t sent = 0, expected = 0, received = 0, sendMisses = 0;
  double p50us = 0, p99us = 0, p999us = 0, maxus = 0;
};

double percentile(std::vector<std::uint32_t>& v, double q) {
  if (v.empty()) return 0;
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i] / 1000.0;
}

std::optional<std::vector<Client>> setUp(std::uint16_t port, std::size_t count, std::size_t base) {
  std::vector<Client> clients(count);
  const std::int64_t ts = platform::SystemClock::instance().wallSeconds() * 1000;
  for (std::size_t i = 0; i < count; ++i) {
    Client& c = clients[i];
    c.fd = connectLoopback(port);
    if (c.fd < 0) {
      std::fprintf(stderr, "connect failed at client %zu: %s\n", i, std::strerror(errno));
      return std::nullopt;
    }
    const std::string user = "load" + std::to_string(base + i);
    platform::Json auth = platform::Json::object();
    auth["apiKey"] = settings::kApiKey;
    auth["keepalive"] = 6;
    auth["recoverytime"] = 0;
    auth["signature"] = room_server::authSignature(settings::kApiKey, "cpp-1.6", user,
                                                   std::to_string(ts), settings::kSecretKey);
    auth["timeStamp"] = static_cast<double>(ts);
    auth["user"] = user;
    auth["version"] = "cpp-1.6";
    sendAll(c.fd, room_server::encodeRequest(1, 0, platform::writeJson(auth)));
    auto answer = awaitResponse(c.fd, c.in, 1);
    auto parsed = answer ? platform::parseJson(*answer)
                         : platform::Result<platform::Json>(platform::Error{"none"});
    if (!parsed) {
      std::fprintf(stderr, "AUTH failed at client %zu\n", i);
      return std::nullopt;
    }
    c.session = static_cast<std::uint32_t>(parsed->getNumber("sessionid").value_or(0));
  }
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    Client& host = clients[i];
    const std::string create = R"({"maxUsers":2,"name":"load","owner":"host","properties":[]})";
    sendAll(host.fd, room_server::encodeRequest(static_cast<std::uint8_t>(RequestType::CreateRoom),
                                                host.session, create));
    auto answer =
        awaitResponse(host.fd, host.in, static_cast<std::uint8_t>(RequestType::CreateRoom));
    auto parsed = answer ? platform::parseJson(*answer)
                         : platform::Result<platform::Json>(platform::Error{"none"});
    if (!parsed) return std::nullopt;
    const std::string idBody = R"({"id":")" + parsed->getString("id").value_or("") + "\"}";
    for (Client* c : {&clients[i], &clients[i + 1]}) {
      sendAll(c->fd,
              room_server::encodeRequest(static_cast<std::uint8_t>(RequestType::JoinRoom),
                                         c->session, idBody) +
                  room_server::encodeRequest(static_cast<std::uint8_t>(RequestType::SubscribeRoom),
                                             c->session, idBody));
      if (!awaitResponse(c->fd, c->in, static_cast<std::uint8_t>(RequestType::JoinRoom)) ||
          !awaitResponse(c->fd, c->in, static_cast<std::uint8_t>(RequestType::SubscribeRoom)))
        return std::nullopt;
    }
  }
  for (Client& c : clients) {
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    c.in.clear();
  }
  return clients;
}

// Runs the load for `seconds` (after a short warm-up that is not counted), then drains.
Figures runLoad(std::vector<Client>& clients, double rate, double seconds) {
  Figures f;
  f.clients = clients.size();
  f.seconds = seconds;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &e);
  }
  const std::int64_t period = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t start = nowNs();
  const std::int64_t warmEnd = start + 1'000'000'000;
  const std::int64_t sendEnd = warmEnd + static_cast<std::int64_t>(seconds * 1e9);
  const std::int64_t drainEnd = sendEnd + 1'000'000'000;
  for (std::size_t i = 0; i < clients.size(); ++i)
    clients[i].nextSendNs =
        start + period * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(clients.size());
  std::vector<std::uint32_t> latencies;
  latencies.reserve(
      static_cast<std::size_t>(rate * seconds * static_cast<double>(clients.size()) * 2.2));
  std::vector<epoll_event> events(1024);
  char buf[65536];
  std::string msg;
  std::size_t cursor = 0;  // clients are due in index order within each period

  for (;;) {
    const std::int64_t now = nowNs();
    if (now >= drainEnd) break;
    if (now < sendEnd) {
      // Send everything that is due; clients are staggered evenly over a period.
      for (std::size_t scanned = 0; scanned < clients.size(); ++scanned) {
        Client& c = clients[cursor];
        if (c.nextSendNs > now) break;
        const std::int64_t stamp = nowNs();
        // 20-byte payload like a paddle target text: send time, a counted flag, padding.
        std::string payload(20, ',');
        std::memcpy(payload.data(), &stamp, sizeof stamp);
        payload[8] = stamp >= warmEnd ? 'c' : 'w';
        msg = room_server::encodeRequest(static_cast<std::uint8_t>(RequestType::UpdatePeers),
                                         c.session, payload, room_server::ContentType::Binary);
        if (!sendAll(c.fd, msg)) ++f.sendMisses;
        if (stamp >= warmEnd) {
          ++f.sent;
          f.expected += 2;
        }
        c.nextSendNs += period;
        cursor = (cursor + 1) % clients.size();
      }
    }
    // Sleep until the next send is due or something arrives, so that the
    // generator leaves its core idle in between (as a real client would).
    std::int64_t waitNs = now < sendEnd ? clients[cursor].nextSendNs - nowNs() : drainEnd - nowNs();
    waitNs = std::clamp<std::int64_t>(waitNs, 0, 10'000'000);
    const timespec timeout{0, static_cast<long>(waitNs)};
    const int n =
        ::epoll_pwait2(ep, events.data(), static_cast<int>(events.size()), &timeout, nullptr);
    for (int k = 0; k < n; ++k) {
      Client& c = clients[events[static_cast<std::size_t>(k)].data.u64];
      for (;;) {
        const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        const std::int64_t at = nowNs();
        c.in.append(buf, static_cast<std::size_t>(r));
        std::size_t pos = 0;
        while (c.in.size() - pos >= 8) {
          const bool response = c.in[pos] == 1;
          const std::size_t header = response ? 9 : 8;
          if (c.in.size() - pos < header) break;
          const std::uint32_t size = room_server::readU32(c.in, pos + header - 4);
          if (c.in.size() - pos < header + size) break;
          if (!response && c.in[pos + 1] == 10 && size >= 9 && c.in[pos + header + 8] == 'c') {
            std::int64_t stamp;
            std::memcpy(&stamp, c.in.data() + pos + header, sizeof stamp);
            latencies.push_back(
                static_cast<std::uint32_t>(std::min<std::int64_t>(at - stamp, 0xFFFFFFFF)));
            ++f.received;
          }
          pos += header + size;
        }
        c.in.erase(0, pos);
        if (static_cast<std::size_t>(r) < sizeof buf) break;
      }
    }
  }
  ::close(ep);
  f.p50us = percentile(latencies, 0.50);
  f.p99us = percentile(latencies, 0.99);
  f.p999us = percentile(latencies, 0.999);
  f.maxus = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()) / 1000.0;
  return f;
}

// The baseline: round trips of 20 bytes over a plain loopback TCP echo.
std::pair<double, double> pingPong(int rounds) {
  auto listener = platform::TcpListener::onLoopback(1);
  if (!listener) return {0, 0};
  std::thread echo([&listener] {
    const int c = listener->accept();
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char b[64];
    for (ssize_t n; (n = ::recv(c, b, sizeof b, 0)) > 0;)
      ::send(c, b, static_cast<size_t>(n), MSG_NOSIGNAL);
    ::close(c);
  });
  const int fd = connectLoopback(listener->port());
  std::vector<std::uint32_t> rtt;
  char msg[20] = {}, back[64];
  for (int i = 0; i < rounds; ++i) {
    const std::int64_t t0 = nowNs();
    ::send(fd, msg, sizeof msg, MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < sizeof msg) {
      const ssize_t n = ::recv(fd, back, sizeof back, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    rtt.push_back(static_cast<std::uint32_t>(nowNs() - t0));
  }
  ::close(fd);
  echo.join();
  return {percentile(rtt, 0.5), percentile(rtt, 0.99)};
}

void closeAll(std::vector<Client>& clients) {
  for (Client& c : clients)
    if (c.fd >= 0) ::close(c.fd);
  clients.clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t clientsWanted = 1000, maxClients = 8000;
  double rate = 60, seconds = 10;
  bool findMax = false;
  int repeat = 1;
  int externalPort = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> double { return i + 1 < argc ? std::atof(argv[++i]) : 0; };
    if (a == "--clients")
      clientsWanted = static_cast<std::size_t>(next());
    else if (a == "--rate")
      rate = next();
    else if (a == "--seconds")
      seconds = next();
    else if (a == "--max-clients")
      maxClients = static_cast<std::size_t>(next());
    else if (a == "--find-max")
      findMax = true;
    else if (a == "--repeat")
      repeat = static_cast<int>(next());
    else if (a == "--port")
      externalPort = static_cast<int>(next());
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Bounds: loopback only, at most 10,000 clients, at most 60 s per step.
  clientsWanted = std::clamp<std::size_t>(clientsWanted & ~std::size_t{1}, 2, 10'000);
  maxClients = std::clamp<std::size_t>(maxClients, clientsWanted, 10'000);
  seconds = std::clamp(seconds, 1.0, 60.0);
  rate = std::clamp(rate, 1.0, 1000.0);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  // The baseline first, before any pinning: both ends free to use both CPUs.
  const auto [base50, base99] = pingPong(20'000);
  std::printf("baseline: plain TCP ping-pong of 20 bytes, round trip p50 %.1f us, p99 %.1f us\n",
              base50, base99);
  std::unique_ptr<room_server::RoomServer> server;
  std::uint16_t port = static_cast<std::uint16_t>(externalPort);
  if (!port) {
    room_server::ServerOptions o;
    o.port = 0;
    o.lookupPort = -1;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = room_server::LogLevel::Error;
    server = std::make_unique<room_server::RoomServer>(o);
    auto started = server->start();
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().message.c_str());
      return 1;
    }
    port = server->port();
    // With two or more CPUs allowed (taskset), the server's loop takes the first
    // and the load generator the second, as two processes pinned apart would.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2) {
      int cpus[2] = {-1, -1};
      for (int c = 0, found = 0; c < CPU_SETSIZE && found < 2; ++c)
        if (CPU_ISSET(c, &allowed)) cpus[found++] = c;
      auto pin = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      };
      server->runOnLoop([&](room_server::RoomState&) { pin(cpus[0]); });
      pin(cpus[1]);
      std::printf("server loop on CPU %d, load generator on CPU %d\n", cpus[0], cpus[1]);
    }
  }

  std::printf("%8s %6s %10s %10s %9s %9s %9s %9s %12s\n", "clients", "rate", "sent/s", "heard",
              "p50 us", "p99 us", "p99.9 us", "max us", "p99/base99");
  std::size_t held = 0;
  std::size_t base = 0;
  for (std::size_t n = clientsWanted; n <= maxClients; n += 200) {
    // Each step may be run several times; it holds when the median run holds.
    std::vector<double> p99s;
    bool allHeard = true;
    bool setUpFailed = false;
    for (int r = 0; r < std::clamp(repeat, 1, 9); ++r) {
      auto clients = setUp(port, n, base);
      base += n;
      if (!clients) {
        std::printf("set-up of %zu clients failed\n", n);
        setUpFailed = true;
        break;
      }
      const Figures f = runLoad(*clients, rate, seconds);
      closeAll(*clients);
      const double heard =
          f.expected ? static_cast<double>(f.received) / static_cast<double>(f.expected) : 0;
      std::printf("%8zu %6.0f %10.0f %9.2f%% %9.0f %9.0f %9.0f %9.0f %12.1f%s\n", f.clients, rate,
                  static_cast<double>(f.sent) / f.seconds, heard * 100, f.p50us, f.p99us, f.p999us,
                  f.maxus, f.p99us / base99, f.sendMisses ? " (send buffer full at times)" : "");
      std::fflush(stdout);
      p99s.push_back(f.p99us);
      allHeard = allHeard && heard > 0.999;
      std::this_thread::sleep_for(
          std::chrono::milliseconds(500));  // let the server drop this run's users
    }
    if (setUpFailed) break;
    std::sort(p99s.begin(), p99s.end());
    const double median = p99s[p99s.size() / 2];
    if (p99s.size() > 1) std::printf("%8zu median p99 %.0f us\n", n, median);
    const bool holds = median < 5000 && allHeard;
    if (holds) held = n;
    if (!findMax || !holds) break;
  }
  if (findMax)
    std::printf("most held (p99 under 5 ms, every message heard): %zu clients at %.0f/s\n", held,
                rate);
  return 0;
}
