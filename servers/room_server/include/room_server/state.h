// The room server's state: connections, sessions, the lobby and the rooms, and
// the rules by which each request changes them. It owns no socket and reads no
// clock: the network layer hands it bytes, datagrams and the time, and it
// answers through an Output. Tests drive it directly with any time they like.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/net.h"
#include "room_server/protocol.h"

namespace room_server {

using ConnId = std::uint64_t;  // 0 is never a connection

enum class LogLevel { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

// A message encoded once and queued for many connections (a notification to a
// lobby or a room): each queue holds a reference, never a copy.
// Lobby-wide notifications are `Deferrable`: a connection whose queue holds nothing else may
// have its writes spread over later turns of the loop, so that a lobby's fan-out never
// delays a room's relays or anyone's answers.
enum class Urgency { Prompt, Deferrable };
struct SharedMessage {
  explicit SharedMessage(std::string b, Urgency u = Urgency::Prompt)
      : bytes(std::move(b)), urgency(u) {}
  const std::string bytes;
  const Urgency urgency;
  // Output queues holding it, counted by the network layer (whose threads release it apart).
  mutable std::atomic<std::size_t> queues{0};
};
using SharedBytes = std::shared_ptr<const SharedMessage>;
inline SharedBytes share(std::string bytes, Urgency urgency = Urgency::Prompt) {
  return std::make_shared<const SharedMessage>(std::move(bytes), urgency);
}

// What the state asks of the network layer. Calls arrive while the state runs;
// bytes queued for one connection go out in the order queued.
class Output {
 public:
  virtual ~Output() = default;
  virtual void send(ConnId conn, std::string_view bytes) = 0;
  // The same bytes for many connections; queued by reference where the layer can.
  virtual void sendShared(ConnId conn, const SharedBytes& message) { send(conn, message->bytes); }
  virtual void sendUdp(const platform::Endpoint& to, std::string_view bytes) = 0;
  // Writes what is queued, then closes. The state forgets the connection at once.
  virtual void close(ConnId conn) = 0;
  // The connection's session is in `room` now, by a join the state has just answered (a
  // network layer serving a room's players together moves the connection to them).
  virtual void joinedRoom(ConnId /*conn*/, const std::string& /*room*/) {}
};

class OtherServers;

struct StateConfig {
  // Given by the caller (a server's main, a test); the server does not start without them.
  std::string apiKey;     // AUTH and lookups must name it
  std::string secretKey;  // HMAC key of the AUTH signature; never logged
  std::size_t maxPayloadBytes = kDefaultMaxPayloadBytes;
  std::int64_t timeStampToleranceSeconds = 300;  // AUTH time stamp vs our wall clock
  double maxRecoverySeconds = 600;               // cap on the announced recoverytime
  double authTimeoutMs = 10'000;                 // a connection must authenticate within this
  double minIdleTimeoutMs = 12'000;              // silence after which a connection is lost
  std::size_t maxRooms = 50'000;
  double emptyRoomSeconds = 1800;           // a room nobody is in or listens to goes after this
  std::size_t maxParkedBytes = 256 * 1024;  // kept for a session awaiting recovery
  // One call of onStreamBytes stops after this many requests, or after the request whose
  // answers and notifications pass this many deliveries (0: no limit), so that one
  // connection's flood cannot hold up the others; the caller hands over the rest later.
  std::size_t requestsPerCall = 0;
  std::size_t deliveriesPerCall = 0;
  std::size_t moveHistoryLength = 50;
  LogLevel logLevel = LogLevel::Info;
  std::function<void(std::string_view)> log;  // empty: platform::trace
  std::function<std::uint64_t()> random;      // empty: the system's random source
  // Every value out of its range, named (a RoomState requires none).
  platform::Result<void> validate() const;
};

// A moment as the state sees it.
struct Now {
  double ms = 0;                 // monotonic milliseconds (timeouts, recovery windows)
  std::int64_t wallSeconds = 0;  // seconds since 1970 UTC (AUTH time stamps)
};

class RoomState {
 public:
  RoomState(StateConfig config, Output& output);
  ~RoomState();
  RoomState(const RoomState&) = delete;
  RoomState& operator=(const RoomState&) = delete;

