// A tiny client of the room server's wire format for the tests, written apart
// from the server's own encoder and from the room client library: blocking
// loopback sockets with timeouts, its own request writer and message reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

namespace wire {

inline constexpr const char* kVersion = "cpp-1.6";

// Bytes of one request: header (16 bytes, big-endian sizes) and payload.
std::string request(std::uint8_t type, std::uint32_t session, std::string_view payload,
                    std::uint8_t payloadType = 2, std::uint8_t reserved = 0);

// The AUTH payload with a signature over the given values; `signatureOverride`
// replaces the signature (forgeries).
struct AuthFields {
  std::string user = "alice";
  std::int64_t timeStampMs = 0;
  std::string apiKey;
  std::string secretKey;
  double keepalive = 6;
  double recoverytime = 0;
  std::optional<std::string> signatureOverride;
};
std::string authPayload(const AuthFields& f);
// A whole AUTH request of a fresh login of `user`, stamped with the wall clock's time now.
std::string loginRequest(const std::string& user, const std::string& apiKey,
                         const std::string& secretKey);
std::string signature(std::string_view apiKey, std::string_view user, std::int64_t timeStampMs,
                      std::string_view secretKey);

// One response (kind 1) or notification (kind 2) read from the server.
struct Message {
  std::uint8_t kind = 0;
  std::uint8_t type = 0;    // request type of a response, notify type of a notification
  std::uint8_t result = 0;  // responses only
  std::string payload;
  platform::Json json() const;  // the payload as JSON; an empty payload is {}
};
// Decodes one message from the front of bytes; absent while incomplete. `used` gets its size.
std::optional<Message> decode(std::string_view bytes, std::size_t& used);

class Tcp {
 public:
  // Connects to 127.0.0.1:port; a non-zero receiveBufferBytes sets SO_RCVBUF first (a reader that
  // falls behind soon when it stops reading).
  explicit Tcp(std::uint16_t port, int receiveBufferBytes = 0);
  ~Tcp();
  Tcp(const Tcp&) = delete;
  Tcp& operator=(const Tcp&) = delete;

  bool ok() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // The next message, or absent after timeoutMs (or on close).
  std::optional<Message> next(int timeoutMs = 3000);
  // The next response of the given request type, skipping notifications and
  // other responses, which stay queued for later next() calls.
  std::optional<Message> response(std::uint8_t type, int timeoutMs = 3000);
  // The next notification of the given type (other messages stay queued).
  std::optional<Message> notification(std::uint8_t type, int timeoutMs = 3000);
  // True when the server closes the connection within timeoutMs (bytes before the close are
  // dropped).
  bool closedWithin(int timeoutMs = 3000);
  // True when nothing at all arrives within timeoutMs.
  bool silentFor(int timeoutMs);
  // How many bytes arrive before the server closes (or resets) the connection; absent when it
  // is still open after timeoutMs.
  std::optional<std::size_t> bytesUntilClose(int timeoutMs = 10'000);
  // Reads and drops what has arrived, without waiting; how many bytes that was (a reader that
  // keeps up without looking at what it hears).
  std::size_t discardArrived();
  // Raw bytes read within timeoutMs (for the lookup service).
  std::string readAll(int timeoutMs = 3000);
  void close();

 private:
  std::optional<Message> take(int kind, std::uint8_t type, int timeoutMs);
  bool fill(int timeoutMs);  // reads what arrives; false on timeout or close
  int fd_ = -1;
  bool eof_ = false;
  std::string buffer_;
  std::vector<Message> held_;
};

class Udp {
 public:
  explicit Udp(std::uint16_t serverPort);
  ~Udp();
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;
  void send(std::string_view bytes);
  std::optional<Message> next(int timeoutMs = 3000);

 private:
  int fd_ = -1;
};

}  // namespace wire
