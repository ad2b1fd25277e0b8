// room_server_load: the local room server under game-like load. N clients in
// N/2 rooms, each sending R update-peers messages a second and hearing both
// players' messages; reports the relay latency (send to receipt) percentiles
// against a plain TCP ping-pong round trip measured in the same run, the load
// generator's own CPU use per thread, and the server's system calls per message.
//
//   room_server_load [--clients 1000] [--rate 60] [--seconds 10] [--find-max] [--step 200]
//                    [--max-clients 8000] [--repeat N] [--server-cpus 0] [--generator-cpus 1-4]
//                    [--threads N] [--spin-us U] [--relay | --compare | --compare-calls]
//                    [--cluster redis://HOST:PORT]
//                    [--cluster-servers K [--redis-cpu C] [--in-process]]
//                    [--one-call-each] [--latency] [--compare-metrics]
//                    [--port N --server-pid P]
//
// By default the server runs in this process: its event loops are made while this process is
// bound to --server-cpus (one loop for each unless --threads), and the generator's threads
// (one per --generator-cpus entry, each pinned to its CPU, each driving whole pairs of players
// with distinct user names) run on the others. A run is refused when any generator thread was
// busy over 90 % of the time: its latencies would be the generator's, not the server's.
// --relay measures, in place of the room server, a minimal relay written here (read an update,
// write it to both players, all that a turn queued for a player in one write), with as many
// threads as the server has loops, each pinned to one of the server's CPUs and holding whole
// pairs: the most this machine's loopback carries. --compare measures both, their runs
// alternating at each step so that both meet the same machine. --latency measures only the
// relay between the two players of one room on the idle server, in blocks of rounds alternating
// with blocks of the plain ping-pong, from one thread, so that both see the same machine.
// --one-call-each has the server make each of a turn's reads and sends in a system call of its
// own, as without io_uring; --compare-calls measures it so against itself as it is, alternating.
// --compare-metrics measures the server with its metrics served and scraped ten times a second
// against it without, alternating (what the metrics cost the relays).
// --cluster-servers K measures a cluster of K servers of one loop each, each a rellix-server
// process bound to the i-th of --server-cpus, against one such process bound to the first, their
// runs alternating at each step; a step's players go to the K servers in whole pairs, in turn (as
// the lookup spreads them, each room on one server). The servers share a redis-server that this
// process starts (pinned to --redis-cpu) unless --cluster names one; without redis-server
// installed the run is skipped. --in-process runs the K servers and the baseline in this process
// instead (its loops made on the same CPUs), which the generator's threads share with them.
// --port N loads a server started elsewhere on 127.0.0.1 (--server-pid P to read its resident
// memory).
// Traffic goes to 127.0.0.1 only; every phase is bounded in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpus.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/net.h"
#include "redis_process.h"
#include "room_server/protocol.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace {

using room_server::RequestType;

constexpr double kSaturatedShare = 0.90;  // a generator thread busier than this spoils the run
// A server that waited for its CPU longer than this share of a run did not have its core to
// itself (other work of the machine ran there, or near the server's limit the kernel's deferred
// network work for it): its p99 is that wait's, and the run is repeated.
constexpr double kContendedShare = 0.01;
constexpr int kContendedTries = 3;

std::int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t threadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// "0-3,8" as a list of CPU numbers.
std::vector<int> parseCpus(const std::string& text) {
  std::vector<int> cpus;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    const std::size_t dash = part.find('-');
    const int lo = std::atoi(part.substr(0, dash).c_str());
    const int hi = dash == std::string::npos ? lo : std::atoi(part.substr(dash + 1).c_str());
    for (int c = lo; c <= hi && c < CPU_SETSIZE; ++c) cpus.push_back(c);
    pos = end + 1;
  }
  return cpus;
}

bool pinThread(const std::vector<int>& cpus) {
  if (cpus.empty()) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Resident memory of a process in KiB (0 when unknown).
std::size_t residentKiB(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<std::size_t>(std::atol(line.c_str() + 6));
  return 0;
}

// CPU time (ns) of the threads of process `pid` whose name starts with `prefix` (the server's
// loops, "room-loop-N"; "" for all), and the time they were ready to run but waited for their CPU
// (another task had it), from the scheduler's own accounting.
struct SchedNs {
  std::uint64_t cpu = 0, waited = 0;
};
SchedNs threadsSched(const std::string& prefix, const std::string& pid = "self") {
  SchedNs total;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind(prefix, 0) != 0) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t ns = 0, waited = 0;
    if (schedstat >> ns >> waited) {
      total.cpu += ns;
      total.waited += waited;
    }
  }
  return total;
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

// ---- the minimal relay --------------------------------------------------------------------

