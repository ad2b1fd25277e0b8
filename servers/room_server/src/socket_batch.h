// Sends and receives on many sockets handed to the kernel in one system call, through an
// io_uring: in a turn a loop reads from each connection that has bytes, and at its end writes to
// each it served; here a system call costs more than a small loopback send's own work (the
// user/kernel boundary is guarded against speculation), so one call for a whole turn's reads,
// and one for its writes, leaves the loop more time for players.
//
// Each operation is non-blocking (MSG_DONTWAIT): it takes what there is, or what the socket's
// buffer has room for, or fails with EAGAIN, exactly as recv() and send() would, and the kernel
// completes it within submit(). Where io_uring is missing or forbidden (an old kernel, a
// sandbox), or when asked to, the batch makes the same calls one system call each, so that its
// user has one way to do them.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace room_server {

class SocketBatch {
 public:
  enum class Calls { OneForAll, OneEach };
  // A batch of at most `capacity` operations, made as `calls` asks when the kernel can.
  explicit SocketBatch(unsigned capacity, Calls calls = Calls::OneForAll);
  ~SocketBatch();
  SocketBatch(const SocketBatch&) = delete;
  SocketBatch& operator=(const SocketBatch&) = delete;

  // Adds one send of `pieces` (in order) to `fd`, known by `key` in its result. The bytes must
  // stay where they are, unchanged, until submit() returns; a few small pieces are copied into
  // one buffer (a plain send costs the kernel less than a list of pieces). False when the batch
  // has no room left for it: submit the batch, then add it again.
  bool addSend(int fd, std::span<const iovec> pieces, std::uint64_t key);
  // Adds one receive of at most `size` bytes from `fd` into `into`, which must stay valid until
  // submit() returns. False when the batch is full.
  bool addReceive(int fd, char* into, std::size_t size, std::uint64_t key);
  bool empty() const { return entries_.empty(); }
  // Whether the operations go to the kernel in one call (else one call each).
  bool oneCallForAll() const { return ring_ != nullptr; }

  struct Result {
    std::uint64_t key;
    std::size_t asked;  // bytes offered to send, or room to receive into
    ssize_t bytes;      // bytes sent or received (0: the peer closed); -1: failed, with `error`
    int error;          // errno
  };
  // Hands every added operation to the kernel and waits for all their results (with one call,
  // in practice already there when it returns), in the order they were added; the batch is
  // empty again afterwards. `calls` counts the system calls made.
  const std::vector<Result>& submit(std::uint64_t* calls = nullptr);

 private:
  struct Ring;
  struct Entry {
    int fd;
    std::uint64_t key;
    bool receive;
    iovec one;  // a single piece, the copy of a few small ones, or where a receive goes
    std::size_t bytes;
    std::size_t firstPiece;  // else (pieceCount > 0): a list in pieces_, its header in headers_
    std::size_t pieceCount;
  };
  bool push(const Entry& e);
  bool prepare(std::size_t entry);
  void oneByOne(std::size_t from, std::uint64_t* calls);
  ssize_t callOne(const Entry& e);

  std::unique_ptr<Ring> ring_;
  unsigned capacity_;
  std::vector<Entry> entries_;
  std::vector<char> copies_;  // the copied small pieces of this batch
  std::size_t copiesUsed_ = 0;
  std::vector<iovec> pieces_;  // the lists of pieces sent as they are
  std::size_t piecesUsed_ = 0;
  std::vector<msghdr> headers_;  // one for each entry, used by those that send a list
  std::vector<Result> results_;
};

}  // namespace room_server
