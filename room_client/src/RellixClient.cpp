/*
 * Runs a room-server client as a state machine that moves forward with repeated calls to Loop,
 * which looks up the server if needed, connects, reads and sends keep-alives. Connecting,
 * recovering and signing out mostly just set connectionState_; Loop or a later answer from the
 * server carries them on. receivedData cuts the TCP stream into messages and keeps a partial one
 * in pendingBuffer_, while receivedUDPData decodes each datagram on its own; both hand over to
 * handleResponse and handleNotify. Room operations need the CONNECTED state, reached when AUTH
 * succeeds, and send nothing without it.
 */
#include "room_client/RellixClient.h"

#include "RellixChannels.h"
#include "platform/core/config_check.h"

namespace room {

using platform::Json;
using Code = RellixResponseResultCode;
using State = RellixConnectionState;
using R = RellixRequestTypeCode;

namespace {
// A channel whose last write is more than this many whole seconds old sends a
// keep-alive: with whole-second readings, one every 3 seconds of quiet.
constexpr std::int64_t kKeepAliveQuietSeconds = 2;
// The moves getMoveHistory asks for.
constexpr int kMoveHistoryCount = 5;

// The separator goes in front of each name but the first, so {"a", "b"} gives "a;b", one name
// stands alone and an empty list gives an empty string.
std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text.push_back(';');
    text.append(names[i]);
  }
  return text;
}
}  // namespace

// Zero is accepted for recoveryAllowance, where it turns recoverable losses off (see onConnect),
// and for pendingKeepAliveIntervalsLimit. connectWithUserName and recoverConnection run these
// checks before they change any state, so a setter may leave a bad value in place until then.
platform::Result<void> RellixConfig::validate() const {
  return platform::ConfigCheck()
      .positive("keepAliveInterval", keepAliveInterval)
      .atLeast("recoveryAllowance", recoveryAllowance, 0)
      .atLeast("pendingKeepAliveIntervalsLimit", pendingKeepAliveIntervalsLimit, 0)
      .positive("maxMessageBytes", maxMessageBytes)
      .result();
}

// The channels share one context of references to this object and its own config_ and log_.
// Settings changed later therefore reach them without being passed on, and the client has to stay
// at one address for as long as the channels live.
RellixClient::RellixClient(platform::Clock& clock)
    : clock_(clock), log_(config_, clock_), builder_(config_, clock_) {
  const ChannelContext context{*this, config_, log_, clock_};
  lookup_ = std::make_unique<LookupChannel>(context);
  tcp_ = std::make_unique<RellixChannel>(context);
  udp_ = std::make_unique<UDPListener>(context);
}

// The delegated constructor has already built the channels around config_, so the given settings
// are assigned into that same object and the references held by the channels stay valid.
RellixClient::RellixClient(RellixConfig config, platform::Clock& clock) : RellixClient(clock) {
  config_ = std::move(config);
}

// Defined here, where RellixChannels.h makes the channel types complete, because destroying a
// std::unique_ptr needs the full type it points to.
RellixClient::~RellixClient() = default;

// ---------------------------------------------------------------- settings

void RellixClient::initialize(std::string apiKey, std::string secretKey,
                              std::optional<std::string> host) {
  config_.apiKey = std::move(apiKey);
  config_.secretKey = std::move(secretKey);
  // Without a host, the earlier host and serverAddressKnown_ stay as they are, so new keys alone
  // do not force a lookup.
  if (host) {
    config_.rellix_host = std::move(*host);
    serverAddressKnown_ = true;
    clusterServer_.reset();  // a host given is used as it is, never followed
  }
}

void RellixClient::enableTrace(bool on) {
  config_.trace = on;
}
void RellixClient::setAPIKey(std::string key) {
  config_.apiKey = std::move(key);
}
void RellixClient::setPrivateKey(std::string key) {
  config_.secretKey = std::move(key);
}
void RellixClient::setSever(std::string host) {
  config_.rellix_host = std::move(host);
  clusterServer_.reset();  // the lookup's number no longer names this host
}
// A change of geo, lookup room or lookup friend makes the known address stale, so the next connect
// goes through the lookup service again. An open room connection is not closed by it.
void RellixClient::setGeo(std::string geo) {
  config_.geo = std::move(geo);
  serverAddressKnown_ = false;
}
void RellixClient::setLookupRoom(std::string room) {
  config_.lookupRoom = std::move(room);
  serverAddressKnown_ = false;
}
void RellixClient::setLookupFriend(std::string name) {
  config_.lookupFriend = std::move(name);
  serverAddressKnown_ = false;
}
void RellixClient::setRecoveryAllowance(int seconds) {
  config_.recoveryAllowance = seconds;
}

