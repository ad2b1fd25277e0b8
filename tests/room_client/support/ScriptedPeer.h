// A scripted room server on 127.0.0.1 for the client's state tests: a real
// listening TCP socket (and a UDP socket on the same port) bound to port 0. The
// test decides every byte it answers; nothing is automatic.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/net.h"

namespace room::test {

class ScriptedPeer {
 public:
  ScriptedPeer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    auto udp = platform::UdpSocket::bind(platform::Endpoint{0x7F000001, port_});
    if (udp) udp_.emplace(std::move(udp).value());
  }
  ~ScriptedPeer() { closeListener(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }
  void closeListener() {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
  }

  // Accepts a waiting connection (replacing the current one); true when one came.
  bool accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    connection_ = platform::TcpSocket::adopt(fd);
    received_.clear();
    ++accepted_;
    return true;
  }
  int accepted() const { return accepted_; }
  bool connected() const { return connection_.isOpen(); }

  // Reads what has arrived; returns false once the client has closed.
  bool read() {
    char buffer[65536];
    while (connection_.isOpen()) {
      const auto r = connection_.recv(buffer, sizeof buffer);
      if (r.status == platform::IoResult::Status::Done) {
        received_.append(buffer, r.bytes);
        continue;
      }
      if (r.status == platform::IoResult::Status::WouldBlock) return true;
      connection_.close();
      return false;
    }
    return false;
  }
  std::string& received() { return received_; }
  // The received bytes, removed from the buffer.
  std::string take() { return std::exchange(received_, std::string()); }

  void send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto r = connection_.send(bytes.data() + sent, bytes.size() - sent);
      if (r.status == platform::IoResult::Status::Done)
        sent += r.bytes;
      else if (r.status != platform::IoResult::Status::WouldBlock)
        return;
    }
  }
  void closeConnection() { connection_.close(); }

  // One datagram from the client, if any; remembers its sender for sendUdp.
  std::optional<std::string> readUdp() {
    if (!udp_) return std::nullopt;
    char buffer[65536];
    platform::Endpoint from;
    const auto r = udp_->recvFrom(from, buffer, sizeof buffer);
    if (r.status != platform::IoResult::Status::Done) return std::nullopt;
    udpClient_ = from;
    return std::string(buffer, r.bytes);
  }
  void sendUdp(std::string_view bytes) {
    if (udp_ && udpClient_) (void)udp_->sendTo(*udpClient_, bytes.data(), bytes.size());
  }
  void closeUdp() { udp_.reset(); }

 private:
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  platform::TcpSocket connection_;
  std::optional<platform::UdpSocket> udp_;
  std::optional<platform::Endpoint> udpClient_;
  std::string received_;
  int accepted_ = 0;
};

// Runs `step` until `done` holds, for at most about two seconds of real time
// (socket delivery on loopback is quick but not instant).
inline bool pumpUntil(const std::function<void()>& step, const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    step();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace room::test
