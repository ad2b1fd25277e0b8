// The users online: their names, where they are, and the custom data each sets for itself.
#include <algorithm>

#include "state_impl.h"

namespace room_server {

void RoomState::Impl::onGetUsers(const Call& call) {
  std::vector<std::string> names;
  for (const auto& [id, sess] : sessions) names.push_back(sess.user);
  if (others) others->forEachUser([&](const std::string& name) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  // A name just replaced by a login elsewhere may be on two servers' lists for a moment.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  Json answer = Json::object();
  answer["names"] = joinNames(names);
  reply(call, ResultCode::Success, answer);
}

void RoomState::Impl::onGetUserInfo(const Call& call) {
  auto name = call.body.getString("name");
  if (!name) return bad(call, "no name");
  auto n = byName.find(*name);
  Session* target = n == byName.end() ? nullptr : session(n->second);
  if (!target && others && others->holds(*name)) {
    // Online on another server: its name is all this server knows of it.
    Json info = Json::object();
    info["name"] = *name;
    return reply(call, ResultCode::Success, info);
  }
  if (!target) return reply(call, ResultCode::ResourceNotFound);
  reply(call, ResultCode::Success, userInfo(*target));
}

void RoomState::Impl::onSetCustomUserData(const Call& call) {
  Session& s = call.session;
  auto name = call.body.getString("name");
  const Json* data = call.body.find("data");
  if (!name || !data) return bad(call, "no name or data");
  // Only a user's own data may be changed; the session is the proof of who asks.
  if (*name != s.user) return reply(call, ResultCode::AuthError);
  s.custom = *data;
  reply(call, ResultCode::Success, userInfo(s));
}

Json RoomState::Impl::userInfo(const Session& s) {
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

}  // namespace room_server
