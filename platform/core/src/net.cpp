/*
 * Wraps IPv4 TCP and UDP sockets and host lookup in objects that own their descriptor and close it
 * when destroyed. Endpoints keep address and port in host byte order and are converted at the
 * system calls. A non-blocking client polls HostResolver until it is done, calls
 * TcpSocket::connect, then asks connectState until the connection stands before it transfers data.
 * Sends and receives do not wait; fromReturn turns their result and errno into an IoResult.
 * TcpListener::accept and connectBlocking return plain descriptors that the caller owns and may
 * pass to TcpSocket::adopt.
 */
#include "platform/core/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

sockaddr_in toSockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

Endpoint fromSockaddr(const sockaddr_in& address) {
  return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Takes the error number as an argument because callers often close the descriptor first, which
// may overwrite errno.
std::string errnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Reads errno, so it must be called directly after the system call. A return of 0 counts as Done
// with no bytes; TcpSocket::recv sorts out the end of a stream before it gets here.
IoResult fromReturn(ssize_t n, const char* what) {
  if (n >= 0) return {IoResult::Status::Done, static_cast<std::size_t>(n), {}};
  // An interrupted call transferred nothing, so it is reported like a socket that is not ready and
  // the caller simply tries again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return {IoResult::Status::WouldBlock, 0, {}};
  }
  if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN) {
    return {IoResult::Status::Closed, 0, errnoText(what, errno)};
  }
  return {IoResult::Status::Failed, 0, errnoText(what, errno)};
}

}  // namespace

std::string Endpoint::toString() const {
  char text[INET_ADDRSTRLEN] = {};
  const in_addr addr{htonl(address)};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return std::nullopt;
  char buffer[INET_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  in_addr addr{};
  if (inet_pton(AF_INET, buffer, &addr) != 1) return std::nullopt;
  return ntohl(addr.s_addr);
}

// ---------------------------------------------------------------- HostResolver

struct HostResolver::Impl {
  // The request points at host and hints, and list points at the request, so these fields must
  // neither move nor change while a lookup runs.
  std::string host;
  addrinfo hints{};
  gaicb request{};
  gaicb* list[1] = {&request};
  // Set only once the lookup has been queued; until then the destructor has nothing to cancel or
  // free.
  bool started = false;
};

HostResolver::HostResolver(std::string host) : impl_(std::make_unique<Impl>()) {
  impl_->host = std::move(host);
  // A numeric address is finished here without a lookup, so the first poll already reports Done.
  if (const auto numeric = parseIpv4(impl_->host)) {
    address_ = *numeric;
    state_ = State::Done;
    return;
  }
  impl_->hints.ai_family = AF_INET;
  impl_->hints.ai_socktype = SOCK_STREAM;
  impl_->request.ar_name = impl_->host.c_str();
  impl_->request.ar_request = &impl_->hints;
  // Queues the lookup and returns at once. No notification is asked for, so poll has to query the
  // progress. A nonzero result means that the request was not queued.
  const int rc = getaddrinfo_a(GAI_NOWAIT, impl_->list, 1, nullptr);
  if (rc != 0) {
    state_ = State::Failed;
    reason_ = std::string("cannot resolve ") + impl_->host + ": " + gai_strerror(rc);
    return;
  }
  impl_->started = true;
}

HostResolver::~HostResolver() {
  if (!impl_->started) return;
  // The resolver's worker still points at our request: cancel it, and if it
  // cannot be cancelled, wait for it (it is bounded by the resolver's timeout).
  if (gai_error(&impl_->request) == EAI_INPROGRESS && gai_cancel(&impl_->request) != EAI_CANCELED) {
    // gai_suspend can return early, for instance on a signal, so the state is checked again until
    // the worker has finished with the request.
    const gaicb* waitList[1] = {&impl_->request};
    while (gai_error(&impl_->request) == EAI_INPROGRESS) gai_suspend(waitList, 1, nullptr);
  }
  if (impl_->request.ar_result != nullptr) freeaddrinfo(impl_->request.ar_result);
}

HostResolver::State HostResolver::poll() {
  // Done and Failed are final: later calls return them without asking the resolver again.
  if (state_ != State::Pending) return state_;
  const int rc = gai_error(&impl_->request);
  if (rc == EAI_INPROGRESS) return state_;
  if (rc != 0 || impl_->request.ar_result == nullptr) {
    state_ = State::Failed;
    reason_ = std::string("cannot resolve ") + impl_->host + ": " + gai_strerror(rc);
    return state_;
  }
  // The hints allow only AF_INET, which makes this cast valid. The first address of the result
  // list is used and the others are ignored.
  const auto* address = reinterpret_cast<const sockaddr_in*>(impl_->request.ar_result->ai_addr);
  address_ = ntohl(address->sin_addr.s_addr);
  state_ = State::Done;
  return state_;
}

// ------------------------------------------------------------------- TcpSocket

TcpSocket::~TcpSocket() {
  close();
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      connecting_(other.connecting_),
      reason_(std::move(other.reason_)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before it is overwritten, or it would leak; the self-assignment
    // check keeps this from closing the one being moved.
    close();
    fd_ = std::exchange(other.fd_, -1);
    connecting_ = other.connecting_;
    reason_ = std::move(other.reason_);
  }
  return *this;
}

// Success may mean only that the connection attempt has started. The socket is then marked as
// connecting, and connectState tells how the attempt ended.
Result<TcpSocket> TcpSocket::connect(const Endpoint& to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{ErrorKind::Network, errnoText("socket", errno)};
  const sockaddr_in address = toSockaddr(to);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc == 0) return TcpSocket(fd, false);
  if (errno == EINPROGRESS) return TcpSocket(fd, true);
  // Saved before the close below, which may change errno.
  const int error = errno;
  ::close(fd);
  return Error{ErrorKind::Network, errnoText(("connect to " + to.toString()).c_str(), error)};
}

