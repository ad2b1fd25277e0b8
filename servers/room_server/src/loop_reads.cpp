// A turn's reads, handled through the room state: the relays at the front of each under the
// shared lock, the rest under the exclusive one.
#include "loop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

void Loop::prefetch(const std::vector<ConnId>& ids, QueueEnd end) const {
  for (ConnId id : ids) conns.prefetch(id);
  for (ConnId id : ids)
    if (const Conn* c = conns.find(id))
      for (std::size_t at = 0; at < sizeof(Conn); at += kCacheLine)
        __builtin_prefetch(reinterpret_cast<const char*>(c) + at);
  if (end == QueueEnd::None) return;
  for (ConnId id : ids)
    if (const Conn* c = conns.find(id); c && !c->out.empty())
      __builtin_prefetch(end == QueueEnd::Front ? &c->out.front() : &c->out.back());
  if (end == QueueEnd::Front)
    for (ConnId id : ids)
      if (const Conn* c = conns.find(id); c && !c->out.empty())
        __builtin_prefetch(c->out.front().bytes().data());
}

// The connections of a turn's events, before any is read.
void Loop::prefetchEvents(const epoll_event* events, int n) {
  eventIds.clear();
  for (int i = 0; i < n; ++i)
    if (kindOf(events[i].data.u64) == kConn) eventIds.push_back(idOf(events[i].data.u64));
  prefetch(eventIds, QueueEnd::None);
}

// Level-triggered: one read per turn per connection keeps every peer served. The bytes wait
// in the turn's arena for handleReads.
void Loop::readConn(ConnId id, std::uint32_t events) {
  Conn* found = conns.find(id);
  if (!found) return;
  Conn& c = *found;
  if ((events & EPOLLOUT) && c.outArmed && !c.overflow) {
    if (!(deferrable(c) ? writeWithinShare(c) : writeOut(c))) return;
    if (c.closing && c.out.empty()) return destroy(id);
  }
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  if (c.closing) {
    // Only waiting for the last bytes to leave; input is no longer wanted.
    if (events & (EPOLLHUP | EPOLLERR))
      destroy(id);
    else
      (void)::recv(c.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    return;
  }
  // Requests left from an earlier turn go first, and the socket is read once they are done;
  // they wait for handleAllLeftovers, after the turn's other requests have been answered and
  // flushed, so that a flood's share of the turn never delays a light client's relay.
  if (c.inputPending) return;
  toRead.push_back(id);
}

// The turn's reads, one system call for as many as the arena has room for: each gets an equal
// share of it, up to kMaxReadBytes and at least kMinReadBytes. Nothing else runs between
// adding a read and its result (a connection closed meanwhile could lend its descriptor's
// number to a new one, whose bytes the read would take).
void Loop::readAll() {
  std::size_t next = 0;
  while (next < toRead.size()) {
    if (arena.size() - arenaUsed < kMinReadBytes) handleReads();
    const std::size_t room = std::clamp((arena.size() - arenaUsed) / (toRead.size() - next),
                                        kMinReadBytes, kMaxReadBytes);
    readAt.clear();
    for (; next < toRead.size() && arena.size() - arenaUsed >= room; ++next) {
      const ConnId id = toRead[next];
      const Conn* c = conns.find(id);
      if (!c || c->closing || c->inputPending) continue;  // changed by an event after its own
      if (!batch.addReceive(c->fd, arena.data() + arenaUsed, room, id)) {
        if (readAt.empty()) ++next;  // refused even alone: epoll names it again next turn
        break;
      }
      IoCounters::bump(io.streamReads);
      readAt.push_back(arenaUsed);
      arenaUsed += room;
    }
    std::uint64_t calls = 0;
    const auto& results = batch.submit(&calls);
    IoCounters::bump(io.streamReadCalls, calls);
    for (std::size_t i = 0; i < results.size(); ++i) {
      const SocketBatch::Result& r = results[i];
      if (r.bytes < 0 && (wouldBlock(r.error) || r.error == EINTR)) continue;
      reads.push_back(Read{r.key, readAt[i], r.bytes > 0 ? static_cast<std::size_t>(r.bytes) : 0});
    }
  }
  toRead.clear();
}

// The turn's reads, through the state: the relays at the front of each under the shared lock,
// while other loops relay too; the requests after them, if any, under the exclusive lock.
void Loop::handleReads() {
  if (reads.empty()) return;
  rests.clear();
  readIds.clear();
  for (const Read& r : reads) readIds.push_back(r.id);
  {
    Locked g(*this, Mode::Shared);
    s.state->prefetch(readIds, audience);
    prefetch(audience, QueueEnd::Back);
    const Now t = s.now();
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const Read& r = reads[i];
      if (r.size == 0) {  // the peer is gone: the state must be told
        rests.push_back(Rest{i, 0, {}});
        continue;
      }
      Conn* found = conns.find(r.id);
      if (!found || found->closing) continue;
      Conn& c = *found;
      if (!c.in.empty()) c.in.append(readBytes(r));
      RoomState::Share share;
      const auto relayed = s.state->onStreamRelays(r.id, input(c, r), t, share);
      if (relayed.rest)
        rests.push_back(Rest{i, relayed.used, share});
      else
        keepRest(c, r, relayed.used);
    }
  }
  if (!rests.empty()) {
    Locked g(*this);
    const Now t = s.now();
    for (Rest& rest : rests) {
      const Read& r = reads[rest.read];
      if (r.size == 0) {
        lostLocked(r.id);
        continue;
      }
      Conn* c = conns.find(r.id);
      if (!c || c->closing) continue;
      const std::size_t used =
          rest.used + s.state->onStreamBytes(r.id, input(*c, r).substr(rest.used), t, rest.share);
      if (Conn* again = conns.find(r.id); again && !again->closing) keepRest(*again, r, used);
    }
  }
  reads.clear();
  arenaUsed = 0;
}