bool RellixClient::isUDPEnabled() const {
  return udp_->isUDPEnabled;
}
std::size_t RellixClient::outgoingQueueBytes() const {
  return tcp_->queuedBytes();
}

// ---------------------------------------------------------------- listeners

void RellixClient::storeListener(ListenerMap& map, std::string_view name, listener::Slot slot) {
  // A replaced listener gets a new shared slot and the old one is not altered, so code that still
  // holds a pointer to the old slot keeps an intact object even when a listener replaces itself. A
  // second registration under a name takes the place of the first.
  auto stored = std::make_shared<const listener::Slot>(std::move(slot));
  const auto it = map.find(name);
  if (it != map.end()) {
    it->second = std::move(stored);
  } else {
    map.emplace(std::string(name), std::move(stored));
  }
}

// A name without a listener is no error and changes nothing.
void RellixClient::resetRequestListener(std::string_view name) {
  if (const auto it = requestListeners_.find(name); it != requestListeners_.end()) {
    requestListeners_.erase(it);
  }
}

void RellixClient::resetNotificationListener(std::string_view name) {
  if (const auto it = notificationListeners_.find(name); it != notificationListeners_.end()) {
    notificationListeners_.erase(it);
  }
}

void RellixClient::fireConnectionEvent(Code code) {
  fire(name::onConnectDone, code);
}

void RellixClient::connectAttemptFailed(std::string reason) {
  // Records the reason and leaves connectionState_ alone, so Loop goes on trying; a later failure
  // overwrites an earlier one.
  lastConnectFailure_ = std::move(reason);
}

// Gives the last failure only while an attempt is under way, because the stored text can outlive
// the attempt, for example after disconnect. While connecting, an empty result means that no
// failure has been recorded since the last reset.
std::optional<std::string> RellixClient::unreachable() const {
  if (connectionState_ != State::CONNECTING && connectionState_ != State::RECOVERING) {
    return std::nullopt;
  }
  return lastConnectFailure_;
}

void RellixClient::fireUDPEvent(Code code) {
  fire(name::onInitUDPDone, code);
}

// ---------------------------------------------------------------- connection

void RellixClient::connectWithUserName(std::optional<std::string> userName) {
  log_.rellixlog("RellixClient.connectWithUserName");
  platform::requireValid(config_.validate(), "RellixClient.connectWithUserName");
  // A missing name is refused like an invalid one. The refusals in this method are reported
  // through onConnectDone and leave the state and the stored user name untouched.
  if (!userName || !isUserNameValid(*userName)) {
    fireConnectionEvent(Code::BAD_REQUEST);
    return;
  }
  // DISCONNECTING is not refused here, so a new connect may be asked for while the sign-out still
  // waits for the server to close.
  if (connectionState_ == State::CONNECTED || connectionState_ == State::CONNECTING ||
      connectionState_ == State::RECOVERING) {
    fireConnectionEvent(Code::BAD_REQUEST);
    return;
  }
  if (!knowsWhereToConnect()) {
    log_.rellixlog("no room server set: give a host or the lookup service, and rellix_port");
    fireConnectionEvent(Code::BAD_REQUEST);
    return;
  }
  // A lookup made aside must not take the place of the one this connect needs.
  if (!serverAddressKnown_) endAsideLookup();
  // Nothing is sent yet: setting CONNECTING makes the next Loop start the lookup or the room
  // connection. The keep-alive count restarts at zero so that those unanswered on an earlier
  // connection do not count against the new one.
  userName_ = std::move(userName);
  pendingKeepAlives_ = 0;
  lastConnectFailure_.reset();
  connectionState_ = State::CONNECTING;
}

// A lookup names the host; its port is always ours to know.
bool RellixClient::knowsWhereToConnect() const {
  // With a known address only the host must be present; otherwise the lookup service needs both
  // its host and its port. A room port of 0 fails in either case, since the lookup does not supply
  // it.
  if (config_.rellix_port == 0) return false;
  if (serverAddressKnown_) return !config_.rellix_host.empty();
  return !config_.lookup_host.empty() && config_.lookup_port != 0;
}

