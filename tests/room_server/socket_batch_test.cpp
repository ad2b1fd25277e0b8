// The socket batch on real loopback TCP connections, in both of its ways of calling the kernel:
// every result must be what plain send() and recv() would have given.
#include "socket_batch.h"

#include "platform/core/net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace room_server {
namespace {

// A connected pair of non-blocking loopback TCP sockets, closed at the end of the test.
struct Pair {
  // `near` is the accepted side, `far` the connecting one. -1 means not open, so a constructor
  // that gives up early leaves the destructor nothing to close.
  int near = -1, far = -1;
  Pair() {
    auto listener = platform::TcpListener::onLoopback();
    EXPECT_TRUE(listener.ok());
    // An ASSERT cannot be used in a constructor, so the failure is recorded by EXPECT and the
    // early return keeps the code below off a listener that isn't there.
    if (!listener.ok()) return;
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // for a listening socket and queues the connection until accept() takes it.
    auto connected = platform::connectBlocking(listener->endpoint());
    EXPECT_TRUE(connected.ok());
    if (!connected.ok()) return;
    far = *connected;
    near = listener->accept();
    for (int fd : {near, far}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Pair() {
    // The check also lets a test close one side itself, provided it then sets that side to -1.
    for (int fd : {near, far})
      if (fd >= 0) ::close(fd);
  }
  // A copy would close the same two descriptors a second time.
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

// All that has arrived at `fd` (waits a little for loopback to deliver).
std::string drain(int fd, std::size_t expected) {
  std::string got;
  char buf[65536];
  // At most 200 reads, with 1 ms of sleep after each that brings nothing, so about 0.2 s of
  // waiting. On running out it returns what it has, and the caller's comparison fails instead of
  // the test hanging.
  for (int tries = 0; tries < 200 && got.size() < expected; ++tries) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0)
      got.append(buf, static_cast<std::size_t>(n));
    else
      ::usleep(1000);
  }
  return got;
}

iovec piece(const std::string& s) {
  // The iovec points into `s` without copying, so the string must stay alive and unchanged until
  // the batch is submitted; never pass a temporary. The cast is needed because iov_base is not
  // const, though a send only reads from it.
  return iovec{const_cast<char*>(s.data()), s.size()};
}

class SocketBatchTest : public ::testing::TestWithParam<SocketBatch::Calls> {
 protected:
  // Room for 8 operations. GoogleTest builds a new fixture for each test, so no test inherits
  // queued work from another.
  SocketBatch batch{8, GetParam()};
};

TEST_P(SocketBatchTest, SendsOfOneTwoAndManyPiecesArriveWholeAndInOrderEachOnItsSocket) {
  Pair single, few, many;
  const std::string a = "update:1", b = "answer", c = "echo";
  std::vector<std::string> big;  // more than the few that are copied into one
  // 40 pieces of 100 bytes make 4000 in all. The letter changes from piece to piece (a to z, then
  // a to n), so swapped neighbours or a lost piece show up in the comparison.
  for (int i = 0; i < 40; ++i) big.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  std::vector<iovec> bigPieces;
  std::string bigWhole;
  for (const std::string& s : big) {
    bigPieces.push_back(piece(s));
    bigWhole += s;
  }
  // Not the order of declaration: the peer must read "answerechoupdate:1", 6 + 4 + 8 = 18 bytes.
  const std::vector<iovec> fewPieces{piece(b), piece(c), piece(a)};
  const iovec one = piece(a);
  ASSERT_TRUE(batch.addSend(single.near, {&one, 1}, 1));
  ASSERT_TRUE(batch.addSend(few.near, fewPieces, 2));
  ASSERT_TRUE(batch.addSend(many.near, bigPieces, 3));
  std::uint64_t calls = 0;
  const auto& results = batch.submit(&calls);
  ASSERT_EQ(results.size(), 3u);
  const std::size_t sizes[] = {a.size(), b.size() + c.size() + a.size(), bigWhole.size()};
  for (std::size_t i = 0; i < 3; ++i) {
    // Keys were given as 1, 2, 3 in order of adding, so this checks both that the key comes back
    // and that results keep that order.
    EXPECT_EQ(results[i].key, i + 1);
    EXPECT_EQ(results[i].asked, sizes[i]);
    EXPECT_EQ(results[i].bytes, static_cast<ssize_t>(sizes[i]));
  }
  // Asks the batch and not the test parameter, so the expected count follows the way of calling
  // actually in use.
  EXPECT_EQ(calls, batch.oneCallForAll() ? 1u : 3u);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(drain(single.far, a.size()), a);
  EXPECT_EQ(drain(few.far, sizes[1]), b + c + a);
  EXPECT_EQ(drain(many.far, bigWhole.size()), bigWhole);
}

TEST_P(SocketBatchTest, ReceivesTellBytesNothingYetAndAClosedPeerApart) {
  Pair withBytes, quiet, closed;
  ASSERT_EQ(::send(withBytes.far, "hello", 5, 0), 5);
  ::close(closed.far);
  // Keeps the destructor from closing that number again, when it might already belong to another
  // descriptor.
  closed.far = -1;
  ::usleep(20'000);  // loopback delivers
  char into[3][64];
  ASSERT_TRUE(batch.addReceive(withBytes.near, into[0], sizeof into[0], 10));
  ASSERT_TRUE(batch.addReceive(quiet.near, into[1], sizeof into[1], 11));
  ASSERT_TRUE(batch.addReceive(closed.near, into[2], sizeof into[2], 12));
  const auto& results = batch.submit();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].bytes, 5);
  EXPECT_EQ(std::string(into[0], 5), "hello");
  // -1 with EAGAIN means the connection is open but has no bytes yet, while 0 bytes with no error,
  // as for the third socket, is the end of the stream. Mixing them up would drop live connections
  // or keep dead ones.
  EXPECT_EQ(results[1].bytes, -1);
  EXPECT_TRUE(results[1].error == EAGAIN || results[1].error == EWOULDBLOCK);
  EXPECT_EQ(results[2].bytes, 0);
  EXPECT_EQ(results[2].error, 0);
}

TEST_P(SocketBatchTest, AFullSocketTakesPartOrNothingAndABadOneFailsAloneInItsBatch) {
  Pair full, fine;
  // With small buffers at both ends and nobody reading `far`, the 256 KiB chunk cannot be taken
  // whole, which forces a partial send.
  const int small = 4096;
  ::setsockopt(full.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(full.far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string chunk(256 * 1024, 'x');
  const iovec all = piece(chunk);
  const std::string word = "still here";
  const iovec wordPiece = piece(word);
  ASSERT_TRUE(batch.addSend(full.near, {&all, 1}, 1));
  // The bad descriptor sits between two good ones, so the third result shows that a failure does
  // not stop what was queued after it.
  ASSERT_TRUE(batch.addSend(-1, {&wordPiece, 1}, 2));
  ASSERT_TRUE(batch.addSend(fine.near, {&wordPiece, 1}, 3));
  const auto& results = batch.submit();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_GT(results[0].bytes, 0);
  EXPECT_LT(results[0].bytes, static_cast<ssize_t>(chunk.size()));
  EXPECT_EQ(results[1].bytes, -1);
  EXPECT_EQ(results[1].error, EBADF);
  EXPECT_EQ(results[2].bytes, static_cast<ssize_t>(word.size()));
  EXPECT_EQ(drain(fine.far, word.size()), word);

  // Nothing more fits until the peer reads.
  while (::send(full.near, chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
  }
  ASSERT_TRUE(batch.addSend(full.near, {&all, 1}, 4));
  const auto& again = batch.submit();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].bytes, -1);
  EXPECT_TRUE(again[0].error == EAGAIN || again[0].error == EWOULDBLOCK);
}

TEST_P(SocketBatchTest, AFullBatchRefusesMoreUntilSubmitted) {
  Pair p;
  const std::string word = "x";
  const iovec one = piece(word);
  // Keys 0 to 7 fill all 8 places, so the ninth add must return false.
  for (std::uint64_t k = 0; k < 8; ++k) ASSERT_TRUE(batch.addSend(p.near, {&one, 1}, k));
  EXPECT_FALSE(batch.addSend(p.near, {&one, 1}, 8));
  EXPECT_EQ(batch.submit().size(), 8u);
  EXPECT_TRUE(batch.addSend(p.near, {&one, 1}, 9));
  EXPECT_EQ(batch.submit().size(), 1u);
  // 8 bytes from the first batch and 1 from the second; the refused send must add none.
  EXPECT_EQ(drain(p.far, 9), std::string(9, 'x'));
}

INSTANTIATE_TEST_SUITE_P(BothWays, SocketBatchTest,
                         ::testing::Values(SocketBatch::Calls::OneForAll,
                                           SocketBatch::Calls::OneEach),
                         [](const auto& info) {
                           // The returned text becomes part of the test name, so it must be unique
                           // and free of spaces and dashes.
                           return info.param == SocketBatch::Calls::OneForAll ? "OneCallForAll"
                                                                              : "OneCallEach";
                         });

// Where the kernel offers io_uring (as every machine this runs on does), the batch uses it.
TEST(SocketBatchRing, IsUsedWhereTheKernelOffersIt) {
  // Where this file does not exist or cannot be read as a number, the test is not skipped and the
  // ring is expected to work.
  if (std::FILE* f = std::fopen("/proc/sys/kernel/io_uring_disabled", "r")) {
    int disabled = 0;
    const bool read = std::fscanf(f, "%d", &disabled) == 1;
    std::fclose(f);
    // Any value but 0 skips. GTEST_SKIP returns from the test at once, which is why the file is
    // closed before it.
    if (read && disabled != 0) GTEST_SKIP() << "io_uring is disabled on this kernel";
  }
  EXPECT_TRUE(SocketBatch(4, SocketBatch::Calls::OneForAll).oneCallForAll());
  // Asking for one call each must be obeyed even where the ring is available; otherwise both
  // parameters of the suite above would test the same path.
  EXPECT_FALSE(SocketBatch(4, SocketBatch::Calls::OneEach).oneCallForAll());
}

}  // namespace
}  // namespace room_server
