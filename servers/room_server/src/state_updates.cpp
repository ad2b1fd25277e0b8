// Updates between the players of a room: UPDATE_PEERS relayed by TCP or UDP, and the
// turns of a turn-based game (start, stop, moves, their history, turns that run out).
#include <algorithm>
#include <string>
#include <vector>

#include "state_impl.h"

namespace room_server {

namespace {

constexpr int kDefaultHistoryCount = 5;  // moves in a GET_MOVE_HISTORY answer without `count`
constexpr int kMaxHistoryCount = 100;
// A relay whose copies come to at most this many bytes in all is copied into each player's own
// queue: for a room's few players and an update of tens of bytes, a copy costs less, in memory
// and in work, than the bookkeeping of one shared piece in each queue. A larger update or
// audience shares one encoding.
constexpr std::size_t kCopiedRelayBytes = 1024;

// Relays run on several threads at once: each counts its own.
thread_local std::uint64_t relaysHere = 0;

}  // namespace

std::uint64_t RoomState::relaysOnThisThread() {
  return relaysHere;
}

void RoomState::Impl::onUpdatePeers(const Call& call) {
  updatePeers(call.session, call.req.payload, false, &call.conn);
}

bool RoomState::Impl::relayReadOnly(const Session& s, std::string_view payload, bool viaUdp,
                                    ConnId answerTo, std::size_t& delivered) const {
  return relay(s, payload, viaUdp, answerTo, delivered, nullptr);
}

void RoomState::Impl::updatePeers(Session& s, std::string_view payload, bool viaUdp,
                                  Connection* c) {
  Awaiting awaiting;
  relay(s, payload, viaUdp, c ? c->id : 0, deliveries, &awaiting);
  // Their copies are parked for them (and counted as delivered by deliver()).
  for (const Session* listener : awaiting.listeners)
    if (Session* peer = session(listener->id)) deliver(*peer, awaiting.copy);
}

bool RoomState::Impl::relay(const Session& s, std::string_view payload, bool viaUdp,
                            ConnId answerTo, std::size_t& delivered, Awaiting* awaiting) const {
  const auto type = static_cast<std::uint8_t>(RequestType::UpdatePeers);
  const auto answer = [&](ResultCode code) {
    if (answerTo) {
      std::string bytes;  // a header only: within the string's own storage
      appendResponse(bytes, type, code);
      out.send(answerTo, bytes);
      ++delivered;
    } else if (s.udp) {
      out.sendUdp(*s.udp, encodeResponse(type, code));
    }
  };
  const Room* r = s.roomNode;  // the room named by s.room, without a lookup by its id
  if (!r) {
    answer(ResultCode::BadRequest);
    return true;
  }
  const std::vector<const Session*>& listeners = r->subscriberNodes;
  if (!awaiting)
    for (const Session* peer : listeners)
      if (!peer->conn) return false;
  // Relays run on several threads at once: each encodes into a buffer of its own, which keeps
  // its memory from one relay to the next.
  thread_local std::string encoded;
  encoded.clear();
  appendNotify(encoded, NotifyType::UpdatePeers, payload, ContentType::Binary);
  const bool copied = encoded.size() * listeners.size() <= kCopiedRelayBytes;
  const SharedBytes relayed = copied ? nullptr : share(encoded);
  const auto toPeer = [&](const Session& peer) {
    if (!peer.conn) {
      awaiting->listeners.push_back(&peer);
    } else if (viaUdp && peer.udp) {
      out.sendUdp(*peer.udp, encoded);
    } else {
      if (copied)
        out.send(peer.conn, encoded);
      else
        out.sendShared(peer.conn, relayed);
      ++delivered;
    }
  };
  // The other players first: connections are written in the order they got
  // output, and the sender's own answer and echo can wait one write.
  bool senderSubscribed = false;
  for (const Session* peer : listeners) {
    if (peer == &s) {
      senderSubscribed = true;
      continue;
    }
    toPeer(*peer);
  }
  if (answerTo) answer(ResultCode::Success);
  if (senderSubscribed) toPeer(s);
  if (awaiting && !awaiting->listeners.empty()) awaiting->copy = relayed ? relayed : share(encoded);
  ++relaysHere;
  return true;
}

void RoomState::Impl::onStartGame(const Call& call) {
  Session& s = call.session;
  Room* r = room(s.room);
  if (!r) return bad(call, "not in a room");
  if (r->gameStarted) return bad(call, "game already started");
  r->gameStarted = true;
  r->turn = static_cast<std::size_t>(std::find(r->joined.begin(), r->joined.end(), s.id) -
                                     r->joined.begin());
  r->turnDeadlineMs = call.now.ms + r->turnTimeSeconds * kMsPerSecond;
  r->moves.clear();
  reply(call, ResultCode::Success);
  Json note = Json::object();
  note["sender"] = s.user;
  note["id"] = r->id;
  note["nextTurn"] = turnUser(*r);
  notifyAll(r->subscribers, NotifyType::GameStarted, note);
}

void RoomState::Impl::onStopGame(const Call& call) {
  Room* r = room(call.session.room);
  if (!r) return bad(call, "not in a room");
  if (!r->gameStarted) return bad(call, "no game running");
  r->gameStarted = false;
  reply(call, ResultCode::Success);
  Json note = Json::object();
  note["sender"] = call.session.user;
  note["id"] = r->id;
  notifyAll(r->subscribers, NotifyType::GameStopped, note);
}

void RoomState::Impl::onMove(const Call& call) {
  const Session& s = call.session;
  Room* r = room(s.room);
  if (!r) return bad(call, "not in a room");
  if (!r->gameStarted) return bad(call, "no game running");
  if (turnUser(*r) != s.user) return bad(call, "not this user's turn");
  const Json* data = call.body.find("moveData");
  reply(call, ResultCode::Success);
  completeMove(*r, s.user, data ? *data : Json(), call.now);
}

void RoomState::Impl::onGetMoveHistory(const Call& call) {
  Room* r = room(call.session.room);
  if (!r) return bad(call, "not in a room");
  const int count = std::clamp(wholeMember(call.body, "count").value_or(kDefaultHistoryCount), 0,
                               kMaxHistoryCount);
  Json::Array history;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), r->moves.size());
  for (std::size_t i = r->moves.size() - n; i < r->moves.size(); ++i)
    history.push_back(r->moves[i]);
  Json answer = Json::object();
  answer["history"] = Json(std::move(history));
  reply(call, ResultCode::Success, answer);
}

std::string RoomState::Impl::turnUser(const Room& r) {
  if (r.joined.empty()) return {};
  Session* s = session(r.joined[r.turn % r.joined.size()]);
  return s ? s->user : std::string();
}

void RoomState::Impl::completeMove(Room& r, const std::string& sender, const Json& data, Now now) {
  if (!r.joined.empty()) r.turn = (r.turn + 1) % r.joined.size();
  r.turnDeadlineMs = now.ms + r.turnTimeSeconds * kMsPerSecond;
  Json note = Json::object();
  note["sender"] = sender;
  note["id"] = r.id;
  note["nextTurn"] = turnUser(r);
  if (!data.isNull()) note["moveData"] = data;
  r.moves.push_back(note);
  while (r.moves.size() > config.moveHistoryLength) r.moves.pop_front();
  notifyAll(r.subscribers, NotifyType::MoveCompleted, note);
}

void RoomState::Impl::expireTurns(Now now) {
  for (auto& [id, r] : rooms) {
    if (turnDue(r, now)) {
      // The player whose turn ran out forfeits it; the move carries no data.
      completeMove(r, turnUser(r), Json(), now);
    }
  }
}

}  // namespace room_server
