// A relay probe between two players while lobby subscribers never read and one
// chatter floods the lobby, against the probe's quiet value in the same run.
//
//   room_server_slow_readers [--readers 400] [--probes 3000] [--chat-bytes 200] [--port N]
//                            [--total-mib M]   (the bound of all queues together; default the
//                            server's)
//
// Player A sends an update-peers message every millisecond; the probe's latency is from
// A's send to player B's receipt of the relayed copy. The quiet phase has only the two
// players; the flood phase adds the readers that never read (each subscribed to the lobby)
// and a chatter that sends lobby chats as fast as the server takes them. The server runs
// in-process on its own thread unless --port names an external one.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
using Clock = std::chrono::steady_clock;

constexpr auto T(RequestType t) {
  return static_cast<std::uint8_t>(t);
}

// A receiveBuffer of 0 keeps the system's default. A given size is set before connect, because TCP
// settles its window scaling during the handshake.
int connectLoopback(std::uint16_t port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send may take only part of the bytes, so the rest is sent again until none is left. It blocks
// while the socket's buffer is full, which is what paces the flood. MSG_NOSIGNAL turns a closed
// peer into a false return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A blocking reader of the server's messages on one socket.
struct Reader {
  int fd = -1;
  // Bytes received but not yet returned: possibly several messages, or the start of one.
  std::string buf;
  // The next message as (kind, type, payload); absent on close or after timeoutMs.
  std::optional<std::pair<std::uint8_t, std::string>> next(int timeoutMs = 5000) {
    for (;;) {
      // The buffer is tried before the socket, since one recv can bring several messages. Polling
      // first could wait out the timeout with a whole message already at hand.
      if (!buf.empty()) {
        // Kind 1, an answer, has a 9-byte header and the other kinds 8. The payload size is the
        // last four bytes of either, at offset 5 or 4.
        const std::size_t header = buf[0] == 1 ? 9 : 8;
        if (buf.size() >= header) {
          const std::uint32_t size = room_server::readU32(buf, header - 4);
          // An incomplete message stays in buf until later reads finish it.
          if (buf.size() >= header + size) {
            std::pair<std::uint8_t, std::string> m{static_cast<std::uint8_t>(buf[0]),
                                                   buf.substr(header, size)};
            buf.erase(0, header + size);
            return m;
          }
        }
      }
      pollfd p{fd, POLLIN, 0};
      // The timeout runs anew for each wait, so a message that comes in pieces may take longer
      // than timeoutMs in all.
      if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
      char tmp[65536];
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return std::nullopt;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
  }
  // Messages that are not answers are dropped on the way. The result belongs to the latest request
  // only while the caller has one request outstanding at a time.
  std::optional<std::string> response() {
    for (;;) {
      auto m = next();
      if (!m) return std::nullopt;
      if (m->first == 1) return m->second;
    }
  }
};

// Has no destructor that closes the socket, so a Player can be moved into a vector freely, and
// main closes the descriptors itself.
struct Player {
  Reader r;
  std::uint32_t session = 0;
  std::optional<std::string> call(RequestType type, const std::string& body) {
    if (!sendAll(r.fd, room_server::encodeRequest(T(type), session, body))) return std::nullopt;
    return r.response();
  }
};

// Connects and authenticates. The Auth request goes out with session 0, and the session id from
// its answer is stored for the requests that follow.
std::optional<Player> logIn(std::uint16_t port, const std::string& user, int receiveBuffer = 0) {
  Player p;
  p.r.fd = connectLoopback(port, receiveBuffer);
  if (p.r.fd < 0) return std::nullopt;
  const std::int64_t ts = platform::SystemClock::instance().wallSeconds() * 1000;
  platform::Json auth = platform::Json::object();
  auth["apiKey"] = settings::kApiKey;
  auth["keepalive"] = 6;
  auth["recoverytime"] = 0;
  auth["signature"] = room_server::authSignature(settings::kApiKey, "cpp-1.6", user,
                                                 std::to_string(ts), settings::kSecretKey);
  auth["timeStamp"] = static_cast<double>(ts);
  auth["user"] = user;
  auth["version"] = "cpp-1.6";
  auto answer = p.call(RequestType::Auth, platform::writeJson(auth));
  if (!answer) return std::nullopt;
  auto json = platform::parseJson(*answer);
  if (!json) return std::nullopt;
  p.session = static_cast<std::uint32_t>(json->getNumber("sessionid").value_or(0));
  return p;
}

struct Stats {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t lost = 0;
};

// Takes the samples by value because it sorts them. With 3000 samples p50 is the one at index
// 1500, p99 at 2970 and max at 2999. Without samples the times stay 0 and only lost is filled in.
Stats statsOf(std::vector<double> us, std::size_t lost) {
  Stats s;
  s.lost = lost;
  if (us.empty()) return s;
  std::sort(us.begin(), us.end());
  s.p50 = us[us.size() / 2];
  s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  s.max = us.back();
  return s;
}

// `count` probes from a to b, one a millisecond; a to b latency of each in microseconds.
Stats probe(Player& a, Player& b, int count) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  std::size_t lost = 0;
  const std::string update =
      room_server::encodeRequest(T(RequestType::UpdatePeers), a.session, std::string(20, 'p'),
                                 room_server::ContentType::Binary);
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    // A failed send ends the phase, and this probe and those not yet sent count as lost: 2000 of
    // them when probe 1000 of 3000 fails.
    if (!sendAll(a.r.fd, update)) return statsOf(us, lost + static_cast<std::size_t>(count - i));
    bool heard = false;
    // B may have other messages waiting; the first of kind 2 is taken as the relayed copy.
    while (auto m = b.r.next()) {
      if (m->first == 2) {
        heard = true;
        break;
      }
    }
    if (heard)
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    else
      ++lost;
    // A's answer is read after the latency is taken, so it adds nothing to the figure. Reading it
    // also keeps unread answers from piling up on A's socket.
    if (!a.r.response()) ++lost;
    // Counted from this probe's own start: after a probe slower than 1 ms the next starts at once,
    // with no burst to catch up.
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1));
  }
  return statsOf(us, lost);
}

