/*
 * Serves the registry's text over plain sockets from a single thread running a poll loop. start
 * binds the port and launches Impl::serve, which accepts connections and gives each a turn through
 * step: read until the request head is whole, build the answer, write it, close. No socket call
 * blocks, so a slow client does not hold up the others, but registry.text() runs on this same
 * thread and its duration delays them all. stop wakes the loop through an eventfd and joins the
 * thread before the descriptors are closed.
 */
#include "server_metrics/metrics_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace server_metrics {
namespace {

using Clock = std::chrono::steady_clock;

// An empty out means the request is still being read, and a filled one that the answer is being
// sent; answer() never returns an empty string, so the two cannot be confused.
struct Client {
  int fd = -1;
  std::string in;
  std::string out;  // the answer, once the request is whole
  std::size_t written = 0;
  // Set once on accept, so it limits reading the request and sending the answer together.
  Clock::time_point deadline;
};

std::string answer(int status, std::string_view reason, std::string_view contentType,
                   const std::string& body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  text += "Content-Type: " + std::string(contentType) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

// The answer to a whole request head (request line and headers).
std::string answerTo(std::string_view head, const MetricsRegistry& registry) {
  const std::size_t lineEnd = head.find_first_of("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  const std::size_t first = line.find(' ');
  // For "GET /metrics?x=1 HTTP/1.1" first is 3 and second 16, which makes the target
  // "/metrics?x=1"; the query is cut off below. With no first blank, second is npos as well and
  // the answer is 400.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.substr(second + 1).substr(0, 7) != "HTTP/1.") {
    return answer(400, "Bad Request", "text/plain", "not an HTTP/1.x request\n");
  }
  const std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  target = target.substr(0, target.find('?'));
  if (target != "/metrics") return answer(404, "Not Found", "text/plain", "only /metrics\n");
  if (method != "GET" && method != "HEAD") {
    return answer(405, "Method Not Allowed", "text/plain", "GET /metrics\n");
  }
  std::string text = answer(200, "OK", MetricsRegistry::kContentType, registry.text());
  // HEAD gets the headers of the GET, Content-Length of the full body included. The first blank
  // line ends the headers, and + 4 keeps it.
  if (method == "HEAD") text.erase(text.find("\r\n\r\n") + 4);
  return text;
}

}  // namespace

// The fields are set before the thread starts and not changed while it runs, so serve reads them
// without a lock. The descriptors are closed by start when it fails and by stop otherwise, not by
// a destructor.
struct MetricsEndpoint::Impl {
  Impl(const MetricsRegistry& registry, MetricsEndpointOptions options)
      : registry(registry), options(std::move(options)) {}

  const MetricsRegistry& registry;
  MetricsEndpointOptions options;
  int listenFd = -1;
  int wakeFd = -1;
  int port = 0;
  std::thread thread;
  std::once_flag stopped;