// Does one round of work and must be called again and again, since connects, reads and keep-alives
// make progress only here. The order matters: each test reads the state afresh, so a lookup that
// completes in this round lets the room connection start in the same round.
void RellixClient::Loop() {
  tcp_->flush();  // bytes left over from a short write go out before anything new
  // The lookup runs either for a connect that has no address yet or as an aside lookup, which can
  // be due while the address is already known.
  if (!lookup_->isConnected() &&
      ((!serverAddressKnown_ && connectionState_ == State::CONNECTING) || asideLookupDue())) {
    lookup_->socket_connect();
  }
  if ((!serverAddressKnown_ || asideLookupDue()) && lookup_->isConnected()) lookup_->socket_recv();
  if (serverAddressKnown_ && !tcp_->isConnected() &&
      (connectionState_ == State::CONNECTING || connectionState_ == State::RECOVERING)) {
    tcp_->socket_connect();
  }
  // A Loop called from inside a listener leaves the stream to the outer one, so
  // that messages keep their order.
  if (tcp_->isConnected() && dispatchDepth_ == 0) tcp_->socket_recv();
  // UDP needs no guard against nested calls: a datagram is decoded by itself and never touches
  // pendingBuffer_.
  if (udp_->isUDPEnabled) udp_->socket_recv();

  // The clock is read after the receiving steps, and the state is tested again because their
  // listeners may have signed out or lost the connection. With a last write at second 100, second
  // 102 sends nothing (2 is not more than 2) and second 103 sends a keep-alive.
  const std::int64_t now = clock_.wallSeconds();
  if (connectionState_ == State::CONNECTED &&
      now - tcp_->tcpLastSendTime > kKeepAliveQuietSeconds) {
    sendKeepAlive();
    // Stamping the time here keeps the following rounds of Loop from sending another keep-alive
    // within the same quiet period.
    tcp_->tcpLastSendTime = now;
    incrementKeepAlives();
  }
  // The TCP keep-alive above may have passed the limit and closed everything, which also clears
  // isUDPEnabled, so both conditions are tested anew. The two paths keep separate send times but
  // add to the same count of pending keep-alives.
  if (udp_->isUDPEnabled && connectionState_ == State::CONNECTED &&
      now - udp_->udpLastSendTime > kKeepAliveQuietSeconds) {
    sendUDPKeepAlive();
    udp_->udpLastSendTime = now;
    incrementKeepAlives();
  }
}

void RellixClient::sendTcp(const std::string& message) {
  tcp_->socket_send(message);
}

void RellixClient::sendUdp(RellixRequestTypeCode type, const std::string& message) {
  udp_->socket_send(type, message);
}

void RellixClient::sendKeepAlive() {
  sendTcp(builder_.buildEmptyRequest(R::KEEP_ALIVE));
}

void RellixClient::sendUDPKeepAlive() {
  sendUdp(R::KEEP_ALIVE, builder_.buildEmptyRequest(R::KEEP_ALIVE));
}

// Counts a keep-alive when it is sent, not when an answer fails to come. With a limit of 3 and no
// answers, the first three are tolerated and the fourth makes 4 > 3, which ends the connection.
// Quiet TCP and UDP paths each add one, so they reach the limit in about half the time.
void RellixClient::incrementKeepAlives() {
  ++pendingKeepAlives_;
  if (pendingKeepAlives_ > config_.pendingKeepAliveIntervalsLimit) {
    loseConnection("keep-alives unanswered");
  }
}

// Success leaves the state at CONNECTING, and with the address now known Loop goes on to the room
// server. On failure the state changes before the event is fired, so a listener may call
// connectWithUserName at once without being refused as already connecting.
void RellixClient::lookupDone(bool found) {
  if (found) {
    serverAddressKnown_ = true;
    lastConnectFailure_.reset();
    return;
  }
  connectionState_ = State::DISCONNECTED;
  fireConnectionEvent(Code::CONNECTION_ERROR);
}

// Drops what belongs to one TCP stream: the partial message, the joins asked on it and the mark
// that a sign-out was written. Raising streamGeneration_ tells a receivedData loop still running
// further up the stack to discard its remaining bytes.
void RellixClient::endStream() {
  pendingBuffer_.clear();
  joinsAsked_.clear();
  ++streamGeneration_;
  signOutWritten_ = false;
}

