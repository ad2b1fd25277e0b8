// The room state's insides, shared by the files that handle each family of requests.
// RoomState::Impl is one object: the files below each define a part of it.
//
//   state.cpp             the public calls, the request table and its dispatch, timeouts,
//                         answers and notifications, the text forms of members
//   state_auth.cpp        AUTH, recovery, keep-alive, sign-out, sessions that end
//   state_lobby.cpp       joining, leaving and hearing the lobby
//   state_rooms.cpp       creating, finding, joining and deleting rooms
//   state_properties.cpp  room properties and their locks
//   state_chat.cpp        chat in a room or the lobby, private chat
//   state_users.cpp       the users online and their custom data
//   state_updates.cpp     relayed updates (TCP and UDP) and turns
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/id_table.h"
#include "platform/core/json.h"
#include "platform/core/net.h"
#include "room_server/other_servers.h"
#include "room_server/protocol.h"
#include "room_server/state.h"

namespace room_server {

using platform::Json;

inline constexpr const char* kLobbyId = "0";
inline constexpr const char* kLobbyName = "Lobby";
inline constexpr double kMsPerSecond = 1000.0;

struct Room;

struct Session {
  std::uint32_t id = 0;
  std::string user;
  ConnId conn = 0;  // 0 while awaiting recovery
  double recoveryMs = 0;
  double idleTimeoutMs = 0;
  double detachedAtMs = 0;
  std::vector<SharedBytes> parked;  // notifications that arrived while awaiting recovery
  std::size_t parkedBytes = 0;
  std::optional<platform::Endpoint> udp;
  bool inLobby = false;
  bool lobbySubscribed = false;
  std::string room;                  // the joined room, empty when none
  const Room* roomNode = nullptr;    // its node in `rooms` (which never moves), for the relays
  std::set<std::string> subscribed;  // rooms whose notifications this session hears
  Json custom;                       // null when never set
};

struct Room {
  std::string id;
  std::string name;
  std::string owner;
  int maxUsers = 0;
  Json data;  // null when never set
  Json::Object properties;
  std::map<std::string, std::string> locks;  // property -> user holding it
  std::vector<std::uint32_t> joined;         // sessions, in join order
  std::vector<std::uint32_t> subscribers;
  // The same sessions' nodes, in the same order (sessions never move, and one leaves every
  // room it listens to before it ends), so that a relay looks up no session.
  std::vector<const Session*> subscriberNodes;
  double turnTimeSeconds = 0;
  bool gameStarted = false;
  std::size_t turn = 0;  // index into joined
  double turnDeadlineMs = 0;
  std::deque<Json> moves;
  double emptySinceMs = 0;  // since when it has had neither players nor listeners
};

struct Connection {
  ConnId id = 0;
  platform::Endpoint peer;
  // Its session once AUTH let it in, else null. The session's node itself (sessions never move,
  // and one that ends or moves to another connection clears this first), so that a relay looks
  // up no session.
  Session* session = nullptr;
  double openedMs = 0;
  double lastHeardMs = 0;        // beside the relays, read and written through std::atomic_ref
  std::uint64_t skipBytes = 0;   // payload of an oversized request still to pass unread
  std::uint8_t skippedType = 0;  // its request type, for the answer once it has passed
};

// One request of an authenticated session, as its handler sees it.
struct Call {
  Connection& conn;
  Session& session;
  const Request& req;
  Json body;  // the payload's JSON object for requests that carry one, else empty
  Now now;
  std::uint8_t type() const { return req.requestType; }
};

// The text forms of request and answer members (state.cpp).
std::string joinNames(const std::vector<std::string>& names);  // "a;b;c"
std::vector<std::string> splitList(std::string_view text);     // "a;;b" -> {a, b}
// An answer's payload; an object without members is no payload at all.
std::string payloadOf(const Json& object);
// A map member as the client writes it: an object, or [] for no entries; absent is empty.
std::optional<Json::Object> mapMember(const Json& body, std::string_view key);
// A room id: a text, or a number read back in the number text form.
std::optional<std::string> idMember(const Json& body, std::string_view key = "id");
// A whole number from 0 to a million.
std::optional<int> wholeMember(const Json& body, std::string_view key);

struct RoomState::Impl {
  StateConfig config;
  Output& out;
  platform::IdTable<Connection> conns;
  std::unordered_map<std::uint32_t, Session> sessions;
  std::unordered_map<std::string, std::uint32_t> byName;
  std::map<std::string, Room> rooms;  // ordered so that lists come out the same each time
  std::vector<std::uint32_t> lobbySubscribers;
  std::vector<std::uint32_t> lobbyUsers;
  std::string scratch;   // the encoding of one answer
  double lastNowMs = 0;  // the time of the call being handled
  // No timer is due before this moment (0: look at the next tick). Set by tickDue from its look
  // at every timer; every call that may change the state sets it back to 0, since only relays
  // run beside tickDue, and a relay only puts an idle timer later.
  mutable std::atomic<double> quietUntilMs{0};
  std::size_t deliveries = 0;  // answers and notifications queued during this onStreamBytes
  std::atomic<std::uint64_t> recoveries{0};  // read by the metrics from any thread
  std::atomic<std::uint64_t> refusedLogins{0};

