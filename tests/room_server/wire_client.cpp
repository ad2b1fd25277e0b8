/*
 * Builds request frames for the room server and reads its answers back over loopback sockets. Tcp
 * gathers received bytes in buffer_, decode() cuts whole messages off the front, and messages that
 * take() passes over wait in held_ for a later call. next() serves held_ before buffer_, which
 * keeps arrival order across a selective wait. Once fill() has met the end of the stream it sets
 * eof_ and reads no more. Udp has no such state, as each datagram is decoded on its own.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "platform/core/crypto.h"

namespace wire {

namespace {

void put32(std::string& out, std::uint32_t v) {
  // Most significant byte first: 0x00000102 goes out as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
std::uint32_t get32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is signed
  // and overwrite the higher bits. The caller makes sure that four bytes exist from `at`.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Base64 characters percent-encoded the way the client sends them.
// Written apart from platform::percentEncode on purpose: a second encoder checks the product's.
std::string escapeBase64(std::string_view b64) {
  std::string out;
  for (char c : b64) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else
      out.push_back(c);
  }
  return out;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// poll() also reports a hang-up or an error as an event, so a closed connection counts as readable
// and the recv() that follows finds out.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

// Byte offsets: 0 is zero, 1 the type, 2-5 the session, 6-9 zero, 10 reserved, 11 the payload
// type, 12-15 the payload size without the header, and the payload starts at 16.
std::string request(std::uint8_t type, std::uint32_t session, std::string_view payload,
                    std::uint8_t payloadType, std::uint8_t reserved) {
  std::string out;
  out.push_back(0);
  out.push_back(static_cast<char>(type));
  put32(out, session);
  put32(out, 0);
  out.push_back(static_cast<char>(reserved));
  out.push_back(static_cast<char>(payloadType));
  put32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string signature(std::string_view apiKey, std::string_view user, std::int64_t ts,
                      std::string_view secretKey) {
  // Names and values are joined without separators, names in alphabetical order. Key K, stamp 5
  // and user bob give "apiKeyKtimeStamp5userbobversioncpp-1.6".
  const std::string text = "apiKey" + std::string(apiKey) + "timeStamp" + std::to_string(ts) +
                           "user" + std::string(user) + "version" + kVersion;
  return escapeBase64(platform::base64Encode(platform::hmacSha1(secretKey, text)));
}

std::string authPayload(const AuthFields& f) {
  platform::Json o = platform::Json::object();
  o["apiKey"] = f.apiKey;
  o["keepalive"] = f.keepalive;
  o["recoverytime"] = f.recoverytime;
  // The override is tested for presence, not content, so an empty string replaces the signature
  // too. It is sent as given, without the escaping that signature() applies.
  o["signature"] = f.signatureOverride ? *f.signatureOverride
                                       : signature(f.apiKey, f.user, f.timeStampMs, f.secretKey);
  // A double holds whole numbers exactly up to 2^53, so a millisecond stamp loses nothing here.
  o["timeStamp"] = static_cast<double>(f.timeStampMs);
  o["user"] = f.user;
  o["version"] = kVersion;
  return platform::writeJson(o);
}

std::string loginRequest(const std::string& user, const std::string& apiKey,
                         const std::string& secretKey) {
  AuthFields f;
  f.user = user;
  // Whole seconds times 1000, so logins of one user within the same second carry the same stamp
  // and, with the same keys, the same signature.
  f.timeStampMs = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  f.apiKey = apiKey;
  f.secretKey = secretKey;
  return request(1, 0, authPayload(f));  // AUTH
}

platform::Json Message::json() const {
  if (payload.empty()) return platform::Json::object();
  auto parsed = platform::parseJson(payload);
  // Text that does not parse yields a default-constructed value instead of an error.
  return parsed ? *parsed : platform::Json();
}

// `used` is written only when a message is returned, so callers must not rely on it after an
// absent result.
std::optional<Message> decode(std::string_view b, std::size_t& used) {
  if (b.empty()) return std::nullopt;
  Message m;
  m.kind = static_cast<std::uint8_t>(b[0]);
  std::size_t header = 0;
  std::uint32_t size = 0;
  // A response has its result at byte 2 and its size at 5-8; a notification has no result and its
  // size at 4-7. The bytes in between are not looked at.
  if (m.kind == 1) {
    if (b.size() < 9) return std::nullopt;
    m.type = static_cast<std::uint8_t>(b[1]);
    m.result = static_cast<std::uint8_t>(b[2]);
    size = get32(b, 5);
    header = 9;
  } else if (m.kind == 2) {
    if (b.size() < 8) return std::nullopt;
    m.type = static_cast<std::uint8_t>(b[1]);
    size = get32(b, 4);
    header = 8;
  } else {
    // Not a message we know: hand the byte back as a message of its own kind.
    used = 1;
    // Consuming one byte lets the next call start at the following one, so an unknown byte cannot
    // stall the reader.
    return m;
  }
  // The checks above guarantee b.size() >= header, so the subtraction cannot wrap. A response of
  // size 5 needs 14 bytes; with 12 there, 3 < 5 means wait for more.
  if (b.size() - header < size) return std::nullopt;
  m.payload = std::string(b.substr(header, size));
  used = header + size;
  return m;
}

Tcp::Tcp(std::uint16_t port, int receiveBufferBytes) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect() because the TCP window scale is agreed in the handshake.
  if (receiveBufferBytes > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  const sockaddr_in a = loopback(port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    // -1 makes ok() false, turns send() and fill() into no-ops and keeps the destructor from
    // closing the descriptor again.
    fd_ = -1;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Tcp::~Tcp() {
  close();
}

// May be called repeatedly. Bytes and messages already received stay readable through next(), and
// eof_ is left alone.
void Tcp::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Tcp::send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // send() may accept only part of the bytes, so the loop offers the rest. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return instead of a SIGPIPE that would end the
    // test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool Tcp::fill(int timeoutMs) {
  if (fd_ < 0 || eof_ || !waitReadable(fd_, timeoutMs)) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // Zero is an orderly close and a negative value an error such as a reset; both end the stream.
  // Callers check eof_ to tell this false from a timeout.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::size_t Tcp::discardArrived() {
  std::size_t n = buffer_.size();
  buffer_.clear();
  held_.clear();
  char buf[65536];
  // MSG_DONTWAIT ends the loop as soon as nothing is waiting. A close ends it too, but eof_ is
  // left for a later fill() to set.
  for (ssize_t got; fd_ >= 0 && (got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    n += static_cast<std::size_t>(got);
  return n;
}

std::optional<Message> Tcp::next(int timeoutMs) {
  if (!held_.empty()) {
    Message m = std::move(held_.front());
    held_.erase(held_.begin());
    return m;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::size_t used = 0;
    // Decoding comes before the time check, so a message already buffered is returned even with a
    // timeout of 0.
    if (auto m = decode(buffer_, used)) {
      buffer_.erase(0, used);
      return m;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
  }
}

// The first message of that kind and type, held or still to come; the others
// that arrive meanwhile are held, in order, for later calls.
std::optional<Message> Tcp::take(int kind, std::uint8_t type, int timeoutMs) {
  for (std::size_t i = 0; i < held_.size(); ++i)
    if (held_[i].kind == kind && held_[i].type == type) {
      Message m = std::move(held_[i]);
      held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
      return m;
    }
  std::vector<Message> other;
  // held_ must be empty during the loop, or next() would hand back the held messages instead of
  // reading new ones. With A held and B, C arriving, a search for C leaves A, B in held_.
  std::swap(other, held_);
  std::optional<Message> found;
  for (;;) {
    // The timeout applies to each message waited for, not to the whole search.
    auto m = next(timeoutMs);
    if (!m) break;
    if (m->kind == kind && m->type == type) {
      found = std::move(m);
      break;
    }
    other.push_back(std::move(*m));
  }
  held_ = std::move(other);
  return found;
}

std::optional<Message> Tcp::response(std::uint8_t type, int timeoutMs) {
  return take(1, type, timeoutMs);
}

std::optional<Message> Tcp::notification(std::uint8_t type, int timeoutMs) {
  return take(2, type, timeoutMs);
}

bool Tcp::closedWithin(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A false from fill() is a timeout unless eof_ was set by that same call.
    if (!fill(static_cast<int>(left.count())) && !eof_) return false;
  }
  return true;
}

bool Tcp::silentFor(int timeoutMs) {
  // The order matters: fill() waits only if nothing is queued, and eof_ is read after it so that a
  // close does not pass for silence.
  return held_.empty() && buffer_.empty() && !fill(timeoutMs) && !eof_;
}

std::optional<std::size_t> Tcp::bytesUntilClose(int timeoutMs) {
  std::size_t total = buffer_.size();
  for (const Message& m : held_) total += m.payload.size();
  buffer_.clear();
  held_.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!fill(static_cast<int>(left.count())) && !eof_) return std::nullopt;
    // Counting and clearing after each read keeps a long stream from piling up in memory.
    total += buffer_.size();
    buffer_.clear();
  }
  return total;
}

std::string Tcp::readAll(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) break;
  }
  // Leaves buffer_ empty, so the raw bytes are not decoded as messages later.
  return std::exchange(buffer_, {});
}

Udp::Udp(std::uint16_t serverPort) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connecting a datagram socket sends nothing; it fixes the peer, so send() and recv() need no
  // address and datagrams from other senders are not delivered.
  const sockaddr_in a = loopback(serverPort);
  ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

Udp::~Udp() {
  if (fd_ >= 0) ::close(fd_);
}

void Udp::send(std::string_view bytes) {
  (void)::send(fd_, bytes.data(), bytes.size(), 0);
}

std::optional<Message> Udp::next(int timeoutMs) {
  if (!waitReadable(fd_, timeoutMs)) return std::nullopt;
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::size_t used = 0;
  // Only the first message of a datagram is returned; an incomplete one gives an absent result, as
  // the rest cannot follow in another datagram.
  return decode(std::string_view(buf, static_cast<std::size_t>(n)), used);
}

}  // namespace wire