// Closes both paths, as UDP does not outlive the TCP connection. It neither sets connectionState_
// nor fires an event; the callers do that, each in the order it needs.
void RellixClient::closeConnection() {
  endStream();
  tcp_->socket_close();
  udp_->socket_close();
  udp_->isUDPEnabled = false;
}

void RellixClient::loseConnection(std::string_view why) {
  log_.rellixlog(std::string("connection lost: ").append(why));
  onConnect(false);
}

// Called with true once TCP is up, which is not yet a session: it sends AUTH and the state stays
// as it is until handleAuthResponse. Called with false when the connection is gone, where the
// state held at that moment decides which event is reported.
void RellixClient::onConnect(bool established) {
  if (established) {
    lastConnectFailure_.reset();
    endStream();  // a new stream begins: nothing buffered from an old one may mix in
    // The conditional yields a temporary string, a copy of the name or an empty one, and binding
    // it to a const reference keeps it alive to the end of the block.
    const std::string& name = userName_ ? *userName_ : std::string();
    // Only a recovery offers the stored session id. A fresh connect sends 0 even if an id from an
    // earlier session is still stored.
    const std::uint32_t sessionId = connectionState_ == State::RECOVERING ? config_.session_id : 0;
    sendTcp(builder_.buildAuthRequest(name, sessionId));
    return;
  }
  // The channels are closed before any event, so a listener that reconnects from the event does
  // not meet the old socket or old bytes.
  closeConnection();
  if (redirect_) abandonRedirect(Code::CONNECTION_ERROR);
  // After a sign-out the close is the expected end, so it is reported as a successful disconnect
  // and not as a loss.
  if (connectionState_ == State::DISCONNECTING) {
    connectionState_ = State::DISCONNECTED;
    fire(name::onDisconnectDone, Code::SUCCESS);
    return;
  }
  // The end of this connection has already been reported, so a second call stays silent.
  if (connectionState_ == State::DISCONNECTED) return;
  connectionState_ = State::DISCONNECTED;
  // With an allowance of 60 and session id 7 the loss is recoverable, and the id is kept for
  // recoverConnection. With an allowance of 0 the id is cleared, and recoverConnection then
  // answers BAD_REQUEST.
  if (config_.recoveryAllowance > 0 && config_.session_id != 0) {
    fireConnectionEvent(Code::CONNECTION_ERROR_RECOVERABLE);
  } else {
    config_.session_id = 0;
    fireConnectionEvent(Code::CONNECTION_ERROR);
  }
}

void RellixClient::handleAuthResponse(Code code, const Json& answer) {
  if (signOutWritten_) {
    // The sign-out was written while this AUTH was unanswered, and it wins: a
    // late SUCCESS must not revive the session (its loss at the server's close
    // would be reported as recoverable and recovered). The server closes after
    // the SIGNOUT that followed; a refused AUTH may leave the connection open,
    // so that one is closed here, which completes the sign-out (or, when a new
    // connect was asked for meanwhile, ends the old connection as lost).
    if (code == Code::SUCCESS) {
      log_.rellixlog("AUTH answered after the sign-out: ignored");
      return;
    }
    loseConnection("AUTH refused during the sign-out");
    return;
  }
  if (code == Code::SUCCESS) {
    if (const auto sessionId = readSessionId(answer)) {
      // The id and the state are set before anything is sent or fired, so room operations called
      // from the listener already pass the CONNECTED test. A pending redirect join is written
      // first and so precedes whatever that listener sends.
      config_.session_id = *sessionId;
      connectionState_ = State::CONNECTED;
      if (redirect_ && redirect_->moving) sendRedirectJoin();
      fireConnectionEvent(Code::SUCCESS);
      return;
    }
    log_.rellixlog("AUTH answer without a usable session id");
    // A SUCCESS without a session id is treated as a failure and falls through to the refusal path
    // below, as there would be no id to recover the session with.
    code = Code::UNKNOWN_ERROR;
  }
  connectionState_ = State::DISCONNECTED;
  // Closed before the report, so that a listener that connects again at once
  // starts on a clean channel.
  closeConnection();
  if (redirect_) abandonRedirect(code);
  fireConnectionEvent(code);
}

