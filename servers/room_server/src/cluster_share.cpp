// What the servers of a cluster share besides their records: who is signed in where, what the
// lobbies hear, each server's rooms, and private chats for users on another server. The state's
// calls only queue (coalesced, and bounded); the member's thread writes and reads the store.
#include <chrono>

#include "cluster_member.h"
#include "room_server/state.h"

namespace room_server::detail {

namespace {

// Messages (lobby notifications, private chats) waiting for the member's thread; past this the
// others do not hear them, as while the store is away.
constexpr std::size_t kMaxMail = 4096;
// Past this many names or rooms waiting to be written, ours are written afresh instead.
constexpr std::size_t kMaxChanges = 65536;
// Members a command carries at most, when a set or hash is written whole.
constexpr std::size_t kChunk = 1000;

// What a lobby hears; a server of the cluster sends no other kind for every lobby.
bool isLobbyNotice(std::uint8_t type) {
  switch (static_cast<NotifyType>(type)) {
    case NotifyType::RoomCreated:
    case NotifyType::RoomDeleted:
    case NotifyType::UserJoinedLobby:
    case NotifyType::UserLeftLobby:
    case NotifyType::UserOnline:
    case NotifyType::UserOffline:
    case NotifyType::Chat:
      return true;
    default:
      return false;
  }
}

std::string ms(double v) {
  return std::to_string(static_cast<std::int64_t>(v));
}

}  // namespace

bool ClusterMember::canTakeLogins() const {
  return reachable_ && listening_;
}

void ClusterMember::signedIn(const std::string& user) {
  announce(user);
  {
    std::lock_guard<std::mutex> g(mutex_);
    mine_.insert(user);
    if (!rewriteUsers_) userChanges_[user] = true;
  }
  wake_.notify_all();
}

void ClusterMember::signedOut(const std::string& user) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    mine_.erase(user);
    if (!rewriteUsers_) userChanges_[user] = false;
  }
  wake_.notify_all();
}

void ClusterMember::post(std::string channel, const BusMessage& m) {
  if (!reachable_) return;  // nobody would hear it: nothing waits for the store
  if (mail_.size() >= kMaxMail) {
    ++mailDropped_;
    return;
  }
  mail_.emplace_back(std::move(channel), encodeBusMessage(m));
}

void ClusterMember::toLobbies(NotifyType type, const std::string& payload) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    BusMessage m;
    m.kind = BusMessage::Kind::Lobby;
    m.from = self_.number;
    m.type = static_cast<std::uint8_t>(type);
    m.body = payload;
    post(kBusChannel, m);
  }
  wake_.notify_all();
}

void ClusterMember::roomChanged(const std::string& id, const platform::Json& summary) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    myRooms_[id] = platform::writeJson(summary);
    if (!rewriteRooms_) roomChanges_.insert(id);
  }
  wake_.notify_all();
}

void ClusterMember::roomGone(const std::string& id) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    myRooms_.erase(id);
    if (!rewriteRooms_) roomChanges_.insert(id);
  }
  wake_.notify_all();
}

bool ClusterMember::privateChat(const std::string& to, const std::string& sender,
                                const std::string& text) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!reachable_) return false;
    const auto holder = peers_.holder(to, nowMs());
    if (!holder || mail_.size() >= kMaxMail) return false;
    BusMessage m;
    m.kind = BusMessage::Kind::Chat;
    m.from = self_.number;
    m.name = to;
    m.sender = sender;
    m.body = text;
    post(mailChannel(*holder), m);
  }
  wake_.notify_all();
  return true;
}

bool ClusterMember::holds(const std::string& user) const {
  std::lock_guard<std::mutex> g(mutex_);
  return peers_.holder(user, nowMs()).has_value();
}

void ClusterMember::forEachUser(const std::function<void(const std::string&)>& fn) const {
  std::lock_guard<std::mutex> g(mutex_);
  peers_.forEachUser(nowMs(), fn);
}

void ClusterMember::forEachRoom(const std::function<void(const platform::Json&)>& fn) const {
  std::lock_guard<std::mutex> g(mutex_);
  peers_.forEachRoom(nowMs(), fn);
}

std::optional<platform::Json> ClusterMember::room(const std::string& id) const {
  std::lock_guard<std::mutex> g(mutex_);
  return peers_.room(id, nowMs());
}

bool ClusterMember::shareDue() const {
  if (!link_.connected()) return false;  // the next refresh connects again
  return !userChanges_.empty() || !roomChanges_.empty() || !mail_.empty() || rewriteUsers_ ||
         rewriteRooms_ || readAll_ || !toRead_.empty();
}

