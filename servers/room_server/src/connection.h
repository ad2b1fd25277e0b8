// One TCP connection of the room server and the pieces of its output queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "room_server/state.h"

namespace room_server::detail {

// A piece of a connection's output, sent from `offset` on: bytes of its own (answers,
// gathered into one piece) or bytes shared with other connections (a notification).
struct Chunk {
  SharedBytes shared;  // null: the bytes are `own`
  std::string own;
  std::size_t offset = 0;
  double queuedMs = 0;  // when its first byte was queued
  std::string_view bytes() const { return shared ? std::string_view(shared->bytes) : own; }
  bool deferrable() const { return shared && shared->urgency == Urgency::Deferrable; }
};

// What a queued piece costs besides its bytes (counted against the limits, so that many
// small notifications cost what they hold).
constexpr std::size_t kChunkCost = sizeof(Chunk);
// Answers are gathered into one piece of their own up to this size.
constexpr std::size_t kGatherBytes = 16 * 1024;
// The most memory a connection keeps from a piece it sent, for the next (Conn::spare).
constexpr std::size_t kSpareBytes = 512;

// One TCP connection of the room server.
struct Conn {
  int fd = -1;
  ConnId id = 0;
  std::string in;                // the start of a request whose rest has not arrived, or requests
                                 // left for a later turn
  std::deque<Chunk> out;         // queued, not yet taken by the kernel
  std::size_t queued = 0;        // bytes in `out` still to send
  std::size_t promptChunks = 0;  // pieces in `out` that are not deferrable
  bool deferredListed = false;   // waiting in the list of deferred writes
  bool outArmed = false;         // the kernel's buffer was full: waiting for EPOLLOUT
  bool dirty = false;            // listed for the flush at the end of this turn
  bool closing = false;          // the state is done with it: flush, then close
  bool overflow = false;         // fell too far behind; dropped, without its backlog, at the flush
  bool inputPending = false;     // whole requests wait in `in` for a later turn
  bool pendingListed = false;    // in the list of connections with requests waiting
  std::uint64_t servedTurn = 0;  // the turn that last handled its waiting requests
  std::string dropReason;
  // The memory of the last small piece of its own bytes sent, for the next one: a player's
  // answers and updates need a piece at every turn, and would otherwise each allocate one.
  std::string spare;
};

}  // namespace room_server::detail
