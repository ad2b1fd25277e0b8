/*
 * Exercises IPv4 parsing, host lookup, and TCP and UDP sockets that talk over loopback. Most
 * socket calls here return at once with a status, so the tests repeat them through waitFor until
 * the state changes, then check which state it became. The system picks the ports, which keeps
 * runs from colliding on a fixed number. Descriptors from accept and connectBlocking are plain
 * ints that the test itself must close.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/net.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7f000001;

// Calls the condition about once a millisecond and gives up after roughly five seconds. The
// condition runs before the clock is checked, so one that already holds returns at once, and it is
// not called again after it returns true. Callers rely on that when the condition itself receives
// data.
template <typename Condition>
bool waitFor(Condition done) {
  // The steady clock does not jump when the system time is changed, so the limit stays five
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Net, ParsesDottedQuadsOnly) {
  EXPECT_EQ(parseIpv4("127.0.0.1"), kLoopback);
  // Zero is a valid address, so a failed parse has to be an empty optional and not 0.
  EXPECT_EQ(parseIpv4("0.0.0.0"), 0u);
  for (const char* bad : {"", "localhost", "127.0.0", "256.0.0.1", "1.2.3.4.5", " 127.0.0.1"}) {
    EXPECT_FALSE(parseIpv4(bad).has_value()) << bad;
  }
  EXPECT_EQ((Endpoint{kLoopback, 12346}.toString()), "127.0.0.1:12346");
}

TEST(Net, ResolverAnswersNumericAddressesAtOnceAndNamesLater) {
  // A numeric address needs no lookup, so the very first poll already reports Done.
  HostResolver numeric("127.0.0.1");
  EXPECT_EQ(numeric.poll(), HostResolver::State::Done);
  EXPECT_EQ(numeric.address(), kLoopback);

  HostResolver name("localhost");
  ASSERT_TRUE(waitFor([&] { return name.poll() != HostResolver::State::Pending; }));
  // Polling again after the end keeps giving the same final state.
  EXPECT_EQ(name.poll(), HostResolver::State::Done) << name.failureReason();
  EXPECT_EQ(name.address(), kLoopback);

  // The top-level name "invalid" is reserved and never resolves, so this lookup has to fail.
  HostResolver bad("no-such-host.invalid");
  ASSERT_TRUE(waitFor([&] { return bad.poll() != HostResolver::State::Pending; }));
  EXPECT_EQ(bad.poll(), HostResolver::State::Failed);
  EXPECT_FALSE(bad.failureReason().empty());

  // Dropped while still pending: must neither crash nor leak.
  { HostResolver abandoned("localhost"); }
}

TEST(Net, ListenerOnLoopbackTakesAFreePort) {
  auto listener = TcpListener::onLoopback();
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  EXPECT_EQ(listener->endpoint().address, 0x7f000001u);
  EXPECT_NE(listener->port(), 0);
  // The kernel finishes the handshake for a listening socket by itself, so this blocking connect
  // returns before accept is called and one thread can play both sides.
  auto client = connectBlocking(listener->endpoint());
  ASSERT_TRUE(client.ok()) << client.error().message;
  const int peer = listener->accept();
  EXPECT_GE(peer, 0);
  ::close(peer);
  ::close(*client);

  auto nonBlocking = TcpListener::onLoopback(4, true);
  ASSERT_TRUE(nonBlocking.ok());
  EXPECT_EQ(nonBlocking->accept(), -1);  // nobody waiting: no wait either
  // The port is taken while the first listener holds it.
  const auto taken = TcpListener::listen(listener->endpoint());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().kind, ErrorKind::Network) << taken.error().message;
}

TEST(Net, TcpConnectSendAndReceiveWithoutWaiting) {
  auto listener = TcpListener::onLoopback();
  ASSERT_TRUE(listener.ok());
  auto socket = TcpSocket::connect(listener->endpoint());
  ASSERT_TRUE(socket.ok()) << socket.error().message;
  // The connection may still be in progress when connect returns. The wait ends on success and on
  // failure alike, which is why the state is checked separately afterwards.
  ASSERT_TRUE(
      waitFor([&] { return socket->connectState() != TcpSocket::ConnectState::Connecting; }));
  ASSERT_EQ(socket->connectState(), TcpSocket::ConnectState::Connected);
  EXPECT_TRUE(socket->setNoDelay(true).ok());
  const int peer = listener->accept();
  ASSERT_GE(peer, 0);

  char buffer[64];
  // The peer has sent nothing yet, which must read as WouldBlock and not as a closed connection.
  EXPECT_EQ(socket->recv(buffer, sizeof buffer).status, IoResult::Status::WouldBlock);

  const auto sent = socket->send("ping", 4);
  EXPECT_EQ(sent.status, IoResult::Status::Done);
  EXPECT_EQ(sent.bytes, 4u);
  char got[4];
  // TCP is a byte stream and may hand over "ping" in pieces; MSG_WAITALL waits for all four bytes.
  ASSERT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  // Kept outside the lambda because the call that succeeds also consumes the bytes; receiving once
  // more would not return "pong" again.
  IoResult r;
  ASSERT_TRUE(waitFor([&] {
    r = socket->recv(buffer, sizeof buffer);
    return r.status != IoResult::Status::WouldBlock;
  }));
  EXPECT_EQ(r.status, IoResult::Status::Done);
  EXPECT_EQ(std::string(buffer, r.bytes), "pong");

  ::close(peer);
  // The peer's close takes a moment to arrive. The end of the stream is not used up by reading it,
  // so the call after the wait reports Closed again.
  ASSERT_TRUE(waitFor(
      [&] { return socket->recv(buffer, sizeof buffer).status != IoResult::Status::WouldBlock; }));
  EXPECT_EQ(socket->recv(buffer, sizeof buffer).status, IoResult::Status::Closed);
}

TEST(Net, TcpConnectToAClosedPortFails) {
  // A listener gets a free port and is gone at the end of the block, which leaves a port number
  // that nobody should be listening on.
  std::uint16_t port = 0;
  {
    auto gone = TcpListener::onLoopback();
    ASSERT_TRUE(gone.ok());
    port = gone->port();
  }
  auto socket = TcpSocket::connect({kLoopback, port});
  if (!socket.ok()) return;  // refused at once is fine too
  // The refusal may also arrive after connect has returned, and then it shows up as a change from
  // Connecting to Failed.
  ASSERT_TRUE(
      waitFor([&] { return socket->connectState() != TcpSocket::ConnectState::Connecting; }));
  EXPECT_EQ(socket->connectState(), TcpSocket::ConnectState::Failed);
  EXPECT_FALSE(socket->failureReason().empty());
}

TEST(Net, UdpDatagramsBothWays) {
  // Port 0 asks the system for a free port; localEndpoint then tells which one the client has to
  // use.
  auto server = UdpSocket::bind({kLoopback, 0});
  ASSERT_TRUE(server.ok());
  const auto serverEndpoint = server->localEndpoint();
  ASSERT_TRUE(serverEndpoint.has_value());
  auto client = UdpSocket::connect(*serverEndpoint);
  ASSERT_TRUE(client.ok());

  char buffer[64];
  EXPECT_EQ(client->recv(buffer, sizeof buffer).status, IoResult::Status::WouldBlock);
  ASSERT_EQ(client->send("hi", 2).status, IoResult::Status::Done);

  // Filled in by recvFrom with the sender's address. The client never chose a port, so this is how
  // the server learns where to reply.
  Endpoint from;
  IoResult r;
  ASSERT_TRUE(waitFor([&] {
    r = server->recvFrom(from, buffer, sizeof buffer);
    return r.status != IoResult::Status::WouldBlock;
  }));
  ASSERT_EQ(r.status, IoResult::Status::Done);
  EXPECT_EQ(std::string(buffer, r.bytes), "hi");
  ASSERT_EQ(server->sendTo(from, "yo", 2).status, IoResult::Status::Done);
  // A connected UDP socket takes datagrams from its peer only, so the reply has to come from the
  // endpoint the client connected to.
  ASSERT_TRUE(waitFor([&] {
    r = client->recv(buffer, sizeof buffer);
    return r.status != IoResult::Status::WouldBlock;
  }));
  EXPECT_EQ(std::string(buffer, r.bytes), "yo");
}

}  // namespace
}  // namespace platform