std::string_view Loop::readBytes(const Read& r) const {
  return std::string_view(arena.data() + r.offset, r.size);
}

// A read's requests: the connection's unread input, with the read appended, or the read alone.
std::string_view Loop::input(const Conn& c, const Read& r) const {
  return c.in.empty() ? readBytes(r) : std::string_view(c.in);
}

// What the state did not use of a read waits in the connection's input.
void Loop::keepRest(Conn& c, const Read& r, std::size_t used) {
  if (c.in.empty())
    c.in.assign(readBytes(r).substr(used));
  else
    c.in.erase(0, used);
  checkLeftover(c);
}

// The state stops after a budget of deliveries; whole requests it left wait for the next
// turn, which then does not block in epoll_wait.
void Loop::checkLeftover(Conn& c) {
  if (c.in.empty() || c.inputPending) return;
  if (decodeRequest(c.in, s.options.state.maxPayloadBytes).status ==
      DecodeResult::Status::Incomplete)
    return;
  c.inputPending = true;
  if (!c.pendingListed) {
    c.pendingListed = true;
    pendingInput.push_back(c.id);
  }
}

// One share a turn for each connection, whether its socket woke the turn or not: the relays
// at the front under the shared lock, the rest under the exclusive one.
void Loop::handleAllLeftovers() {
  if (pendingInput.empty()) return;
  leftoverRests.clear();
  {
    Locked g(*this, Mode::Shared);
    const Now t = s.now();
    std::vector<ConnId> batch;
    batch.swap(pendingInput);
    for (ConnId id : batch) {
      Conn* found = conns.find(id);
      if (!found) continue;
      Conn& c = *found;
      c.pendingListed = false;
      if (!c.inputPending) continue;
      if (c.servedTurn == turn) {
        c.pendingListed = true;
        pendingInput.push_back(id);
        continue;
      }
      c.inputPending = false;
      c.servedTurn = turn;
      if (c.closing) continue;
      RoomState::Share share;
      const auto relayed = s.state->onStreamRelays(id, c.in, t, share);
      c.in.erase(0, relayed.used);
      if (relayed.rest)
        leftoverRests.emplace_back(id, share);
      else
        checkLeftover(c);
    }
  }
  if (leftoverRests.empty()) return;
  Locked g(*this);
  const Now t = s.now();
  for (auto& [id, share] : leftoverRests) {
    Conn* c = conns.find(id);
    if (!c || c->closing) continue;
    const std::size_t used = s.state->onStreamBytes(id, c->in, t, share);
    if (Conn* again = conns.find(id); again && !again->closing) {
      again->in.erase(0, used);
      checkLeftover(*again);
    }
  }
}

}  // namespace room_server::detail
