// AUTH, recovery, keep-alive and sign-out; sessions that end and connections that go.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/core/crypto.h"
#include "platform/core/number_text.h"
#include "state_impl.h"

namespace room_server {

namespace {

constexpr double kDefaultKeepAliveSeconds = 6;  // when AUTH announces none
// Bounds what a client may ask for; at three times the keep-alive, the idle timeout lies between 3
// and 900 seconds before minIdleTimeoutMs is applied.
constexpr double kMinKeepAliveSeconds = 1;
constexpr double kMaxKeepAliveSeconds = 300;
// A connection is lost after this many keep-alives' worth of silence.
constexpr double kIdleMsPerKeepAliveSecond = 3 * kMsPerSecond;
// Below 2^53, so whole milliseconds up to here are exact in a double.
constexpr double kMaxTimeStampMs = 1e15;  // AUTH time stamps are milliseconds since 1970

}  // namespace

// Why an AUTH's members do not let it in, if they do not.
std::optional<RoomState::Impl::Refusal> RoomState::Impl::authRefusal(const Json& body,
                                                                     Now now) const {
  const auto apiKey = body.getString("apiKey");
  const auto user = body.getString("user");
  const auto version = body.getString("version");
  const auto signature = body.getString("signature");
  const auto stamp = body.getNumber("timeStamp");
  // A member of the wrong type counts as missing, since the typed getters return nothing for it.
  if (!apiKey || !user || !version || !signature || !stamp)
    return Refusal{ResultCode::BadRequest, "missing member"};
  // Counts bytes, not characters, so a name outside ASCII reaches the limit with fewer letters.
  if (user->size() > kMaxUserNameBytes)
    return Refusal{ResultCode::BadRequest, "user name over 25 bytes"};
  // The comparison takes constant time, so that its duration does not tell how much of the key
  // matched.
  if (!platform::constantTimeEquals(*apiKey, config.apiKey))
    return Refusal{ResultCode::AuthError, "unknown api key"};
  if (!std::isfinite(*stamp) || *stamp < 0 || *stamp > kMaxTimeStampMs)
    return Refusal{ResultCode::AuthError, "bad time stamp"};
  // The signature covers the time stamp as text, so the client must have signed the same digits
  // that numberText writes.
  const std::string digits = platform::numberText(*stamp);
  const std::string expected = authSignature(*apiKey, *version, *user, digits, config.secretKey);
  if (!platform::constantTimeEquals(*signature, expected))
    return Refusal{ResultCode::AuthError, "bad signature"};
  // The stamp is in milliseconds and the clock in seconds: 1700000005000 against 1700000000 is a
  // skew of 5, which a tolerance of 5 still admits. Fast and slow clocks are treated alike.
  const double skew = std::fabs(*stamp / kMsPerSecond - static_cast<double>(now.wallSeconds));
  if (skew > static_cast<double>(config.timeStampToleranceSeconds))
    return Refusal{ResultCode::AuthError, "time stamp too far from the server clock"};
  return std::nullopt;
}

// The session `id` that an AUTH of `user` on `c` recovers, taken from its old connection if it
// still has one; null, with `refusal` set, when there is none to recover.
Session* RoomState::Impl::recoverSession(Connection& c, std::uint32_t id, const std::string& user,
                                         Now now, std::optional<Refusal>& refusal) {
  Session* s = session(id);
  // An unknown id and another user's id get the same answer, which does not reveal that the
  // session exists.
  if (!s || s->user != user) {
    refusal = Refusal{ResultCode::ResourceNotFound, "no session to recover"};
    return nullptr;
  }
  // The tick that ends such sessions may not have run yet, so the window is tested here too.
  if (s->conn == 0 && now.ms - s->detachedAtMs > s->recoveryMs) {
    endSession(s->id, "recovery window over");
    refusal = Refusal{ResultCode::ResourceNotFound, "recovery window over"};
    return nullptr;
  }
  if (s->conn != 0 && s->conn != c.id) {
    // The client gave up on its old connection before we noticed.
    if (Connection* old = conns.find(s->conn)) {
      // Unlike connectionLost, this announces no pause to the room and leaves the session's UDP
      // endpoint in place.
      old->session = nullptr;
      out.close(s->conn);
      conns.erase(s->conn);
    }
    s->conn = 0;
  }
  return s;
}

// A fresh session for `user`, which replaces the name's earlier session.
Session& RoomState::Impl::newSession(const std::string& user) {
  // The earlier session goes first, because byName holds one id for each name.
  endLogin(user, "replaced by a new login");
  // Drawn until it is neither 0, which stands for no session, nor in use.
  std::uint32_t id = 0;
  while (id == 0 || sessions.count(id)) id = static_cast<std::uint32_t>(random64());
  Session& s = sessions[id];
  s.id = id;
  s.user = user;
  byName[user] = id;
  if (others) others->signedIn(user);
  return s;
}

void RoomState::Impl::endLogin(const std::string& user, std::string_view why, bool stillOnline) {
  auto n = byName.find(user);
  if (n == byName.end()) return;
  const std::uint32_t oldId = n->second;
  Session* old = session(oldId);
  // Copied now, because endSession erases the session that holds it.
  const ConnId oldConn = old ? old->conn : 0;
  // This only detaches the connection from the session; erasing and closing it is left to the
  // lines below.
  endSession(oldId, why, stillOnline);
  if (oldConn) {
    conns.erase(oldConn);
    out.close(oldConn);
  }
}

void RoomState::Impl::handleAuth(Connection& c, const Request& req, Now now) {
  const auto type = static_cast<std::uint8_t>(RequestType::Auth);
  // Answers before closing, while the connection can still carry the answer. `c` is gone
  // afterwards, so each use returns at once.
  auto refuse = [&](const Refusal& r) {
    log(LogLevel::Warn, "AUTH refused from " + c.peer.toString() + ": " + std::string(r.why));
    refusedLogins.fetch_add(1, std::memory_order_relaxed);
    respond(c.id, type, r.code);
    closeConnection(c.id, now.ms, "authentication refused");
  };
  // The session already in place goes on undisturbed; only this request is refused.
  if (c.session) {
    log(LogLevel::Warn, "second AUTH on one connection from " + c.peer.toString());
    return respond(c.id, type, ResultCode::BadRequest);
  }
  auto parsed = platform::parseJson(req.payload);
  if (!parsed || !parsed->isObject())
    return refuse(Refusal{ResultCode::BadRequest, "payload is not a JSON object"});
  const Json& body = *parsed;
  if (auto refusal = authRefusal(body, now)) return refuse(*refusal);
  // Present for certain, since authRefusal has turned away a body without it.
  const std::string user = *body.getString("user");

  const double keepalive =
      std::clamp(body.getNumber("keepalive").value_or(kDefaultKeepAliveSeconds),
                 kMinKeepAliveSeconds, kMaxKeepAliveSeconds);
  // Without a recoverytime this is 0, and the session then ends together with its connection.
  const double recovery =
      std::clamp(body.getNumber("recoverytime").value_or(0), 0.0, config.maxRecoverySeconds);
  // A keepalive of 10 gives 30000 ms, unless minIdleTimeoutMs is larger.
  const double idleMs = std::max(config.minIdleTimeoutMs, keepalive * kIdleMsPerKeepAliveSecond);

  // A session id in the request's header asks to resume that session; 0 asks for a new one.
  const bool resumed = req.sessionId != 0;
  Session* s = nullptr;
  if (resumed) {
    std::optional<Refusal> refusal;
    s = recoverSession(c, req.sessionId, user, now, refusal);
    if (!s) return refuse(*refusal);
  } else if (others && !others->canTakeLogins() && !byName.count(user)) {
    // The name may be signed in on another server, which would not hear of this login: the
    // client is told the server cannot serve it now, as when no server is reachable.
    return refuse(Refusal{ResultCode::ConnectionError,
                          "the cluster's store is away: a login here could not be unique"});
  } else {
    s = &newSession(user);
  }
  // Session and connection point at each other, and both links must be set together: deliver
  // follows this one, and onStreamBytes the other.
  s->conn = c.id;
  s->recoveryMs = recovery * kMsPerSecond;
  s->idleTimeoutMs = idleMs;
  c.session = s;
  Json answer = Json::object();
  // A 32-bit id is exact in a double.
  answer["sessionid"] = static_cast<double>(s->id);
  respond(c.id, type, ResultCode::Success, answer);
  log(LogLevel::Info,
      "user " + user + (resumed ? " resumed" : " online") + " from " + c.peer.toString());
  if (resumed) {
    recoveries.fetch_add(1, std::memory_order_relaxed);
    // Sent after the AUTH answer and in the order of parking. The byte count is reset along with
    // the queue, because deliver measures its limit by it.
    for (const SharedBytes& bytes : s->parked) out.sendShared(c.id, bytes);
    s->parked.clear();
    s->parkedBytes = 0;
    if (Room* r = room(s->room)) {
      Json note = Json::object();
      note["user"] = s->user;
      note["id"] = r->id;
      notifyAll(r->subscribers, NotifyType::UserResumed, note, s->id);
    }
  } else {
    Json note = Json::object();
    note["user"] = s->user;
    notifyLobby(NotifyType::UserOnline, note, s->id);
  }
}

// The time of hearing was already noted by onStreamBytes, so the answer is all that remains.
void RoomState::Impl::onKeepAlive(const Call& call) {
  reply(call, ResultCode::Success);
}

void RoomState::Impl::onAssocPortByTcp(const Call& call) {
  bad(call, "ASSOC_PORT goes by UDP");
}

void RoomState::Impl::onSignout(const Call& call) {
  // Answered first, while the connection still exists.
  reply(call, ResultCode::Success);
  // Copied, because call.conn is destroyed by the erase below.
  const ConnId id = call.conn.id;
  endSession(call.session.id, "signed out");
  conns.erase(id);
  out.close(id);
}

// Takes the session out of every place that refers to it before erasing it. An unknown id does
// nothing. The connection, if there is one, stays open without a session; closing it is the
// caller's work.
void RoomState::Impl::endSession(std::uint32_t id, std::string_view why, bool stillOnline) {
  Session* s = session(id);
  if (!s) return;
  log(LogLevel::Info, "user " + s->user + " offline (" + std::string(why) + ")");
  leaveRoom(*s);
  // The rooms hold pointers to this session, which would dangle after the erase.
  for (const std::string& rid : s->subscribed)
    if (Room* r = room(rid)) removeSubscriber(*r, *s);
  s->subscribed.clear();
  leaveLobby(*s);
  // Comes before the notification below, so that the ending session is not among its receivers.
  eraseId(lobbySubscribers, id);
  if (!stillOnline) {
    Json body = Json::object();
    body["user"] = s->user;
    notifyLobby(NotifyType::UserOffline, body);
  }
  if (s->conn) {
    if (Connection* c = conns.find(s->conn)) {
      c->session = nullptr;
    }
  }
  auto n = byName.find(s->user);
  // The entry is removed only while it still names this session, so that a newer login under the
  // same name keeps its own.
  if (n != byName.end() && n->second == id) {
    byName.erase(n);
    if (others) others->signedOut(s->user);
  }
  // Last, because `s` is used up to here.
  sessions.erase(id);
}

// Either ends the session or pauses it for its recovery time. The connection's record is not
// erased here; onDisconnect and closeConnection do that afterwards.
void RoomState::Impl::connectionLost(Connection& c, double nowMs, std::string_view why) {
  Session* s = c.session;
  c.session = nullptr;
  if (!s) return;
  // From here on deliver parks messages for this session instead of sending them.
  s->conn = 0;
  s->udp.reset();
  if (s->recoveryMs <= 0) {
    endSession(s->id, why);
    return;
  }
  // The recovery window runs from here; deadlineMs adds recoveryMs to it.
  s->detachedAtMs = nowMs;
  log(LogLevel::Info, "user " + s->user + " paused (" + std::string(why) + ")");
  if (Room* r = room(s->room)) {
    Json body = Json::object();
    body["user"] = s->user;
    body["id"] = r->id;
    notifyAll(r->subscribers, NotifyType::UserPaused, body, s->id);
  }
}

void RoomState::Impl::closeConnection(ConnId id, double nowMs, std::string_view why) {
  Connection* c = conns.find(id);
  if (!c) return;
  connectionLost(*c, nowMs, why);
  conns.erase(id);
  out.close(id);
}

void RoomState::Impl::expireConnections(Now now) {
  // Collected first and closed afterwards, because closing erases from the table that forEach is
  // walking.
  std::vector<std::pair<ConnId, const char*>> toClose;
  conns.forEach([&](ConnId id, const Connection& c) {
    if (now.ms > deadlineMs(c))
      toClose.emplace_back(id, !c.session ? "no AUTH in time" : "silent connection");
  });
  for (auto& [id, why] : toClose) {
    log(LogLevel::Info, std::string("closing a connection: ") + why);
    closeConnection(id, now.ms, why);
  }
  // Collected first for the same reason. A session paused by the loop above was detached at this
  // very moment, so its window is not over yet.
  std::vector<std::uint32_t> expired;
  for (const auto& [id, s] : sessions)
    if (now.ms > deadlineMs(s)) expired.push_back(id);
  for (std::uint32_t id : expired) endSession(id, "recovery window over");
}

}  // namespace room_server