  Impl(StateConfig c, Output& o) : config(std::move(c)), out(o) {}

  // ---- plumbing (state.cpp) ----
  void log(LogLevel level, std::string_view text) const;
  std::uint64_t random64() const;
  unsigned serverNumber = 0;       // leads room ids in a cluster
  OtherServers* others = nullptr;  // the rest of the cluster; null for a server alone
  Session* session(std::uint32_t id);
  Room* room(const std::string& id);
  const Session* findSession(std::uint32_t id) const;
  void respond(ConnId conn, std::uint8_t type, ResultCode code, const Json& body = Json::object());
  void respondUdp(const platform::Endpoint& to, std::uint8_t type, ResultCode code);
  void reply(const Call& call, ResultCode code, const Json& body = Json::object());
  void bad(const Call& call, std::string_view why);  // BAD_REQUEST, the reason logged
  // Delivers one encoded message to a session, or parks it while the session awaits recovery.
  void deliver(Session& s, const SharedBytes& bytes);
  // One encoding for every listener (the queues share it), skipping `except`.
  void notifyAll(const std::vector<std::uint32_t>& to, NotifyType type, const Json& body,
                 std::uint32_t except = 0);
  // To the lobby's listeners here and on the other servers.
  void notifyLobby(NotifyType type, const Json& body, std::uint32_t except = 0);
  void deliverPrivateChat(Session& to, const std::string& sender, const std::string& text);
  // Tells the other servers how a room of ours looks now (after any change they could see).
  void shareRoom(const Room& r);
  static void eraseId(std::vector<std::uint32_t>& v, std::uint32_t id);
  // A room's listeners: its `subscribers` and their nodes together.
  static void addSubscriber(Room& r, const Session& s);
  void removeSubscriber(Room& r, const Session& s);
  // Notes when a room that someone left has neither players nor listeners (its stale timer).
  void noteIfEmpty(Room& r) const;
  static bool containsId(const std::vector<std::uint32_t>& v, std::uint32_t id);
  std::vector<std::string> namesOf(const std::vector<std::uint32_t>& ids);

  // ---- dispatch (state.cpp) ----
  // A request of an authenticated session, to the handler its type names.
  void handle(Connection& c, Session& s, const Request& req, Now now);
  void datagram(const platform::Endpoint& from, std::string_view bytes);

  // ---- auth and session (state_auth.cpp) ----
  void handleAuth(Connection& c, const Request& req, Now now);
  // Why an AUTH is refused: its answer's code and the reason logged.
  struct Refusal {
    ResultCode code;
    std::string_view why;
  };
  std::optional<Refusal> authRefusal(const Json& body, Now now) const;
  Session* recoverSession(Connection& c, std::uint32_t id, const std::string& user, Now now,
                          std::optional<Refusal>& refusal);
  Session& newSession(const std::string& user);
  // `stillOnline`: replaced by a login on another server, so nobody hears the user go offline.
  void endLogin(const std::string& user, std::string_view why, bool stillOnline = false);
  void onKeepAlive(const Call& call);  // also ACK_ASSOC_PORT by TCP
  void onAssocPortByTcp(const Call& call);
  void onSignout(const Call& call);
  // Ends a session for good: the user leaves everything and goes offline.
  void endSession(std::uint32_t id, std::string_view why, bool stillOnline = false);
  // The connection of a session is gone; the session waits for recovery when it announced
  // an allowance, else it ends.
  void connectionLost(Connection& c, double nowMs, std::string_view why);
  void closeConnection(ConnId id, double nowMs, std::string_view why);
  void expireConnections(Now now);  // no AUTH in time, silent ones, recovery windows over

  // ---- lobby (state_lobby.cpp) ----
  void onJoinLobby(const Call& call);
  void onLeaveLobby(const Call& call);
  void onSubscribeLobby(const Call& call);
  void onUnsubscribeLobby(const Call& call);
  void onGetLobbyInfo(const Call& call);
  Json lobbyInfo();
  void leaveLobby(Session& s);

