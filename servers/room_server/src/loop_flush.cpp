// The writes of a turn: each connection's queue handed to the kernel, the sends batched.
#include "loop.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <span>

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

namespace {

// Readers dropped in one turn, and the queue entries they free; when many fall behind at
// once (a lobby of them), the rest go in the next turns, so that freeing their backlogs and
// telling the state of each (whose going offline every lobby listener hears) does not hold
// up the other players.
constexpr int kDropsPerTurn = 4;
constexpr std::size_t kEntriesFreedPerTurn = 20'000;

}  // namespace

// Writes what each connection gathered during this turn, one send per connection, the sends
// handed to the kernel together. (Dropping a reader tells the state, whose notifications may
// make more connections dirty: the sends gathered so far go first, since the state may queue
// more for their connections, and their bytes must stay put until the kernel has taken them.)
void Loop::flush() {
  while (!dirty.empty()) {
    // The two lists trade places, each keeping its memory from turn to turn.
    flushing.clear();
    flushing.swap(dirty);
    prefetch(flushing, QueueEnd::Front);
    for (ConnId id : flushing) {
      Conn* found = conns.find(id);
      if (!found) continue;
      Conn& c = *found;
      c.dirty = false;
      if (c.overflow) {
        if (dropsThisTurn >= kDropsPerTurn ||
            (dropsThisTurn > 0 && freedThisTurn + c.out.size() > kEntriesFreedPerTurn)) {
          laterDrops.push_back(id);
          continue;
        }
        submitSends();
        ++dropsThisTurn;
        freedThisTurn += c.out.size();
        clearQueue(c);
        s.log(LogLevel::Warn, "a connection stopped reading (" + c.dropReason +
                                  "); dropping it and what was queued for it");
        // Reset rather than close: what the kernel still holds for it is discarded too.
        const linger abort{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        lost(id);
        continue;
      }
      if (!c.outArmed) {
        // Already waiting its turn, unless something that may not wait joined the queue.
        if (c.deferredListed && c.promptChunks == 0 && !c.closing) continue;
        if (deferrable(c)) {
          submitSends();
          // What the sends' results told the state may have changed this one (queued for
          // it, closed or dropped it, each marking it dirty): the next pass sees to it.
          if (c.dirty) continue;
          if (!writeWithinShare(c)) continue;
        } else if (!c.out.empty()) {
          addSend(c);
          continue;  // closed, if closing, once the kernel took the rest
        }
      }
      if (c.closing && c.out.empty()) destroy(id);
    }
    submitSends();
  }
  sendDatagrams();
}

// The connection's queue, as far as one send takes it, into the flush's batch.
void Loop::addSend(Conn& c) {
  std::array<iovec, kPiecesPerWrite> pieces;  // only the first `count` are filled and read
  const std::size_t count = piecesOf(c, SIZE_MAX, pieces);
  if (batch.addSend(c.fd, std::span<const iovec>(pieces.data(), count), c.id)) {
    IoCounters::bump(io.streamWrites);
    return;
  }
  // The batch is full: it goes now, and this connection in the flush's next pass, as things
  // stand then (handling the results may have queued more for it, or dropped it).
  const ConnId id = c.id;
  submitSends();
  if (Conn* again = conns.find(id)) markDirty(*again);
}

// The batch to the kernel, then what each send took off its queue, as writeOut does.
void Loop::submitSends() {
  if (batch.empty()) return;
  std::uint64_t calls = 0;
  done = batch.submit(&calls);
  IoCounters::bump(io.streamWriteCalls, calls);
  for (const SocketBatch::Result& r : done) {
    Conn* c = conns.find(r.key);
    if (!c) continue;  // dropped while the results before it were handled
    bool full = false;
    if (!took(*c, r, full)) continue;
    // A whole send may have left pieces that one send does not carry, for the next pass.
    if (!full && !c->out.empty()) markDirty(*c);
    armOut(*c, full);
    if (c->closing && c->out.empty()) destroy(c->id);
  }
}

// The connection's queue from its front, up to `limit` bytes and kPiecesPerWrite pieces, as
// the list of one send; how many pieces it filled.
std::size_t Loop::piecesOf(const Conn& c, std::size_t limit,
                           std::array<iovec, kPiecesPerWrite>& pieces) const {
  std::size_t count = 0, offered = 0;
  for (auto it = c.out.begin(); it != c.out.end() && count < pieces.size() && offered < limit;
       ++it, ++count) {
    const std::string_view b = it->bytes().substr(it->offset).substr(0, limit - offered);
    pieces[count] = iovec{const_cast<char*>(b.data()), b.size()};
    offered += b.size();
  }
  return count;
}

// What one send took off the connection's queue; false when it failed and the connection was
// dropped. `full`: the kernel's buffer had no room for all of it (asking again would only say
// so).
bool Loop::took(Conn& c, const SocketBatch::Result& r, bool& full) {
  full = r.bytes < 0 && wouldBlock(r.error);
  if (full) return true;
  if (r.bytes <= 0) {
    lost(c.id);
    return false;
  }
  const auto n = static_cast<std::size_t>(r.bytes);
  consume(c, n);
  full = n < r.asked;
  return true;
}

// Whether the loop waits for room in the connection's kernel buffer (EPOLLOUT).
void Loop::armOut(Conn& c, bool armed) {
  if (armed == c.outArmed) return;
  c.outArmed = armed;
  rewatch(c.fd, tag(kConn, c.id), armed ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
}

// Whether this connection's writes may wait for later turns: it holds only lobby-wide
// notifications.
bool Loop::deferrable(const Conn& c) {
  return c.promptChunks == 0 && !c.closing && !c.out.empty();
}

// Writes what this turn's share of deferrable bytes allows; the rest waits its turn. False
// when the connection was dropped.
bool Loop::writeWithinShare(Conn& c) {
  if (deferrableBytesLeft > 0 && deferrableWritesLeft > 0) {
    --deferrableWritesLeft;
    std::size_t sent = 0;
    if (!writeOut(c, deferrableBytesLeft, &sent)) return false;
    deferrableBytesLeft -= std::min(sent, deferrableBytesLeft);
    if (c.out.empty() || c.outArmed) return true;
  } else {
    armOut(c, false);
  }
  c.deferredListed = true;
  deferred.push_back(c.id);
  return true;
}

// The deferred writes go first in the next turn's flush, oldest first.
void Loop::resumeDeferred() {
  if (deferred.empty()) return;
  std::deque<ConnId> waiting;
  waiting.swap(deferred);
  for (ConnId id : waiting)
    if (Conn* c = conns.find(id)) {
      c->deferredListed = false;
      markDirty(*c);
    }
}

// Sends as much as the kernel takes, up to `limit` bytes (counted in `sent`), one send at a
// time; false when the connection was dropped. (Only the flush gathers sends, and it hands them
// over before it writes any other way: the batch is empty here.)
bool Loop::writeOut(Conn& c, std::size_t limit, std::size_t* sent) {
  std::size_t total = 0;
  bool full = false;
  while (!c.out.empty() && total < limit && !full) {
    std::array<iovec, kPiecesPerWrite> pieces;  // only the first `count` are filled and read
    const std::size_t count = piecesOf(c, limit - total, pieces);
    if (!batch.addSend(c.fd, std::span<const iovec>(pieces.data(), count), c.id)) break;
    IoCounters::bump(io.streamWrites);
    std::uint64_t calls = 0;
    const SocketBatch::Result r = batch.submit(&calls).front();
    IoCounters::bump(io.streamWriteCalls, calls);
    if (!took(c, r, full)) return false;
    if (r.bytes > 0) total += static_cast<std::size_t>(r.bytes);
  }
  if (sent) *sent = total;
  armOut(c, full);
  return true;
}

// The kernel took `n` bytes from the front of the queue.
void Loop::consume(Conn& c, std::size_t n) {
  c.queued -= n;
  std::size_t freed = 0;
  while (n > 0) {
    Chunk& front = c.out.front();
    const std::size_t left = front.bytes().size() - front.offset;
    if (n < left) {
      front.offset += n;
      break;
    }
    n -= left;
    c.queued -= kChunkCost;
    if (!front.deferrable()) --c.promptChunks;
    freed += released(front);
    if (!front.shared && front.own.capacity() <= kSpareBytes &&
        front.own.capacity() > c.spare.capacity()) {
      front.own.clear();
      c.spare = std::move(front.own);
    }
    c.out.pop_front();
  }
  if (freed) s.queuedTotal -= freed;
}

}  // namespace room_server::detail