// Pairs players by the index each sends first (4 bytes); every update request a player sends
// is written, as an update notification, to both players of its pair; what a turn queued for
// a player leaves in one write at the end of the turn. With several threads (one per CPU it
// is given, each pinned, each with its own epoll set) a pair belongs to one thread, as a room
// belongs to one of the server's loops: the first thread accepts, reads the index and hands
// the connection to its pair's thread before any update comes.
class MinimalRelay {
 public:
  explicit MinimalRelay(std::vector<int> cpus) : cpus_(std::move(cpus)) {
    if (cpus_.empty()) cpus_.push_back(-1);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listenFd_, SOMAXCONN) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    for (std::size_t i = 0; i < cpus_.size(); ++i) workers_.push_back(std::make_unique<Worker>());
  }
  ~MinimalRelay() {
    stop_ = true;
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
    for (auto& w : workers_) {
      for (auto& p : w->peers)
        if (p->fd >= 0) ::close(p->fd);
      for (auto& p : w->inbox)
        if (p->fd >= 0) ::close(p->fd);
      ::close(w->wake);
      ::close(w->ep);
    }
    ::close(listenFd_);
  }
  std::uint16_t port() const { return port_; }
  void start() {
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      workers_[i]->thread = std::thread([this, i] {
        pthread_setname_np(pthread_self(), "relay");
        if (cpus_[i] >= 0) pinThread({cpus_[i]});
        run(i);
      });
    }
  }

 private:
  struct Peer {
    int fd = -1;
    std::int64_t index = -1;
    std::string in, out;
    bool dirty = false;
  };
  struct Worker {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::vector<std::unique_ptr<Peer>> peers;
    std::mutex inboxMutex;
    std::vector<std::unique_ptr<Peer>> inbox;  // handed over by the first thread
    std::thread thread;
  };

  static void watch(int ep, int fd, void* tag) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = tag;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  }

  void run(std::size_t self) {
    Worker& w = *workers_[self];
    const int lfd = listenFd_;
    char listenTag = 0, wakeTag = 0;
    if (self == 0) watch(w.ep, lfd, &listenTag);
    watch(w.ep, w.wake, &wakeTag);
    std::vector<Peer*> byIndex;
    std::vector<Peer*> dirty;
    std::vector<epoll_event> events(1024);
    char buf[65536];
    const auto adopt = [&](Peer& p) {
      if (byIndex.size() <= static_cast<std::size_t>(p.index))
        byIndex.resize(static_cast<std::size_t>(p.index) + 2, nullptr);
      byIndex[static_cast<std::size_t>(p.index)] = &p;
    };
    while (!stop_) {
      const int n = ::epoll_wait(w.ep, events.data(), static_cast<int>(events.size()), 50);
      for (int k = 0; k < n; ++k) {
        void* tag = events[static_cast<std::size_t>(k)].data.ptr;
        if (tag == &listenTag) {
          for (int fd; (fd = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto p = std::make_unique<Peer>();
            p->fd = fd;
            watch(w.ep, fd, p.get());
            w.peers.push_back(std::move(p));
          }
          continue;
        }
        if (tag == &wakeTag) {
          std::uint64_t ignored;
          [[maybe_unused]] const ssize_t r = ::read(w.wake, &ignored, sizeof ignored);
          std::lock_guard<std::mutex> g(w.inboxMutex);
          for (auto& p : w.inbox) {
            adopt(*p);
            watch(w.ep, p->fd, p.get());
            w.peers.push_back(std::move(p));
          }
          w.inbox.clear();
          continue;
        }
        Peer& p = *static_cast<Peer*>(tag);
        if (p.fd < 0) continue;
        const ssize_t r = ::recv(p.fd, buf, sizeof buf, 0);
        if (r <= 0) {
          // Gone: its pair's index is free for the next run's players.
          if (p.index >= 0 && static_cast<std::size_t>(p.index) < byIndex.size() &&
              byIndex[static_cast<std::size_t>(p.index)] == &p)
            byIndex[static_cast<std::size_t>(p.index)] = nullptr;
          ::close(p.fd);
          p.fd = -1;
          continue;
        }
        p.in.append(buf, static_cast<std::size_t>(r));
        std::size_t pos = 0;
        if (p.index < 0) {
          if (p.in.size() < 4) continue;
          p.index = room_server::readU32(p.in, 0);
          p.in.erase(0, 4);
          const std::size_t owner = static_cast<std::size_t>(p.index / 2) % workers_.size();
          if (owner != self) {
            ::epoll_ctl(w.ep, EPOLL_CTL_DEL, p.fd, nullptr);
            auto it = std::find_if(w.peers.begin(), w.peers.end(),
                                   [&](const auto& q) { return q.get() == &p; });
            std::unique_ptr<Peer> moving = std::move(*it);
            w.peers.erase(it);
            Worker& to = *workers_[owner];
            {
              std::lock_guard<std::mutex> g(to.inboxMutex);
              to.inbox.push_back(std::move(moving));
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t wr = ::write(to.wake, &one, sizeof one);
            continue;
          }
          adopt(p);
        }
        Peer* other = byIndex[static_cast<std::size_t>(p.index ^ 1)];
        while (p.in.size() - pos >= room_server::kRequestHeaderBytes) {
          const std::uint32_t size = room_server::readU32(p.in, pos + 12);
          if (p.in.size() - pos < room_server::kRequestHeaderBytes + size) break;
          const std::string_view payload(p.in.data() + pos + room_server::kRequestHeaderBytes,
                                         size);
          for (Peer* to : {other, &p}) {
            if (!to) continue;
            room_server::appendNotify(to->out, room_server::NotifyType::UpdatePeers, payload,
                                      room_server::ContentType::Binary);
            if (!to->dirty) {
              to->dirty = true;
              dirty.push_back(to);
            }
          }
          pos += room_server::kRequestHeaderBytes + size;
        }
        p.in.erase(0, pos);
      }
      for (Peer* p : dirty) {
        p->dirty = false;
        if (p->fd < 0) continue;
        const ssize_t w2 = ::send(p->fd, p->out.data(), p->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        p->out.erase(0, w2 > 0 ? static_cast<std::size_t>(w2) : 0);
      }
      dirty.clear();
    }
  }

  std::vector<int> cpus_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Worker>> workers_;
};

// ---- set-up ---------------------------------------------------------------------------------

std::optional<std::vector<Client>> setUpRelay(std::uint16_t port, std::size_t count) {
  std::vector<Client> clients(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients[i].fd = connectLoopback(port);
    if (clients[i].fd < 0) return std::nullopt;
    std::string hello;
    room_server::appendU32(hello, static_cast<std::uint32_t>(i));
    sendAll(clients[i].fd, hello);
  }
  for (Client& c : clients) ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  return clients;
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

// n clients over the servers of a cluster, pair by pair in turn, each pair in a room of its
// server. The pairs stay adjacent, as runLoad's threads take whole pairs, and interleaved by
// server: runLoad staggers the sends by index over a period, so that each server's are spread
// over the whole period as one server's are, not sent in a burst that leaves it idle in between.
std::optional<std::vector<Client>> setUpSpread(const std::vector<std::uint16_t>& ports,
                                               std::size_t n, std::size_t base) {
  const std::size_t pairs = n / 2, k = ports.size();
  std::vector<std::vector<Client>> byServer;
  std::size_t made = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t share = 2 * (pairs / k + (i < pairs % k ? 1 : 0));
    auto clients = share ? setUp(ports[i], share, base + made)
                         : std::optional<std::vector<Client>>(std::vector<Client>());
    if (!clients) return std::nullopt;
    made += share;
    byServer.push_back(std::move(*clients));
  }
  std::vector<Client> all;
  all.reserve(made);
  for (std::size_t pair = 0; all.size() < made; ++pair)
    for (auto& clients : byServer)
      if (2 * pair + 1 < clients.size()) {
        all.push_back(std::move(clients[2 * pair]));
        all.push_back(std::move(clients[2 * pair + 1]));
      }
  return all;
}

// ---- the load -------------------------------------------------------------------------------

struct Part {
  std::uint64_t sent = 0, expected = 0, received = 0, sendMisses = 0;
  std::vector<std::uint32_t> latencies;
  double busyShare = 0;  // of the measured time, this generator thread's CPU time
};

// One generator thread's clients (whole pairs) for `seconds` after a warm-up, then a drain.
Part runPart(std::vector<Client>& clients, double rate, std::int64_t start, double seconds) {
  Part f;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &e);
  }
  const std::int64_t period = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t warmEnd = start + 1'000'000'000;
  const std::int64_t sendEnd = warmEnd + static_cast<std::int64_t>(seconds * 1e9);
  const std::int64_t drainEnd = sendEnd + 1'000'000'000;
  for (std::size_t i = 0; i < clients.size(); ++i)
    clients[i].nextSendNs =
        start + period * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(clients.size());
  f.latencies.reserve(
      static_cast<std::size_t>(rate * seconds * static_cast<double>(clients.size()) * 2.2));
  std::vector<epoll_event> events(1024);
  char buf[65536];
  std::string msg;
  std::size_t cursor = 0;  // clients are due in index order within each period
  std::int64_t cpuAtWarmEnd = -1, cpuAtSendEnd = -1;

  while (nowNs() < start) std::this_thread::sleep_for(std::chrono::microseconds(200));
  for (;;) {
    const std::int64_t now = nowNs();
    if (cpuAtWarmEnd < 0 && now >= warmEnd) cpuAtWarmEnd = threadCpuNs();
    if (cpuAtSendEnd < 0 && now >= sendEnd) cpuAtSendEnd = threadCpuNs();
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
    if (now < warmEnd)
      waitNs = std::min(waitNs, warmEnd - nowNs());
    else if (now < sendEnd)
      waitNs = std::min(waitNs, sendEnd - nowNs());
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
            f.latencies.push_back(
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
  if (cpuAtWarmEnd >= 0 && cpuAtSendEnd >= 0)
    f.busyShare = static_cast<double>(cpuAtSendEnd - cpuAtWarmEnd) / (seconds * 1e9);
  return f;
}

struct Figures {
  std::size_t clients = 0;
  double seconds = 0;
  std::uint64_t sent = 0, expected = 0, received = 0, sendMisses = 0;
  double p50us = 0, p99us = 0, p999us = 0, maxus = 0;
  std::vector<double> busy;  // per generator thread
  double busiest = 0;
};

double percentile(std::vector<std::uint32_t>& v, double q) {
  if (v.empty()) return 0;
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i] / 1000.0;
}

// The clients split in whole pairs over one thread per generator CPU.
Figures runLoad(std::vector<Client>& clients, double rate, double seconds,
                const std::vector<int>& generatorCpus) {
  const std::size_t threads = std::clamp<std::size_t>(generatorCpus.size(), 1,
                                                      std::max<std::size_t>(1, clients.size() / 2));
  std::vector<std::vector<Client>> shares(threads);
  for (std::size_t i = 0; i + 1 < clients.size(); i += 2) {
    auto& share = shares[(i / 2) % threads];
    share.push_back(clients[i]);
    share.push_back(clients[i + 1]);
  }
  std::vector<Part> parts(threads);
  const std::int64_t start = nowNs() + 50'000'000;
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      if (!generatorCpus.empty()) pinThread({generatorCpus[t % generatorCpus.size()]});
      parts[t] = runPart(shares[t], rate, start, seconds);
    });
  for (auto& w : workers) w.join();
  Figures f;
  f.clients = clients.size();
  f.seconds = seconds;
  std::vector<std::uint32_t> all;
  for (Part& p : parts) {
    f.sent += p.sent;
    f.expected += p.expected;
    f.received += p.received;
    f.sendMisses += p.sendMisses;
    f.busy.push_back(p.busyShare);
    f.busiest = std::max(f.busiest, p.busyShare);
    all.insert(all.end(), p.latencies.begin(), p.latencies.end());
  }
  f.p50us = percentile(all, 0.50);
  f.p99us = percentile(all, 0.99);
  f.p999us = percentile(all, 0.999);
  f.maxus = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) / 1000.0;
  return f;
}

