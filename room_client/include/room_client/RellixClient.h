// RellixClient: the client of the realtime room server.
//
// Use: initialize(apiKey, secretKey[, host]); register listeners by name;
// setRecoveryAllowance; connectWithUserName; then Loop() once per frame. The
// client owns no thread and no timer: every socket is non-blocking and every
// read, connect, keep-alive and listener call happens inside Loop() or inside
// the caller's own calls, on the caller's thread. Listeners may call back into
// the client (any operation, Loop included). Time comes from the injected
// clock: the wall clock in whole seconds for keep-alives and AUTH time stamps,
// processor time for trace lines.
//
// Contents: connection (initialize .. initUDP), room operations (joinLobby ..
// getRoomsInRange), listener registry, inspection, and the steps the channels
// call (receivedData .. roomConnectFailed), public so that tools and tests can
// feed recorded bytes through the same path as the sockets do.
//
// In a cluster of room servers (a lookup whose answer numbers the server it
// names) the client follows its rooms and its servers by itself
// (RellixCluster.cpp): a joinRoom refused with RESOURCE_NOT_FOUND for a room
// whose id names another server looks that room up, signs out here, signs in
// there (onConnectDone(SUCCESS) again: a new session) and joins it, reporting
// only the join's outcome to onJoinRoomDone; and a connect or recovery that
// cannot reach its server asks the lookup again (at most once a second), so
// that a server gone from the directory is replaced by a live one. Outside a
// cluster nothing of this happens: not a byte more is sent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "room_client/RellixConfig.h"
#include "room_client/RellixListenerNames.h"
#include "room_client/RellixListeners.h"
#include "room_client/RellixRequestBuilder.h"
#include "room_client/RellixTypes.h"
#include "room_client/RellixUtilities.h"

namespace room {

class LookupChannel;
class RellixChannel;
class UDPListener;

class RellixClient {
 public:
  // Without a config the client has no key pair and no server: the caller sets them.
  explicit RellixClient(platform::Clock& clock = platform::SystemClock::instance());
  explicit RellixClient(RellixConfig config,
                        platform::Clock& clock = platform::SystemClock::instance());
  ~RellixClient();
  RellixClient(const RellixClient&) = delete;
  RellixClient& operator=(const RellixClient&) = delete;

  // ------------------------------------------------------------ connection
  // Stores the keys; with a host, that host is used as it is and no lookup is made.
  void initialize(std::string apiKey, std::string secretKey,
                  std::optional<std::string> host = std::nullopt);
  void enableTrace(bool on);
  void setAPIKey(std::string key);
  void setPrivateKey(std::string key);
  void setSever(std::string host);         // sets the room host; a lookup, if due, still happens
  void setGeo(std::string geo);            // and asks for a new lookup on the next connect
  void setLookupRoom(std::string room);    // so does this (RellixConfig::lookupRoom)
  void setLookupFriend(std::string name);  // and this (RellixConfig::lookupFriend)
  void setRecoveryAllowance(int seconds);
  // Absent or over 25 bytes, or already connecting/connected: onConnectDone(BAD_REQUEST).
  void connectWithUserName(std::optional<std::string> userName);
  // One polling step; never waits.
  void Loop();
  // Signs out; onDisconnectDone(SUCCESS) once the server has closed the connection.
  void disconnect();
  // Reconnects to the known host and resumes the last session (AUTH with its id).
  void recoverConnection();
  // Opens the UDP path (CONNECTED only); the outcome goes to onInitUDPDone.
  void initUDP();

  // ------------------------------------------------------------ room operations
  // Each does nothing unless CONNECTED; outcomes arrive at the listeners.
  void joinLobby();
  void leaveLobby();
  void subscribeLobby();
  void unsubscribeLobby();
  void getLiveLobbyInfo();
  void joinRoom(const platform::Json& roomId);
  void subscribeRoom(const platform::Json& roomId);
  void unsubscribeRoom(const platform::Json& roomId);
  void leaveRoom(const platform::Json& roomId);
  void deleteRoom(const platform::Json& roomId);
  void getLiveRoomInfo(const platform::Json& roomId);
  void createRoom(std::string_view name, std::string_view owner, int maxUsers,
                  const platform::Json::Object& properties = {});
  void createTurnRoom(std::string_view name, std::string_view owner, int maxUsers,
                      const platform::Json::Object& properties, double turnTime);
  void sendChat(std::string_view text);
  void sendPrivateChat(std::string_view toUser, std::string_view text);
  void sendUpdatePeers(std::string_view bytes);
  void sendUDPUpdatePeers(std::string_view bytes);  // also needs the UDP path
  void sendMove(const platform::Json& moveData);
  void startGame();
  void stopGame();
  void getMoveHistory();
  void getAllRooms();
  void getOnlineUsers();
  void getLiveUserInfo(std::string_view userName);
  void setCustomUserData(std::string_view userName, const platform::Json& data);
  void setCustomRoomData(const platform::Json& roomId, const platform::Json& data);
  void updateRoomProperties(const platform::Json& roomId, const platform::Json::Object& addOrUpdate,
                            const std::vector<std::string>& remove);
  void joinRoomWithProperties(const platform::Json::Object& properties);
  void getRoomsWithProperties(const platform::Json::Object& properties);
  void lockProperties(const platform::Json::Object& properties);
  void unlockProperties(const std::vector<std::string>& names);
  void joinRoomInRange(int minUsers, int maxUsers, bool maxPreferred);
  void getRoomsInRange(int minUsers, int maxUsers);

