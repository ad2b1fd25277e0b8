// Non-blocking TCP and UDP sockets over IPv4, and name resolution that never
// blocks the caller. No call here ever waits. Their errors are of kind Network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform {

struct Endpoint {
  std::uint32_t address = 0;  // IPv4, host byte order
  std::uint16_t port = 0;
  std::string toString() const;  // "127.0.0.1:12346"
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// A dotted-quad address ("127.0.0.1"); absent for anything else (names included).
std::optional<std::uint32_t> parseIpv4(std::string_view text);

// Resolves a host name to an IPv4 address without blocking: numeric addresses
// at once, names in the background (the system resolver's own worker).
class HostResolver {
 public:
  enum class State { Pending, Done, Failed };
  explicit HostResolver(std::string host);
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;
  // Checks for the answer without waiting.
  State poll();
  std::uint32_t address() const { return address_; }  // valid once Done
  const std::string& failureReason() const { return reason_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  State state_ = State::Pending;
  std::uint32_t address_ = 0;
  std::string reason_;
};

// The outcome of one non-blocking read or write.
struct IoResult {
  enum class Status { Done, WouldBlock, Closed, Failed };
  Status status = Status::Done;
  std::size_t bytes = 0;  // bytes moved when Done
  std::string reason;     // when Failed
};

class TcpSocket {
 public:
  enum class ConnectState { Connecting, Connected, Failed };

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Starts a non-blocking connect; poll connectState() until it settles.
  static Result<TcpSocket> connect(const Endpoint& to);
  // Adopts a connected descriptor (servers, tests); made non-blocking.
  static TcpSocket adopt(int fd);

  ConnectState connectState();  // never waits
  const std::string& failureReason() const { return reason_; }

  IoResult send(const void* data, std::size_t size);
  IoResult recv(void* data, std::size_t capacity);
  Result<void> setNoDelay(bool on);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  explicit TcpSocket(int fd, bool connecting) : fd_(fd), connecting_(connecting) {}
  int fd_ = -1;
  bool connecting_ = false;
  std::string reason_;
};

// A TCP socket listening on an IPv4 endpoint (port 0: any free port), for
// local services, tools and tests. accept() waits unless nonBlocking was asked.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  static Result<TcpListener> listen(const Endpoint& at, int backlog = 16, bool nonBlocking = false);
  // 127.0.0.1 at a free port.
  static Result<TcpListener> onLoopback(int backlog = 16, bool nonBlocking = false) {
    return listen({0x7f000001, 0}, backlog, nonBlocking);
  }

  Endpoint endpoint() const { return endpoint_; }
  std::uint16_t port() const { return endpoint_.port; }
  // The descriptor of the next connection, or -1 (none waiting when non-blocking,
  // or the listener was closed). The caller owns the descriptor.
  int accept();
  // Ends an accept() blocked on another thread (it returns -1) and refuses new
  // connections, leaving the descriptor as it is: that thread may still be
  // reading it, so close only once it has finished.
  void stopAccepting();
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  Endpoint endpoint_;
};

// A blocking TCP connection to `to` with TCP_NODELAY set, for tools and tests;
// the caller owns the descriptor.
Result<int> connectBlocking(const Endpoint& to);

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A socket whose only peer is `peer` (datagrams from others are dropped by the kernel).
  static Result<UdpSocket> connect(const Endpoint& peer);
  // A socket bound to a local endpoint (port 0: any free port), for servers and tests.
  static Result<UdpSocket> bind(const Endpoint& local);

  IoResult send(const void* data, std::size_t size);
  IoResult sendTo(const Endpoint& to, const void* data, std::size_t size);
  IoResult recv(void* data, std::size_t capacity);
  IoResult recvFrom(Endpoint& from, void* data, std::size_t capacity);
  std::optional<Endpoint> localEndpoint() const;
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