// Takes ownership of a connected descriptor, such as one from TcpListener::accept, which does not
// request non-blocking mode for it.
TcpSocket TcpSocket::adopt(int fd) {
  makeNonBlocking(fd);
  return TcpSocket(fd, false);
}

TcpSocket::ConnectState TcpSocket::connectState() {
  if (fd_ < 0) return ConnectState::Failed;
  if (!connecting_) return ConnectState::Connected;
  // A connect in progress has finished when the socket is writable; poll(2)
  // with a zero timeout asks without waiting.
  pollfd entry{fd_, POLLOUT, 0};
  if (::poll(&entry, 1, 0) == 0) return ConnectState::Connecting;
  int error = 0;
  socklen_t length = sizeof error;
  // A failed attempt also makes the socket writable, so SO_ERROR decides between success and
  // failure. Reading it clears the error, which is why the outcome is stored in reason_ or
  // connecting_.
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    reason_ = errnoText("connect", error);
    // close leaves reason_ alone, so the explanation survives, and later calls return Failed
    // because fd_ is -1.
    close();
    return ConnectState::Failed;
  }
  connecting_ = false;
  return ConnectState::Connected;
}

IoResult TcpSocket::send(const void* data, std::size_t size) {
  if (fd_ < 0) return {IoResult::Status::Closed, 0, "socket closed"};
  if (size == 0) return {};
  // MSG_NOSIGNAL turns a write to a broken connection into EPIPE, reported as Closed, instead of a
  // SIGPIPE that would end the process by default. Fewer bytes than size may be accepted, so the
  // caller must continue from the returned count.
  return fromReturn(::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT), "send");
}

IoResult TcpSocket::recv(void* data, std::size_t capacity) {
  if (fd_ < 0) return {IoResult::Status::Closed, 0, "socket closed"};
  const ssize_t n = ::recv(fd_, data, capacity, MSG_DONTWAIT);
  // Zero bytes mean that the peer has finished sending, but only if there was room to receive; a
  // zero capacity gives 0 as well.
  if (n == 0 && capacity > 0) return {IoResult::Status::Closed, 0, "closed by peer"};
  return fromReturn(n, "recv");
}

Result<void> TcpSocket::setNoDelay(bool on) {
  const int value = on ? 1 : 0;
  if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    return Error{ErrorKind::Network, errnoText("TCP_NODELAY", errno)};
  }
  return {};
}

void TcpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless: the kernel may already have given the old number to another
  // file.
  fd_ = -1;
  connecting_ = false;
}

// ----------------------------------------------------------------- TcpListener

