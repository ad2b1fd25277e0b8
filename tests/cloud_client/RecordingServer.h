// A tiny HTTP/1.1 server on 127.0.0.1 (port 0) that records every request
// byte-exactly (header values are not decoded) and answers each with the
// status and body set by respond(). Keeps connections alive. Test-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cloudtest {

// Runs a small HTTP server inside a test: one thread accepts connections and gives each a thread
// of its own, which reads requests in turn, records them and sends the answer currently set. The
// test's thread changes that answer and reads copies of the records, with one mutex guarding what
// they share. The destructor shuts the sockets down to wake the blocked threads, then joins them.
struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of header name (case-insensitive); absent when not sent.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        // When a header was sent more than once, the first one is returned.
        return v;
      }
    }
    return std::nullopt;
  }
};

class RecordingServer {
 public:
  RecordingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below. The socket is
    // listening before the constructor returns, so a client may connect at once.
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~RecordingServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once the acceptor has ended, connections_ and workers_ no longer grow, so the steps below
    // reach every connection.
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding the mutex: a worker may still need it to record a request, and would
    // wait forever.
    for (auto& t : workers_) t.join();
  }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  void respond(int status, std::string answer) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(answer);
  }
  // The nth request (counting from 1) is recorded, then its connection is
  // closed without an answer: a kept connection that dies under a request.
  void dropUnanswered(std::size_t nth) {
    std::lock_guard lock(mutex_);
    dropNth_ = nth;
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) break;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    // Lives as long as the connection, since one recv may bring the end of one request and the
    // start of the next.
    std::string buffer;
    char chunk[4096];
    for (;;) {
      std::size_t headerEnd;
      while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero means the client has closed, a negative value an error; a request cut short is not
        // recorded.
        if (n <= 0) return close(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      RecordedRequest r;
      std::string_view head(buffer.data(), headerEnd);
      std::size_t lineEnd = head.find("\r\n");
      std::string_view requestLine = head.substr(0, lineEnd);
      const std::size_t sp1 = requestLine.find(' ');
      const std::size_t sp2 = requestLine.rfind(' ');
      r.method = std::string(requestLine.substr(0, sp1));
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4
      // on: "/a".
      r.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
      std::size_t contentLength = 0;
      while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        // In that example lineEnd is 15, so the first header starts at 17, past the line break.
        // The last header has no break after it within head: next is npos, the line takes the rest
        // and the loop ends.
        std::string_view line =
            head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos
                                                                    : next - lineEnd - 2);
        const std::size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
          contentLength = std::stoul(std::string(value));
        }
        r.headers.emplace_back(std::move(name), std::string(value));
        lineEnd = next;
      }
      buffer.erase(0, headerEnd + 4);
      // The length comes from Content-Length alone; without that header the body is empty.
      while (buffer.size() < contentLength) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return close(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      r.body = buffer.substr(0, contentLength);
      buffer.erase(0, contentLength);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
        // Compared after the request was added, so the first one counts as 1, over all connections
        // together.
        if (requests_.size() == dropNth_) return close(fd);
        // Built under the lock so that status and body come from the same respond() call; sending
        // happens after its release, so a slow client doesn't hold up the others.
        reply = "HTTP/1.1 " + std::to_string(status_) +
                " X\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a signal that would end the test process.
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return close(fd);
        sent += static_cast<std::size_t>(n);
      }
    }
  }
  void close(int fd) { ::close(fd); }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the acceptor reads it without the mutex.
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<int> connections_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  int status_ = 200;
  // 0 drops nothing, as the count it is compared with is at least 1.
  std::size_t dropNth_ = 0;
  std::string answer_ =
      R"({"orvane":{"response":{"success":true,"users":{"user":{"userName":"ann"}}}}})";
};

}  // namespace cloudtest
