// Rooms: created, found by properties or by how full they are, joined, heard, left and
// deleted; a room nobody uses for a long time goes by itself.
#include <algorithm>

#include "state_impl.h"

namespace room_server {

namespace {

// Room ids are 13-digit decimal texts.
constexpr std::uint64_t kFirstRoomId = 1'000'000'000'000ULL;
// Added to the first id, this range ends at 9,999,999,999,999, so an id never grows a 14th digit.
constexpr std::uint64_t kRoomIdCount = 9'000'000'000'000ULL;
// In a cluster, the leading three digits are the server's number and the other ten the room's.
constexpr std::uint64_t kRoomIdsPerServer = 10'000'000'000ULL;
constexpr double kMaxTurnTimeSeconds = 3600;

}  // namespace

// Creating a room neither joins nor subscribes its creator: it starts without players and stays
// only until its stale timer runs out, unless somebody uses it.
void RoomState::Impl::onCreateRoom(const Call& call) {
  if (rooms.size() >= config.maxRooms) {
    log(LogLevel::Warn, "room limit reached");
    return reply(call, ResultCode::ResultSizeError);
  }
  const Json& body = call.body;
  auto props = mapMember(body, "properties");
  auto maxUsers = wholeMember(body, "maxUsers");
  if (!props || !maxUsers || *maxUsers < 1) return bad(call, "bad room settings");
  Room r;
  do {
    // Server 123 drawing 45 gives 123 * 10,000,000,000 + 45 = 1230000000045. Server number 0 means
    // a server alone, which draws from the whole 13-digit range. The loop draws again while the id
    // is taken here.
    r.id = std::to_string(serverNumber
                              ? serverNumber * kRoomIdsPerServer + random64() % kRoomIdsPerServer
                              : kFirstRoomId + random64() % kRoomIdCount);
  } while (rooms.count(r.id));
  r.name = body.getString("name").value_or("");
  r.owner = body.getString("owner").value_or(call.session.user);
  r.maxUsers = *maxUsers;
  r.properties = std::move(*props);
  // Out-of-range times are moved to the nearest limit rather than refused: 5000 becomes 3600 and
  // -5 becomes 0. An absent time is 0 too, and roomInfo then leaves turnTime out.
  r.turnTimeSeconds = std::clamp(body.getNumber("turnTime").value_or(0), 0.0, kMaxTurnTimeSeconds);
  // A new room counts as empty from its creation; left at 0, this would date its emptiness back to
  // the start of the clock.
  r.emptySinceMs = call.now.ms;
  // The lobby's note and the id are copied while r still holds its texts, because r is moved into
  // the map below. From there on only `stored` may be read.
  Json info = Json::object();
  info["id"] = r.id;
  info["name"] = r.name;
  info["maxUsers"] = r.maxUsers;
  const std::string id = r.id;
  auto& stored = rooms.emplace(id, std::move(r)).first->second;
  reply(call, ResultCode::Success, roomInfo(stored));
  notifyLobby(NotifyType::RoomCreated, info);
  shareRoom(stored);
}

// Sends the failure answer itself, BAD_REQUEST for a missing id and ResourceNotFound for an
// unknown room, so a caller that gets null must return without replying again.
Room* RoomState::Impl::namedRoom(const Call& call) {
  auto id = idMember(call.body);
  if (!id) {
    bad(call, "no room id");
    return nullptr;
  }
  Room* r = room(*id);
  if (!r) reply(call, ResultCode::ResourceNotFound);
  return r;
}

namespace {

Json idAnswer(const Room& r) {
  Json answer = Json::object();
  answer["id"] = r.id;
  return answer;
}

}  // namespace

void RoomState::Impl::onJoinRoom(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  Session& s = call.session;
  // A player already in the room passes even when it is full: with maxUsers 2 and two joined,
  // either of them may ask again and gets a success, while a third user is refused.
  if (s.room != r->id && static_cast<int>(r->joined.size()) >= r->maxUsers)
    return bad(call, "room is full");
  joinAndAnswer(call, *r);
}

void RoomState::Impl::onSubscribeRoom(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  Session& s = call.session;
  // The session's set and the room's listener list must name each other. The check keeps a
  // repeated request from listing the session twice.
  if (!s.subscribed.count(r->id)) {
    s.subscribed.insert(r->id);
    addSubscriber(*r, s);
  }
  reply(call, ResultCode::Success, idAnswer(*r));
}

void RoomState::Impl::onUnsubscribeRoom(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  Session& s = call.session;
  if (!s.subscribed.erase(r->id)) return bad(call, "not subscribed");
  removeSubscriber(*r, s);
  reply(call, ResultCode::Success, idAnswer(*r));
}

void RoomState::Impl::onLeaveRoom(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  Session& s = call.session;
  if (s.room != r->id) return bad(call, "not in that room");
  // Leaving does not delete the room, even when it was the last player's, so r can still be read
  // for the answer. A subscription to the room stays as well.
  leaveRoom(s);
  reply(call, ResultCode::Success, idAnswer(*r));
}

void RoomState::Impl::onDeleteRoom(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  // The owner may delete a room at any time; anyone may remove an empty one.
  if (r->owner != call.session.user && !r->joined.empty())
    return reply(call, ResultCode::AuthError);
  // Answered first because deleteRoom destroys the room that r points to.
  reply(call, ResultCode::Success, idAnswer(*r));
  deleteRoom(*r);
}

// Does not use namedRoom, which would answer ResourceNotFound before the other servers' rooms had
// been looked at.
void RoomState::Impl::onGetRoomInfo(const Call& call) {
  auto id = idMember(call.body);
  if (!id) return bad(call, "no room id");
  if (Room* r = room(*id)) return reply(call, ResultCode::Success, roomInfo(*r));
  // A room of another server, as that server last described it.
  if (auto elsewhere = others ? others->room(*id) : std::nullopt)
    return reply(call, ResultCode::Success, *elsewhere);
  reply(call, ResultCode::ResourceNotFound);
}

void RoomState::Impl::onSetCustomRoomData(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  const Json* data = call.body.find("data");
  if (!data) return bad(call, "no data");
  // Replaces the whole value without merging. The room's subscribers are not notified; the change
  // goes into the answer and to the other servers.
  r->data = *data;
  reply(call, ResultCode::Success, roomInfo(*r));
  shareRoom(*r);
}

namespace {

// The room may have more properties than were asked for: {"mode": 1} matches a room with mode 1
// and any map. An empty `wanted` matches every room.
bool hasProperties(const Json::Object& properties, const Json::Object& wanted) {
  for (const auto& [k, v] : wanted) {
    auto p = properties.find(k);
    if (p == properties.end() || !(p->second == v)) return false;
  }
  return true;
}

// A room's properties and its number of players as GET_ROOM_INFO describes them.
Json::Object propertiesOf(const Json& info) {
  // roomInfo writes the properties as JSON text and omits them when there are none, so they are
  // parsed back here. Absent or unreadable text counts as no properties, which only an empty
  // search matches.
  auto text = info.getString("properties");
  if (!text) return {};
  auto parsed = platform::parseJson(*text);
  return parsed && parsed->isObject() ? parsed->asObject() : Json::Object{};
}
int playersOf(const Json& info) {
  // splitList drops empty parts, so an empty list of names counts as 0 players, and "ann;bob" as
  // 2.
  return static_cast<int>(splitList(info.getString("usernames").value_or("")).size());
}

}  // namespace

// Serves both the search and the join, told apart by the request type after the local matches are
// collected.
void RoomState::Impl::onRoomWithProperties(const Call& call) {
  auto props = mapMember(call.body, "properties");
  if (!props) return bad(call, "properties is not a map");
  std::vector<Room*> found;
  for (auto& [id, r] : rooms)
    if (hasProperties(r.properties, *props)) found.push_back(&r);
  if (static_cast<RequestType>(call.type()) == RequestType::GetRoomWithProperties) {
    Json answer = matched(found);
    // A search sees every server's rooms; a join takes one of this server's (a room elsewhere
    // is joined on its own server).
    if (others)
      others->forEachRoom([&](const Json& info) {
        if (hasProperties(propertiesOf(info), *props)) addMatch(answer, info);
      });
    return reply(call, ResultCode::Success, answer);
  }
  Session& s = call.session;
  // `found` follows the order of the map, so the join takes the matching room with the lowest id
  // that has a free place or that the caller is already in.
  for (Room* r : found) {
    if (static_cast<int>(r->joined.size()) < r->maxUsers || s.room == r->id) {
      return joinAndAnswer(call, *r);
    }
  }
  reply(call, ResultCode::ResourceNotFound);
}

void RoomState::Impl::onRoomInRange(const Call& call) {
  auto minUsers = wholeMember(call.body, "minUsers");
  auto maxUsers = wholeMember(call.body, "maxUsers");
  if (!minUsers || !maxUsers || *minUsers > *maxUsers) return bad(call, "bad range");
  std::vector<Room*> found;
  for (auto& [id, r] : rooms) {
    const int n = static_cast<int>(r.joined.size());
    // The range is about the players in the room now, both ends included, not about the room's own
    // maxUsers.
    if (n >= *minUsers && n <= *maxUsers) found.push_back(&r);
  }
  if (static_cast<RequestType>(call.type()) == RequestType::GetRoomInRange) {
    Json answer = matched(found);
    if (others)
      others->forEachRoom([&](const Json& info) {
        const int n = playersOf(info);
        if (n >= *minUsers && n <= *maxUsers) addMatch(answer, info);
      });
    return reply(call, ResultCode::Success, answer);
  }
  const bool preferFull = call.body.getBool("maxPreferred").value_or(false);
  Room* best = nullptr;
  for (Room* r : found) {
    // Full rooms are skipped even when the caller is in one, unlike in onRoomWithProperties.
    if (static_cast<int>(r->joined.size()) >= r->maxUsers) continue;
    // The comparison is strict, so among equals the lowest id wins. With rooms of 1, 3 and 3
    // players, maxPreferred picks the first of 3, and without it the room of 1 is taken.
    if (!best || (preferFull ? r->joined.size() > best->joined.size()
                             : r->joined.size() < best->joined.size()))
      best = r;
  }
  if (!best) return reply(call, ResultCode::ResourceNotFound);
  joinAndAnswer(call, *best);
}

void RoomState::Impl::onGetRooms(const Call& call) {
  std::vector<std::string> ids;
  for (const auto& [id, r] : rooms) ids.push_back(id);
  if (others) {
    others->forEachRoom([&](const Json& info) {
      if (auto id = info.getString("id")) ids.push_back(*id);
    });
    // The map's ids are in order already, but those of the other servers were appended after them.
    std::sort(ids.begin(), ids.end());
  }
  Json answer = Json::object();
  answer["ids"] = joinNames(ids);
  reply(call, ResultCode::Success, answer);
}

// This description is also the form in which rooms are searched by propertiesOf and playersOf, so
// a change to `properties` or `usernames` here must be matched there. Properties and locks are
// JSON text; `data` is put in as it is.
Json RoomState::Impl::roomInfo(const Room& r) {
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

Json RoomState::Impl::matched(const std::vector<Room*>& found) {
  Json answer = Json::object();
  for (Room* r : found) answer[r->id] = roomInfo(*r);
  return answer;
}

void RoomState::Impl::addMatch(Json& answer, const Json& info) {
  if (auto id = info.getString("id")) answer[*id] = info;
}

// A session is in one room at most, so joining another leaves the first, with its notifications
// and released locks. There is no check for a free place here: the handlers make it before they
// call. Joining does not subscribe, so a player hears the room only after asking for that
// separately.
void RoomState::Impl::joinRoom(Session& s, Room& r) {
  if (s.room == r.id) return;
  if (!s.room.empty()) leaveRoom(s);
  r.joined.push_back(s.id);
  s.room = r.id;
  s.roomNode = &r;
  Json body = Json::object();
  body["user"] = s.user;
  body["id"] = r.id;
  notifyAll(r.subscribers, NotifyType::UserJoinedRoom, body);
  shareRoom(r);
}

void RoomState::Impl::joinAndAnswer(const Call& call, Room& r) {
  joinRoom(call.session, r);
  reply(call, ResultCode::Success, idAnswer(r));
  out.joinedRoom(call.conn.id, r.id);
}

void RoomState::Impl::leaveRoom(Session& s) {
  // The room is looked up before s.room is cleared, since that text is its key.
  Room* r = room(s.room);
  s.room.clear();
  s.roomNode = nullptr;
  if (!r) return;
  const auto it = std::find(r->joined.begin(), r->joined.end(), s.id);
  if (it == r->joined.end()) return;
  // The leaver's place in the join order is kept for the turn correction below; after the erase it
  // could no longer be found.
  const std::size_t index = static_cast<std::size_t>(it - r->joined.begin());
  r->joined.erase(it);
  noteIfEmpty(*r);
  const bool locksChanged = releaseLocks(*r, s.user);
  Json body = Json::object();
  body["user"] = s.user;
  body["id"] = r->id;
  notifyAll(r->subscribers, NotifyType::UserLeftRoom, body);
  if (locksChanged) notifyPropertyChange(*r, s.user);
  shareRoom(*r);
  if (r->gameStarted) {
    if (r->joined.empty()) {
      r->gameStarted = false;
    } else {
      // With A, B, C joined and C's turn (2), A leaving moves C to index 1, so the turn drops to
      // 1. When B leaves on its own turn (1), the index stays and now means C. When C leaves on
      // its turn, 2 is past the end and the turn wraps to A.
      if (index < r->turn) --r->turn;
      if (r->turn >= r->joined.size()) r->turn = 0;
    }
  }
}

// Detaches each session from the room, notifies, then erases the node. The reference r is dead
// afterwards, so callers must not use it again.
void RoomState::Impl::deleteRoom(Room& r) {
  Json body = Json::object();
  body["id"] = r.id;
  body["name"] = r.name;
  std::vector<std::uint32_t> hear = r.subscribers;
  // Room subscribers and lobby listeners are merged so that a session on both lists hears of the
  // deletion once. Players on neither list are not notified.
  for (std::uint32_t id : lobbySubscribers)
    if (!containsId(hear, id)) hear.push_back(id);
  // Sessions hold a pointer to the room's node, which would dangle once the room is erased.
  for (std::uint32_t id : r.joined)
    if (Session* s = session(id)) {
      s->room.clear();
      s->roomNode = nullptr;
    }
  for (std::uint32_t id : r.subscribers)
    if (Session* s = session(id)) s->subscribed.erase(r.id);
  notifyAll(hear, NotifyType::RoomDeleted, body);
  const std::string id = r.id;  // the key must outlive the node it names
  rooms.erase(id);
  if (others) {
    // Goes to the other servers' lobbies only. The local lobby listeners were told through `hear`,
    // and notifyLobby would tell them a second time.
    others->toLobbies(NotifyType::RoomDeleted, payloadOf(body));
    others->roomGone(id);
  }
}

void RoomState::Impl::removeStaleRooms(Now now) {
  // Rooms left behind (created and never used, or players gone without deleting)
  // are removed once they have been empty for a long time.
  std::vector<std::string> stale;
  // The ids are collected first because deleteRoom erases from `rooms`, which would invalidate the
  // iterator of a loop still running over it.
  for (const auto& [id, r] : rooms)
    if (isStale(r, now)) stale.push_back(id);
  for (const std::string& id : stale) {
    log(LogLevel::Info, "removing room " + id + ", empty for too long");
    deleteRoom(rooms.at(id));
  }
}

}  // namespace room_server
