#include "room_server/state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "platform/core/crypto.h"
#include "platform/core/number_text.h"
#include "platform/core/trace.h"

namespace room_server {

using platform::Json;

namespace {

constexpr const char* kLobbyId = "0";
constexpr const char* kLobbyName = "Lobby";

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(';');
    out.append(names[i]);
  }
  return out;
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t sep = text.find(';');
    std::string_view piece = text.substr(0, sep);
    if (!piece.empty()) out.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  return out;
}

// The JSON payload of an answer; an object without members is sent as no
// payload at all, which every reader takes as the empty object.
std::string payloadOf(const Json& object) {
  if (object.isObject() && object.size() == 0) return {};
  return platform::writeJson(object);
}

// A map member as the client writes it: an object, or [] for no entries.
std::optional<Json::Object> mapMember(const Json& body, std::string_view key) {
  const Json* v = body.find(key);
  if (!v) return Json::Object{};
  if (v->isObject()) return v->asObject();
  if (v->isArray() && v->size() == 0) return Json::Object{};
  return std::nullopt;
}

// A room id as a text: ids we hand out are texts; a number is read back in
// the number text form.
std::optional<std::string> idMember(const Json& body, std::string_view key = "id") {
  const Json* v = body.find(key);
  if (!v) return std::nullopt;
  if (v->isString()) return v->asString();
  if (v->isNumber()) return platform::numberText(v->asNumber());
  return std::nullopt;
}

std::optional<int> wholeMember(const Json& body, std::string_view key) {
  auto n = body.getNumber(key);
  if (!n || !std::isfinite(*n) || *n < 0 || *n > 1e6) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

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
  double turnTimeSeconds = 0;
  bool gameStarted = false;
  std::size_t turn = 0;  // index into joined
  double turnDeadlineMs = 0;
  std::deque<Json> moves;
  double emptySinceMs = 0;  // when it last had neither players nor listeners
};

struct Connection {
  ConnId id = 0;
  platform::Endpoint peer;
  std::uint32_t session = 0;
  double openedMs = 0;
  double lastHeardMs = 0;
  std::uint64_t skipBytes = 0;   // payload of an oversized request still to pass unread
  std::uint8_t skippedType = 0;  // its request type, for the answer once it has passed
};

struct RoomState::Impl {
  StateConfig config;
  Output& out;
  std::unordered_map<ConnId, Connection> conns;
  std::unordered_map<std::uint32_t, Session> sessions;
  std::unordered_map<std::string, std::uint32_t> byName;
  std::map<std::string, Room> rooms;  // ordered so that lists come out the same each time
  std::vector<std::uint32_t> lobbySubscribers;
  std::vector<std::uint32_t> lobbyUsers;
  std::string scratch;

  Impl(StateConfig c, Output& o) : config(std::move(c)), out(o) {}

  // ---- plumbing -----------------------------------------------------------

  void log(LogLevel level, std::string_view text) const {
    if (level > config.logLevel || config.logLevel == LogLevel::Off) return;
    static constexpr const char* kNames[] = {"", "error", "warn", "info", "debug"};
    std::string line = "room-server ";
    line.append(kNames[static_cast<int>(level)]).append(": ").append(text);
    if (config.log)
      config.log(line);
    else
      platform::trace(line);
  }

  std::uint64_t random64() const {
    if (config.random) return config.random();
    const std::string bytes = platform::randomBytes(8);
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
  }

  Session* session(std::uint32_t id) {
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : &it->second;
  }
  Room* room(const std::string& id) {
    auto it = rooms.find(id);
    return it == rooms.end() ? nullptr : &it->second;
  }

  void respond(ConnId conn, std::uint8_t type, ResultCode code, const Json& body = Json::object()) {
    scratch.clear();
    appendResponse(scratch, type, code, payloadOf(body));
    out.send(conn, scratch);
    ++deliveries;
  }
  void respondUdp(const platform::Endpoint& to, std::uint8_t type, ResultCode code) {
    out.sendUdp(to, encodeResponse(type, code));
  }

  // Delivers one encoded message to a session, or parks it while the session awaits recovery.
  void deliver(Session& s, const SharedBytes& bytes) {
    ++deliveries;
    if (s.conn) {
      out.sendShared(s.conn, bytes);
    } else if (s.parkedBytes + bytes->bytes.size() <= config.maxParkedBytes) {
      s.parked.push_back(bytes);
      s.parkedBytes += bytes->bytes.size();
    }
  }
  // One encoding for every listener: the queues share it.
  void notifyAll(const std::vector<std::uint32_t>& to, NotifyType type, const Json& body,
                 std::uint32_t except = 0) {
    // What the whole lobby hears may wait a few turns; what a room hears may not.
    const auto bytes = share(encodeNotify(type, payloadOf(body)),
                             &to == &lobbySubscribers ? Urgency::Deferrable : Urgency::Prompt);
    for (std::uint32_t id : to) {
      if (id == except) continue;
      if (Session* s = session(id)) deliver(*s, bytes);
    }
  }

