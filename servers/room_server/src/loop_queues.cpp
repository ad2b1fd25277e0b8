// The output queues of a loop's connections: what they hold, their bounds, the readers dropped.
#include "loop.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

namespace {

// Raises `peak` to `value` when it is higher (any thread).
void raiseTo(std::atomic<std::size_t>& peak, std::size_t value) {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

void Loop::queueOwn(Conn& c, std::string_view bytes) {
  if (!admits(c, bytes.size())) return;
  std::size_t cost = bytes.size();
  if (c.out.empty() || c.out.back().shared || c.out.back().own.size() >= kGatherBytes) {
    c.out.emplace_back();
    c.out.back().own = std::move(c.spare);  // empty, with the memory of a piece sent
    c.out.back().queuedMs = turnMs();
    cost += kChunkCost;
    ++c.promptChunks;
  }
  c.out.back().own.append(bytes);
  s.queuedTotal += cost;
  noteQueued(c, cost);
  enforceTotal();
}

void Loop::queueShared(Conn& c, const SharedBytes& message) {
  if (!appendShared(c, message)) return;
  std::size_t added = kChunkCost;
  if (message->queues.fetch_add(1) == 0) added += message->bytes.size();
  s.queuedTotal += added;
  enforceTotal();
}

// One notification for many of this loop's connections, in order (a lobby's fan-out, by
// mail): counted into the shared totals once, not once a connection, since every loop
// counts on them and the lines they live on would otherwise bounce between all the CPUs.
void Loop::queueShared(const Mail& m) {
  std::size_t count = 0;
  const auto one = [&](ConnId id) {
    if (Conn* c = conns.find(id); c && appendShared(*c, m.shared)) ++count;
  };
  one(m.id);
  for (ConnId id : m.more) one(id);
  if (count == 0) return;
  std::size_t added = count * kChunkCost;
  if (m.shared->queues.fetch_add(count) == 0) added += m.shared->bytes.size();
  s.queuedTotal += added;
  enforceTotal();
}

// The piece in the connection's own queue; the shared totals are the caller's to count.
bool Loop::appendShared(Conn& c, const SharedBytes& message) {
  const std::size_t n = message->bytes.size() + kChunkCost;
  if (!admits(c, n)) return false;
  Chunk& chunk = c.out.emplace_back();
  chunk.shared = message;
  chunk.queuedMs = turnMs();
  if (!chunk.deferrable()) ++c.promptChunks;
  noteQueued(c, n);
  return true;
}

// Whether the connection may take `n` more bytes (not when closing, or dropped now for
// falling too far behind).
bool Loop::admits(Conn& c, std::size_t n) {
  if (c.closing || c.overflow) return false;
  IoCounters::bump(io.messagesOut);
  if (c.queued + n > s.options.maxQueuedBytes) {
    drop(c, "more than " + std::to_string(s.options.maxQueuedBytes) + " bytes behind");
    return false;
  }
  return true;
}

void Loop::noteQueued(Conn& c, std::size_t n) {
  c.queued += n;
  // A connection waiting for room in its kernel buffer, or one whose lobby-only writes
  // wait their turn, would have nothing done at this turn's flush.
  if (!c.outArmed && !(c.deferredListed && c.promptChunks == 0)) markDirty(c);
}

void Loop::enforceTotal() {
  raiseTo(s.queuedPeak, s.queuedTotal.load());
  // Over the bound of all queues together, the readers furthest behind go first (of this
  // loop's: another loop's queues shrink while we look). What dropped readers still hold is
  // freed within a few turns and not counted here. Only a reader that is behind may go: one
  // whose kernel buffer is full or whose lobby writes wait their turn; what a keen reader
  // holds was queued this turn and leaves at its end (when this loop's readers that are
  // behind are all gone and the bytes over the bound are other loops', those loops drop
  // theirs as they queue, rather than this one a player that keeps up).
  for (bool first = true;; first = false) {
    // The doomed bytes before the total: a loop freeing a dropped reader's backlog takes it off
    // the total first (clearQueue), so that no loop sees the total still holding a backlog
    // whose bytes are no longer doomed, and drops a reader for bytes already gone.
    const std::size_t doomed = s.doomedBytes.load();
    const std::size_t total = s.queuedTotal.load();
    const std::size_t counted = total - std::min(total, doomed);
    if (first) raiseTo(s.countedPeak, counted);
    if (counted <= s.options.maxTotalQueuedBytes) break;
    Conn* furthest = nullptr;
    conns.forEach([&](ConnId, Conn& other) {
      if (!other.overflow && (other.outArmed || other.deferredListed) &&
          (!furthest || other.queued > furthest->queued))
        furthest = &other;
    });
    if (!furthest || furthest->queued == 0) break;
    drop(*furthest,
         "all queues together over " + std::to_string(s.options.maxTotalQueuedBytes) + " bytes");
  }
}

// What a piece leaving its queue takes off the total of all queues (summed by the callers and
// taken off at once).
std::size_t Loop::released(const Chunk& chunk) {
  if (!chunk.shared) return kChunkCost + chunk.own.size();
  return kChunkCost + (chunk.shared->queues.fetch_sub(1) == 1 ? chunk.shared->bytes.size() : 0);
}

void Loop::clearQueue(Conn& c) {
  std::size_t freed = 0;
  for (const Chunk& chunk : c.out) freed += released(chunk);
  s.queuedTotal -= freed;
  if (c.overflow) s.doomedBytes -= c.queued;  // after the total (enforceTotal says why)
  c.out.clear();
  c.queued = 0;
  c.promptChunks = 0;
}

// A reader that fell behind: nothing more is queued for it, nothing queued is sent, and at
// the flush its backlog is freed and the connection reset, so that it learns of the close
// instead of reading stale updates first.
void Loop::drop(Conn& c, std::string why) {
  IoCounters::bump(io.slowReaderDrops);
  IoCounters::bump(io.droppedBytes, c.queued);
  c.overflow = true;
  c.dropReason = std::move(why);
  s.doomedBytes += c.queued;
  markDirty(c);
}

// Readers whose oldest queued byte has waited too long (state lock held, shared at least: reads
// the clock; touches only this loop's connections and the atomic totals).
void Loop::dropLaggards(double nowMs) {
  conns.forEach([&](ConnId, Conn& c) {
    if (!c.overflow && !c.out.empty() && nowMs - c.out.front().queuedMs > s.options.maxQueueDelayMs)
      drop(c, "its oldest queued byte waited over " +
                  std::to_string(static_cast<long long>(s.options.maxQueueDelayMs)) + " ms");
  });
}

void Loop::markClosing(Conn& c) {
  c.closing = true;
  markDirty(c);
}

void Loop::markDirty(Conn& c) {
  if (!c.dirty) {
    c.dirty = true;
    dirty.push_back(c.id);
  }
}

void Loop::destroy(ConnId id) {
  std::unique_ptr<Conn> c = conns.take(id);
  if (!c) return;
  clearQueue(*c);
  ::close(c->fd);  // also leaves the epoll set
  --load;
  gone.push_back(id);
}

// The peer is gone (or misbehaved): tell the state unless it asked for the close itself.
void Loop::lostLocked(ConnId id) {
  Conn* c = conns.find(id);
  if (!c) return;
  if (!c->closing) s.state->onDisconnect(id, s.now());
  destroy(id);
}

void Loop::lost(ConnId id) {
  Locked g(*this);
  lostLocked(id);
}

}  // namespace room_server::detail