  void serve() {
    std::vector<Client> clients;
    std::vector<pollfd> polls;
    for (;;) {
      polls.clear();
      polls.push_back({wakeFd, POLLIN, 0});
      // When full, the listening socket is polled for no events: new connections wait in the
      // kernel's backlog, and its entry stays so that client i is still at polls[i + 2].
      const bool room = clients.size() < options.maxConnections;
      polls.push_back({listenFd, static_cast<short>(room ? POLLIN : 0), 0});
      for (const Client& c : clients) {
        polls.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      }
      // The 250 ms limit makes the loop come round without any event, so that deadlines are
      // noticed.
      if (::poll(polls.data(), polls.size(), 250) < 0 && errno != EINTR) break;
      if (polls[0].revents != 0) break;
      const auto now = Clock::now();
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if (!step(clients[i], polls[i + 2].revents, now)) {
          ::close(clients[i].fd);
          // Only marked here: erasing inside the loop would shift the clients against their poll
          // entries.
          clients[i].fd = -1;
        }
      }
      std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
      // Accepting comes after the clients' turns, since a new client has no entry in polls until
      // the next round.
      if ((polls[1].revents & POLLIN) != 0) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          clients.push_back(
              {fd, {}, {}, 0, now + std::chrono::milliseconds(options.requestTimeoutMs)});
        }
      }
    }
    for (Client& c : clients) ::close(c.fd);
  }

  // One connection's turn; false when it is done or has failed.
  bool step(Client& c, short events, Clock::time_point now) {
    if ((events & (POLLERR | POLLNVAL)) != 0) return false;
    // A request that becomes whole falls through to the sending below in the same turn.
    if (c.out.empty()) {
      if ((events & (POLLIN | POLLHUP)) != 0) {
        char chunk[2048];
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0) c.in.append(chunk, static_cast<std::size_t>(n));
      }
      // The search covers all input so far, because the blank line may arrive split over two
      // reads. Bare line feeds are accepted too.
      std::size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) end = c.in.find("\n\n");
      if (end != std::string::npos) {
        c.out = answerTo(std::string_view(c.in).substr(0, end), registry);
      } else if (c.in.size() > options.maxRequestBytes) {
        c.out = answer(431, "Request Header Fields Too Large", "text/plain", "too long\n");
      } else {
        return now < c.deadline;
      }
    }
    // The first send is tried without waiting for POLLOUT; if only part is taken, the next turns
    // go on from written. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    if ((events & POLLOUT) != 0 || c.written == 0) {
      const ssize_t n =
          ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) c.written += static_cast<std::size_t>(n);
    }
    if (c.written == c.out.size()) {
      ::shutdown(c.fd, SHUT_WR);
      return false;
    }
    return now < c.deadline;
  }
};

platform::Result<std::unique_ptr<MetricsEndpoint>> MetricsEndpoint::start(
    const MetricsRegistry& registry, MetricsEndpointOptions options) {
  if (options.port < 0 || options.port > 65535) {
    return platform::Error{platform::ErrorKind::Invalid, "the metrics port must be 0..65535"};
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  const std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
  // No name lookup takes place: apart from "localhost", the host has to be a dotted IPv4 address.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    return platform::Error{platform::ErrorKind::Invalid, "not an IPv4 address: " + options.host};
  }
  auto impl = std::unique_ptr<Impl>(new Impl(registry, std::move(options)));
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int yes = 1;
  if (impl->listenFd >= 0) {
    ::setsockopt(impl->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  socklen_t length = sizeof address;
  if (impl->listenFd < 0 || impl->wakeFd < 0 ||
      ::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listenFd, 64) != 0 ||
      ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Kept before the close calls, which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (impl->listenFd >= 0) ::close(impl->listenFd);
    if (impl->wakeFd >= 0) ::close(impl->wakeFd);
    return platform::Error{
        platform::ErrorKind::Network,
        "cannot serve metrics on " + host + ":" + std::to_string(impl->options.port) + ": " + why};
  }
  // getsockname has filled in the address actually bound, so this is the real port even when 0 was
  // asked for.
  impl->port = ntohs(address.sin_port);
  // The Impl stays at the same address when its unique_ptr moves into the endpoint, and stop joins
  // the thread before it is destroyed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->serve(); });
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(impl)));
}

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsEndpoint::~MetricsEndpoint() {
  stop();
}

void MetricsEndpoint::stop() {
  // A second caller waits until the first has finished. Must not be called on the serving thread,
  // such as from a beforeScrape function, because a thread cannot join itself.
  std::call_once(impl_->stopped, [this] {
    const std::uint64_t one = 1;
    // Makes wakeFd readable, which ends the poll and the loop at once. The descriptors are closed
    // after the join, so the thread never polls a closed or reused number.
    [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
    ::close(impl_->listenFd);
    ::close(impl_->wakeFd);
  });
}

int MetricsEndpoint::port() const {
  return impl_->port;
}

}  // namespace server_metrics