  static void eraseId(std::vector<std::uint32_t>& v, std::uint32_t id) {
    v.erase(std::remove(v.begin(), v.end(), id), v.end());
  }
  static bool containsId(const std::vector<std::uint32_t>& v, std::uint32_t id) {
    return std::find(v.begin(), v.end(), id) != v.end();
  }

  std::vector<std::string> namesOf(const std::vector<std::uint32_t>& ids) {
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (std::uint32_t id : ids)
      if (Session* s = session(id)) names.push_back(s->user);
    return names;
  }

  Json roomInfo(const Room& r) {
    Json info = Json::object();
    info["id"] = r.id;
    info["name"] = r.name;
    info["owner"] = r.owner;
    info["maxUsers"] = r.maxUsers;
    info["usernames"] = joinNames(namesOf(r.joined));
    if (!r.data.isNull()) info["data"] = r.data;
    if (!r.properties.empty()) info["properties"] = platform::writeJson(Json(r.properties));
    if (!r.locks.empty()) info["lockProperties"] = platform::writeJson(locksJson(r));
    if (r.turnTimeSeconds > 0) info["turnTime"] = r.turnTimeSeconds;
    return info;
  }
  static Json locksJson(const Room& r) {
    Json::Object o;
    for (const auto& [k, user] : r.locks) o.emplace(k, Json(user));
    return Json(std::move(o));
  }
  Json lobbyInfo() {
    Json info = Json::object();
    info["id"] = kLobbyId;
    info["name"] = kLobbyName;
    info["owner"] = "";
    info["maxUsers"] = 0;
    info["usernames"] = joinNames(namesOf(lobbyUsers));
    info["isLobby"] = true;
    return info;
  }
  Json userInfo(const Session& s) {
    Json info = Json::object();
    info["name"] = s.user;
    if (!s.custom.isNull()) info["custom"] = s.custom;
    if (!s.room.empty()) {
      info["locationId"] = s.room;
    } else if (s.inLobby) {
      info["locationId"] = kLobbyId;
      info["isLobby"] = true;
    }
    return info;
  }

  // ---- membership ---------------------------------------------------------

  void leaveRoom(Session& s) {
    Room* r = room(s.room);
    s.room.clear();
    if (!r) return;
    const auto it = std::find(r->joined.begin(), r->joined.end(), s.id);
    if (it == r->joined.end()) return;
    const std::size_t index = static_cast<std::size_t>(it - r->joined.begin());
    r->joined.erase(it);
    bool locksChanged = false;
    for (auto l = r->locks.begin(); l != r->locks.end();) {
      if (l->second == s.user) {
        l = r->locks.erase(l);
        locksChanged = true;
      } else {
        ++l;
      }
    }
    Json body = Json::object();
    body["user"] = s.user;
    body["id"] = r->id;
    notifyAll(r->subscribers, NotifyType::UserLeftRoom, body);
    if (locksChanged) notifyPropertyChange(*r, s.user);
    if (r->gameStarted) {
      if (r->joined.empty()) {
        r->gameStarted = false;
      } else {
        if (index < r->turn) --r->turn;
        if (r->turn >= r->joined.size()) r->turn = 0;
      }
    }
  }

  void joinRoom(Session& s, Room& r) {
    if (s.room == r.id) return;
    if (!s.room.empty()) leaveRoom(s);
    r.joined.push_back(s.id);
    s.room = r.id;
    Json body = Json::object();
    body["user"] = s.user;
    body["id"] = r.id;
    notifyAll(r.subscribers, NotifyType::UserJoinedRoom, body);
  }

  void leaveLobby(Session& s) {
    if (!s.inLobby) return;
    s.inLobby = false;
    eraseId(lobbyUsers, s.id);
    Json body = Json::object();
    body["user"] = s.user;
    notifyAll(lobbySubscribers, NotifyType::UserLeftLobby, body);
  }

  void deleteRoom(Room& r) {
    Json body = Json::object();
    body["id"] = r.id;
    body["name"] = r.name;
    std::vector<std::uint32_t> hear = r.subscribers;
    for (std::uint32_t id : lobbySubscribers)
      if (!containsId(hear, id)) hear.push_back(id);
    for (std::uint32_t id : r.joined)
      if (Session* s = session(id)) s->room.clear();
    for (std::uint32_t id : r.subscribers)
      if (Session* s = session(id)) s->subscribed.erase(r.id);
    notifyAll(hear, NotifyType::RoomDeleted, body);
    const std::string id = r.id;  // the key must outlive the node it names
    rooms.erase(id);
  }

  void notifyPropertyChange(const Room& r, const std::string& sender) {
    Json body = Json::object();
    body["sender"] = sender;
    body["id"] = r.id;
    body["properties"] =
        r.properties.empty() ? std::string() : platform::writeJson(Json(r.properties));
    body["lockProperties"] = r.locks.empty() ? std::string() : platform::writeJson(locksJson(r));
    notifyAll(r.subscribers, NotifyType::RoomPropertyChange, body);
  }