void ClusterMember::share() {
  std::vector<RedisCommand> out;
  std::set<unsigned> toRead;
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    dropped = std::exchange(mailDropped_, 0);
    if (!link_.connected()) {
      // Nothing waits for the store: when it is back ours are written afresh.
      rewriteUsers_ = rewriteRooms_ = true;
      userChanges_.clear();
      roomChanges_.clear();
      dropped += mail_.size();
      mail_.clear();
    } else {
      const std::string users = usersKey(self_.number), rooms = roomsKey(self_.number);
      const std::string ttl = ms(options_.ttlMs);
      auto busNote = [&](BusMessage::Kind kind, std::string name = {}, std::string body = {}) {
        BusMessage m;
        m.kind = kind;
        m.from = self_.number;
        m.name = std::move(name);
        m.body = std::move(body);
        out.push_back({"PUBLISH", kBusChannel, encodeBusMessage(m)});
      };
      if (rewriteUsers_ || userChanges_.size() > kMaxChanges) {
        out.push_back({"MULTI"});
        out.push_back({"DEL", users});
        RedisCommand add{"SADD", users};
        for (const std::string& name : mine_) {
          add.push_back(name);
          if (add.size() == kChunk) out.push_back(std::exchange(add, {"SADD", users}));
        }
        if (add.size() > 2) out.push_back(std::move(add));
        out.push_back({"PEXPIRE", users, ttl});
        out.push_back({"EXEC"});
        busNote(BusMessage::Kind::Users);
      } else {
        for (const auto& [name, here] : userChanges_) {
          out.push_back({here ? "SADD" : "SREM", users, name});
          busNote(here ? BusMessage::Kind::UserIn : BusMessage::Kind::UserOut, name);
        }
        if (!userChanges_.empty()) out.push_back({"PEXPIRE", users, ttl});
      }
      userChanges_.clear();
      if (rewriteRooms_ || roomChanges_.size() > kMaxChanges) {
        out.push_back({"MULTI"});
        out.push_back({"DEL", rooms});
        RedisCommand set{"HSET", rooms};
        for (const auto& [id, summary] : myRooms_) {
          set.push_back(id);
          set.push_back(summary);
          if (set.size() >= 2 * kChunk) out.push_back(std::exchange(set, {"HSET", rooms}));
        }
        if (set.size() > 2) out.push_back(std::move(set));
        out.push_back({"PEXPIRE", rooms, ttl});
        out.push_back({"EXEC"});
        busNote(BusMessage::Kind::Rooms);
      } else {
        for (const std::string& id : roomChanges_) {
          auto r = myRooms_.find(id);
          if (r == myRooms_.end()) {
            out.push_back({"HDEL", rooms, id});
            busNote(BusMessage::Kind::RoomGone, id);
          } else {
            out.push_back({"HSET", rooms, id, r->second});
            busNote(BusMessage::Kind::Room, id, r->second);
          }
        }
        if (!roomChanges_.empty()) out.push_back({"PEXPIRE", rooms, ttl});
      }
      roomChanges_.clear();
      rewriteUsers_ = rewriteRooms_ = false;
      for (auto& [channel, text] : mail_) out.push_back({"PUBLISH", channel, std::move(text)});
      mail_.clear();
      toRead.swap(toRead_);
      if (std::exchange(readAll_, false)) toRead.insert(0);  // 0: every server
    }
  }
  if (dropped)
    hooks_.log(LogLevel::Warn,
               std::to_string(dropped) + " lobby notices or chats went unsent to the cluster");
  bool ok = out.empty() || static_cast<bool>(link_.pipeline(out));
  if (ok && !toRead.empty()) ok = readPeers(toRead);
  if (!ok) {
    // What the store heard of it is unknown: ours are written afresh, theirs read again.
    reachable_ = false;
    std::lock_guard<std::mutex> g(mutex_);
    rewriteUsers_ = rewriteRooms_ = true;
    if (!toRead.empty()) readAll_ = true;
  }
}

