// The lobby: who is in it, who hears it, and what it looks like.
#include "state_impl.h"

namespace room_server {

// Joining twice is no error: the second call adds no entry and tells nobody, but is still answered
// with the lobby's description. The user is added before lobbyInfo runs, so the answer lists the
// caller too.
void RoomState::Impl::onJoinLobby(const Call& call) {
  Session& s = call.session;
  if (!s.inLobby) {
    s.inLobby = true;
    lobbyUsers.push_back(s.id);
    Json note = Json::object();
    note["user"] = s.user;
    notifyLobby(NotifyType::UserJoinedLobby, note);
  }
  reply(call, ResultCode::Success, lobbyInfo());
}

void RoomState::Impl::onLeaveLobby(const Call& call) {
  if (!call.session.inLobby) return bad(call, "not in the lobby");
  leaveLobby(call.session);
  reply(call, ResultCode::Success);
}

// The session's flag and its entry in lobbySubscribers change together, since onUnsubscribeLobby
// goes by the flag alone. A repeated subscription adds no second entry, which would deliver each
// lobby notification twice.
void RoomState::Impl::onSubscribeLobby(const Call& call) {
  Session& s = call.session;
  if (!containsId(lobbySubscribers, s.id)) lobbySubscribers.push_back(s.id);
  s.lobbySubscribed = true;
  reply(call, ResultCode::Success);
}

void RoomState::Impl::onUnsubscribeLobby(const Call& call) {
  Session& s = call.session;
  if (!s.lobbySubscribed) return bad(call, "not subscribed to the lobby");
  eraseId(lobbySubscribers, s.id);
  s.lobbySubscribed = false;
  reply(call, ResultCode::Success);
}

void RoomState::Impl::onGetLobbyInfo(const Call& call) {
  reply(call, ResultCode::Success, lobbyInfo());
}

Json RoomState::Impl::lobbyInfo() {
  Json info = Json::object();
  info["id"] = kLobbyId;
  info["name"] = kLobbyName;
  info["owner"] = "";
  info["maxUsers"] = 0;
  info["usernames"] = joinNames(namesOf(lobbyUsers));
  info["isLobby"] = true;
  return info;
}

// Ends the membership only: a session that also subscribed to the lobby stays in lobbySubscribers,
// and so hears of its own leaving. Does nothing for a session outside the lobby.
void RoomState::Impl::leaveLobby(Session& s) {
  if (!s.inLobby) return;
  s.inLobby = false;
  eraseId(lobbyUsers, s.id);
  Json body = Json::object();
  body["user"] = s.user;
  notifyLobby(NotifyType::UserLeftLobby, body);
}

}  // namespace room_server
