// A room's properties and their locks: a property locked by one user can be neither
// locked, changed, removed nor unlocked by another.
#include "state_impl.h"

namespace room_server {

// Works on the room the request names, which need not be the one the session has joined, unlike
// the lock requests below.
void RoomState::Impl::onUpdateRoomProperty(const Call& call) {
  Room* r = namedRoom(call);
  if (!r) return;
  const std::string& user = call.session.user;
  auto add = mapMember(call.body, "addOrUpdate");
  if (!add) return bad(call, "addOrUpdate is not a map");
  const auto removeKeys = splitList(call.body.getString("remove").value_or(""));
  // Every key to add or remove is checked before the first change, so a refused request leaves the
  // room as it was.
  for (const auto& [k, v] : *add)
    if (lockedByOther(*r, k, user)) return reply(call, ResultCode::BadRequest);
  for (const auto& k : removeKeys)
    if (lockedByOther(*r, k, user)) return reply(call, ResultCode::BadRequest);
  for (const auto& [k, v] : *add) r->properties[k] = v;
  // Removal comes after the additions, so a key in both lists ends up gone: adding a=1 while
  // removing "a;b" leaves neither a nor b. The lock goes with the property, or it would go on
  // holding a name that has no value.
  for (const auto& k : removeKeys) {
    r->properties.erase(k);
    r->locks.erase(k);
  }
  reply(call, ResultCode::Success, roomInfo(*r));
  notifyPropertyChange(*r, user);
}

// Locking also sets the value: {"k": 5} makes k both 5 and held by the caller. A user may lock a
// key again to change its value, but one key held by somebody else refuses the whole request.
void RoomState::Impl::onLockProperties(const Call& call) {
  const std::string& user = call.session.user;
  Room* r = room(call.session.room);
  if (!r) return bad(call, "not in a room");
  auto props = mapMember(call.body, "lockProperties");
  if (!props) return bad(call, "lockProperties is not a map");
  for (const auto& [k, v] : *props)
    if (lockedByOther(*r, k, user)) return reply(call, ResultCode::BadRequest);
  for (const auto& [k, v] : *props) {
    r->locks[k] = user;
    r->properties[k] = v;
  }
  reply(call, ResultCode::Success);
  notifyPropertyChange(*r, user);
}

void RoomState::Impl::onUnlockProperties(const Call& call) {
  const std::string& user = call.session.user;
  Room* r = room(call.session.room);
  if (!r) return bad(call, "not in a room");
  auto names = call.body.getString("unlockProperties");
  if (!names) return bad(call, "unlockProperties is not a text");
  const auto keys = splitList(*names);
  // A key that nobody holds passes this check, and erasing its lock does nothing. The properties
  // themselves keep their values.
  for (const auto& k : keys)
    if (lockedByOther(*r, k, user)) return reply(call, ResultCode::BadRequest);
  for (const auto& k : keys) r->locks.erase(k);
  reply(call, ResultCode::Success);
  notifyPropertyChange(*r, user);
}

Json RoomState::Impl::locksJson(const Room& r) {
  Json::Object o;
  for (const auto& [k, user] : r.locks) o.emplace(k, Json(user));
  return Json(std::move(o));
}

// False for a key without a lock as well as for one the user holds. The holder is compared by user
// name, not by session id.
bool RoomState::Impl::lockedByOther(const Room& r, const std::string& key,
                                    const std::string& user) {
  auto l = r.locks.find(key);
  return l != r.locks.end() && l->second != user;
}

bool RoomState::Impl::releaseLocks(Room& r, const std::string& user) {
  bool released = false;
  // Erasing invalidates the iterator, so the loop goes on from the one erase returns. Only the
  // locks go; the values set under them stay in the room.
  for (auto l = r.locks.begin(); l != r.locks.end();) {
    if (l->second == user) {
      l = r.locks.erase(l);
      released = true;
    } else {
      ++l;
    }
  }
  return released;
}

// Sends the complete properties and locks, not just what changed. Both travel as JSON text inside
// the message, an empty text standing for none, whereas roomInfo leaves empty ones out. It also
// shares the room with the other servers, so the handlers above need not do so themselves.
void RoomState::Impl::notifyPropertyChange(const Room& r, const std::string& sender) {
  Json body = Json::object();
  body["sender"] = sender;
  body["id"] = r.id;
  body["properties"] =
      r.properties.empty() ? std::string() : platform::writeJson(Json(r.properties));
  body["lockProperties"] = r.locks.empty() ? std::string() : platform::writeJson(locksJson(r));
  notifyAll(r.subscribers, NotifyType::RoomPropertyChange, body);
  shareRoom(r);
}

}  // namespace room_server