// Ends in one of two ways. With TCP up, it writes SIGNOUT and waits in DISCONNECTING until the
// close reaches onConnect(false), which reports the result; without TCP, it finishes and reports
// within this call.
void RellixClient::disconnect() {
  log_.rellixlog("RellixClient.disconnect");
  if (connectionState_ == State::DISCONNECTED || connectionState_ == State::DISCONNECTING) {
    fire(name::onDisconnectDone, Code::BAD_REQUEST);
    return;
  }
  abandonRedirect(Code::CONNECTION_ERROR, true);  // signing out ends any move under way
  endAsideLookup();
  // The test is on the socket, not on the state, so a sign-out is also written when AUTH has been
  // sent but not answered. signOutWritten_ then makes handleAuthResponse ignore a late SUCCESS.
  const bool connected = tcp_->isConnected();
  if (connected) {
    sendTcp(builder_.buildEmptyRequest(R::SIGNOUT));
    signOutWritten_ = true;
  }
  // Clearing the id makes the sign-out final: a later loss cannot be reported as recoverable, and
  // recoverConnection refuses.
  config_.session_id = 0;
  connectionState_ = State::DISCONNECTING;
  if (!connected) {
    // No connection, so no close will ever come to finish the sign-out: it is
    // finished now, and any attempt under way is abandoned.
    lookup_->socket_close();
    closeConnection();
    connectionState_ = State::DISCONNECTED;
    fire(name::onDisconnectDone, Code::SUCCESS);
  }
}

void RellixClient::recoverConnection() {
  log_.rellixlog("RellixClient.recoverConnection");
  platform::requireValid(config_.validate(), "RellixClient.recoverConnection");
  pendingKeepAlives_ = 0;
  // Recovery goes back to the host already in config_ with the kept session id, so it needs both
  // and is pointless while CONNECTED. As in connectWithUserName, the state set below leaves the
  // work to Loop.
  if (config_.session_id == 0 || connectionState_ == State::CONNECTED ||
      config_.rellix_host.empty()) {
    fireConnectionEvent(Code::BAD_REQUEST);
    return;
  }
  connectionState_ = State::RECOVERING;
}

void RellixClient::initUDP() {
  log_.rellixlog("RellixClient.initUDP");
  // Outside CONNECTED the call returns without an event; a socket that cannot be created is
  // reported through onInitUDPDone.
  if (connectionState_ != State::CONNECTED) return;
  // Uses the address that the TCP connection resolved to, so a host name with several addresses
  // cannot send UDP to a different machine.
  const platform::Endpoint peer{tcp_->remote().address, config_.rellix_port};
  if (!udp_->socket_connect(peer)) {
    fireUDPEvent(Code::BAD_REQUEST);
    return;
  }
  // The request goes out before the flag is set, and the flag then makes Loop read the socket,
  // which is how an answer can arrive. Success is not reported here, as nothing has been heard
  // from the server yet.
  sendUdp(R::ASSOC_PORT, builder_.buildEmptyRequest(R::ASSOC_PORT, kUdpReservedByte));
  udp_->isUDPEnabled = true;
}

// ---------------------------------------------------------------- stream

