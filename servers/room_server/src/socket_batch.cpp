#include "socket_batch.h"

#include <liburing.h>

#include <cerrno>
#include <cstring>

namespace room_server {

namespace {

constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
constexpr int kReceiveFlags = MSG_DONTWAIT;
// A list of pieces this small, in all, is copied into one.
constexpr std::size_t kCopiedBytes = 2048;
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
constexpr std::size_t kPiecesPerBatch = 4096;
// A result not yet known (never an errno).
constexpr int kNoResult = -1;

}  // namespace

struct SocketBatch::Ring {
  io_uring ring{};
  bool open = false;
  explicit Ring(unsigned entries) {
    // Every operation is submitted even when one before it fails, and completions need no
    // interrupt of the loop's thread (they all complete within the submitting call).
    io_uring_params wanted{};
    wanted.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN;
    open = io_uring_queue_init_params(entries, &ring, &wanted) == 0;
    if (!open) {  // a kernel older than those flags
      io_uring_params plain{};
      open = io_uring_queue_init_params(entries, &ring, &plain) == 0;
    }
  }
  ~Ring() {
    if (open) io_uring_queue_exit(&ring);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
};

SocketBatch::SocketBatch(unsigned capacity, Calls calls)
    : capacity_(capacity), copies_(kCopyBufferBytes), pieces_(kPiecesPerBatch), headers_(capacity) {
  entries_.reserve(capacity);
  results_.reserve(capacity);
  if (calls == Calls::OneForAll) {
    auto ring = std::make_unique<Ring>(capacity);
    if (ring->open) ring_ = std::move(ring);
  }
}

SocketBatch::~SocketBatch() = default;

bool SocketBatch::addSend(int fd, std::span<const iovec> pieces, std::uint64_t key) {
  if (entries_.size() >= capacity_ || pieces.empty()) return false;
  Entry e{fd, key, false, pieces[0], 0, 0, 0};
  for (const iovec& p : pieces) e.bytes += p.iov_len;
  const std::size_t copiesBefore = copiesUsed_, piecesBefore = piecesUsed_;
  if (pieces.size() > 1) {
    if (e.bytes <= kCopiedBytes && copiesUsed_ + e.bytes <= copies_.size()) {
      e.one = iovec{copies_.data() + copiesUsed_, e.bytes};
      for (const iovec& p : pieces) {
        std::memcpy(copies_.data() + copiesUsed_, p.iov_base, p.iov_len);
        copiesUsed_ += p.iov_len;
      }
    } else {
      if (piecesUsed_ + pieces.size() > pieces_.size()) return false;
      e.firstPiece = piecesUsed_;
      e.pieceCount = pieces.size();
      std::memcpy(pieces_.data() + piecesUsed_, pieces.data(), pieces.size() * sizeof(iovec));
      piecesUsed_ += pieces.size();
    }
  }
  if (push(e)) return true;
  copiesUsed_ = copiesBefore;
  piecesUsed_ = piecesBefore;
  return false;
}

bool SocketBatch::addReceive(int fd, char* into, std::size_t size, std::uint64_t key) {
  return push(Entry{fd, key, true, iovec{into, size}, size, 0, 0});
}

bool SocketBatch::push(const Entry& e) {
  if (entries_.size() >= capacity_) return false;
  entries_.push_back(e);
  return true;
}

bool SocketBatch::prepare(std::size_t index) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_->ring);
  if (!sqe) return false;
  const Entry& e = entries_[index];
  if (e.receive) {
    io_uring_prep_recv(sqe, e.fd, e.one.iov_base, e.one.iov_len, kReceiveFlags);
  } else if (e.pieceCount == 0) {
    io_uring_prep_send(sqe, e.fd, e.one.iov_base, e.one.iov_len, kSendFlags);
  } else {
    msghdr& header = headers_[index];
    header = msghdr{};
    header.msg_iov = pieces_.data() + e.firstPiece;
    header.msg_iovlen = e.pieceCount;
    io_uring_prep_sendmsg(sqe, e.fd, &header, kSendFlags);
  }
  io_uring_sqe_set_data64(sqe, index);
  return true;
}

const std::vector<SocketBatch::Result>& SocketBatch::submit(std::uint64_t* calls) {
  results_.clear();
  for (const Entry& e : entries_) results_.push_back(Result{e.key, e.bytes, -1, kNoResult});
  const std::size_t n = entries_.size();
  // One operation alone costs less as a plain call than through the ring.
  const bool ring = ring_ && n > 1;
  std::size_t prepared = 0;
  while (ring && prepared < n && prepare(prepared)) ++prepared;
  if (ring && prepared < n) ring_.reset();  // never seen: no room for a batch it was made for
  if (!ring || !ring_) oneByOne(0, calls);  // what was prepared is never submitted
  std::size_t submitted = 0, known = 0;
  while (ring && ring_ && known < n) {
    int r = 0;
    if (submitted < n) {
      r = io_uring_submit_and_wait(&ring_->ring, 1);
      if (r > 0) submitted += static_cast<std::size_t>(r);
    } else {
      io_uring_cqe* first = nullptr;
      r = io_uring_wait_cqe(&ring_->ring, &first);
    }
    if (calls) ++*calls;
    if (r < 0 && r != -EINTR) {
      // The kernel refused the call itself: what it never took goes one call each, and the
      // ring is given up (with what it still holds unsubmitted) for the plain way from now on.
      // Operations it took and never reported stay failed (their connections are dropped,
      // since how much of them was done is not known).
      oneByOne(submitted, calls);
      for (Result& res : results_)
        if (res.error == kNoResult) res.error = EIO;
      ring_.reset();
      break;
    }
    unsigned head = 0, seen = 0;
    io_uring_cqe* cqe = nullptr;
    io_uring_for_each_cqe(&ring_->ring, head, cqe) {
      ++seen;
      const std::uint64_t index = io_uring_cqe_get_data64(cqe);
      if (index >= n || results_[index].error != kNoResult) continue;
      results_[index].bytes = cqe->res >= 0 ? cqe->res : -1;
      results_[index].error = cqe->res >= 0 ? 0 : -cqe->res;
      ++known;
    }
    io_uring_cq_advance(&ring_->ring, seen);
  }
  entries_.clear();
  copiesUsed_ = 0;
  piecesUsed_ = 0;
  return results_;
}

ssize_t SocketBatch::callOne(const Entry& e) {
  ssize_t n = 0;
  do {
    if (e.receive) {
      n = ::recv(e.fd, e.one.iov_base, e.one.iov_len, kReceiveFlags);
    } else if (e.pieceCount == 0) {
      n = ::send(e.fd, e.one.iov_base, e.one.iov_len, kSendFlags);
    } else {
      msghdr header{};
      header.msg_iov = pieces_.data() + e.firstPiece;
      header.msg_iovlen = e.pieceCount;
      n = ::sendmsg(e.fd, &header, kSendFlags);
    }
  } while (n < 0 && errno == EINTR);
  return n;
}

void SocketBatch::oneByOne(std::size_t from, std::uint64_t* calls) {
  for (std::size_t i = from; i < entries_.size(); ++i) {
    results_[i].bytes = callOne(entries_[i]);
    results_[i].error = results_[i].bytes < 0 ? errno : 0;
    if (calls) ++*calls;
  }
}

}  // namespace room_server