// The baseline: round trips of 20 bytes over a plain loopback TCP echo, the echo on the
// server's CPUs and the client on the generator's, as the relays run.
class Echo {
 public:
  explicit Echo(const std::vector<int>& serverCpus) {
    auto listener = platform::TcpListener::onLoopback(1);
    if (!listener) return;
    listener_ = std::move(*listener);
    thread_ = std::thread([this, serverCpus] {
      pinThread(serverCpus);
      const int c = listener_.accept();
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char b[64];
      for (ssize_t n; (n = ::recv(c, b, sizeof b, 0)) > 0;)
        ::send(c, b, static_cast<size_t>(n), MSG_NOSIGNAL);
      ::close(c);
    });
    fd_ = connectLoopback(listener_.port());
  }
  ~Echo() {
    if (fd_ >= 0) ::close(fd_);  // ends the echo
    listener_.close();
    if (thread_.joinable()) thread_.join();
  }
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;

  // `count` round trips, each appended to `rtt` in nanoseconds; false when the echo failed.
  bool rounds(int count, std::vector<std::uint32_t>& rtt) {
    char msg[20] = {}, back[64];
    for (int i = 0; i < count; ++i) {
      const std::int64_t t0 = nowNs();
      ::send(fd_, msg, sizeof msg, MSG_NOSIGNAL);
      std::size_t got = 0;
      while (got < sizeof msg) {
        const ssize_t n = ::recv(fd_, back, sizeof back, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
      }
      rtt.push_back(static_cast<std::uint32_t>(nowNs() - t0));
    }
    return true;
  }

 private:
  platform::TcpListener listener_;
  std::thread thread_;
  int fd_ = -1;
};

// The baseline alone: p50 and p99 of `rounds` round trips, in microseconds.
std::pair<double, double> pingPong(int rounds, const std::vector<int>& serverCpus,
                                   const std::vector<int>& generatorCpus) {
  std::vector<std::uint32_t> rtt;
  std::thread client([&] {
    if (!generatorCpus.empty()) pinThread({generatorCpus[0]});
    Echo echo(serverCpus);
    echo.rounds(rounds, rtt);
  });
  client.join();
  return {percentile(rtt, 0.5), percentile(rtt, 0.99)};
}

// Reads `c` until an update notification arrives (answers skipped); false after 2 s.
bool awaitUpdate(Client& c) {
  const std::int64_t deadline = nowNs() + 2'000'000'000;
  char buf[4096];
  for (;;) {
    std::size_t pos = 0;
    bool found = false;
    while (!found && c.in.size() - pos >= 8) {
      const bool response = c.in[pos] == 1;
      const std::size_t header = response ? 9 : 8;
      if (c.in.size() - pos < header) break;
      const std::uint32_t size = room_server::readU32(c.in, pos + header - 4);
      if (c.in.size() - pos < header + size) break;
      found = !response && c.in[pos + 1] == 10;
      pos += header + size;
    }
    c.in.erase(0, pos);
    if (found) return true;
    if (nowNs() > deadline) return false;
    const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
    if (r > 0) c.in.append(buf, static_cast<std::size_t>(r));
  }
}

// Relay latency on an idle server: the two players of one room take turns, each sending one
// update and waiting until the other has heard it and its own copy has come back; measured from
// the send to the other's receipt, as a ping-pong's round trip is measured. `count` rounds, each
// appended to `times` in nanoseconds; false when a relay was not heard.
bool relayRounds(std::vector<Client>& pair, int count, std::vector<std::uint32_t>& times) {
  for (int i = 0; i < count; ++i) {
    Client& from = pair[static_cast<std::size_t>(i % 2)];
    Client& to = pair[static_cast<std::size_t>(1 - i % 2)];
    const std::int64_t t0 = nowNs();
    std::string payload(20, ',');
    std::memcpy(payload.data(), &t0, sizeof t0);
    sendAll(from.fd,
            room_server::encodeRequest(static_cast<std::uint8_t>(RequestType::UpdatePeers),
                                       from.session, payload, room_server::ContentType::Binary));
    if (!awaitUpdate(to)) return false;
    times.push_back(static_cast<std::uint32_t>(nowNs() - t0));
    if (!awaitUpdate(from)) return false;
  }
  return true;
}

// The relay and its baseline in alternating blocks from one thread on the generator's first
// CPU, so that the machine's drift (other tenants come and go) falls on both alike: p50 and p99
// of each, in microseconds.
struct LatencyFigures {
  double relayP50 = 0, relayP99 = 0, baseP50 = 0, baseP99 = 0;
};
LatencyFigures relayAgainstPingPong(std::vector<Client>& pair, const std::vector<int>& serverCpus,
                                    const std::vector<int>& generatorCpus) {
  constexpr int kBlocks = 10, kRoundsPerBlock = 2'000;
  std::vector<std::uint32_t> relay, base;
  std::thread t([&] {
    if (!generatorCpus.empty()) pinThread({generatorCpus[0]});
    Echo echo(serverCpus);
    for (int b = 0; b < kBlocks; ++b)
      if (!relayRounds(pair, kRoundsPerBlock, relay) || !echo.rounds(kRoundsPerBlock, base)) break;
  });
  t.join();
  return {percentile(relay, 0.5), percentile(relay, 0.99), percentile(base, 0.5),
          percentile(base, 0.99)};
}

void closeAll(std::vector<Client>& clients) {
  for (Client& c : clients)
    if (c.fd >= 0) ::close(c.fd);
  clients.clear();
}

}  // namespace