void RellixClient::receivedData(std::string_view bytes) {
  // Raises dispatchDepth_ for the length of this call and lowers it on each way out, early returns
  // included. Loop reads TCP only at depth 0, so a missed decrement would stop reading for good.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(dispatchDepth_);

  // data views either the caller's bytes or joined, so joined has to live as long as data does.
  // With 5 bytes kept and 7 new ones, the loop sees 12. A moved-from string has no guaranteed
  // content, hence the explicit clear.
  std::string joined;
  std::string_view data = bytes;
  if (!pendingBuffer_.empty()) {
    if (log_.enabled()) {
      log_.rellixlog("appending to pendingBuffer bytes " + std::to_string(pendingBuffer_.size()));
    }
    joined = std::move(pendingBuffer_);
    pendingBuffer_.clear();
    joined.append(bytes);
    data = joined;
  }

  // Taken before the first message is handled, so any endStream call made by a listener shows as a
  // difference in the loop test.
  const std::uint64_t generation = streamGeneration_;
  std::size_t position = 0;
  // A listener may end this stream (sign-out, a refused AUTH, a nested Loop that
  // loses the connection); what is left of it is then dropped.
  while (position < data.size() && generation == streamGeneration_) {
    const auto first = static_cast<RellixMessageTypeCode>(data[position]);
    const bool isResponse = first == RellixMessageTypeCode::RESPONSE;
    if (!isResponse && first != RellixMessageTypeCode::UPDATE) {
      // No marker to find the next message by: the stream cannot go on.
      loseConnection("unknown message type " + std::to_string(static_cast<unsigned>(first)));
      return;
    }
    const std::size_t header = isResponse ? kResponseHeaderBytes : kNotifyHeaderBytes;
    const std::size_t sizeOffset = isResponse ? kResponseSizeOffset : kNotifySizeOffset;
    // The announced size is checked as soon as the header is there, before the body arrives, so an
    // oversized message is not collected in pendingBuffer_. With a limit of 1000, header and body
    // of 1000 together pass and 1001 ends the connection.
    if (data.size() - position >= header) {
      const std::uint64_t announced = header + readInteger(data, position + sizeOffset);
      if (announced > config_.maxMessageBytes) {
        loseConnection("message of " + std::to_string(announced) + " bytes over the limit");
        return;
      }
    }
    if (!isCompleteMessage(data, position, &log_)) {
      // Saves everything from the start of the unfinished message; the next call puts it in front
      // of the new bytes and decodes from its first byte again.
      pendingBuffer_.assign(data.substr(position));
      if (log_.enabled()) {
        log_.rellixlog("isCompleteMessage false saving pending buffer bytes " +
                       std::to_string(pendingBuffer_.size()));
      }
      return;
    }
    if (isResponse) {
      const auto message = decodeRellixResponseMessage(data, position, &log_);
      // A message that cannot be decoded gives no reliable position for the next one, so the
      // connection is ended, not just the message skipped.
      if (!message) return loseConnection(message.error().message);
      position += message->size;
      handleResponse(message->requestType, message->resultCode, message->payload);
    } else {
      const auto message = decodeRellixNotifyMessage(data, position, &log_);
      if (!message) return loseConnection(message.error().message);
      position += message->size;
      handleNotify(message->notifyType, message->payload);
    }
  }
}

void RellixClient::receivedUDPData(std::string_view bytes) {
  // An empty datagram has no type byte to read at index 0.
  if (bytes.empty()) return;
  const auto first = static_cast<RellixMessageTypeCode>(bytes[0]);
  if (first == RellixMessageTypeCode::RESPONSE) {
    const auto message = decodeRellixResponseMessage(bytes, 0, &log_);
    // A bad datagram is only traced and dropped, unlike a bad message on the stream: the next
    // datagram starts at its own first byte, so one failure does not spoil the rest.
    if (!message) {
      log_.rellixlog("udp datagram dropped: " + message.error().message);
      return;
    }
    handleResponse(message->requestType, message->resultCode, message->payload);
  } else if (first == RellixMessageTypeCode::UPDATE) {
    const auto message = decodeRellixNotifyMessage(bytes, 0, &log_);
    if (!message) {
      log_.rellixlog("udp datagram dropped: " + message.error().message);
      return;
    }
    handleNotify(message->notifyType, message->payload);
  } else {
    log_.rellixlog("udp datagram dropped: unknown message type");
  }
}

// ---------------------------------------------------------------- room operations

bool RellixClient::beginRoomOperation(std::string_view operation) {
  // The call is traced even when it is then refused. Outside CONNECTED the callers drop the
  // request without queueing it or firing an event.
  if (log_.enabled()) log_.rellixlog(std::string("RellixClient.").append(operation));
  return connectionState_ == State::CONNECTED;
}