  void onConnect(ConnId conn, const platform::Endpoint& peer, Now now);
  // Handles the whole requests at the front of `bytes` (up to the limits per call);
  // returns how many bytes were used (the caller keeps the rest for later). A request
  // over the payload cap is answered RESULT_SIZE_ERROR once its payload, which is skipped
  // as it arrives, has passed; a first byte that is not REQUEST closes that connection.
  std::size_t onStreamBytes(ConnId conn, std::string_view bytes, Now now);
  void onDatagram(const platform::Endpoint& from, std::string_view datagram, Now now);

  // ---- relays that only read the state ----
  // The hot path (UPDATE_PEERS, and the keep-alives by TCP) changes nothing the state shares:
  // the calls below handle it while reading the state only, so that a caller may run them at
  // once for DISTINCT connections (and datagrams) from several threads, as long as no other
  // call of this object runs meanwhile. They write nothing but the connection's own time of
  // last hearing, use no shared scratch or counter, and queue through the Output (which must
  // then take concurrent callers). Whatever else comes (any other request, a listener awaiting
  // recovery whose copy would be parked, an unknown session, an oversized request) stops them
  // before any of its output: the caller hands the rest to the calls above.

  // What a connection's requests have used of one turn's limits (requestsPerCall and
  // deliveriesPerCall), carried from onStreamRelays to the onStreamBytes that goes on after it.
  struct Share {
    std::size_t requests = 0;
    std::size_t deliveries = 0;
  };
  struct Relayed {
    std::size_t used = 0;  // bytes of the requests handled
    bool rest = false;     // a whole request follows that needs onStreamBytes
  };
  // The leading run of UPDATE_PEERS, KEEP_ALIVE and ACK_ASSOC_PORT requests at the front of
  // `bytes`, up to the limits that `share` has left.
  Relayed onStreamRelays(ConnId conn, std::string_view bytes, Now now, Share& share);
  // onStreamBytes within what is left of `share`, which it updates.
  std::size_t onStreamBytes(ConnId conn, std::string_view bytes, Now now, Share& share);
  // A hint before the relays of a batch of connections: the records they read (each
  // connection's, its session's, its room's) are fetched from memory together, rather than one
  // after another as each connection is handled; `audience` gets the connections their rooms'
  // relays would go to, for the caller to fetch its own records of. Reads the state only, like
  // the relays.
  void prefetch(std::span<const ConnId> conns, std::vector<ConnId>& audience) const;
  // An UPDATE_PEERS datagram; false (nothing done) when onDatagram must take it.
  bool onDatagramRelay(const platform::Endpoint& from, std::string_view datagram, Now now);
  // The peer closed or the socket failed.
  void onDisconnect(ConnId conn, Now now);
  // Timeouts: unauthenticated and silent connections, expired recovery windows, turns.
  void tick(Now now);
  // Room ids made from now on begin with this server's number in a cluster (100 to 999), so
  // that any server can tell where a room lives; 0, as at first: ids of no server.
  void setServerNumber(unsigned number);
  // The other servers of this server's cluster (other_servers.h), which must outlive the state;
  // null, as at first: the server stands alone.
  void setOtherServers(OtherServers* others);
  // Ends the session under `user`, if there is one, and closes its connection: a login
  // elsewhere has replaced it (so nobody hears that the user went offline).
  void endLogin(const std::string& user, std::string_view why);
  // A notification that another server's lobby heard, for this server's lobby listeners.
  void hearLobby(NotifyType type, std::string_view payload);
  // A private chat from another server for `to`; false when `to` is not signed in here.
  bool hearPrivateChat(const std::string& to, const std::string& sender, const std::string& text);
  // Whether tick(now) would do anything. Reads the state only, like the relays above, and may
  // run beside them: a caller can look every tick period without holding the relays up, and
  // call tick, which does, only when something is due.
  bool tickDue(Now now) const;

  // Introspection for tests and the log.
  std::size_t connectionCount() const;
  std::size_t sessionCount() const;
  std::size_t roomCount() const;
  // Running totals for the metrics, readable from any thread without the lock.
  std::uint64_t recoveries() const;     // sessions taken up again on a new connection
  std::uint64_t refusedLogins() const;  // AUTH refused (the connection closed with it)
  // The relays (UPDATE_PEERS by TCP or UDP) made on the calling thread since it started: an event
  // loop reads its own after each turn, so that counting costs the relays no shared write.
  static std::uint64_t relaysOnThisThread();
  bool hasUser(std::string_view name) const;
  // The connections of a room's players, in join order (none awaiting recovery; empty when
  // there is no such room): where a server serves a room's players together, a player who
  // joins goes where the others are.
  std::vector<ConnId> playerConnections(const std::string& roomId) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace room_server