TcpListener::~TcpListener() {
  close();
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), endpoint_(other.endpoint_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    endpoint_ = other.endpoint_;
  }
  return *this;
}

Result<TcpListener> TcpListener::listen(const Endpoint& at, int backlog, bool nonBlocking) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return Error{ErrorKind::Network, errnoText("socket", errno)};
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = toSockaddr(at);
  socklen_t length = sizeof address;
  // getsockname replaces the requested address with the bound one. If port 0 was asked for, the
  // kernel picks a port and endpoint_ holds that real number.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return Error{ErrorKind::Network, errnoText(("listen on " + at.toString()).c_str(), error)};
  }
  TcpListener listener;
  listener.fd_ = fd;
  listener.endpoint_ = fromSockaddr(address);
  return listener;
}

// Returns a descriptor that the caller must close, or -1 on failure. On a blocking listener it
// waits for a client.
int TcpListener::accept() {
  if (fd_ < 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// On Linux the shutdown wakes a thread blocked in accept, while the descriptor stays open so that
// its number cannot be reused under that thread.
void TcpListener::stopAccepting() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpListener::close() {
  if (fd_ >= 0) {
    stopAccepting();
    ::close(fd_);
  }
  fd_ = -1;
}

// Waits until the connection stands or fails. The returned descriptor stays in blocking mode and
// belongs to the caller.
Result<int> connectBlocking(const Endpoint& to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{ErrorKind::Network, errnoText("socket", errno)};
  const sockaddr_in address = toSockaddr(to);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return Error{ErrorKind::Network, errnoText(("connect to " + to.toString()).c_str(), error)};
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// ------------------------------------------------------------------- UdpSocket

UdpSocket::~UdpSocket() {
  close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address and recv gets
// datagrams from that peer only.
Result<UdpSocket> UdpSocket::connect(const Endpoint& peer) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{ErrorKind::Network, errnoText("socket", errno)};
  const sockaddr_in address = toSockaddr(peer);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return Error{ErrorKind::Network, errnoText("udp connect", error)};
  }
  return UdpSocket(fd);
}

Result<UdpSocket> UdpSocket::bind(const Endpoint& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{ErrorKind::Network, errnoText("socket", errno)};
  const sockaddr_in address = toSockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return Error{ErrorKind::Network, errnoText("udp bind", error)};
  }
  return UdpSocket(fd);
}

IoResult UdpSocket::send(const void* data, std::size_t size) {
  if (fd_ < 0) return {IoResult::Status::Closed, 0, "socket closed"};
  // Unlike the TCP version there is no shortcut for size 0, since an empty datagram is a valid
  // message.
  return fromReturn(::send(fd_, data, size, MSG_DONTWAIT), "udp send");
}

IoResult UdpSocket::sendTo(const Endpoint& to, const void* data, std::size_t size) {
  if (fd_ < 0) return {IoResult::Status::Closed, 0, "socket closed"};
  const sockaddr_in address = toSockaddr(to);
  return fromReturn(::sendto(fd_, data, size, MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&address), sizeof address),
                    "udp sendto");
}

IoResult UdpSocket::recv(void* data, std::size_t capacity) {
  if (fd_ < 0) return {IoResult::Status::Closed, 0, "socket closed"};
  // Here 0 is an empty datagram and not the end of a stream, so it passes through as Done. A
  // datagram longer than capacity is cut and its rest is lost.
  const ssize_t n = ::recv(fd_, data, capacity, MSG_DONTWAIT);
  // A connected UDP socket reports an earlier ICMP "port unreachable" here.
  if (n < 0 && errno == ECONNREFUSED) return {IoResult::Status::Failed, 0, "udp peer unreachable"};
  return fromReturn(n, "udp recv");
}

IoResult UdpSocket::recvFrom(Endpoint& from, void* data, std::size_t capacity) {
  if (fd_ < 0) return {IoResult::Status::Closed, 0, "socket closed"};
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const ssize_t n =
      ::recvfrom(fd_, data, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), &length);
  // The caller's endpoint is left untouched when nothing was received.
  if (n >= 0) from = fromSockaddr(address);
  return fromReturn(n, "udp recvfrom");
}

std::optional<Endpoint> UdpSocket::localEndpoint() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return fromSockaddr(address);
}

void UdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
