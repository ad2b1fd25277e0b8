// The three channels of the room client: the lookup connection (LookupChannel),
// the room connection (RellixChannel) and the UDP path (UDPListener). Each owns
// at most one non-blocking socket and reports to the RellixClient that owns it.
// No call here waits: host names resolve in the background, connects are polled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/net.h"
#include "room_client/RellixConfig.h"
#include "room_client/RellixTypes.h"
#include "room_client/RellixUtilities.h"

namespace room {

class RellixClient;

struct ChannelContext {
  RellixClient& client;
  RellixConfig& config;
  const RellixLog& log;
  const platform::Clock& clock;
};

// Resolves a host (numeric at once, names through HostResolver) and polls a
// non-blocking connect to it.
class TcpConnector {
 public:
  enum class Step { InProgress, Connected, Failed };
  Step poll(const std::string& host, std::uint16_t port, double nowMs);
  platform::TcpSocket takeSocket();
  const platform::Endpoint& endpoint() const { return endpoint_; }
  const std::string& reason() const { return reason_; }
  void reset();

 private:
  std::string host_;
  std::uint16_t port_ = 0;
  std::optional<std::uint32_t> address_;
  std::unique_ptr<platform::HostResolver> resolver_;
  static constexpr double kNeverFailedMs = -1e18;  // no resolution has failed yet
  double resolveFailedAtMs_ = kNeverFailedMs;
  std::optional<platform::TcpSocket> socket_;
  platform::Endpoint endpoint_;
  std::string reason_;
};

// Bytes accepted for a TCP socket and not yet written. Messages go in whole and
// in order, so a short write never splits or interleaves one.
class OutgoingQueue {
 public:
  // Writes what the socket takes now and keeps the rest. False when the socket
  // failed (the loss shows on a later read).
  bool write(platform::TcpSocket& socket, std::string_view message);
  bool flush(platform::TcpSocket& socket);
  std::size_t size() const { return bytes_.size() - sent_; }
  void clear() {
    bytes_.clear();
    sent_ = 0;
  }

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
};

// What the lookup connection and the room connection share: one TCP socket,
// connected by polling, and the bytes accepted for it and not yet written.
class TcpChannel {
 public:
  bool isConnected() const { return isConnected_; }
  // Closes and drops the socket now (and any connect under way); the caller
  // decides what the loss means.
  void socket_close();

 protected:
  TcpChannel(ChannelContext context, std::string_view name) : ctx_(context), name_(name) {}
  // One step of connecting to host:port; true on the call that completes it,
  // with the socket taken and the queue empty. A failure is traced and tried
  // again on a later call (pollFailed tells the caller).
  bool pollConnect(const std::string& host, std::uint16_t port, bool* pollFailed = nullptr);

  ChannelContext ctx_;
  bool isConnected_ = false;
  TcpConnector connector_;
  std::optional<platform::TcpSocket> socket_;
  OutgoingQueue queue_;

 private:
  std::string_view name_;  // names the channel in trace lines
};

class LookupChannel : public TcpChannel {
 public:
  explicit LookupChannel(ChannelContext context) : TcpChannel(context, "lookup") {}
  void socket_connect();
  void socket_recv();
  void socket_close();
  void sendRequest();
  // A room hint for the lookups from now on in place of the config's
  // (lookupRoom); absent: the config's.
  void setRoomHint(std::optional<std::string> room) { roomHint_ = std::move(room); }

 private:
  std::string received_;
  std::optional<std::string> roomHint_;
};

class RellixChannel : public TcpChannel {
 public:
  explicit RellixChannel(ChannelContext context) : TcpChannel(context, "room") {}
  void socket_connect();
  void socket_recv();
  void socket_send(std::string_view message);
  void flush();
  std::size_t queuedBytes() const { return queue_.size(); }
  // The resolved address of the room server while connected.
  const platform::Endpoint& remote() const { return connector_.endpoint(); }

  std::int64_t tcpLastSendTime = 0;  // wall-clock seconds of the last write

 private:
  std::string readBuffer_;
};

class UDPListener {
 public:
  explicit UDPListener(ChannelContext context);
  // Creates the socket towards peer if there is none; false when that fails.
  bool socket_connect(const platform::Endpoint& peer);
  void socket_send(RellixRequestTypeCode type, std::string_view message);
  void socket_recv();
  void socket_close();
  bool hasSocket() const { return socket_.has_value(); }
  void endAssociationWait() { awaitingAssociation_ = false; }

  bool isUDPEnabled = false;
  std::int64_t udpLastSendTime = 0;  // wall-clock seconds of the last write

 private:
  ChannelContext ctx_;
  std::optional<platform::UdpSocket> socket_;
  bool awaitingAssociation_ = false;
  std::int64_t associationSentAt_ = 0;
  std::uint64_t associationsAsked_ = 0;  // ASSOC_PORT requests written
  std::string readBuffer_;
};

}  // namespace room