void RellixClient::joinLobby() {
  if (beginRoomOperation("joinLobby")) sendTcp(builder_.buildLobbyRequest(R::JOIN_LOBBY));
}
void RellixClient::leaveLobby() {
  if (beginRoomOperation("leaveLobby")) sendTcp(builder_.buildLobbyRequest(R::LEAVE_LOBBY));
}
void RellixClient::subscribeLobby() {
  if (beginRoomOperation("subscribeLobby")) {
    sendTcp(builder_.buildLobbyRequest(R::SUBSCRIBE_LOBBY));
  }
}
void RellixClient::unsubscribeLobby() {
  if (beginRoomOperation("unsubscribeLobby")) {
    sendTcp(builder_.buildLobbyRequest(R::UNSUBSCRIBE_LOBBY));
  }
}
void RellixClient::getLiveLobbyInfo() {
  if (beginRoomOperation("getLiveLobbyInfo")) {
    sendTcp(builder_.buildLobbyRequest(R::GET_LOBBY_INFO));
  }
}
void RellixClient::joinRoom(const Json& roomId) {
  if (beginRoomOperation("joinRoom")) {
    sendTcp(builder_.buildRoomRequest(R::JOIN_ROOM, roomId));
    // Noted only when the request was handed to the TCP channel; endStream clears joinsAsked_, so
    // a join asked on one stream is not carried over to the next.
    noteJoinAsked(roomId);
  }
}
void RellixClient::subscribeRoom(const Json& roomId) {
  if (beginRoomOperation("subscribeRoom")) {
    sendTcp(builder_.buildRoomRequest(R::SUBSCRIBE_ROOM, roomId));
  }
}
void RellixClient::unsubscribeRoom(const Json& roomId) {
  if (beginRoomOperation("unsubscribeRoom")) {
    sendTcp(builder_.buildRoomRequest(R::UNSUBSCRIBE_ROOM, roomId));
  }
}
void RellixClient::leaveRoom(const Json& roomId) {
  if (beginRoomOperation("leaveRoom")) sendTcp(builder_.buildRoomRequest(R::LEAVE_ROOM, roomId));
}
void RellixClient::deleteRoom(const Json& roomId) {
  if (beginRoomOperation("deleteRoom")) sendTcp(builder_.buildRoomRequest(R::DELETE_ROOM, roomId));
}
void RellixClient::getLiveRoomInfo(const Json& roomId) {
  if (beginRoomOperation("getLiveRoomInfo")) {
    sendTcp(builder_.buildRoomRequest(R::GET_ROOM_INFO, roomId));
  }
}
void RellixClient::createRoom(std::string_view name, std::string_view owner, int maxUsers,
                              const Json::Object& properties) {
  if (beginRoomOperation("createRoom")) {
    // Uses the same request as createTurnRoom, with a turn time of 0 for a room without turns.
    sendTcp(builder_.buildCreateRoomRequest(name, owner, maxUsers, properties, 0));
  }
}
void RellixClient::createTurnRoom(std::string_view name, std::string_view owner, int maxUsers,
                                  const Json::Object& properties, double turnTime) {
  if (beginRoomOperation("createTurnRoom")) {
    sendTcp(builder_.buildCreateRoomRequest(name, owner, maxUsers, properties, turnTime));
  }
}
void RellixClient::sendChat(std::string_view text) {
  if (beginRoomOperation("sendChat")) sendTcp(builder_.buildChatRequest(text));
}
void RellixClient::sendPrivateChat(std::string_view toUser, std::string_view text) {
  if (beginRoomOperation("sendPrivateChat")) {
    sendTcp(builder_.buildPrivateChatRequest(toUser, text));
  }
}
void RellixClient::sendUpdatePeers(std::string_view bytes) {
  if (beginRoomOperation("sendUpdatePeers")) sendTcp(builder_.buildUpdatePeersRequest(bytes));
}
void RellixClient::sendUDPUpdatePeers(std::string_view bytes) {
  // Needs both a CONNECTED state and UDP enabled by initUDP. Otherwise the update is dropped; it
  // does not fall back to TCP.
  if (beginRoomOperation("sendUDPUpdatePeers") && udp_->isUDPEnabled) {
    sendUdp(R::UPDATE_PEERS, builder_.buildUDPUpdatePeersRequest(bytes));
  }
}
void RellixClient::sendMove(const Json& moveData) {
  if (!beginRoomOperation("sendMove")) return;
  Json payload = Json::object();
  payload["moveData"] = moveData;
  sendTcp(builder_.buildJsonRequest(R::MOVE, payload));
}
void RellixClient::startGame() {
  if (beginRoomOperation("startGame")) sendTcp(builder_.buildEmptyRequest(R::START_GAME));
}
void RellixClient::stopGame() {
  if (beginRoomOperation("stopGame")) sendTcp(builder_.buildEmptyRequest(R::STOP_GAME));
}
void RellixClient::getMoveHistory() {
  if (!beginRoomOperation("getMoveHistory")) return;
  Json payload = Json::object();
  payload["count"] = Json(kMoveHistoryCount);
  sendTcp(builder_.buildJsonRequest(R::GET_MOVE_HISTORY, payload));
}
void RellixClient::getAllRooms() {
  if (beginRoomOperation("getAllRooms")) sendTcp(builder_.buildEmptyRequest(R::GET_ROOMS));
}
void RellixClient::getOnlineUsers() {
  if (beginRoomOperation("getOnlineUsers")) sendTcp(builder_.buildEmptyRequest(R::GET_USERS));
}
void RellixClient::getLiveUserInfo(std::string_view userName) {
  if (beginRoomOperation("getLiveUserInfo")) sendTcp(builder_.buildUserInfoRequest(userName));
}
void RellixClient::setCustomUserData(std::string_view userName, const Json& data) {
  if (beginRoomOperation("setCustomUserData")) {
    sendTcp(builder_.buildSetUserDataRequest(userName, data));
  }
}
void RellixClient::setCustomRoomData(const Json& roomId, const Json& data) {
  if (beginRoomOperation("setCustomRoomData")) {
    sendTcp(builder_.buildSetRoomDataRequest(roomId, data));
  }
}
void RellixClient::updateRoomProperties(const Json& roomId, const Json::Object& addOrUpdate,
                                        const std::vector<std::string>& remove) {
  if (!beginRoomOperation("updateRoomProperties")) return;
  Json payload = Json::object();
  payload["addOrUpdate"] = Json(addOrUpdate);
  payload["id"] = roomId;
  // The names to remove travel as one string, so {"a", "b"} is sent as "a;b", while the properties
  // to add or change stay a JSON object. An empty list still sends the key, with an empty string.
  payload["remove"] = Json(joinNames(remove));
  sendTcp(builder_.buildJsonRequest(R::UPDATE_ROOM_PROPERTY, payload));
}
void RellixClient::joinRoomWithProperties(const Json::Object& properties) {
  // Unlike joinRoom, this notes no join, because the caller names properties and no room id is
  // known at this point. joinRoomInRange does the same.
  if (!beginRoomOperation("joinRoomWithProperties")) return;
  Json payload = Json::object();
  payload["properties"] = Json(properties);
  sendTcp(builder_.buildJsonRequest(R::JOIN_ROOM_WITH_PROPERTIES, payload));
}
void RellixClient::getRoomsWithProperties(const Json::Object& properties) {
  if (!beginRoomOperation("getRoomsWithProperties")) return;
  Json payload = Json::object();
  payload["properties"] = Json(properties);
  sendTcp(builder_.buildJsonRequest(R::GET_ROOM_WITH_PROPERTIES, payload));
}
void RellixClient::lockProperties(const Json::Object& properties) {
  if (!beginRoomOperation("lockProperties")) return;
  Json payload = Json::object();
  payload["lockProperties"] = Json(properties);
  sendTcp(builder_.buildJsonRequest(R::LOCK_PROPERTIES, payload));
}
void RellixClient::unlockProperties(const std::vector<std::string>& names) {
  if (!beginRoomOperation("unlockProperties")) return;
  Json payload = Json::object();
  // Unlocking needs only the names, joined with semicolons, whereas lockProperties sends an object
  // of names and values.
  payload["unlockProperties"] = Json(joinNames(names));
  sendTcp(builder_.buildJsonRequest(R::UNLOCK_PROPERTIES, payload));
}
void RellixClient::joinRoomInRange(int minUsers, int maxUsers, bool maxPreferred) {
  if (!beginRoomOperation("joinRoomInRange")) return;
  Json payload = Json::object();
  payload["maxPreferred"] = Json(maxPreferred);
  payload["maxUsers"] = Json(maxUsers);
  payload["minUsers"] = Json(minUsers);
  sendTcp(builder_.buildJsonRequest(R::JOIN_ROOM_IN_RANGE, payload));
}
void RellixClient::getRoomsInRange(int minUsers, int maxUsers) {
  if (!beginRoomOperation("getRoomsInRange")) return;
  Json payload = Json::object();
  payload["maxUsers"] = Json(maxUsers);
  payload["minUsers"] = Json(minUsers);
  sendTcp(builder_.buildJsonRequest(R::GET_ROOM_IN_RANGE, payload));
}

}  // namespace room