  // Ends a session for good: the user leaves everything and goes offline.
  void endSession(std::uint32_t id, std::string_view why) {
    Session* s = session(id);
    if (!s) return;
    log(LogLevel::Info, "user " + s->user + " offline (" + std::string(why) + ")");
    leaveRoom(*s);
    for (const std::string& rid : s->subscribed)
      if (Room* r = room(rid)) eraseId(r->subscribers, id);
    s->subscribed.clear();
    leaveLobby(*s);
    eraseId(lobbySubscribers, id);
    Json body = Json::object();
    body["user"] = s->user;
    notifyAll(lobbySubscribers, NotifyType::UserOffline, body);
    if (s->conn) {
      if (auto c = conns.find(s->conn); c != conns.end()) c->second.session = 0;
    }
    auto n = byName.find(s->user);
    if (n != byName.end() && n->second == id) byName.erase(n);
    sessions.erase(id);
  }

  // The connection of a session is gone; the session waits for recovery when
  // it announced an allowance, else it ends.
  void connectionLost(Connection& c, double nowMs, std::string_view why) {
    Session* s = session(c.session);
    c.session = 0;
    if (!s) return;
    s->conn = 0;
    s->udp.reset();
    if (s->recoveryMs <= 0) {
      endSession(s->id, why);
      return;
    }
    s->detachedAtMs = nowMs;
    log(LogLevel::Info, "user " + s->user + " paused (" + std::string(why) + ")");
    if (Room* r = room(s->room)) {
      Json body = Json::object();
      body["user"] = s->user;
      body["id"] = r->id;
      notifyAll(r->subscribers, NotifyType::UserPaused, body, s->id);
    }
  }