  // ------------------------------------------------------------ listeners
  // Registers (or replaces) the callback for a name of room::name (the rows of
  // RellixListenerNames.h). A callable that does not fit the name's signature
  // (listener::Fits), or a name of the other kind, does not compile. Returns
  // "bad parameter" and stores nothing when the callback is missing (null).
  template <typename Signature, listener::Fits<Signature> F>
  std::optional<std::string> addRequestListener(listener::RequestName<Signature> name,
                                                F&& callback) {
    return addRequestListener(name.text, std::forward<F>(callback));
  }
  template <typename Signature, listener::Fits<Signature> F>
  std::optional<std::string> addNotificationListener(listener::NotificationName<Signature> name,
                                                     F&& callback) {
    return addNotificationListener(name.text, std::forward<F>(callback));
  }
  // Chosen when the callable does not fit the name's signature (see
  // RellixListenerNames.h), or when the name is of the other kind.
  template <typename Signature, typename F>
  std::optional<std::string> addRequestListener(listener::RequestName<Signature>, F&&) = delete;
  template <typename Signature, typename F>
  std::optional<std::string> addNotificationListener(listener::NotificationName<Signature>,
                                                     F&&) = delete;
  template <typename Signature, typename F>
  std::optional<std::string> addRequestListener(listener::NotificationName<Signature>,
                                                F&&) = delete;
  template <typename Signature, typename F>
  std::optional<std::string> addNotificationListener(listener::RequestName<Signature>,
                                                     F&&) = delete;

  // The same with a name given as text. Any name is accepted (one the client
  // never reports is stored and never called); "bad parameter" when the
  // callback is missing or does not fit the name's signature.
  template <typename F>
  std::optional<std::string> addRequestListener(std::string_view name, F&& callback) {
    auto slot = listener::makeSlot(listener::requestSlotOf(name), std::forward<F>(callback));
    if (!slot) return std::string(kBadParameter);
    storeListener(requestListeners_, name, std::move(*slot));
    return std::nullopt;
  }
  template <typename F>
  std::optional<std::string> addNotificationListener(std::string_view name, F&& callback) {
    auto slot = listener::makeSlot(listener::notificationSlotOf(name), std::forward<F>(callback));
    if (!slot) return std::string(kBadParameter);
    storeListener(notificationListeners_, name, std::move(*slot));
    return std::nullopt;
  }
  void resetRequestListener(std::string_view name);
  void resetNotificationListener(std::string_view name);

  // ------------------------------------------------------------ inspection
  RellixConnectionState connectionState() const { return connectionState_; }
  bool serverAddressKnown() const { return serverAddressKnown_; }
  bool isUDPEnabled() const;
  int pendingKeepAlives() const { return pendingKeepAlives_; }
  std::size_t pendingBufferSize() const { return pendingBuffer_.size(); }
  std::size_t outgoingQueueBytes() const;  // TCP bytes accepted but not yet written
  const std::optional<std::string>& userName() const { return userName_; }
  // While the client keeps trying to reach the lookup service or the room
  // server (every Loop polls the attempt again), why the last try failed;
  // absent once a connection is made or the client is not trying.
  std::optional<std::string> unreachable() const;
  // Settings (ports, lookup host, limits). Change them between connections.
  RellixConfig& config() { return config_; }
  const RellixConfig& config() const { return config_; }
  const RellixLog& log() const { return log_; }

  // ------------------------------------------------------------ channel steps
  void receivedData(std::string_view bytes);     // bytes read from the TCP channel
  void receivedUDPData(std::string_view bytes);  // one datagram
  void handleResponse(RellixRequestTypeCode requestType, RellixResponseResultCode resultCode,
                      std::string_view payload);
  void handleNotify(RellixNotifyTypeCode notifyType, std::string_view payload);
  void lookupDone(bool found);
  void onConnect(bool established);
  void fireUDPEvent(RellixResponseResultCode code);
  void fireConnectionEvent(RellixResponseResultCode code);
  void connectAttemptFailed(std::string reason);  // a lookup or TCP connect that failed
  void lookupAnswered(const LookupReply& reply);  // a lookup's answer, found or failed
  void roomConnectFailed();                       // a TCP connect to the room server failed
  // The number of the cluster's server this client is placed on (from the
  // lookup's answer); absent outside a cluster.
  std::optional<std::uint32_t> clusterServer() const { return clusterServer_; }

