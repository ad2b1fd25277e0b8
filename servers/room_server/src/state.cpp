// The room state's public calls, the table that sends each request to its family's
// handler, and what every family shares: answers, notifications and member texts.
#include "room_server/state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/core/config_check.h"
#include "platform/core/crypto.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"
#include "state_impl.h"

namespace room_server {

namespace {

// joinNames writes this separator and splitList looks for it, so both must keep using the same
// one.
constexpr char kListSeparator = ';';
// Far below the largest int, which keeps the cast in wholeMember defined.
constexpr double kMaxWholeMember = 1e6;

using Handler = void (RoomState::Impl::*)(const Call&);

// One row of the dispatch table: handle() finds it by the request's type byte and calls the member
// function through the pointer.
struct Route {
  RequestType type;
  Handler handler;
};

using I = RoomState::Impl;

// Every request an authenticated session may make. AUTH is taken before the session
// exists; zones and the N-user requests are not served.
constexpr Route kRoutes[] = {
    // auth and session
    {RequestType::KeepAlive, &I::onKeepAlive},
    {RequestType::AckAssocPort, &I::onKeepAlive},
    {RequestType::AssocPort, &I::onAssocPortByTcp},
    {RequestType::Signout, &I::onSignout},
    // lobby
    {RequestType::JoinLobby, &I::onJoinLobby},
    {RequestType::LeaveLobby, &I::onLeaveLobby},
    {RequestType::SubscribeLobby, &I::onSubscribeLobby},
    {RequestType::UnsubscribeLobby, &I::onUnsubscribeLobby},
    {RequestType::GetLobbyInfo, &I::onGetLobbyInfo},
    // rooms
    {RequestType::CreateRoom, &I::onCreateRoom},
    {RequestType::JoinRoom, &I::onJoinRoom},
    {RequestType::SubscribeRoom, &I::onSubscribeRoom},
    {RequestType::UnsubscribeRoom, &I::onUnsubscribeRoom},
    {RequestType::LeaveRoom, &I::onLeaveRoom},
    {RequestType::DeleteRoom, &I::onDeleteRoom},
    {RequestType::GetRoomInfo, &I::onGetRoomInfo},
    {RequestType::SetCustomRoomData, &I::onSetCustomRoomData},
    {RequestType::JoinRoomWithProperties, &I::onRoomWithProperties},
    {RequestType::GetRoomWithProperties, &I::onRoomWithProperties},
    {RequestType::JoinRoomInRange, &I::onRoomInRange},
    {RequestType::GetRoomInRange, &I::onRoomInRange},
    {RequestType::GetRooms, &I::onGetRooms},
    // properties and locks
    {RequestType::UpdateRoomProperty, &I::onUpdateRoomProperty},
    {RequestType::LockProperties, &I::onLockProperties},
    {RequestType::UnlockProperties, &I::onUnlockProperties},
    // chat
    {RequestType::Chat, &I::onChat},
    {RequestType::PrivateChat, &I::onPrivateChat},
    // users
    {RequestType::GetUsers, &I::onGetUsers},
    {RequestType::GetUserInfo, &I::onGetUserInfo},
    {RequestType::SetCustomUserData, &I::onSetCustomUserData},
    // updates and turns
    {RequestType::UpdatePeers, &I::onUpdatePeers},
    {RequestType::StartGame, &I::onStartGame},
    {RequestType::StopGame, &I::onStopGame},
    {RequestType::Move, &I::onMove},
    {RequestType::GetMoveHistory, &I::onGetMoveHistory},
};

// The route of each request type byte; null for the ones not served.
constexpr auto kRouteOf = [] {
  // Starts with all entries null; a code that gets no row stays null, and handle() answers it with
  // BAD_REQUEST.
  std::array<const Route*, 256> table{};
  for (const Route& route : kRoutes) {
    const auto code = static_cast<std::uint8_t>(route.type);
    // The table is built at compile time, where reaching a throw is an error.
    if (table[code] || route.type == RequestType::Auth)
      throw "a request type has two routes, or AUTH has one";  // fails the build
    // The entries point into kRoutes, which has static storage, so they stay good for the whole
    // run.
    table[code] = &route;
  }
  return table;
}();

// The request types whose payload is one JSON object, parsed before the handler sees it (a
// payload that is not one is BAD_REQUEST); the others' payload reaches it as it came.
constexpr auto kCarriesJson = [] {
  std::array<bool, 256> table{};
  // Codes that kRequestTypes does not list stay false.
  for (const auto& e : platform::room_wire::kRequestTypes)
    table[e.code] = e.payload == platform::room_wire::PayloadKind::Json;
  return table;
}();

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// ---- member texts -----------------------------------------------------------

std::string joinNames(const std::vector<std::string>& names) {
  // Puts the separator before each name but the first: "a" and "b" give "a;b", and no names give
  // an empty text.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(kListSeparator);
    out.append(names[i]);
  }
  return out;
}

std::vector<std::string> splitList(std::string_view text) {
  // Empty pieces are dropped, so "a;;b;" gives "a" and "b", and joinNames followed by splitList
  // loses empty names.
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t sep = text.find(kListSeparator);
    // Without a further separator `sep` is npos, and substr then takes all that is left.
    std::string_view piece = text.substr(0, sep);
    if (!piece.empty()) out.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  return out;
}

std::string payloadOf(const Json& object) {
  // Every reader takes no payload as the empty object.
  if (object.isObject() && object.size() == 0) return {};
  return platform::writeJson(object);
}

// An absent member and an empty array both read as an empty map. Nullopt is kept for a member of
// the wrong kind, so that a caller can tell "nothing given" from "malformed".
std::optional<Json::Object> mapMember(const Json& body, std::string_view key) {
  const Json* v = body.find(key);
  if (!v) return Json::Object{};
  if (v->isObject()) return v->asObject();
  if (v->isArray() && v->size() == 0) return Json::Object{};
  return std::nullopt;
}

// Nullopt covers both an absent id and one that is neither text nor number.
std::optional<std::string> idMember(const Json& body, std::string_view key) {
  // Ids we hand out are texts; a number is read back in the number text form.
  const Json* v = body.find(key);
  if (!v) return std::nullopt;
  if (v->isString()) return v->asString();
  if (v->isNumber()) return platform::numberText(v->asNumber());
  return std::nullopt;
}

// The fraction is cut off: 2.9 gives 2. Exactly 1e6 is still accepted; anything larger, negative,
// infinite or NaN gives nullopt.
std::optional<int> wholeMember(const Json& body, std::string_view key) {
  auto n = body.getNumber(key);
  // The range is tested before the cast, because converting a double that does not fit an int is
  // undefined behaviour.
  if (!n || !std::isfinite(*n) || *n < 0 || *n > kMaxWholeMember) return std::nullopt;
  return static_cast<int>(*n);
}

// ---- plumbing ---------------------------------------------------------------

void RoomState::Impl::log(LogLevel level, std::string_view text) const {
  // A higher level is more detailed: with Info configured, a warning is written and a debug line
  // is not.
  if (level > config.logLevel || config.logLevel == LogLevel::Off) return;
  // Indexed by the level's value, so the names must stand in the order of LogLevel.
  static constexpr const char* kNames[] = {"", "error", "warn", "info", "debug"};
  std::string line = "room-server ";
  line.append(kNames[static_cast<int>(level)]).append(": ").append(text);
  if (config.log)
    config.log(line);
  else
    platform::trace(line);
}

// A configured source takes the place of the platform's random bytes; newSession takes the low 32
// bits of the result as a session id.
std::uint64_t RoomState::Impl::random64() const {
  if (config.random) return config.random();
  const std::string bytes = platform::randomBytes(sizeof(std::uint64_t));
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

// Null for an unknown id. Connections and rooms keep pointers to sessions, so the map must leave
// its elements in place while others are added or erased.
Session* RoomState::Impl::session(std::uint32_t id) {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

Room* RoomState::Impl::room(const std::string& id) {
  auto it = rooms.find(id);
  return it == rooms.end() ? nullptr : &it->second;
}

const Session* RoomState::Impl::findSession(std::uint32_t id) const {
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : &it->second;
}

// Builds the answer in `scratch`, one buffer shared by all answers of this state. That makes it
// unfit for onStreamRelays, which uses a string of its own.
void RoomState::Impl::respond(ConnId conn, std::uint8_t type, ResultCode code, const Json& body) {
  scratch.clear();
  appendResponse(scratch, type, code, payloadOf(body));
  out.send(conn, scratch);
  // onStreamBytes holds this count against deliveriesPerCall.
  ++deliveries;
}

// Answers by UDP carry no body and are not counted as deliveries.
void RoomState::Impl::respondUdp(const platform::Endpoint& to, std::uint8_t type, ResultCode code) {
  out.sendUdp(to, encodeResponse(type, code));
}

void RoomState::Impl::reply(const Call& call, ResultCode code, const Json& body) {
  respond(call.conn.id, call.type(), code, body);
}

// Refuses one request only: the connection and the session stay as they are.
void RoomState::Impl::bad(const Call& call, std::string_view why) {
  log(LogLevel::Debug, std::string(requestTypeName(call.type())) + " from " + call.session.user +
                           ": " + std::string(why));
  reply(call, ResultCode::BadRequest);
}

// Sends to a connected session and parks for a paused one until handleAuth flushes the queue. What
// does not fit is left out, though a later, smaller message may still fit: with a limit of 100
// bytes and 90 parked, a message of 20 is dropped and a following one of 10 is kept.
void RoomState::Impl::deliver(Session& s, const SharedBytes& bytes) {
  ++deliveries;
  if (s.conn) {
    out.sendShared(s.conn, bytes);
  } else if (s.parkedBytes + bytes->bytes.size() <= config.maxParkedBytes) {
    s.parked.push_back(bytes);
    s.parkedBytes += bytes->bytes.size();
  }
}

// Encodes the message once and shares the bytes among all receivers. An `except` of 0 leaves out
// nobody, since newSession gives no session the id 0. Ids without a session are passed over.
void RoomState::Impl::notifyAll(const std::vector<std::uint32_t>& to, NotifyType type,
                                const Json& body, std::uint32_t except) {
  // What the whole lobby hears may wait a few turns; what a room hears may not.
  const auto bytes = share(encodeNotify(type, payloadOf(body)),
                           &to == &lobbySubscribers ? Urgency::Deferrable : Urgency::Prompt);
  for (std::uint32_t id : to) {
    if (id == except) continue;
    if (Session* s = session(id)) deliver(*s, bytes);
  }
}

// Tells this server's lobby and then, if there are other servers, theirs. `except` counts for this
// server only.
void RoomState::Impl::notifyLobby(NotifyType type, const Json& body, std::uint32_t except) {
  notifyAll(lobbySubscribers, type, body, except);
  if (others) others->toLobbies(type, payloadOf(body));
}

void RoomState::Impl::deliverPrivateChat(Session& to, const std::string& sender,
                                         const std::string& text) {
  Json note = Json::object();
  note["sender"] = sender;
  note["chat"] = text;
  deliver(to, share(encodeNotify(NotifyType::PrivateChat, payloadOf(note))));
}

// `others` is null when the server runs alone, and then there is nobody to tell.
void RoomState::Impl::shareRoom(const Room& r) {
  if (others) others->roomChanged(r.id, roomInfo(r));
}

// Removes every occurrence, keeps the order of the rest, and does nothing when the id is absent.
void RoomState::Impl::eraseId(std::vector<std::uint32_t>& v, std::uint32_t id) {
  v.erase(std::remove(v.begin(), v.end(), id), v.end());
}

// The two lists describe the same sessions, once by id and once by pointer, and must change
// together. The pointers let prefetch reach the peers without a lookup. Duplicates are not looked
// for here; that is up to the caller.
void RoomState::Impl::addSubscriber(Room& r, const Session& s) {
  r.subscribers.push_back(s.id);
  r.subscriberNodes.push_back(&s);
}

// Must run before the session is erased, or subscriberNodes would keep a dangling pointer;
// endSession sees to that order.
void RoomState::Impl::removeSubscriber(Room& r, const Session& s) {
  eraseId(r.subscribers, s.id);
  r.subscriberNodes.erase(std::remove(r.subscriberNodes.begin(), r.subscriberNodes.end(), &s),
                          r.subscriberNodes.end());
  noteIfEmpty(r);
}

// Starts the time after which staleAtMs lets the room go. The stamp comes from lastNowMs, so an
// entry point must set that before it can empty a room. A call on a room that is already empty
// starts its time anew.
void RoomState::Impl::noteIfEmpty(Room& r) const {
  if (r.joined.empty() && r.subscribers.empty()) r.emptySinceMs = lastNowMs;
}

bool RoomState::Impl::containsId(const std::vector<std::uint32_t>& v, std::uint32_t id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

// The result can be shorter than `ids`, because ids without a session are left out.
std::vector<std::string> RoomState::Impl::namesOf(const std::vector<std::uint32_t>& ids) {
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (std::uint32_t id : ids)
    if (Session* s = session(id)) names.push_back(s->user);
  return names;
}

// ---- dispatch ---------------------------------------------------------------

void RoomState::Impl::handle(Connection& c, Session& s, const Request& req, Now now) {
  const Route* route = kRouteOf[req.requestType];
  // The body starts as an empty object, which is what a handler sees for a missing or blank
  // payload. The connection and session may be gone once the handler returns, as after onSignout,
  // so nothing here uses them after that call.
  Call call{c, s, req, Json::object(), now};
  // A type without a route is parsed too. It ends in BAD_REQUEST either way; only the logged
  // reason differs.
  if (!route || kCarriesJson[req.requestType]) {
    if (!req.payload.empty() && !isBlank(req.payload)) {
      auto parsed = platform::parseJson(req.payload);
      if (!parsed || !parsed->isObject()) return bad(call, "payload is not a JSON object");
      call.body = std::move(*parsed);
    }
  }
  if (!route) return bad(call, "request not served");
  (this->*route->handler)(call);
}

// ---- UDP --------------------------------------------------------------------

void RoomState::Impl::datagram(const platform::Endpoint& from, std::string_view bytes) {
  DecodeResult d = decodeDatagram(bytes, config.maxPayloadBytes);
  if (d.status != DecodeResult::Status::Complete) {
    log(LogLevel::Debug, "malformed datagram from " + from.toString());
    return;
  }
  const Request& req = d.request;
  // A session id of 0 means that the datagram names no session.
  Session* s = req.sessionId ? session(req.sessionId) : nullptr;
  // A paused session, whose conn is 0, is answered like an unknown one.
  if (!s || !s->conn) {
    // No live session has that id: an error answer, never silence.
    respondUdp(from, req.requestType, ResultCode::AuthError);
    return;
  }
  // The endpoint is learnt from ASSOC_PORT only, so that a datagram cannot redirect a session's
  // traffic.
  switch (static_cast<RequestType>(req.requestType)) {
    case RequestType::AssocPort:
      // A later ASSOC_PORT replaces the endpoint, and connectionLost clears it.
      s->udp = from;
      return respondUdp(from, req.requestType, ResultCode::Success);
    case RequestType::AckAssocPort:
    case RequestType::KeepAlive:
      // A keep-alive by UDP pushes back the idle deadline of the session's TCP connection.
      if (Connection* c = conns.find(s->conn)) c->lastHeardMs = lastNowMs;
      return respondUdp(from, req.requestType, ResultCode::Success);
    case RequestType::UpdatePeers:
      // The endpoint is tested for presence before it is compared. An update is taken only from
      // the endpoint that ASSOC_PORT came from.
      if (!s->udp || !(*s->udp == from))
        return respondUdp(from, req.requestType, ResultCode::BadRequest);
      return updatePeers(*s, req.payload, true, nullptr);
    default:
      return respondUdp(from, req.requestType, ResultCode::BadRequest);
  }
}

// Zero is allowed where it means "none": with maxRecoverySeconds at 0 a session ends with its
// connection. A negative value there would also give std::clamp in handleAuth an upper bound below
// its lower one, which is undefined.
platform::Result<void> StateConfig::validate() const {
  return platform::ConfigCheck()
      .that(!apiKey.empty(), "apiKey must not be empty")
      .that(!secretKey.empty(), "secretKey must not be empty")
      .positive("maxPayloadBytes", maxPayloadBytes)
      .atLeast("timeStampToleranceSeconds", timeStampToleranceSeconds, std::int64_t{0})
      .atLeast("maxRecoverySeconds", maxRecoverySeconds, 0.0)
      .positive("authTimeoutMs", authTimeoutMs)
      .positive("minIdleTimeoutMs", minIdleTimeoutMs)
      .positive("maxRooms", maxRooms)
      .atLeast("emptyRoomSeconds", emptyRoomSeconds, 0.0)
      .result();
}

RoomState::RoomState(StateConfig config, Output& output) {
  // Checked before the config is moved into Impl, so no state is ever built on a bad one.
  platform::requireValid(config.validate(), "RoomState");
  impl_ = std::make_unique<Impl>(std::move(config), output);
}
// Defined here because the unique_ptr needs the complete Impl to destroy it.
RoomState::~RoomState() = default;

void RoomState::onConnect(ConnId conn, const platform::Endpoint& peer, Now now) {
  // A new connection brings an AUTH deadline that may come before the one tickDue remembered, so
  // the remembered time is dropped.
  impl_->quietUntilMs = 0;
  Connection c;
  c.id = conn;
  c.peer = peer;
  // The time allowed for AUTH runs from here and is not extended by later traffic.
  c.openedMs = now.ms;
  c.lastHeardMs = now.ms;
  impl_->conns.insert(conn, std::make_unique<Connection>(c));
  impl_->log(LogLevel::Debug, "connection from " + peer.toString());
}

std::size_t RoomState::onStreamBytes(ConnId conn, std::string_view bytes, Now now) {
  // A fresh share, so this call starts with its whole allowance unused.
  Share share;
  return onStreamBytes(conn, bytes, now, share);
}

namespace {

// A limit of 0 means no limit: with requestsPerCall at 100 and deliveriesPerCall at 0, only the
// hundredth request ends the call.
bool spent(const StateConfig& config, std::size_t requests, std::size_t deliveries) {
  return (config.requestsPerCall && requests >= config.requestsPerCall) ||
         (config.deliveriesPerCall && deliveries >= config.deliveriesPerCall);
}

}  // namespace

// Handles whole requests one after another and returns how many bytes it consumed. What is left,
// an incomplete request or one beyond the share, must be handed in again by the caller. When the
// connection is closed on the way, all bytes count as consumed.
std::size_t RoomState::onStreamBytes(ConnId conn, std::string_view bytes, Now now, Share& share) {
  Impl& m = *impl_;
  m.quietUntilMs = 0;
  m.lastNowMs = now.ms;
  // Counting goes on from what the share already holds, so requests relayed by onStreamRelays on
  // the same share use up the same allowance.
  m.deliveries = share.deliveries;
  std::size_t used = 0, handled = share.requests;
  struct Account {  // what this call used goes back into the share however it returns
    Impl& m;
    Share& share;
    std::size_t& handled;
    ~Account() {
      share.requests = handled;
      share.deliveries = m.deliveries;
    }
  } account{m, share, handled};
  while (used < bytes.size()) {
    // Looked up again for each request, because the one before may have erased the connection, as
    // a sign-out or a refused AUTH does.
    Connection* found = m.conns.find(conn);
    if (!found) return bytes.size();  // closed while handling: drop the rest
    Connection& c = *found;
    // Tested between requests, so one request may overshoot: with a limit of 1000 deliveries and
    // 999 made, a message to 50 receivers still goes out whole, and the loop stops at 1049 or
    // more.
    if (spent(m.config, handled, m.deliveries)) break;
    if (c.skipBytes > 0) {
      // The payload of an oversized request passes unread, however it is split.
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(c.skipBytes, bytes.size() - used));
      // With 1000 bytes to skip and 400 at hand, this call takes 400 and the next ones the other
      // 600.
      used += n;
      c.skipBytes -= n;
      c.lastHeardMs = now.ms;
      // The error answer waits until the payload has passed, so it goes out before any later
      // request on this connection is handled.
      if (c.skipBytes == 0) m.respond(conn, c.skippedType, ResultCode::ResultSizeError);
      continue;
    }
    DecodeResult d = decodeRequest(bytes.substr(used), m.config.maxPayloadBytes);
    // The partial request is not counted in `used`, so it is decoded again from its first byte
    // once more has arrived.
    if (d.status == DecodeResult::Status::Incomplete) break;
    if (d.status == DecodeResult::Status::TooLarge) {
      // The header alone is enough here: the type is its byte 1 and the payload length starts at
      // byte 12.
      const std::string_view head = bytes.substr(used, kRequestHeaderBytes);
      c.skippedType = static_cast<std::uint8_t>(head[1]);
      c.skipBytes = readU32(head, 12);
      m.log(LogLevel::Warn, std::string("oversized ") + requestTypeName(c.skippedType) + " (" +
                                std::to_string(c.skipBytes) + " bytes) from " + c.peer.toString() +
                                "; skipping it");
      // Consumes the header only; the next turns of the loop take the payload through the
      // skipBytes branch.
      used += kRequestHeaderBytes;
      c.lastHeardMs = now.ms;
      continue;
    }
    if (d.status != DecodeResult::Status::Complete) {
      m.log(LogLevel::Warn, "malformed message from " + c.peer.toString() + "; closing");
      // After this call `c` no longer exists, hence the return without another look at it.
      m.closeConnection(conn, now.ms, "malformed input");
      return bytes.size();
    }
    used += d.consumed;
    ++handled;
    // Written before the request is handled, since a handler may erase the connection.
    c.lastHeardMs = now.ms;
    const Request& req = d.request;
    if (req.requestType == static_cast<std::uint8_t>(RequestType::Auth)) {
      // AUTH is taken whether or not there is a session; handleAuth itself refuses a second one.
      m.handleAuth(c, req, now);
      continue;
    }
    Session* s = c.session;
    // The connection stays open, so the client may still send AUTH until the deadline counted from
    // openedMs.
    if (!s) {
      m.log(LogLevel::Warn, std::string(requestTypeName(req.requestType)) + " before AUTH from " +
                                c.peer.toString());
      m.respond(conn, req.requestType, ResultCode::AuthError);
      continue;
    }
    m.handle(c, *s, req, now);
  }
  return used;
}

// Takes the leading run of peer updates and keep-alives and stops at the first request that needs
// more. `used` tells how far it came; `rest` tells that the next bytes are for onStreamBytes.
RoomState::Relayed RoomState::onStreamRelays(ConnId conn, std::string_view bytes, Now now,
                                             Share& share) {
  // Reads the state only (see state.h): locals, const lookups, and the connection's own record.
  const Impl& m = *impl_;
  Relayed done;
  Connection* found = impl_->conns.find(conn);
  if (!found) {
    // Bytes for an unknown connection are left to onStreamBytes, which drops them.
    done.rest = !bytes.empty();
    return done;
  }
  Connection& c = *found;
  while (done.used < bytes.size()) {
    // Returns without setting `rest`: the next request is not one for the full path, the share is
    // merely used up.
    if (spent(m.config, share.requests, share.deliveries)) return done;
    // Skipping an oversized payload changes the connection's record and ends in an answer, which
    // is onStreamBytes's work.
    if (c.skipBytes > 0) break;
    const DecodeResult d = decodeRequest(bytes.substr(done.used), m.config.maxPayloadBytes);
    if (d.status == DecodeResult::Status::Incomplete) return done;
    if (d.status != DecodeResult::Status::Complete) break;
    const Request& req = d.request;
    const auto type = static_cast<RequestType>(req.requestType);
    // UPDATE_PEERS, KEEP_ALIVE and ACK_ASSOC_PORT can be served without changing rooms or
    // sessions; any other type ends the run.
    if (type != RequestType::UpdatePeers && type != RequestType::KeepAlive &&
        type != RequestType::AckAssocPort)
      break;
    const Session* s = c.session;
    if (!s) break;
    if (type == RequestType::UpdatePeers) {
      // When the relay declines, the request is not consumed, so onStreamBytes meets it again from
      // its first byte.
      if (!m.relayReadOnly(*s, req.payload, false, conn, share.deliveries)) break;
    } else {
      std::string answer;
      appendResponse(answer, req.requestType, ResultCode::Success);
      m.out.send(conn, answer);
      ++share.deliveries;
    }
    done.used += d.consumed;
    ++share.requests;
    // deadlineMs may read this from another thread at the same time. Relaxed order is enough,
    // because the time stamp publishes no other data.
    std::atomic_ref<double>(c.lastHeardMs).store(now.ms, std::memory_order_relaxed);
  }
  done.rest = done.used < bytes.size();
  return done;
}

// False means that nothing was answered here: onDatagram can then take the same datagram and give
// the error answers.
bool RoomState::onDatagramRelay(const platform::Endpoint& from, std::string_view datagram, Now) {
  const Impl& m = *impl_;
  const DecodeResult d = decodeDatagram(datagram, m.config.maxPayloadBytes);
  if (d.status != DecodeResult::Status::Complete ||
      d.request.requestType != static_cast<std::uint8_t>(RequestType::UpdatePeers))
    return false;
  const Session* s = d.request.sessionId ? m.findSession(d.request.sessionId) : nullptr;
  // The same conditions as in datagram(): a connected session and a sender whose endpoint
  // ASSOC_PORT has registered.
  if (!s || !s->conn || !s->udp || !(*s->udp == from)) return false;
  // relayReadOnly needs somewhere to count; datagrams draw on no share, so the number is dropped.
  std::size_t delivered = 0;
  return m.relayReadOnly(*s, d.request.payload, true, 0, delivered);
}

void RoomState::onDatagram(const platform::Endpoint& from, std::string_view datagram, Now now) {
  impl_->quietUntilMs = 0;
  // Set first, because datagram() is given no time and stamps lastHeardMs from lastNowMs.
  impl_->lastNowMs = now.ms;
  impl_->datagram(from, datagram);
}

void RoomState::prefetch(std::span<const ConnId> ids, std::vector<ConnId>& audience) const {
  // A chain of records, followed one link a pass over the whole batch: each pass reads what the
  // one before fetched and fetches what the next reads, so that the batch waits for memory once
  // a link, not once a connection and link.
  const Impl& m = *impl_;
  thread_local std::vector<const Connection*> conns;  // relays run on several threads at once
  thread_local std::vector<const Session*> sessions;
  thread_local std::vector<const Room*> rooms;
  conns.clear();
  sessions.clear();
  rooms.clear();
  for (ConnId id : ids) m.conns.prefetch(id);
  for (ConnId id : ids)
    if (const Connection* c = m.conns.find(id)) {
      __builtin_prefetch(&c->session);
      conns.push_back(c);
    }
  for (const Connection* c : conns)
    if (const Session* s = c->session) {
      // Two fetches, as the two fields may lie on different cache lines.
      __builtin_prefetch(&s->conn);
      __builtin_prefetch(&s->roomNode);
      sessions.push_back(s);
    }
  for (const Session* s : sessions)
    if (const Room* r = s->roomNode) {
      __builtin_prefetch(&r->subscriberNodes);
      rooms.push_back(r);
    }
  // The pass before fetched the vector itself; this one fetches the array it points to.
  for (const Room* r : rooms) __builtin_prefetch(r->subscriberNodes.data());
  for (const Room* r : rooms)
    for (const Session* peer : r->subscriberNodes) __builtin_prefetch(&peer->conn);
  // The audience can hold duplicates and the senders themselves: two ids in one room with three
  // connected subscribers give six entries. Paused peers are left out.
  audience.clear();
  for (const Room* r : rooms)
    for (const Session* peer : r->subscriberNodes)
      if (peer->conn) audience.push_back(peer->conn);
}

void RoomState::onDisconnect(ConnId conn, Now now) {
  impl_->quietUntilMs = 0;
  impl_->lastNowMs = now.ms;
  Connection* c = impl_->conns.find(conn);
  // Nothing is left to do when closeConnection or a sign-out has already erased the record.
  if (!c) return;
  // Unlike closeConnection this does not call out.close, since the connection is already closed.
  impl_->connectionLost(*c, now.ms, "connection closed");
  impl_->conns.erase(conn);
}

void RoomState::setServerNumber(unsigned number) {
  impl_->serverNumber = number;
}

// The pointer is not owned and must outlive its use here; null means that this server runs alone.
void RoomState::setOtherServers(OtherServers* others) {
  impl_->others = others;
}

// The name lives on elsewhere, so stillOnline keeps endSession from telling the lobby that the
// user went offline.
void RoomState::endLogin(const std::string& user, std::string_view why) {
  impl_->endLogin(user, why, /*stillOnline=*/true);
}

// Delivers to this server's lobby only. Going through notifyLobby instead would pass the message
// on to the other servers again.
void RoomState::hearLobby(NotifyType type, std::string_view payload) {
  Impl& m = *impl_;
  m.quietUntilMs = 0;
  const auto bytes = share(encodeNotify(type, payload), Urgency::Deferrable);
  for (std::uint32_t id : m.lobbySubscribers)
    if (Session* s = m.session(id)) m.deliver(*s, bytes);
}

// False means that the user has no session here. For a paused user the chat is offered to the
// parked queue and the answer is still true.
bool RoomState::hearPrivateChat(const std::string& to, const std::string& sender,
                                const std::string& text) {
  Impl& m = *impl_;
  m.quietUntilMs = 0;
  auto n = m.byName.find(to);
  Session* target = n == m.byName.end() ? nullptr : m.session(n->second);
  if (!target) return false;
  m.deliverPrivateChat(*target, sender, text);
  return true;
}

void RoomState::tick(Now now) {
  Impl& m = *impl_;
  m.quietUntilMs = 0;
  m.lastNowMs = now.ms;
  // Connections come first: sessions that end leave their rooms, so the two steps after this see
  // the rooms as they then stand.
  m.expireConnections(now);
  m.removeStaleRooms(now);
  m.expireTurns(now);
}

// Remembers the earliest deadline and answers false without a look until then: with 5000
// remembered, a call at 4900 costs one load. Calls that may bring an earlier deadline reset the
// memory to 0. A relay only moves a connection's deadline later, so the remembered time remains a
// lower bound.
bool RoomState::tickDue(Now now) const {
  const Impl& m = *impl_;
  if (now.ms < m.quietUntilMs.load(std::memory_order_relaxed)) return false;
  const Impl::TimerLook look = m.lookAtTimers(now);
  if (!look.due) m.quietUntilMs.store(look.nextMs, std::memory_order_relaxed);
  return look.due;
}

RoomState::Impl::TimerLook RoomState::Impl::lookAtTimers(Now now) const {
  TimerLook look;
  // With no deadline pending this stays infinite, and tickDue keeps answering false until an entry
  // point resets it.
  look.nextMs = std::numeric_limits<double>::infinity();
  const auto at = [&](double deadlineMs, bool due) {
    look.due = look.due || due;
    look.nextMs = std::min(look.nextMs, deadlineMs);
  };
  conns.forEach([&](ConnId, const Connection& c) {
    // Compared as in expireConnections, strictly after the deadline, so that a due tick finds
    // something to close.
    const double d = deadlineMs(c);
    at(d, now.ms > d);
  });
  for (const auto& [id, s] : sessions) {
    const double d = deadlineMs(s);
    at(d, now.ms > d);
  }
  for (const auto& [id, r] : rooms) {
    at(staleAtMs(r), isStale(r, now));
    at(turnEndsMs(r), turnDue(r, now));
  }
  return look;
}

// Before AUTH the deadline is fixed by the time of opening, so other traffic cannot put it off.
// Afterwards it moves with what is heard: last heard at 50000 with an idle timeout of 18000 gives
// 68000.
double RoomState::Impl::deadlineMs(const Connection& c) const {
  if (!c.session) return c.openedMs + config.authTimeoutMs;
  // A relay on another loop may be writing it meanwhile.
  const double heard =
      std::atomic_ref<double>(const_cast<double&>(c.lastHeardMs)).load(std::memory_order_relaxed);
  return heard + c.session->idleTimeoutMs;
}

// A connected session has no deadline of its own; its connection has one. Detached at 10000 with
// 30000 of recovery, it ends after 40000.
double RoomState::Impl::deadlineMs(const Session& s) {
  return s.conn == 0 ? s.detachedAtMs + s.recoveryMs : std::numeric_limits<double>::infinity();
}

// A room with a player or a subscriber does not go stale. One empty since 5000 with
// emptyRoomSeconds at 30 is stale from 35000.
double RoomState::Impl::staleAtMs(const Room& r) const {
  return r.joined.empty() && r.subscribers.empty()
             ? r.emptySinceMs + config.emptyRoomSeconds * kMsPerSecond
             : std::numeric_limits<double>::infinity();
}

// The deadline counts only while a game runs with a positive turn time and a player in the room.
double RoomState::Impl::turnEndsMs(const Room& r) {
  return r.gameStarted && r.turnTimeSeconds > 0 && !r.joined.empty()
             ? r.turnDeadlineMs
             : std::numeric_limits<double>::infinity();
}

std::size_t RoomState::connectionCount() const {
  return impl_->conns.size();
}
std::size_t RoomState::sessionCount() const {
  return impl_->sessions.size();
}
std::size_t RoomState::roomCount() const {
  return impl_->rooms.size();
}
std::uint64_t RoomState::recoveries() const {
  return impl_->recoveries.load(std::memory_order_relaxed);
}
std::uint64_t RoomState::refusedLogins() const {
  return impl_->refusedLogins.load(std::memory_order_relaxed);
}
// A paused user still counts, as the name stays taken until the session ends.
bool RoomState::hasUser(std::string_view name) const {
  return impl_->byName.count(std::string(name)) > 0;
}
// Paused players are left out, and an unknown room gives an empty list.
std::vector<ConnId> RoomState::playerConnections(const std::string& roomId) const {
  std::vector<ConnId> found;
  const auto r = impl_->rooms.find(roomId);
  if (r == impl_->rooms.end()) return found;
  for (std::uint32_t id : r->second.joined)
    if (const Session* s = impl_->findSession(id); s && s->conn) found.push_back(s->conn);
  return found;
}

}  // namespace room_server