  void closeConnection(ConnId id, double nowMs, std::string_view why) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    connectionLost(it->second, nowMs, why);
    conns.erase(it);
    out.close(id);
  }

  // ---- AUTH ----------------------------------------------------------------

  void handleAuth(Connection& c, const Request& req, Now now) {
    const auto type = static_cast<std::uint8_t>(RequestType::Auth);
    auto refuse = [&](ResultCode code, std::string_view why) {
      log(LogLevel::Warn, "AUTH refused from " + c.peer.toString() + ": " + std::string(why));
      respond(c.id, type, code);
      closeConnection(c.id, now.ms, "authentication refused");
    };
    if (c.session) {
      log(LogLevel::Warn, "second AUTH on one connection from " + c.peer.toString());
      return respond(c.id, type, ResultCode::BadRequest);
    }
    auto parsed = platform::parseJson(req.payload);
    if (!parsed || !parsed->isObject())
      return refuse(ResultCode::BadRequest, "payload is not a JSON object");
    const Json& body = *parsed;
    const auto apiKey = body.getString("apiKey");
    const auto user = body.getString("user");
    const auto version = body.getString("version");
    const auto signature = body.getString("signature");
    const auto stamp = body.getNumber("timeStamp");
    if (!apiKey || !user || !version || !signature || !stamp)
      return refuse(ResultCode::BadRequest, "missing member");
    if (user->size() > kMaxUserNameBytes)
      return refuse(ResultCode::BadRequest, "user name over 25 bytes");
    if (!platform::constantTimeEquals(*apiKey, config.apiKey))
      return refuse(ResultCode::AuthError, "unknown api key");
    if (!std::isfinite(*stamp) || *stamp < 0 || *stamp > 1e15)
      return refuse(ResultCode::AuthError, "bad time stamp");
    const std::string digits = platform::numberText(*stamp);
    const std::string expected = authSignature(*apiKey, *version, *user, digits, config.secretKey);
    if (!platform::constantTimeEquals(*signature, expected))
      return refuse(ResultCode::AuthError, "bad signature");
    const double skew = std::fabs(*stamp / 1000.0 - static_cast<double>(now.wallSeconds));
    if (skew > static_cast<double>(config.timeStampToleranceSeconds))
      return refuse(ResultCode::AuthError, "time stamp too far from the server clock");

    const double keepalive = std::clamp(body.getNumber("keepalive").value_or(6), 1.0, 300.0);
    const double recovery =
        std::clamp(body.getNumber("recoverytime").value_or(0), 0.0, config.maxRecoverySeconds);
    const double idleMs = std::max(config.minIdleTimeoutMs, keepalive * 3000.0);

    Session* s = nullptr;
    bool resumed = false;
    if (req.sessionId != 0) {
      s = session(req.sessionId);
      if (!s || s->user != *user)
        return refuse(ResultCode::ResourceNotFound, "no session to recover");
      if (s->conn == 0 && now.ms - s->detachedAtMs > s->recoveryMs) {
        endSession(s->id, "recovery window over");
        return refuse(ResultCode::ResourceNotFound, "recovery window over");
      }
      if (s->conn != 0 && s->conn != c.id) {
        // The client gave up on its old connection before we noticed.
        auto old = conns.find(s->conn);
        if (old != conns.end()) {
          old->second.session = 0;
          out.close(old->first);
          conns.erase(old);
        }
        s->conn = 0;
      }
      resumed = true;
    } else {
      if (auto n = byName.find(*user); n != byName.end()) {
        // A fresh login replaces the name's earlier session.
        const std::uint32_t oldId = n->second;
        Session* old = session(oldId);
        const ConnId oldConn = old ? old->conn : 0;
        endSession(oldId, "replaced by a new login");
        if (oldConn) {
          conns.erase(oldConn);
          out.close(oldConn);
        }
      }
      std::uint32_t id = 0;
      while (id == 0 || sessions.count(id)) id = static_cast<std::uint32_t>(random64());
      s = &sessions[id];
      s->id = id;
      s->user = *user;
      byName[*user] = id;
    }
    s->conn = c.id;
    s->recoveryMs = recovery * 1000.0;
    s->idleTimeoutMs = idleMs;
    c.session = s->id;
    Json answer = Json::object();
    answer["sessionid"] = static_cast<double>(s->id);
    respond(c.id, type, ResultCode::Success, answer);
    log(LogLevel::Info,
        "user " + *user + (resumed ? " resumed" : " online") + " from " + c.peer.toString());
    if (resumed) {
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
      notifyAll(lobbySubscribers, NotifyType::UserOnline, note, s->id);
    }
  }

  // ---- requests of an authenticated session --------------------------------

  void handle(Connection& c, Session& s, const Request& req, Now now) {
    const std::uint8_t type = req.requestType;
    auto reply = [&](ResultCode code, const Json& body = Json::object()) {
      respond(c.id, type, code, body);
    };
    auto bad = [&](std::string_view why) {
      log(LogLevel::Debug,
          std::string(requestTypeName(type)) + " from " + s.user + ": " + std::string(why));
      reply(ResultCode::BadRequest);
    };

    switch (static_cast<RequestType>(type)) {
      case RequestType::KeepAlive:
        return reply(ResultCode::Success);
      case RequestType::UpdatePeers:
        return updatePeers(s, req.payload, false, &c);
      case RequestType::Signout: {
        reply(ResultCode::Success);
        const ConnId id = c.id;
        endSession(s.id, "signed out");
        conns.erase(id);
        out.close(id);
        return;
      }
      case RequestType::AckAssocPort:
        return reply(ResultCode::Success);
      case RequestType::AssocPort:
        return bad("ASSOC_PORT goes by UDP");
      case RequestType::Auth:
        return;  // handled before
      default:
        break;
    }

    Json body = Json::object();
    if (!req.payload.empty() &&
        req.payload.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      auto parsed = platform::parseJson(req.payload);
      if (!parsed || !parsed->isObject()) return bad("payload is not a JSON object");
      body = std::move(*parsed);
    }

    switch (static_cast<RequestType>(type)) {
      case RequestType::JoinLobby: {
        if (!s.inLobby) {
          s.inLobby = true;
          lobbyUsers.push_back(s.id);
          Json note = Json::object();
          note["user"] = s.user;
          notifyAll(lobbySubscribers, NotifyType::UserJoinedLobby, note);
        }
        return reply(ResultCode::Success, lobbyInfo());
      }
      case RequestType::LeaveLobby:
        if (!s.inLobby) return bad("not in the lobby");
        leaveLobby(s);
        return reply(ResultCode::Success);
      case RequestType::SubscribeLobby:
        if (!containsId(lobbySubscribers, s.id)) lobbySubscribers.push_back(s.id);
        s.lobbySubscribed = true;
        return reply(ResultCode::Success);
      case RequestType::UnsubscribeLobby:
        if (!s.lobbySubscribed) return bad("not subscribed to the lobby");
        eraseId(lobbySubscribers, s.id);
        s.lobbySubscribed = false;
        return reply(ResultCode::Success);
      case RequestType::GetLobbyInfo:
        return reply(ResultCode::Success, lobbyInfo());

      case RequestType::CreateRoom: {
        if (rooms.size() >= config.maxRooms) {
          log(LogLevel::Warn, "room limit reached");
          return reply(ResultCode::ResultSizeError);
        }
        auto props = mapMember(body, "properties");
        auto maxUsers = wholeMember(body, "maxUsers");
        if (!props || !maxUsers || *maxUsers < 1) return bad("bad room settings");
        Room r;
        do {
          r.id = std::to_string(1'000'000'000'000ULL + random64() % 9'000'000'000'000ULL);
        } while (rooms.count(r.id));
        r.name = body.getString("name").value_or("");
        r.owner = body.getString("owner").value_or(s.user);
        r.maxUsers = *maxUsers;
        r.properties = std::move(*props);
        r.turnTimeSeconds = std::clamp(body.getNumber("turnTime").value_or(0), 0.0, 3600.0);
        r.emptySinceMs = now.ms;
        Json info = Json::object();
        info["id"] = r.id;
        info["name"] = r.name;
        info["maxUsers"] = r.maxUsers;
        const std::string id = r.id;
        auto& stored = rooms.emplace(id, std::move(r)).first->second;
        reply(ResultCode::Success, roomInfo(stored));
        notifyAll(lobbySubscribers, NotifyType::RoomCreated, info);
        return;
      }
      case RequestType::JoinRoom:
      case RequestType::SubscribeRoom:
      case RequestType::UnsubscribeRoom:
      case RequestType::LeaveRoom:
      case RequestType::DeleteRoom:
      case RequestType::GetRoomInfo:
      case RequestType::SetCustomRoomData:
      case RequestType::UpdateRoomProperty:
        return roomRequest(s, type, body, reply, bad);

      case RequestType::JoinRoomWithProperties:
      case RequestType::GetRoomWithProperties: {
        auto props = mapMember(body, "properties");
        if (!props) return bad("properties is not a map");
        std::vector<Room*> found;
        for (auto& [id, r] : rooms) {
          bool match = true;
          for (const auto& [k, v] : *props) {
            auto p = r.properties.find(k);
            if (p == r.properties.end() || !(p->second == v)) {
              match = false;
              break;
            }
          }
          if (match) found.push_back(&r);
        }
        if (static_cast<RequestType>(type) == RequestType::GetRoomWithProperties)
          return reply(ResultCode::Success, matched(found));
        for (Room* r : found) {
          if (static_cast<int>(r->joined.size()) < r->maxUsers || s.room == r->id) {
            joinRoom(s, *r);
            Json answer = Json::object();
            answer["id"] = r->id;
            return reply(ResultCode::Success, answer);
          }
        }
        return reply(ResultCode::ResourceNotFound);
      }
      case RequestType::JoinRoomInRange:
      case RequestType::GetRoomInRange: {
        auto minUsers = wholeMember(body, "minUsers");
        auto maxUsers = wholeMember(body, "maxUsers");
        if (!minUsers || !maxUsers || *minUsers > *maxUsers) return bad("bad range");
        std::vector<Room*> found;
        for (auto& [id, r] : rooms) {
          const int n = static_cast<int>(r.joined.size());
          if (n >= *minUsers && n <= *maxUsers) found.push_back(&r);
        }
        if (static_cast<RequestType>(type) == RequestType::GetRoomInRange)
          return reply(ResultCode::Success, matched(found));
        const bool preferFull = body.getBool("maxPreferred").value_or(false);
        Room* best = nullptr;
        for (Room* r : found) {
          if (static_cast<int>(r->joined.size()) >= r->maxUsers) continue;
          if (!best || (preferFull ? r->joined.size() > best->joined.size()
                                   : r->joined.size() < best->joined.size()))
            best = r;
        }
        if (!best) return reply(ResultCode::ResourceNotFound);
        joinRoom(s, *best);
        Json answer = Json::object();
        answer["id"] = best->id;
        return reply(ResultCode::Success, answer);
      }

      case RequestType::Chat: {
        auto text = body.getString("chat");
        if (!text) return bad("no chat text");
        Json note = Json::object();
        note["sender"] = s.user;
        note["chat"] = *text;
        if (Room* r = room(s.room)) {
          note["id"] = r->id;
          notifyAll(r->subscribers, NotifyType::Chat, note);
        } else if (s.inLobby) {
          note["id"] = kLobbyId;
          note["isLobby"] = true;
          notifyAll(lobbySubscribers, NotifyType::Chat, note);
        } else {
          return reply(ResultCode::ResourceNotFound);
        }
        return reply(ResultCode::Success);
      }
      case RequestType::PrivateChat: {
        auto to = body.getString("to");
        auto text = body.getString("chat");
        if (!to || !text) return bad("no receiver or text");
        auto n = byName.find(*to);
        if (n == byName.end()) return reply(ResultCode::ResourceNotFound);
        Json note = Json::object();
        note["sender"] = s.user;
        note["chat"] = *text;
        if (Session* target = session(n->second))
          deliver(*target, share(encodeNotify(NotifyType::PrivateChat, payloadOf(note))));
        return reply(ResultCode::Success);
      }

      case RequestType::GetRooms: {
        std::vector<std::string> ids;
        for (const auto& [id, r] : rooms) ids.push_back(id);
        Json answer = Json::object();
        answer["ids"] = joinNames(ids);
        return reply(ResultCode::Success, answer);
      }
      case RequestType::GetUsers: {
        std::vector<std::string> names;
        for (const auto& [id, sess] : sessions) names.push_back(sess.user);
        std::sort(names.begin(), names.end());
        Json answer = Json::object();
        answer["names"] = joinNames(names);
        return reply(ResultCode::Success, answer);
      }
      case RequestType::GetUserInfo: {
        auto name = body.getString("name");
        if (!name) return bad("no name");
        auto n = byName.find(*name);
        Session* target = n == byName.end() ? nullptr : session(n->second);
        if (!target) return reply(ResultCode::ResourceNotFound);
        return reply(ResultCode::Success, userInfo(*target));
      }
      case RequestType::SetCustomUserData: {
        auto name = body.getString("name");
        const Json* data = body.find("data");
        if (!name || !data) return bad("no name or data");
        // Only a user's own data may be changed; the session is the proof of who asks.
        if (*name != s.user) return reply(ResultCode::AuthError);
        s.custom = *data;
        return reply(ResultCode::Success, userInfo(s));
      }

      case RequestType::LockProperties: {
        Room* r = room(s.room);
        if (!r) return bad("not in a room");
        auto props = mapMember(body, "lockProperties");
        if (!props) return bad("lockProperties is not a map");
        for (const auto& [k, v] : *props) {
          auto l = r->locks.find(k);
          if (l != r->locks.end() && l->second != s.user) return reply(ResultCode::BadRequest);
        }
        for (const auto& [k, v] : *props) {
          r->locks[k] = s.user;
          r->properties[k] = v;
        }
        reply(ResultCode::Success);
        notifyPropertyChange(*r, s.user);
        return;
      }
      case RequestType::UnlockProperties: {
        Room* r = room(s.room);
        if (!r) return bad("not in a room");
        auto names = body.getString("unlockProperties");
        if (!names) return bad("unlockProperties is not a text");
        const auto keys = splitList(*names);
        for (const auto& k : keys) {
          auto l = r->locks.find(k);
          if (l != r->locks.end() && l->second != s.user) return reply(ResultCode::BadRequest);
        }
        for (const auto& k : keys) r->locks.erase(k);
        reply(ResultCode::Success);
        notifyPropertyChange(*r, s.user);
        return;
      }

      case RequestType::StartGame: {
        Room* r = room(s.room);
        if (!r) return bad("not in a room");
        if (r->gameStarted) return bad("game already started");
        r->gameStarted = true;
        r->turn = static_cast<std::size_t>(std::find(r->joined.begin(), r->joined.end(), s.id) -
                                           r->joined.begin());
        r->turnDeadlineMs = now.ms + r->turnTimeSeconds * 1000.0;
        r->moves.clear();
        reply(ResultCode::Success);
        Json note = Json::object();
        note["sender"] = s.user;
        note["id"] = r->id;
        note["nextTurn"] = turnUser(*r);
        notifyAll(r->subscribers, NotifyType::GameStarted, note);
        return;
      }
      case RequestType::StopGame: {
        Room* r = room(s.room);
        if (!r) return bad("not in a room");
        if (!r->gameStarted) return bad("no game running");
        r->gameStarted = false;
        reply(ResultCode::Success);
        Json note = Json::object();
        note["sender"] = s.user;
        note["id"] = r->id;
        notifyAll(r->subscribers, NotifyType::GameStopped, note);
        return;
      }
      case RequestType::Move: {
        Room* r = room(s.room);
        if (!r) return bad("not in a room");
        if (!r->gameStarted) return bad("no game running");
        if (turnUser(*r) != s.user) return bad("not this user's turn");
        const Json* data = body.find("moveData");
        reply(ResultCode::Success);
        completeMove(*r, s.user, data ? *data : Json(), now);
        return;
      }
      case RequestType::GetMoveHistory: {
        Room* r = room(s.room);
        if (!r) return bad("not in a room");
        const int count = std::clamp(wholeMember(body, "count").value_or(5), 0, 100);
        Json::Array history;
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(count), r->moves.size());
        for (std::size_t i = r->moves.size() - n; i < r->moves.size(); ++i)
          history.push_back(r->moves[i]);
        Json answer = Json::object();
        answer["history"] = Json(std::move(history));
        return reply(ResultCode::Success, answer);
      }

      default:
        // Zones and the N-user requests are not served, nor is anything unknown.
        return bad("request not served");
    }
  }

  template <typename Reply, typename Bad>
  void roomRequest(Session& s, std::uint8_t type, const Json& body, Reply& reply, Bad& bad) {
    auto id = idMember(body);
    if (!id) return bad("no room id");
    Room* r = room(*id);
    if (!r) return reply(ResultCode::ResourceNotFound, Json::object());
    Json answer = Json::object();
    answer["id"] = r->id;
    switch (static_cast<RequestType>(type)) {
      case RequestType::JoinRoom:
        if (s.room != r->id && static_cast<int>(r->joined.size()) >= r->maxUsers)
          return bad("room is full");
        joinRoom(s, *r);
        return reply(ResultCode::Success, answer);
      case RequestType::SubscribeRoom:
        if (!s.subscribed.count(r->id)) {
          s.subscribed.insert(r->id);
          r->subscribers.push_back(s.id);
        }
        return reply(ResultCode::Success, answer);
      case RequestType::UnsubscribeRoom:
        if (!s.subscribed.erase(r->id)) return bad("not subscribed");
        eraseId(r->subscribers, s.id);
        return reply(ResultCode::Success, answer);
      case RequestType::LeaveRoom:
        if (s.room != r->id) return bad("not in that room");
        leaveRoom(s);
        return reply(ResultCode::Success, answer);
      case RequestType::DeleteRoom: {
        // The owner may delete a room at any time; anyone may remove an empty one.
        if (r->owner != s.user && !r->joined.empty())
          return reply(ResultCode::AuthError, Json::object());
        reply(ResultCode::Success, answer);
        deleteRoom(*r);
        return;
      }
      case RequestType::GetRoomInfo:
        return reply(ResultCode::Success, roomInfo(*r));
      case RequestType::SetCustomRoomData: {
        const Json* data = body.find("data");
        if (!data) return bad("no data");
        r->data = *data;
        return reply(ResultCode::Success, roomInfo(*r));
      }
      case RequestType::UpdateRoomProperty: {
        auto add = mapMember(body, "addOrUpdate");
        if (!add) return bad("addOrUpdate is not a map");
        const auto removeKeys = splitList(body.getString("remove").value_or(""));
        auto lockedByOther = [&](const std::string& k) {
          auto l = r->locks.find(k);
          return l != r->locks.end() && l->second != s.user;
        };
        for (const auto& [k, v] : *add)
          if (lockedByOther(k)) return reply(ResultCode::BadRequest, Json::object());
        for (const auto& k : removeKeys)
          if (lockedByOther(k)) return reply(ResultCode::BadRequest, Json::object());
        for (const auto& [k, v] : *add) r->properties[k] = v;
        for (const auto& k : removeKeys) {
          r->properties.erase(k);
          r->locks.erase(k);
        }
        reply(ResultCode::Success, roomInfo(*r));
        notifyPropertyChange(*r, s.user);
        return;
      }
      default:
        return bad("request not served");
    }
  }

  Json matched(const std::vector<Room*>& found) {
    Json answer = Json::object();
    for (Room* r : found) answer[r->id] = roomInfo(*r);
    return answer;
  }

  std::string turnUser(const Room& r) {
    if (r.joined.empty()) return {};
    Session* s = session(r.joined[r.turn % r.joined.size()]);
    return s ? s->user : std::string();
  }

  void completeMove(Room& r, const std::string& sender, const Json& data, Now now) {
    if (!r.joined.empty()) r.turn = (r.turn + 1) % r.joined.size();
    r.turnDeadlineMs = now.ms + r.turnTimeSeconds * 1000.0;
    Json note = Json::object();
    note["sender"] = sender;
    note["id"] = r.id;
    note["nextTurn"] = turnUser(r);
    if (!data.isNull()) note["moveData"] = data;
    r.moves.push_back(note);
    while (r.moves.size() > config.moveHistoryLength) r.moves.pop_front();
    notifyAll(r.subscribers, NotifyType::MoveCompleted, note);
  }

  void updatePeers(Session& s, std::string_view payload, bool viaUdp, Connection* c) {
    const auto type = static_cast<std::uint8_t>(RequestType::UpdatePeers);
    Room* r = room(s.room);
    if (!r) {
      if (c)
        respond(c->id, type, ResultCode::BadRequest);
      else if (s.udp)
        respondUdp(*s.udp, type, ResultCode::BadRequest);
      return;
    }
    const auto relayed = share(encodeNotify(NotifyType::UpdatePeers, payload, ContentType::Binary));
    const auto relay = [&](Session& peer) {
      if (viaUdp && peer.udp && peer.conn)
        out.sendUdp(*peer.udp, relayed->bytes);
      else
        deliver(peer, relayed);
    };
    // The other players first: connections are written in the order they got
    // output, and the sender's own answer and echo can wait one write.
    bool senderSubscribed = false;
    for (std::uint32_t id : r->subscribers) {
      Session* peer = session(id);
      if (!peer) continue;
      if (peer == &s) {
        senderSubscribed = true;
        continue;
      }
      relay(*peer);
    }
    if (c) respond(c->id, type, ResultCode::Success);
    if (senderSubscribed) relay(s);
  }

  // ---- UDP -----------------------------------------------------------------

  void datagram(const platform::Endpoint& from, std::string_view bytes) {
    DecodeResult d = decodeDatagram(bytes, config.maxPayloadBytes);
    if (d.status != DecodeResult::Status::Complete) {
      log(LogLevel::Debug, "malformed datagram from " + from.toString());
      return;
    }
    const Request& req = d.request;
    Session* s = req.sessionId ? session(req.sessionId) : nullptr;
    if (!s || !s->conn) {
      // No live session has that id: an error answer, never silence.
      respondUdp(from, req.requestType, ResultCode::AuthError);
      return;
    }
    // The endpoint is learnt from ASSOC_PORT only, so that a datagram cannot redirect a session's
    // traffic.
    switch (static_cast<RequestType>(req.requestType)) {
      case RequestType::AssocPort:
        s->udp = from;
        return respondUdp(from, req.requestType, ResultCode::Success);
      case RequestType::AckAssocPort:
      case RequestType::KeepAlive:
        if (auto c = conns.find(s->conn); c != conns.end()) c->second.lastHeardMs = lastNowMs;
        return respondUdp(from, req.requestType, ResultCode::Success);
      case RequestType::UpdatePeers:
        if (!s->udp || !(*s->udp == from))
          return respondUdp(from, req.requestType, ResultCode::BadRequest);
        return updatePeers(*s, req.payload, true, nullptr);
      default:
        return respondUdp(from, req.requestType, ResultCode::BadRequest);
    }
  }

  double lastNowMs = 0;
  std::size_t deliveries = 0;  // answers and notifications queued during this onStreamBytes
};