// Linux reports the peak resident size in KiB after the 6 characters of "VmHWM:". It covers the
// whole process, so the benchmark's own memory is included. Returns -1 when the line is not found.
long residentPeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void print(const char* phase, const Stats& s, const Stats& quiet) {
  std::printf("%-6s p50 %8.1f us  p99 %8.1f us  max %9.1f us  lost %zu", phase, s.p50, s.p99, s.max,
              s.lost);
  // The addresses are compared to tell the quiet row, which is passed as its own baseline and gets
  // no ratios.
  if (&s != &quiet && quiet.p50 > 0)
    std::printf("   x quiet: p50 %.2f  p99 %.2f  max %.2f", s.p50 / quiet.p50, s.p99 / quiet.p99,
                s.max / quiet.max);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int readers = 400, probes = 3000, chatBytes = 200, externalPort = 0, totalMiB = 0;
  // Options are read in pairs. An unknown name is skipped with its value, a last name without a
  // value is ignored, and text that is no number counts as 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--readers")
      readers = v;
    else if (k == "--probes")
      probes = v;
    else if (k == "--chat-bytes")
      chatBytes = v;
    else if (k == "--port")
      externalPort = v;
    else if (k == "--total-mib")
      totalMiB = v;
  }
  // Stays null with an external server, whose queue figures cannot be read at the end.
  std::unique_ptr<room_server::RoomServer> server;
  std::uint16_t port = static_cast<std::uint16_t>(externalPort);
  if (!externalPort) {
    room_server::ServerOptions o;
    o.port = 0;
    o.lookupPort = -1;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = room_server::LogLevel::Off;
    // Shifting by 20 turns MiB into bytes: 64 becomes 67108864. With 0 the server keeps its own
    // default.
    if (totalMiB > 0) o.maxTotalQueuedBytes = static_cast<std::size_t>(totalMiB) << 20;
    server = std::make_unique<room_server::RoomServer>(o);
    if (!server->start()) return std::fprintf(stderr, "the server did not start\n"), 1;
    port = server->port();
  }
  auto a = logIn(port, "probeA"), b = logIn(port, "probeB");
  if (!a || !b) return std::fprintf(stderr, "the players did not log in\n"), 1;
  auto created = a->call(RequestType::CreateRoom,
                         R"({"maxUsers":2,"name":"probe","owner":"probeA","properties":[]})");
  if (!created) return std::fprintf(stderr, "no room\n"), 1;
  auto room = platform::parseJson(*created);
  if (!room) return std::fprintf(stderr, "no room\n"), 1;
  const std::string id = R"({"id":")" + room->getString("id").value_or("") + "\"}";
  a->call(RequestType::JoinRoom, id);
  b->call(RequestType::JoinRoom, id);
  // Only B subscribes to the room, since B's receipt of the copy is what ends a probe.
  b->call(RequestType::SubscribeRoom, id);

  probe(*a, *b, 300);  // warm-up
  const Stats quiet = probe(*a, *b, probes);

  // The readers join after the quiet phase, so that its figures are free of them. Their small
  // receive buffers fill early, which leaves the backlog to the server. Each reads the answers to
  // its login and subscription, then nothing until the flood is over.
  std::vector<Player> stuck;
  for (int i = 0; i < readers; ++i) {
    auto p = logIn(port, "stuck" + std::to_string(i), 64 * 1024);
    if (!p) return std::fprintf(stderr, "reader %d did not log in\n", i), 1;
    p->call(RequestType::SubscribeLobby, R"({"isPrimary":true})");
    stuck.push_back(std::move(*p));
  }
  auto chatter = logIn(port, "chatter");
  if (!chatter) return std::fprintf(stderr, "the chatter did not log in\n"), 1;
  chatter->call(RequestType::JoinLobby, R"({"isPrimary":true})");
  // Shared by this thread and the two below: clearing it asks both to stop.
  std::atomic<bool> flooding{true};
  std::atomic<std::uint64_t> chats{0}, answers{0};
  const std::string chat = room_server::encodeRequest(
      T(RequestType::Chat), chatter->session,
      R"({"chat":")" + std::string(static_cast<std::size_t>(chatBytes), 'c') + "\"}");
  std::string burst;
  // Sending 64 chats at a time spends fewer system calls per chat, so the chatter can outrun the
  // server.
  for (int i = 0; i < 64; ++i) burst += chat;
  // Takes in the chatter's answers during the flood, so that they do not back up on its
  // connection. The 100 ms poll lets the loop notice a cleared flag even when nothing arrives.
  std::thread drain([&] {
    char tmp[65536];
    while (flooding) {
      pollfd p{chatter->r.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(chatter->r.fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      // For example, a read of 900 bytes counts as 100 answers.
      answers += static_cast<std::uint64_t>(n) / 9;  // answers without payload, 9 bytes each
    }
  });
  std::thread flood([&] {
    while (flooding && sendAll(chatter->r.fd, burst)) chats += 64;
  });
  const auto floodStart = Clock::now();
  const Stats loaded = probe(*a, *b, probes);
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  // The flag is cleared first, then the shutdown wakes a thread blocked in send or poll; without
  // it the flood's join could hang. The descriptor itself is closed only after both threads have
  // ended.
  flooding = false;
  ::shutdown(chatter->r.fd, SHUT_RDWR);
  flood.join();
  drain.join();

  std::size_t dropped = 0;
  // Polls without waiting and reads off what is there. A live reader runs out of data and is not
  // counted; a closed or reset one makes recv return 0 or less and is counted once.
  for (Player& p : stuck) {
    pollfd f{p.r.fd, POLLIN, 0};
    // A dropped reader's socket was reset: recv fails at once (or after what its buffer held).
    while (::poll(&f, 1, 0) > 0) {
      char tmp[65536];
      const ssize_t n = ::recv(p.r.fd, tmp, sizeof tmp, MSG_DONTWAIT);
      if (n <= 0) {
        ++dropped;
        break;
      }
    }
  }
  std::printf("readers that never read %d, chat text %d bytes, probes %d a phase\n", readers,
              chatBytes, probes);
  print("quiet", quiet, quiet);
  print("flood", loaded, quiet);
  // The rate is taken from the answers, since chats sent may still lie unprocessed in socket
  // buffers.
  std::printf("flood: %.1f s, %llu chats sent, %llu answered, %.0f chats/s; readers dropped %zu\n",
              floodSeconds, static_cast<unsigned long long>(chats.load()),
              static_cast<unsigned long long>(answers.load()),
              static_cast<double>(answers.load()) / floodSeconds, dropped);
  if (server) {
    // Read before the stuck readers' sockets are closed, so the closing does not change the
    // figures.
    const auto q = server->queueFigures();
    std::printf("queues: peak %.1f MiB held, %.1f KiB at the end; process resident peak %.1f MiB\n",
                static_cast<double>(q.peakBytes) / 1048576.0, static_cast<double>(q.bytes) / 1024.0,
                static_cast<double>(residentPeakKiB()) / 1024.0);
  }
  for (Player& p : stuck) ::close(p.r.fd);
  ::close(a->r.fd);
  ::close(b->r.fd);
  ::close(chatter->r.fd);
  return 0;
}