  // ---- rooms (state_rooms.cpp) ----
  void onCreateRoom(const Call& call);
  void onJoinRoom(const Call& call);
  void onSubscribeRoom(const Call& call);
  void onUnsubscribeRoom(const Call& call);
  void onLeaveRoom(const Call& call);
  void onDeleteRoom(const Call& call);
  void onGetRoomInfo(const Call& call);
  void onSetCustomRoomData(const Call& call);
  void onRoomWithProperties(const Call& call);  // JOIN_ and GET_ROOM_WITH_PROPERTIES
  void onRoomInRange(const Call& call);         // JOIN_ and GET_ROOM_IN_RANGE
  void onGetRooms(const Call& call);
  // The room the request's `id` names; null once the request has been answered for want of it.
  Room* namedRoom(const Call& call);
  Json roomInfo(const Room& r);
  Json matched(const std::vector<Room*>& found);
  static void addMatch(Json& answer, const Json& info);  // a room elsewhere, as described there
  void joinRoom(Session& s, Room& r);
  // A join asked for by `call`: the session joins, hears so, and the output is told.
  void joinAndAnswer(const Call& call, Room& r);
  void leaveRoom(Session& s);
  void deleteRoom(Room& r);
  void removeStaleRooms(Now now);  // neither players nor listeners for a long time
  bool isStale(const Room& r, Now now) const { return now.ms > staleAtMs(r); }

  // ---- properties and locks (state_properties.cpp) ----
  void onUpdateRoomProperty(const Call& call);
  void onLockProperties(const Call& call);
  void onUnlockProperties(const Call& call);
  static Json locksJson(const Room& r);
  static bool lockedByOther(const Room& r, const std::string& key, const std::string& user);
  bool releaseLocks(Room& r, const std::string& user);  // true when it held any
  void notifyPropertyChange(const Room& r, const std::string& sender);

  // ---- chat (state_chat.cpp) ----
  void onChat(const Call& call);
  void onPrivateChat(const Call& call);

  // ---- users (state_users.cpp) ----
  void onGetUsers(const Call& call);
  void onGetUserInfo(const Call& call);
  void onSetCustomUserData(const Call& call);
  Json userInfo(const Session& s);

  // ---- updates and turns (state_updates.cpp) ----
  void onUpdatePeers(const Call& call);
  // Relays to the room's subscribers; `c` is the TCP connection it came by, null for UDP.
  void updatePeers(Session& s, std::string_view payload, bool viaUdp, Connection* c);
  // The same relay reading the state only (`answerTo` the connection it came by, 0 for UDP;
  // `delivered` counts its deliveries); false, before any output, when a listener awaits
  // recovery and its copy must be parked.
  bool relayReadOnly(const Session& s, std::string_view payload, bool viaUdp, ConnId answerTo,
                     std::size_t& delivered) const;
  // Listeners awaiting recovery that a relay passed by, and the copy to park for them.
  struct Awaiting {
    std::vector<const Session*> listeners;
    SharedBytes copy;
  };
  // Both of them: the update to the other listeners, the answer, the sender's own copy. Without
  // `awaiting`, false before any output when a listener awaits recovery; with it, such
  // listeners are listed there.
  bool relay(const Session& s, std::string_view payload, bool viaUdp, ConnId answerTo,
             std::size_t& delivered, Awaiting* awaiting) const;
  void onStartGame(const Call& call);
  void onStopGame(const Call& call);
  void onMove(const Call& call);
  void onGetMoveHistory(const Call& call);
  std::string turnUser(const Room& r);
  void completeMove(Room& r, const std::string& sender, const Json& data, Now now);
  void expireTurns(Now now);  // a turn of a room made with a turn time runs out
  static bool turnDue(const Room& r, Now now) { return now.ms >= turnEndsMs(r); }
  // When each timer runs out (infinity: it is not running). A connection's and a session's are
  // over once `now` is past them, a turn's once `now` reaches it.
  double deadlineMs(const Connection& c) const;  // AUTH in time, or silence
  static double deadlineMs(const Session& s);    // the recovery window
  double staleAtMs(const Room& r) const;
  static double turnEndsMs(const Room& r);
  // One look at every timer, beside the relays: whether one is due at `now`, and else the
  // earliest moment one can be.
  struct TimerLook {
    bool due = false;
    double nextMs = 0;
  };
  TimerLook lookAtTimers(Now now) const;
};

}  // namespace room_server