RoomState::RoomState(StateConfig config, Output& output)
    : impl_(std::make_unique<Impl>(std::move(config), output)) {}
RoomState::~RoomState() = default;

void RoomState::onConnect(ConnId conn, const platform::Endpoint& peer, Now now) {
  Connection c;
  c.id = conn;
  c.peer = peer;
  c.openedMs = now.ms;
  c.lastHeardMs = now.ms;
  impl_->conns[conn] = c;
  impl_->log(LogLevel::Debug, "connection from " + peer.toString());
}

std::size_t RoomState::onStreamBytes(ConnId conn, std::string_view bytes, Now now) {
  Impl& m = *impl_;
  m.lastNowMs = now.ms;
  m.deliveries = 0;
  std::size_t used = 0, handled = 0;
  while (used < bytes.size()) {
    auto it = m.conns.find(conn);
    if (it == m.conns.end()) return bytes.size();  // closed while handling: drop the rest
    Connection& c = it->second;
    if ((m.config.requestsPerCall && handled >= m.config.requestsPerCall) ||
        (m.config.deliveriesPerCall && m.deliveries >= m.config.deliveriesPerCall))
      break;
    if (c.skipBytes > 0) {
      // The payload of an oversized request passes unread, however it is split.
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(c.skipBytes, bytes.size() - used));
      used += n;
      c.skipBytes -= n;
      c.lastHeardMs = now.ms;
      if (c.skipBytes == 0) m.respond(conn, c.skippedType, ResultCode::ResultSizeError);
      continue;
    }
    DecodeResult d = decodeRequest(bytes.substr(used), m.config.maxPayloadBytes);
    if (d.status == DecodeResult::Status::Incomplete) break;
    if (d.status == DecodeResult::Status::TooLarge) {
      const std::string_view head = bytes.substr(used, kRequestHeaderBytes);
      c.skippedType = static_cast<std::uint8_t>(head[1]);
      c.skipBytes = readU32(head, 12);
      m.log(LogLevel::Warn, std::string("oversized ") + requestTypeName(c.skippedType) + " (" +
                                std::to_string(c.skipBytes) + " bytes) from " + c.peer.toString() +
                                "; skipping it");
      used += kRequestHeaderBytes;
      c.lastHeardMs = now.ms;
      continue;
    }
    if (d.status != DecodeResult::Status::Complete) {
      m.log(LogLevel::Warn, "malformed message from " + c.peer.toString() + "; closing");
      m.closeConnection(conn, now.ms, "malformed input");
      return bytes.size();
    }
    used += d.consumed;
    ++handled;
    c.lastHeardMs = now.ms;
    const Request& req = d.request;
    if (req.requestType == static_cast<std::uint8_t>(RequestType::Auth)) {
      m.handleAuth(c, req, now);
      continue;
    }
    Session* s = m.session(c.session);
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

void RoomState::onDatagram(const platform::Endpoint& from, std::string_view datagram, Now now) {
  impl_->lastNowMs = now.ms;
  impl_->datagram(from, datagram);
}

void RoomState::onDisconnect(ConnId conn, Now now) {
  auto it = impl_->conns.find(conn);
  if (it == impl_->conns.end()) return;
  impl_->connectionLost(it->second, now.ms, "connection closed");
  impl_->conns.erase(it);
}

void RoomState::tick(Now now) {
  Impl& m = *impl_;
  m.lastNowMs = now.ms;
  std::vector<std::pair<ConnId, const char*>> toClose;
  for (auto& [id, c] : m.conns) {
    if (c.session == 0) {
      if (now.ms - c.openedMs > m.config.authTimeoutMs) toClose.emplace_back(id, "no AUTH in time");
    } else if (Session* s = m.session(c.session); s && now.ms - c.lastHeardMs > s->idleTimeoutMs) {
      toClose.emplace_back(id, "silent connection");
    }
  }
  for (auto& [id, why] : toClose) {
    m.log(LogLevel::Info, std::string("closing a connection: ") + why);
    m.closeConnection(id, now.ms, why);
  }
  std::vector<std::uint32_t> expired;
  for (auto& [id, s] : m.sessions)
    if (s.conn == 0 && now.ms - s.detachedAtMs > s.recoveryMs) expired.push_back(id);
  for (std::uint32_t id : expired) m.endSession(id, "recovery window over");
  // Rooms left behind (created and never used, or players gone without deleting)
  // are removed once they have been empty for a long time.
  std::vector<std::string> stale;
  for (auto& [id, r] : m.rooms) {
    if (!r.joined.empty() || !r.subscribers.empty()) {
      r.emptySinceMs = now.ms;
    } else if (now.ms - r.emptySinceMs > m.config.emptyRoomSeconds * 1000.0) {
      stale.push_back(id);
    }
  }
  for (const std::string& id : stale) {
    m.log(LogLevel::Info, "removing room " + id + ", empty for too long");
    m.deleteRoom(m.rooms.at(id));
  }
  for (auto& [id, r] : m.rooms) {
    if (r.gameStarted && r.turnTimeSeconds > 0 && now.ms >= r.turnDeadlineMs && !r.joined.empty()) {
      // The player whose turn ran out forfeits it; the move carries no data.
      m.completeMove(r, m.turnUser(r), Json(), now);
    }
  }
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
bool RoomState::hasUser(std::string_view name) const {
  return impl_->byName.count(std::string(name)) > 0;
}

}  // namespace room_server
