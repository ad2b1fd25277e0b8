// Chat: to the sender's room, else the lobby; private chat to one user by name, here or on
// another server of the cluster.
#include "state_impl.h"

namespace room_server {

void RoomState::Impl::onChat(const Call& call) {
  const Session& s = call.session;
  auto text = call.body.getString("chat");
  if (!text) return bad(call, "no chat text");
  Json note = Json::object();
  note["sender"] = s.user;
  note["chat"] = *text;
  if (Room* r = room(s.room)) {
    note["id"] = r->id;
    notifyAll(r->subscribers, NotifyType::Chat, note);
  } else if (s.inLobby) {
    note["id"] = kLobbyId;
    note["isLobby"] = true;
    notifyLobby(NotifyType::Chat, note);
  } else {
    return reply(call, ResultCode::ResourceNotFound);
  }
  reply(call, ResultCode::Success);
}

void RoomState::Impl::onPrivateChat(const Call& call) {
  auto to = call.body.getString("to");
  auto text = call.body.getString("chat");
  if (!to || !text) return bad(call, "no receiver or text");
  auto n = byName.find(*to);
  if (n != byName.end()) {
    if (Session* target = session(n->second)) deliverPrivateChat(*target, call.session.user, *text);
  } else if (!others || !others->privateChat(*to, call.session.user, *text)) {
    return reply(call, ResultCode::ResourceNotFound);
  }
  reply(call, ResultCode::Success);
}

}  // namespace room_server