// One round trip for the counts; one more for whatever differs.
bool ClusterMember::checkPeers() {
  std::map<unsigned, double> live;
  std::vector<std::pair<NotifyType, std::string>> gone;
  {
    std::lock_guard<std::mutex> g(mutex_);
    const double now = nowMs();
    for (const Directory::Entry& e : directory_.entries())
      if (e.record.number != self_.number && now < e.deadlineMs)
        live[e.record.number] = e.deadlineMs;
    // A server out of the directory just read has stopped or died: the lobbies here hear that
    // its users went offline (unless they are signed in elsewhere) and its rooms are gone.
    const Peers::Dropped dropped = peers_.keepOnly(live);
    for (const std::string& name : dropped.users) {
      if (mine_.count(name) || peers_.holder(name, now)) continue;
      platform::Json note = platform::Json::object();
      note["user"] = name;
      gone.emplace_back(NotifyType::UserOffline, platform::writeJson(note));
    }
    for (const platform::Json& room : dropped.rooms) {
      platform::Json note = platform::Json::object();
      note["id"] = room.getString("id").value_or("");
      note["name"] = room.getString("name").value_or("");
      gone.emplace_back(NotifyType::RoomDeleted, platform::writeJson(note));
    }
  }
  // Just after the store's return, a server missing may only be late to register again: its
  // users are out of view, not offline.
  if (!gone.empty() && lastRefreshOk_) hooks_.lobby(gone);
  const std::string ttl = ms(options_.ttlMs);
  std::vector<RedisCommand> counts{{"PEXPIRE", usersKey(self_.number), ttl},
                                   {"PEXPIRE", roomsKey(self_.number), ttl},
                                   {"SCARD", usersKey(self_.number)},
                                   {"HLEN", roomsKey(self_.number)}};
  for (const auto& [number, deadline] : live) {
    counts.push_back({"SCARD", usersKey(number)});
    counts.push_back({"HLEN", roomsKey(number)});
  }
  auto replies = link_.pipeline(counts);
  if (!replies) return false;
  auto count = [&](std::size_t i) {
    const RedisReply& r = (*replies)[i];
    return r.kind == RedisReply::Kind::Integer ? static_cast<std::size_t>(r.integer) : 0;
  };
  std::set<unsigned> differ;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Ours lapsed in the store (a long pause, or a store started afresh): written again. Not
    // while changes wait, which the store has not seen yet.
    if (userChanges_.empty() && count(2) != mine_.size()) rewriteUsers_ = true;
    if (roomChanges_.empty() && count(3) != myRooms_.size()) rewriteRooms_ = true;
    std::size_t i = 4;
    for (const auto& [number, deadline] : live) {
      if (count(i) != peers_.userCount(number) || count(i + 1) != peers_.roomCount(number))
        differ.insert(number);
      i += 2;
    }
  }
  return differ.empty() || readPeers(differ);
}

bool ClusterMember::readPeers(const std::set<unsigned>& servers) {
  std::vector<unsigned> numbers;
  if (servers.count(0)) {
    std::lock_guard<std::mutex> g(mutex_);
    const double now = nowMs();
    for (const Directory::Entry& e : directory_.entries())
      if (e.record.number != self_.number && now < e.deadlineMs) numbers.push_back(e.record.number);
  } else {
    for (unsigned n : servers)
      if (n != self_.number) numbers.push_back(n);
  }
  if (numbers.empty()) return true;
  std::vector<RedisCommand> reads;
  for (unsigned n : numbers) {
    reads.push_back({"SMEMBERS", usersKey(n)});
    reads.push_back({"HGETALL", roomsKey(n)});
  }
  auto replies = link_.pipeline(reads);
  if (!replies) return false;
  std::lock_guard<std::mutex> g(mutex_);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const RedisReply& users = (*replies)[2 * i];
    const RedisReply& rooms = (*replies)[2 * i + 1];
    if (users.kind == RedisReply::Kind::Array) {
      std::vector<std::string> names;
      for (const RedisReply& u : users.items) names.push_back(u.text);
      peers_.setUsers(numbers[i], std::move(names));
    }
    if (rooms.kind == RedisReply::Kind::Array) {
      std::vector<std::pair<std::string, std::string>> list;
      for (std::size_t k = 0; k + 1 < rooms.items.size(); k += 2)
        list.emplace_back(rooms.items[k].text, rooms.items[k + 1].text);
      peers_.setRooms(numbers[i], list);
    }
  }
  return true;
}

// The listener's thread: news from the others, or mail for this server.
void ClusterMember::heardBus(const std::string& channel, const std::string& text) {
  auto m = decodeBusMessage(text);
  if (!m || m->from == self_.number) return;
  const bool mail = channel == mailChannel(self_.number);
  if (mail != (m->kind == BusMessage::Kind::Chat)) return;
  switch (m->kind) {
    case BusMessage::Kind::Chat:
      return hooks_.chat(m->name, m->sender, m->body);
    case BusMessage::Kind::Lobby:
      if (!isLobbyNotice(m->type)) return;
      return hooks_.lobby({{static_cast<NotifyType>(m->type), m->body}});
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    const double now = nowMs();
    switch (m->kind) {
      case BusMessage::Kind::UserIn:
        peers_.userIn(m->from, m->name, now, options_.ttlMs);
        break;
      case BusMessage::Kind::UserOut:
        peers_.userOut(m->from, m->name);
        break;
      case BusMessage::Kind::Room:
        peers_.roomChanged(m->from, m->name, m->body, now, options_.ttlMs);
        break;
      case BusMessage::Kind::RoomGone:
        peers_.roomGone(m->from, m->name);
        break;
      default:  // Users, Rooms: written afresh there; read whole here
        peers_.known(m->from, now, options_.ttlMs);
        toRead_.insert(m->from);
        break;
    }
  }
  wake_.notify_all();
}

}  // namespace room_server::detail