// GET /metrics on 127.0.0.1:port ten times a second, on a thread of its own, until dropped.
class Scraper {
 public:
  explicit Scraper(std::uint16_t port)
      : thread_([this, port] {
          while (!stop_) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
              const char request[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
              if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
                char buffer[16384];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                ++scrapes;
              }
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~Scraper() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<std::uint64_t> scrapes{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A rellix-server process of one event loop, started bound to one CPU (its threads inherit it),
// on a free loopback port read back from its port file; stopped with SIGTERM when dropped.
// Servers in processes of their own share nothing but the kernel, as on separate machines.
class ServerProcess {
 public:
  ServerProcess(int cpu, const std::string& cluster, double spinMicroseconds,
                const std::vector<int>& afterwards) {
    char dir[] = "/tmp/room_server_load.XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    const std::string portFile = dir_ + "/ports";
    std::vector<std::string> argv{RELLIX_SERVER_BIN,
                                  "--host",
                                  "127.0.0.1",
                                  "--port",
                                  "0",
                                  "--lookup-port",
                                  "0",
                                  "--threads",
                                  "1",
                                  "--log-level",
                                  "error",
                                  "--spin-us",
                                  std::to_string(std::lround(spinMicroseconds)),
                                  "--port-file",
                                  portFile};
    if (!cluster.empty()) {
      argv.insert(argv.end(), {"--cluster", cluster, "--public-address", "127.0.0.1"});
    }
    pinThread({cpu});  // the child inherits the CPUs of the thread that starts it
    pid_ = cluster_test::spawn(argv);
    pinThread(afterwards);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !port_ && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(portFile);
      std::string line;
      while (std::getline(in, line))
        if (line.rfind("room_port=", 0) == 0)
          port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 10));
      int status = 0;
      if (!port_ && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;  // it ended
      if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ServerProcess() {
    cluster_test::endProcess(pid_, SIGTERM);
    std::error_code error;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, error);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ok() const { return pid_ > 0 && port_; }
  std::uint16_t port() const { return port_; }
  std::string pid() const { return std::to_string(pid_); }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string dir_;
};

// What is measured: the minimal relay or the room server, with its results of the current step.
struct Target {
  bool relay = false;
  bool oneCallEach = false;  // the server's reads and sends one system call each
  bool metrics = false;      // the server's metrics served and scraped
  std::unique_ptr<room_server::RoomServer> server;
  // A cluster: its servers (one loop each, in this process or in processes of their own) and
  // their ports; pairs go to them in turn. The one-server baseline of a cluster's run is a
  // process alone too when the cluster's servers are.
  std::vector<std::unique_ptr<room_server::RoomServer>> members;
  std::vector<std::unique_ptr<ServerProcess>> processes;
  std::vector<std::uint16_t> ports;
  std::unique_ptr<MinimalRelay> minimal;
  std::uint16_t port = 0;
  std::size_t base = 0;  // the server's user names used so far (each run has fresh ones)
  std::unique_ptr<Scraper> scraper;  // dropped before the server
  std::vector<double> p99s;
  bool allHeard = true;
  bool holding = true;     // every step so far held
  bool contended = false;  // in its last run a server waited for its CPU (see kContendedShare)
  std::size_t held = 0;
  const char* name() const {
    if (relay) return "minimal relay";
    if (ports.size() > 1) return "cluster";
    if (!processes.empty()) return "room server process";
    if (!server) return "external server";
    if (metrics) return "room server, metrics scraped";
    return oneCallEach ? "room server, one call each" : "room server";
  }
};

int main(int argc, char** argv) {
  std::size_t clientsWanted = 1000, maxClients = 8000, step = 200;
  double rate = 60, seconds = 10;
  bool findMax = false, relayOnly = false, latencyOnly = false, compare = false;
  bool batchSends = room_server::ServerOptions{}.batchSends, compareCalls = false;
  bool compareMetrics = false, inProcess = false;
  int repeat = 1, threads = 0;
  double spinMicroseconds = room_server::ServerOptions{}.spinMicroseconds;
  int externalPort = 0, clusterServers = 0, redisCpu = -1;
  std::string serverPid, serverCpuText, generatorCpuText, cluster;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto text = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    auto next = [&]() -> double { return std::atof(text().c_str()); };
    if (a == "--clients")
      clientsWanted = static_cast<std::size_t>(next());
    else if (a == "--rate")
      rate = next();
    else if (a == "--seconds")
      seconds = next();
    else if (a == "--max-clients")
      maxClients = static_cast<std::size_t>(next());
    else if (a == "--step")
      step = static_cast<std::size_t>(next());
    else if (a == "--find-max")
      findMax = true;
    else if (a == "--repeat")
      repeat = static_cast<int>(next());
    else if (a == "--port")
      externalPort = static_cast<int>(next());
    else if (a == "--server-pid")
      serverPid = text();
    else if (a == "--server-cpus")
      serverCpuText = text();
    else if (a == "--generator-cpus")
      generatorCpuText = text();
    else if (a == "--threads")
      threads = static_cast<int>(next());
    else if (a == "--relay")
      relayOnly = true;
    else if (a == "--spin-us")
      spinMicroseconds = next();
    else if (a == "--compare")
      compare = true;
    else if (a == "--one-call-each")
      batchSends = false;
    else if (a == "--compare-calls")
      compareCalls = true;
    else if (a == "--compare-metrics")
      compareMetrics = true;
    else if (a == "--latency")
      latencyOnly = true;
    else if (a == "--cluster")  // the in-process server joins the cluster of that store
      cluster = text();
    else if (a == "--cluster-servers")
      clusterServers = static_cast<int>(next());
    else if (a == "--redis-cpu")
      redisCpu = static_cast<int>(next());
    else if (a == "--in-process")
      inProcess = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Bounds: loopback only, at most 20,000 clients, at most 60 s per step.
  clientsWanted = std::clamp<std::size_t>(clientsWanted & ~std::size_t{1}, 2, 20'000);
  maxClients = std::clamp<std::size_t>(maxClients, clientsWanted, 20'000);
  step = std::clamp<std::size_t>(step & ~std::size_t{1}, 2, 10'000);
  seconds = std::clamp(seconds, 1.0, 60.0);
  rate = std::clamp(rate, 1.0, 1000.0);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  // Without CPUs named, the server takes the first allowed CPU and the generator the rest.
  const std::vector<int> allowed = room_server::detail::cpusAllowed();
  std::vector<int> serverCpus = parseCpus(serverCpuText),
                   generatorCpus = parseCpus(generatorCpuText);
  if (serverCpus.empty() && !allowed.empty()) serverCpus = {allowed[0]};
  if (generatorCpus.empty())
    for (int c : allowed)
      if (std::find(serverCpus.begin(), serverCpus.end(), c) == serverCpus.end())
        generatorCpus.push_back(c);
  if (generatorCpus.empty()) generatorCpus = serverCpus;
  clusterServers = std::clamp(clusterServers, 0, 16);
  if (clusterServers == 1) clusterServers = 0;  // one server is the baseline itself
  // Server i of a cluster on the i-th server CPU; with fewer named (a brief run on a small
  // machine), they take them in turn and the figures say so.
  std::vector<int> memberCpus;
  for (int i = 0; i < clusterServers; ++i)
    memberCpus.push_back(serverCpus[static_cast<std::size_t>(i) % serverCpus.size()]);
  // The cluster's store, started here on a CPU of its own unless one is named.
  std::unique_ptr<cluster_test::RedisProcess> store;
  if (clusterServers && cluster.empty()) {
    if (!cluster_test::redisAvailable()) {
      std::printf("skipped: redis-server is not installed (scripts/deps.sh installs it)\n");
      return 0;
    }
    if (redisCpu >= 0) pinThread({redisCpu});  // the child inherits this thread's CPUs
    store = std::make_unique<cluster_test::RedisProcess>();
    pinThread(allowed);
    if (!store->ok()) {
      std::fprintf(stderr, "redis-server did not start\n");
      return 1;
    }
    cluster = store->uri();
    std::printf("store: %s%s\n", cluster.c_str(),
                redisCpu >= 0 ? (" on CPU " + std::to_string(redisCpu)).c_str() : "");
  }

  const auto [base50, base99] = pingPong(20'000, serverCpus, generatorCpus);
  std::printf("baseline: plain TCP ping-pong of 20 bytes, round trip p50 %.1f us, p99 %.1f us\n",
              base50, base99);
  const std::string self = std::to_string(::getpid());
  const std::size_t residentBefore = residentKiB(serverPid.empty() ? self : serverPid);

  // Threads inherit the CPUs of the thread that makes them: the server's loops are made bound to
  // the server's CPUs, the generator's threads to the generator's.
  bool refused = false;
  bool setUpFailed = false;  // clients that could not log in or join: a fault, not a figure
  const auto cpuText = [](const std::vector<int>& cpus) {
    std::string t;
    for (int c : cpus) t += (t.empty() ? "" : ",") + std::to_string(c);
    return t;
  };
  // The minimal relay or the room server, on the server's CPUs (or a server started elsewhere).
  const auto serverOptions = [&](bool batched, bool metrics) {
    room_server::ServerOptions o;
    o.port = 0;
    o.lookupPort = -1;
    o.threads = threads;
    o.spinMicroseconds = spinMicroseconds;
    o.batchSends = batched;
    o.metricsPort = metrics ? 0 : -1;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = room_server::LogLevel::Error;
    return o;
  };
  // K servers of one loop each, server i's loop made on the i-th server CPU.
  const auto startCluster = [&](bool batched) -> std::optional<Target> {
    Target t;
    for (int i = 0; i < clusterServers && !inProcess; ++i) {
      t.processes.push_back(std::make_unique<ServerProcess>(
          memberCpus[static_cast<std::size_t>(i)], cluster, spinMicroseconds, generatorCpus));
      if (!t.processes.back()->ok()) {
        std::fprintf(stderr, "%s did not start\n", RELLIX_SERVER_BIN);
        return std::nullopt;
      }
      t.ports.push_back(t.processes.back()->port());
    }
    for (int i = 0; i < clusterServers && inProcess; ++i) {
      room_server::ServerOptions o = serverOptions(batched, false);
      o.threads = 1;
      o.cluster.redisUri = cluster;
      o.cluster.publicAddress = "127.0.0.1";  // each by the port it binds
      pinThread({memberCpus[static_cast<std::size_t>(i)]});
      t.members.push_back(std::make_unique<room_server::RoomServer>(o));
      auto started = t.members.back()->start();
      pinThread(generatorCpus);
      if (!started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return std::nullopt;
      }
      t.ports.push_back(t.members.back()->port());
    }
    std::printf(
        "cluster of %d servers of one event loop (%s) on CPUs %s%s, load generator: %zu threads "
        "on CPUs %s\n",
        clusterServers, inProcess ? "in this process" : "a process each",
        cpuText(memberCpus).c_str(),
        serverCpus.size() < memberCpus.size() ? " (sharing CPUs: not a capacity figure)" : "",
        generatorCpus.size(), cpuText(generatorCpus).c_str());
    return t;
  };
  const auto startTarget = [&](bool relay, bool batched, bool metrics) -> std::optional<Target> {
    Target t;
    t.relay = relay;
    t.oneCallEach = !relay && !batched;
    t.metrics = metrics;
    t.port = static_cast<std::uint16_t>(externalPort);
    if (!t.port) {
      pinThread(serverCpus);
      if (relay) {
        // One relay thread per server loop: the same CPUs, one each.
        std::vector<int> relayCpus = serverCpus;
        const std::size_t loops = threads > 0 ? static_cast<std::size_t>(threads)
                                              : std::max<std::size_t>(1, serverCpus.size());
        relayCpus.resize(loops, -1);
        t.minimal = std::make_unique<MinimalRelay>(relayCpus);
        t.minimal->start();
        t.port = t.minimal->port();
      } else if (clusterServers && !inProcess) {
        // The baseline as the cluster's servers run: a process of one loop on one CPU.
        t.processes.push_back(
            std::make_unique<ServerProcess>(serverCpus[0], "", spinMicroseconds, generatorCpus));
        if (!t.processes.back()->ok()) {
          std::fprintf(stderr, "%s did not start\n", RELLIX_SERVER_BIN);
          pinThread(generatorCpus);
          return std::nullopt;
        }
        t.port = t.processes.back()->port();
      } else {
        room_server::ServerOptions o = serverOptions(batched, metrics);
        if (clusterServers) {
          o.threads = 1;  // the baseline: one server, one loop, on the first server CPU
          pinThread({serverCpus[0]});
        } else {
          o.cluster.redisUri = cluster;
        }
        if (!o.cluster.redisUri.empty()) o.cluster.publicAddress = "127.0.0.1";
        t.server = std::make_unique<room_server::RoomServer>(o);
        auto started = t.server->start();
        if (!started) {
          std::fprintf(stderr, "%s\n", started.error().message.c_str());
          pinThread(generatorCpus);
          return std::nullopt;
        }
        t.port = t.server->port();
        if (metrics) t.scraper = std::make_unique<Scraper>(t.server->metricsPort());
      }
      pinThread(generatorCpus);
    }
    std::printf(
        "%s on CPUs %s%s, load generator: %zu threads on CPUs %s\n", t.name(),
        cpuText(clusterServers ? std::vector<int>{serverCpus[0]} : serverCpus).c_str(),
        t.server ? (" (" + std::to_string(t.server->threads()) + " event loops)").c_str() : "",
        generatorCpus.size(), cpuText(generatorCpus).c_str());
    return t;
  };
  const auto printHeader = [] {
    std::printf("%8s %6s %10s %10s %9s %9s %9s %9s %12s %9s %9s\n", "clients", "rate", "sent/s",
                "heard", "p50 us", "p99 us", "p99.9 us", "max us", "p99/base99", "gen max%",
                "RSS KiB");
  };
  // One run of n clients against `t`, printed; false when the step cannot go on (the set-up
  // failed, or the generator was saturated and the run is refused).
  const auto runOnce = [&](Target& t, std::size_t n, bool lastTry) -> bool {
    auto clients = t.relay              ? setUpRelay(t.port, n)
                   : t.ports.size() < 2 ? setUp(t.port, n, t.base)
                                        : setUpSpread(t.ports, n, t.base);
    t.base += n;
    if (!clients) {
      std::printf("set-up of %zu clients failed\n", n);
      setUpFailed = true;
      return false;
    }
    const std::size_t resident = residentKiB(serverPid.empty() ? self : serverPid);
    const room_server::IoFigures ioBefore =
        t.server ? t.server->ioFigures() : room_server::IoFigures{};
    const char* threadName = t.relay ? "relay" : "room-loop";
    // A server process's CPU is all its threads' (its loop, its store's client, its timers);
    // one entry for each process (the loops of this process as one).
    const auto serverSched = [&] {
      std::vector<SchedNs> each;
      if (t.processes.empty()) each.push_back(threadsSched(threadName));
      for (const auto& p : t.processes) each.push_back(threadsSched("", p->pid()));
      return each;
    };
    const std::vector<SchedNs> schedBefore = serverSched();
    const Figures f = runLoad(*clients, rate, seconds, generatorCpus);
    const room_server::IoFigures io = t.server ? t.server->ioFigures() : room_server::IoFigures{};
    const std::vector<SchedNs> schedAfter = serverSched();
    double serverCpuNs = 0, mostWaitedNs = 0;
    for (std::size_t i = 0; i < schedAfter.size() && i < schedBefore.size(); ++i) {
      serverCpuNs += static_cast<double>(schedAfter[i].cpu - schedBefore[i].cpu);
      mostWaitedNs =
          std::max(mostWaitedNs, static_cast<double>(schedAfter[i].waited - schedBefore[i].waited));
    }
    const double waitedShare = mostWaitedNs / ((f.seconds + 2) * 1e9);
    // Only a search for the most held repeats a run; a brief one judges no figure.
    t.contended = findMax && !externalPort && waitedShare > kContendedShare;
    // Warm-up, load and drain: every update sent was relayed within the run.
    const double updates = static_cast<double>(f.sent) * (f.seconds + 1) / f.seconds;
    closeAll(*clients);
    const double heard =
        f.expected ? static_cast<double>(f.received) / static_cast<double>(f.expected) : 0;
    std::printf("%8zu %6.0f %10.0f %9.2f%% %9.0f %9.0f %9.0f %9.0f %12.1f %8.0f%% %9zu%s\n",
                f.clients, rate, static_cast<double>(f.sent) / f.seconds, heard * 100, f.p50us,
                f.p99us, f.p999us, f.maxus, f.p99us / base99, f.busiest * 100, resident,
                f.sendMisses ? " (send buffer full at times)" : "");
    if (t.server) {
      // Every update sent in the run (warm-up included) came in; its answer and two relays
      // went out.
      const double in = static_cast<double>(io.streamReads - ioBefore.streamReads);
      const double out = static_cast<double>(io.streamWrites - ioBefore.streamWrites);
      const double inCalls = static_cast<double>(io.streamReadCalls - ioBefore.streamReadCalls);
      const double outCalls = static_cast<double>(io.streamWriteCalls - ioBefore.streamWriteCalls);
      const double messagesOut = static_cast<double>(io.messagesOut - ioBefore.messagesOut);
      const double updatesIn = messagesOut / 3;
      const double locks = static_cast<double>(io.stateLocks - ioBefore.stateLocks);
      const double waits = static_cast<double>(io.stateLockWaits - ioBefore.stateLockWaits);
      const double handed = static_cast<double>(io.handedOver - ioBefore.handedOver);
      const double exclusive = static_cast<double>(io.exclusiveLocks - ioBefore.exclusiveLocks);
      const double exclusiveWaits =
          static_cast<double>(io.exclusiveLockWaits - ioBefore.exclusiveLockWaits);
      std::printf(
          "%8s server: %.2f messages per read (%.0f reads/s, %.1f per system call), %.2f messages "
          "per write (%.0f writes/s, %.1f per system call); state taken %.0f times/s, %.1f%% of "
          "them after a wait "
          "(exclusive %.0f times/s, %.1f%% after a wait); "
          "%.0f handed between loops/s; resident %.1f KiB per player over the idle server\n",
          "", in > 0 ? updatesIn / in : 0, in / (f.seconds + 2), inCalls > 0 ? in / inCalls : 0,
          out > 0 ? messagesOut / out : 0, out / (f.seconds + 2), outCalls > 0 ? out / outCalls : 0,
          locks / (f.seconds + 2), locks > 0 ? 100 * waits / locks : 0, exclusive / (f.seconds + 2),
          exclusive > 0 ? 100 * exclusiveWaits / exclusive : 0, handed / (f.seconds + 2),
          static_cast<double>(resident - std::min(resident, residentBefore)) /
              static_cast<double>(f.clients));
    }
    if (!externalPort)
      std::printf(
          "%8s %s CPU: %.2f us per update relayed, %.2f cores busy on average; waited for its "
          "CPU %.2f%% of the time at most%s\n",
          "", t.relay ? "relay" : "server", serverCpuNs / 1000 / std::max(1.0, updates),
          serverCpuNs / 1e9 / (f.seconds + 2), waitedShare * 100,
          !t.contended ? ""
          : lastTry    ? " (waited for its CPU: counted all the same)"
                       : " (waited for its CPU: run again)");
    std::fflush(stdout);
    if (f.busiest > kSaturatedShare) {
      std::printf(
          "refused: a generator thread was busy %.0f%% of the time (over %.0f%%); "
          "give the generator more CPUs\n",
          f.busiest * 100, kSaturatedShare * 100);
      refused = true;
      return false;
    }
    if (t.contended && !lastTry) return true;
    t.p99s.push_back(f.p99us);
    t.allHeard = t.allHeard && heard > 0.999;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(500));  // let the server drop this run's users
    return true;
  };
  // A step holds when its median run holds (p99 under 5 ms) and every run heard everything.
  const auto decide = [&](Target& t, std::size_t n, bool named) {
    std::sort(t.p99s.begin(), t.p99s.end());
    const double median = t.p99s.empty() ? 1e9 : t.p99s[t.p99s.size() / 2];
    if (t.p99s.size() > 1)
      std::printf("%8zu median p99 %.0f us%s%s\n", n, median, named ? ", " : "",
                  named ? t.name() : "");
    const bool holds = !t.p99s.empty() && median < 5000 && t.allHeard;
    if (holds) t.held = n;
    t.holding = holds;
    t.p99s.clear();
    t.allHeard = true;
  };
  const int runs = std::clamp(repeat, 1, 9);

  if (latencyOnly) {
    auto t = startTarget(relayOnly, batchSends, false);
    if (!t) return 1;
    // Blocking sockets for the turn-taking players.
    auto pair = t->relay ? setUpRelay(t->port, 2) : setUp(t->port, 2, 0);
    if (!pair) return 1;
    for (Client& c : *pair) ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both players known
    for (int r = 0; r < runs; ++r) {
      const LatencyFigures f = relayAgainstPingPong(*pair, serverCpus, generatorCpus);
      std::printf(
          "relay between two players p50 %.1f us, p99 %.1f us; ping-pong p50 %.1f us, "
          "p99 %.1f us; ratio p50 %.2f, p99 %.2f\n",
          f.relayP50, f.relayP99, f.baseP50, f.baseP99, f.relayP50 / f.baseP50,
          f.relayP99 / f.baseP99);
      std::fflush(stdout);
    }
    closeAll(*pair);
    return 0;
  }

  // The targets measured, step by step. Compared, the relay and the server both run, idle in
  // turn: at each step their runs alternate, so that both meet the same machine (on a shared
  // machine the speed of a core drifts by tens of per cent within minutes), and each goes on
  // stepping up until it no longer holds.
  // --compare-calls sets the server against itself with one system call a read or send.
  std::vector<Target> targets;
  // --compare-metrics the server with its metrics scraped against it without.
  struct Kind {
    bool relay, batched, metrics;
  };
  std::vector<Kind> kinds{{relayOnly, batchSends, false}};
  if (compare) kinds = {{true, true, false}, {false, batchSends, false}};
  if (compareCalls) kinds = {{false, false, false}, {false, true, false}};
  if (compareMetrics) kinds = {{false, batchSends, false}, {false, batchSends, true}};
  for (auto [relay, batched, metrics] : kinds) {
    auto t = startTarget(relay, batched, metrics);
    if (!t) return 1;
    targets.push_back(std::move(*t));
  }
  if (clusterServers) {
    auto t = startCluster(batchSends);
    if (!t) return 1;
    targets.push_back(std::move(*t));
  }
  compare = compare || compareCalls || compareMetrics || clusterServers;
  printHeader();
  for (std::size_t n = clientsWanted; n <= maxClients && !refused; n += step) {
    bool stopped = false;
    for (int r = 0; r < runs && !stopped; ++r)
      for (Target& t : targets)
        for (int tries = 1; t.holding && !stopped; ++tries) {
          if (!runOnce(t, n, tries == kContendedTries)) stopped = true;
          if (!t.contended || tries == kContendedTries) break;
        }
    if (stopped) break;
    bool anyHolds = false;
    for (Target& t : targets)
      if (t.holding) {
        decide(t, n, compare);
        anyHolds = anyHolds || t.holding;
      }
    if (!findMax || !anyHolds) break;
  }
  if (findMax && !refused)
    for (const Target& t : targets)
      std::printf(
          "most held by the %s (p99 under 5 ms, every message heard): %zu clients at "
          "%.0f/s\n",
          t.name(), t.held, rate);
  if (clusterServers && findMax && !refused) {
    const std::size_t one = targets[0].held, all = targets.back().held;
    std::printf("cluster of %d servers held %zu clients, one server %zu: %.2f times as many\n",
                clusterServers, all, one,
                one ? static_cast<double>(all) / static_cast<double>(one) : 0);
  } else if (compare && findMax && !refused) {
    const std::size_t limit = targets[0].held, held = targets[1].held;
    std::printf("%s held %zu clients, the %s %zu: %.2f of it\n", targets[1].name(), held,
                targets[0].name(), limit,
                limit ? static_cast<double>(held) / static_cast<double>(limit) : 0);
  }
  if (setUpFailed) return 1;
  return refused ? 3 : 0;
}