 private:
  using ListenerMap = std::map<std::string, std::shared_ptr<const listener::Slot>, std::less<>>;
  static void storeListener(ListenerMap& map, std::string_view name, listener::Slot slot);
  // Calls the listener registered under name, if any; the arguments are
  // converted to the name's signature (a mismatch does not compile).
  template <typename Signature, typename... A>
  void fire(const ListenerMap& map, std::string_view name, const A&... args);
  template <typename Signature, typename... A>
  void fire(listener::RequestName<Signature> name, const A&... args) {
    fire<Signature>(requestListeners_, name.text, args...);
  }
  template <typename Signature, typename... A>
  void fire(listener::NotificationName<Signature> name, const A&... args) {
    fire<Signature>(notificationListeners_, name.text, args...);
  }

  bool knowsWhereToConnect() const;                     // a port, and a host or a lookup
  bool beginRoomOperation(std::string_view operation);  // traces; true when CONNECTED
  void sendTcp(const std::string& message);
  void sendUdp(RellixRequestTypeCode type, const std::string& message);
  void sendKeepAlive();
  void sendUDPKeepAlive();
  void incrementKeepAlives();
  void handleAuthResponse(RellixResponseResultCode code, const platform::Json& answer);
  // The one teardown of the room connection. endStream: bytes buffered from
  // the current TCP stream are dropped and a later stream starts afresh (a
  // receivedData under way stops reading the old one). closeConnection: that,
  // and the TCP and UDP sockets closed. loseConnection: the connection cannot
  // go on; closed and reported as a loss by onConnect(false).
  void endStream();
  void closeConnection();
  void loseConnection(std::string_view why);
  void dispatchResponse(RellixRequestTypeCode type, RellixResponseResultCode code,
                        const platform::Json& answer);
  void dispatchNotify(RellixNotifyTypeCode type, const platform::Json& object);

  // Following the cluster (RellixCluster.cpp). The lookup channel serves the
  // connect's lookup, or one made aside while connected (a redirect) or while
  // a server cannot be reached (a recovery's).
  enum class LookupPurpose { Connect, Redirect, Replacement };
  struct Redirect {
    platform::Json room;
    std::uint32_t server = 0;  // the one the room's id names
    bool moving = false;       // signed out here; connecting to that server
    bool joinSent = false;     // the JOIN_ROOM went out there
  };
  bool asideLookupDue() const { return lookupPurpose_ != LookupPurpose::Connect; }
  void startAsideLookup(LookupPurpose purpose, std::optional<std::string> roomHint);
  void endAsideLookup();
  void noteJoinAsked(const platform::Json& roomId);
  // A JOIN_ROOM answer: true when it starts or ends a redirect and is reported here.
  bool takeJoinAnswer(RellixResponseResultCode code);
  void redirectAnswered(const LookupReply& reply);
  void replacementAnswered(const LookupReply& reply);
  void sendRedirectJoin();  // CONNECTED on the room's server
  // Ends a redirect under way, reporting its join as failed with code (unless quiet).
  void abandonRedirect(RellixResponseResultCode code, bool quiet = false);

  platform::Clock& clock_;
  RellixConfig config_;
  RellixLog log_;
  RellixRequestBuilder builder_;
  std::unique_ptr<LookupChannel> lookup_;
  std::unique_ptr<RellixChannel> tcp_;
  std::unique_ptr<UDPListener> udp_;

  RellixConnectionState connectionState_ = RellixConnectionState::DISCONNECTED;
  bool serverAddressKnown_ = false;
  std::optional<std::string> userName_;
  std::optional<std::string> lastConnectFailure_;  // cleared by every connection made
  std::string pendingBuffer_;
  int pendingKeepAlives_ = 0;
  // Counts TCP streams: bytes of an earlier stream never mix with a later one.
  std::uint64_t streamGeneration_ = 0;
  int dispatchDepth_ = 0;        // receivedData calls under way (listeners may re-enter)
  bool signOutWritten_ = false;  // SIGNOUT written on the current TCP stream
  std::optional<std::uint32_t> clusterServer_;
  LookupPurpose lookupPurpose_ = LookupPurpose::Connect;
  std::optional<Redirect> redirect_;
  std::deque<platform::Json> joinsAsked_;  // in a cluster: JOIN_ROOMs unanswered
  double lastReplacementLookupMs_ = -1e18;
  ListenerMap requestListeners_;
  ListenerMap notificationListeners_;
};

template <typename Signature, typename... A>
void RellixClient::fire(const ListenerMap& map, std::string_view name, const A&... args) {
  const auto it = map.find(name);
  if (it == map.end()) return;
  // Hold the slot: the callback may reset or replace its own registration.
  const std::shared_ptr<const listener::Slot> slot = it->second;
  if (const auto* callback = std::get_if<std::function<Signature>>(slot.get())) {
    (*callback)(args...);
  }
}

}  // namespace room
