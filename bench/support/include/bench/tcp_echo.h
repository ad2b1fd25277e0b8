// The floor under any relay through a server: a loopback TCP connection to an
// echo peer on its own thread (like the room server), TCP_NODELAY on both
// ends, read by polling as a frame loop reads. Benchmarks divide their relay
// times by one round trip of the same bytes measured in the same run.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/core/net.h"

namespace bench {

class TcpEcho {
 public:
  // Absent when loopback TCP cannot be set up.
  static std::optional<TcpEcho> open() {
    auto listener = platform::TcpListener::onLoopback(1);
    if (!listener) return std::nullopt;
    auto connected = platform::connectBlocking(listener->endpoint());
    if (!connected) return std::nullopt;
    const int peer = listener->accept();
    listener->close();
    if (peer < 0) {
      ::close(*connected);
      return std::nullopt;
    }
    return TcpEcho(*connected, peer);
  }
  TcpEcho(TcpEcho&& other) noexcept
      : socket_(std::move(other.socket_)), peer_(other.peer_), echo_(std::move(other.echo_)) {
    other.peer_ = -1;
  }
  TcpEcho& operator=(TcpEcho&&) = delete;
  ~TcpEcho() {
    socket_.close();  // the echo thread sees the end and returns
    if (echo_.joinable()) echo_.join();
    if (peer_ >= 0) ::close(peer_);
  }

  // One round trip of message, in microseconds.
  double roundTripUs(std::string_view message) {
    char buffer[256];
    const auto start = std::chrono::steady_clock::now();
    (void)socket_.send(message.data(), message.size());
    std::size_t got = 0;
    while (got < message.size()) {
      const auto r = socket_.recv(buffer, sizeof buffer);
      if (r.status == platform::IoResult::Status::Done) got += r.bytes;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  }

 private:
  TcpEcho(int fd, int peer) : socket_(platform::TcpSocket::adopt(fd)), peer_(peer) {
    const int one = 1;
    for (int end : {fd, peer}) ::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    echo_ = std::thread([peer] {
      char buffer[256];
      for (;;) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        (void)::send(peer, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    });
  }

  platform::TcpSocket socket_;
  int peer_;
  std::thread echo_;
};

}  // namespace bench
