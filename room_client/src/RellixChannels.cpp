/*
 * Carries the client's traffic over sockets that report WouldBlock instead of waiting: a short
 * lookup connection that asks for the room server's address, the TCP connection to that server,
 * and a UDP path. The connect and receive steps are meant to be called repeatedly, each doing what
 * the sockets allow at that moment. TcpConnector turns a host and port into a connected socket,
 * which TcpChannel takes over, while OutgoingQueue keeps bytes the socket has not accepted yet.
 * Results and failures go to ctx_.client, whose listeners may close or reopen a channel during the
 * call, so state is settled before such reports.
 */
#include "RellixChannels.h"

#include "room_client/RellixClient.h"

namespace room {

using platform::IoResult;

namespace {
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// Reading stops after this much in one Loop so that a flood cannot hold the frame.
constexpr std::size_t kMaxReadPerLoopBytes = 1024 * 1024;
// A failed name resolution is retried after this long, not on every frame.
constexpr double kResolveRetryMs = 1000;
// The queue drops what it has written once that much is, so it does not grow
// by bytes already sent.
constexpr std::size_t kQueueCompactBytes = 64 * 1024;
constexpr std::size_t kLookupChunkBytes = 4096;
// An association (ASSOC_PORT) unanswered for this many whole seconds is refused.
constexpr std::int64_t kAssociationWaitSeconds = 3;
}  // namespace

// ---------------------------------------------------------------- TcpConnector

TcpConnector::Step TcpConnector::poll(const std::string& host, std::uint16_t port, double nowMs) {
  // A changed target abandons whatever was under way for the old one, so a socket or address of
  // the previous host is never handed out for the new one.
  if (host != host_ || port != port_) {
    reset();
    host_ = host;
    port_ = port;
  }
  // Without a socket, the attempt is still at the address stage; with one, only its connect state
  // is left to check.
  if (!socket_) {
    // A literal IPv4 address skips the resolver. An address found earlier is reused until reset().
    if (!address_) address_ = platform::parseIpv4(host_);
    if (!address_) {
      if (!resolver_) {
        // Reported as in progress, so one failed resolution yields one Failed step and not one per
        // frame. After a failure at 5000 ms, a poll at 5999 still waits and one at 6000 starts a
        // new resolver.
        if (nowMs - resolveFailedAtMs_ < kResolveRetryMs) return Step::InProgress;
        resolver_ = std::make_unique<platform::HostResolver>(host_);
      }
      switch (resolver_->poll()) {
        case platform::HostResolver::State::Pending:
          return Step::InProgress;
        case platform::HostResolver::State::Failed:
          reason_ = "cannot resolve " + host_ + ": " + resolver_->failureReason();
          resolver_.reset();
          resolveFailedAtMs_ = nowMs;
          return Step::Failed;
        case platform::HostResolver::State::Done:
          address_ = resolver_->address();
          resolver_.reset();
          break;
      }
    }
    endpoint_ = platform::Endpoint{*address_, port_};
    auto started = platform::TcpSocket::connect(endpoint_);
    if (!started) {
      reason_ = started.error().message;
      return Step::Failed;
    }
    socket_.emplace(std::move(started).value());
  }
  switch (socket_->connectState()) {
    case platform::TcpSocket::ConnectState::Connecting:
      return Step::InProgress;
    case platform::TcpSocket::ConnectState::Failed:
      reason_ = socket_->failureReason();
      // address_ stays set, so the next poll for the same target opens a new socket without
      // resolving the name again.
      socket_.reset();
      return Step::Failed;
    case platform::TcpSocket::ConnectState::Connected:
      return Step::Connected;
  }
  return Step::InProgress;
}

// Call only after poll() has returned Connected: socket_ is dereferenced unchecked. Ownership
// moves to the caller, and the connector is left without a socket.
platform::TcpSocket TcpConnector::takeSocket() {
  platform::TcpSocket socket = std::move(*socket_);
  socket_.reset();
  return socket;
}

void TcpConnector::reset() {
  resolver_.reset();
  socket_.reset();
  address_.reset();
  resolveFailedAtMs_ = kNeverFailedMs;
}

// ---------------------------------------------------------------- OutgoingQueue

bool OutgoingQueue::write(platform::TcpSocket& socket, std::string_view message) {
  // Bytes already waiting must go first, or this message would land in the middle of an earlier
  // one on the stream.
  if (size() > 0) {
    bytes_.append(message);
    return flush(socket);
  }
  const IoResult result = socket.send(message.data(), message.size());
  switch (result.status) {
    case IoResult::Status::Done:
      // Only the unsent tail is queued: if 60 of 100 bytes are accepted, the last 40 wait with
      // sent_ at 0. A true result therefore means sent or queued, not delivered.
      if (result.bytes < message.size()) {
        bytes_.assign(message.substr(result.bytes));
        sent_ = 0;
      }
      return true;
    case IoResult::Status::WouldBlock:
      bytes_.assign(message);
      sent_ = 0;
      return true;
    case IoResult::Status::Closed:
    case IoResult::Status::Failed:
      return false;
  }
  return false;
}

bool OutgoingQueue::flush(platform::TcpSocket& socket) {
  while (sent_ < bytes_.size()) {
    const IoResult result = socket.send(bytes_.data() + sent_, bytes_.size() - sent_);
    if (result.status == IoResult::Status::Done) {
      sent_ += result.bytes;
    } else if (result.status == IoResult::Status::WouldBlock) {
      break;
    } else {
      // The remainder may begin in the middle of a message, so it is of no use to a later
      // connection.
      clear();
      return false;
    }
  }
  if (sent_ == bytes_.size()) {
    // Small written prefixes are left in place and skipped through sent_, which avoids moving the
    // rest at each partial send. With 200,000 bytes queued and 70,000 written, the prefix exceeds
    // 65,536 and is erased, leaving 130,000.
    clear();
  } else if (sent_ > kQueueCompactBytes) {
    bytes_.erase(0, sent_);  // keep the queue from growing by what is already written
    sent_ = 0;
  }
  return true;
}

// ---------------------------------------------------------------- TcpChannel

bool TcpChannel::pollConnect(const std::string& host, std::uint16_t port, bool* pollFailed) {
  switch (connector_.poll(host, port, ctx_.clock.monotonicMs())) {
    case TcpConnector::Step::InProgress:
      return false;
    case TcpConnector::Step::Failed:
      // Set before the client is told, and only if the caller asked for it; it lets the caller
      // tell a failed attempt from one still in progress, as both return false.
      if (pollFailed) *pollFailed = true;
      if (ctx_.log.enabled()) {
        ctx_.log.rellixlog(std::string(name_) + " connect failed: " + connector_.reason());
      }
      ctx_.client.connectAttemptFailed(std::string(name_) + ": " + connector_.reason());
      return false;
    case TcpConnector::Step::Connected:
      socket_.emplace(connector_.takeSocket());
      isConnected_ = true;
      // A new connection must start at a message boundary, without leftovers from the previous
      // one.
      queue_.clear();
      return true;
  }
  return false;
}

void TcpChannel::socket_close() {
  socket_.reset();
  // Also abandons an attempt in progress and its resolved address, so the next connect resolves a
  // host name afresh.
  connector_.reset();
  queue_.clear();
  isConnected_ = false;
}

// ---------------------------------------------------------------- LookupChannel

void LookupChannel::socket_connect() {
  if (isConnected_ || !pollConnect(ctx_.config.lookup_host, ctx_.config.lookup_port)) return;
  // Cleared before the request goes out, so that bytes of an earlier reply are not parsed as part
  // of this one.
  received_.clear();
  ctx_.log.rellixlog("lookup connected");
  sendRequest();
}

void LookupChannel::sendRequest() {
  if (!socket_) return;
  if (roomHint_) {
    // The hint goes into a copy, so it affects this request alone and the shared settings stay as
    // they are.
    RellixConfig hinted = ctx_.config;
    hinted.lookupRoom = *roomHint_;
    queue_.write(*socket_, getLookupRequest(hinted));
  } else {
    queue_.write(*socket_, getLookupRequest(ctx_.config));
  }
  ctx_.log.rellixlog("lookup request sent");
}

void LookupChannel::socket_recv() {
  if (!socket_) return;
  // Sends whatever part of the request the socket did not take at first; without it the service
  // might never see a whole request.
  queue_.flush(*socket_);
  bool closed = false;
  char chunk[kLookupChunkBytes];
  // The size is tested before each read, so the buffer can pass the limit by at most one chunk:
  // 65,536 + 4,096 = 69,632 bytes.
  while (received_.size() <= kMaxLookupReplyBytes) {
    const IoResult result = socket_->recv(chunk, sizeof chunk);
    if (result.status == IoResult::Status::Done) {
      received_.append(chunk, result.bytes);
      continue;
    }
    // An orderly close and a read error both mean that no more bytes will come. What arrived
    // before is still parsed, since an HTTP/1.0 body may end with the connection.
    closed = result.status != IoResult::Status::WouldBlock;
    break;
  }
  const LookupReply reply = parseLookupReply(received_, closed);
  switch (reply.status) {
    case LookupReply::Status::Found:
      ctx_.log.rellixlog("server address is " + reply.address);
      socket_close();  // the address is known; this connection is not read again
      ctx_.client.lookupAnswered(reply);
      return;
    case LookupReply::Status::Failed:
      ctx_.log.rellixlog("lookup failed. address not found");
      // Closing clears received_, but reply owns its strings, so the reason is still intact when
      // the client gets it.
      socket_close();
      ctx_.client.lookupAnswered(reply);
      return;
    case LookupReply::Status::Incomplete:
      if (closed) {
        ctx_.log.rellixlog("lookup connection closed");
        socket_close();
      }
      return;
  }
}

void LookupChannel::socket_close() {
  TcpChannel::socket_close();
  received_.clear();
}

// ---------------------------------------------------------------- RellixChannel

void RellixChannel::socket_connect() {
  if (isConnected_) return;
  bool failed = false;
  if (!pollConnect(ctx_.config.rellix_host, ctx_.config.rellix_port, &failed)) {
    // A failure reaches the client twice, in this order: pollConnect has already called
    // connectAttemptFailed with the reason.
    if (failed) ctx_.client.roomConnectFailed();
    return;
  }
  // Paddle targets go out at every touch movement: no coalescing delay.
  if (auto noDelay = socket_->setNoDelay(true); !noDelay && ctx_.log.enabled()) {
    ctx_.log.rellixlog("TCP_NODELAY: " + noDelay.error().message);
  }
  ctx_.log.rellixlog("connected to " + ctx_.config.rellix_host);
  ctx_.client.onConnect(true);
}

void RellixChannel::flush() {
  if (socket_ && isConnected_ && queue_.size() > 0) queue_.flush(*socket_);
}

// Without a connection the message is dropped, not kept for the next one. The send time is stamped
// even when the bytes only reached the queue.
void RellixChannel::socket_send(std::string_view message) {
  if (!socket_ || !isConnected_) return;
  queue_.write(*socket_, message);
  tcpLastSendTime = ctx_.clock.wallSeconds();
}

void RellixChannel::socket_recv() {
  std::size_t total = 0;
  bool closed = false;
  if (readBuffer_.empty()) readBuffer_.resize(kReadChunkBytes);
  // The budget spreads a flood over several calls: 16 full reads of 65,536 bytes make 1,048,576
  // and end the loop, and the rest waits in the kernel for the next call.
  while (socket_ && total < kMaxReadPerLoopBytes) {
    const IoResult result = socket_->recv(readBuffer_.data(), readBuffer_.size());
    if (result.status == IoResult::Status::WouldBlock) break;
    if (result.status != IoResult::Status::Done) {
      closed = true;
      break;
    }
    total += result.bytes;
    if (ctx_.log.enabled()) {
      ctx_.log.rellixlog("read some partial bytes " + std::to_string(result.bytes));
    }
    // Listeners run inside; one may close this channel (socket_ is then gone).
    ctx_.client.receivedData(std::string_view(readBuffer_.data(), result.bytes));
    if (result.bytes < readBuffer_.size()) break;  // the kernel had no more
  }
  if (closed && socket_) {
    ctx_.log.rellixlog("connection closed");
    // Data read before the close has already been delivered. Closing first means the client sees a
    // closed channel when it hears of the loss.
    socket_close();
    ctx_.client.onConnect(false);
  }
}

// ---------------------------------------------------------------- UDPListener

UDPListener::UDPListener(ChannelContext context) : ctx_(context) {}

bool UDPListener::socket_connect(const platform::Endpoint& peer) {
  // An open socket is kept whatever peer is passed; changing the peer requires socket_close()
  // first.
  if (socket_) return true;
  auto socket = platform::UdpSocket::connect(peer);
  if (!socket) {
    ctx_.log.rellixlog("udp socket: " + socket.error().message);
    return false;
  }
  socket_.emplace(std::move(socket).value());
  return true;
}

void UDPListener::socket_send(RellixRequestTypeCode type, std::string_view message) {
  if (!socket_) return;
  const std::int64_t now = ctx_.clock.wallSeconds();
  // Each association request restarts the wait, and the counter lets socket_recv notice one made
  // from inside a listener.
  if (type == RellixRequestTypeCode::ASSOC_PORT) {
    awaitingAssociation_ = true;
    associationSentAt_ = now;
    ++associationsAsked_;
  }
  (void)socket_->send(message.data(), message.size());
  udpLastSendTime = now;
}

void UDPListener::socket_recv() {
  if (!socket_) {
    isUDPEnabled = false;
    return;
  }
  // Both times are whole seconds, so the real wait can be shorter than three: a request sent at
  // 100.9 is stamped 100 and is refused at 103.0, after 2.1 seconds.
  if (awaitingAssociation_ &&
      ctx_.clock.wallSeconds() - associationSentAt_ >= kAssociationWaitSeconds) {
    // Cleared before the report as well: a listener that retries sets it again, and clearing it
    // afterwards would cancel the new wait.
    awaitingAssociation_ = false;
    // Closed before the report, so that the listener may call initUDP again.
    socket_close();
    isUDPEnabled = false;
    ctx_.client.fireUDPEvent(RellixResponseResultCode::BAD_REQUEST);
    return;
  }
  if (readBuffer_.empty()) readBuffer_.resize(kReadChunkBytes);
  // One datagram is read per call. The buffer holds 65,536 bytes, more than the largest UDP
  // payload over IPv4 (65,507), so none is cut short.
  const IoResult result = socket_->recv(readBuffer_.data(), readBuffer_.size());
  if (result.status == IoResult::Status::WouldBlock) return;
  if (result.status != IoResult::Status::Done) {
    ctx_.log.rellixlog("udp closed: " + result.reason);
    const bool awaited = awaitingAssociation_;
    awaitingAssociation_ = false;
    socket_close();
    isUDPEnabled = false;
    // An association that can no longer be answered is a refused one.
    if (awaited) ctx_.client.fireUDPEvent(RellixResponseResultCode::BAD_REQUEST);
    return;
  }
  if (ctx_.log.enabled()) ctx_.log.rellixlog("udp datagram " + std::to_string(result.bytes));
  // Copy: a listener may close this channel (and free the buffer's socket) inside.
  const std::string datagram(readBuffer_.data(), result.bytes);
  // If the count was 1 and the listener asks again, it becomes 2, the comparison below fails and
  // the new wait stays in force.
  const std::uint64_t asked = associationsAsked_;
  ctx_.client.receivedUDPData(datagram);
  // Any datagram ends the wait, but not that of an association asked for again
  // from within the listener it reached (a retry after a refusal).
  if (associationsAsked_ == asked) awaitingAssociation_ = false;
}

// Leaves the wait flag and isUDPEnabled alone; the next socket_recv finds no socket and turns
// isUDPEnabled off.
void UDPListener::socket_close() {
  socket_.reset();
}

}  // namespace room
