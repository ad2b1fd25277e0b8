// UDP: one socket, read by loop 0, written by every loop.
#include "loop.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

void Loop::readUdp() {
  constexpr std::size_t kSize = 64 * 1024;
  if (udpBuffers.empty()) udpBuffers.resize(kDatagramsPerCall * kSize);
  std::array<mmsghdr, kDatagramsPerCall> headers{};
  std::array<iovec, kDatagramsPerCall> pieces{};
  std::array<sockaddr_in, kDatagramsPerCall> from{};
  for (int round = 0; round < 2; ++round) {
    for (unsigned i = 0; i < kDatagramsPerCall; ++i) {
      pieces[i] = iovec{udpBuffers.data() + i * kSize, kSize};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_iov = &pieces[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    IoCounters::bump(io.datagramReads);
    const int n = ::recvmmsg(s.udpFd, headers.data(), kDatagramsPerCall, MSG_DONTWAIT, nullptr);
    if (n <= 0) return;
    IoCounters::bump(io.datagramsIn, static_cast<std::uint64_t>(n));
    const auto count = static_cast<std::size_t>(n);
    const auto datagram = [&](std::size_t k) {
      return std::string_view(udpBuffers.data() + k * kSize, headers[k].msg_len);
    };
    // Relays under the shared lock; a datagram they cannot take, and the ones after it that
    // are no relays, under the exclusive lock; then relays again.
    for (std::size_t k = 0; k < count;) {
      {
        Locked g(*this, Mode::Shared);
        const Now t = s.now();
        while (k < count && s.state->onDatagramRelay(endpointOf(from[k]), datagram(k), t)) ++k;
      }
      if (k == count) break;
      Locked g(*this);
      const Now t = s.now();
      do {
        s.state->onDatagram(endpointOf(from[k]), datagram(k), t);
        ++k;
      } while (k < count && !mayRelay(datagram(k)));
    }
    flush();
    if (static_cast<unsigned>(n) < kDatagramsPerCall) return;
  }
}

// Whether a datagram claims to be an UPDATE_PEERS request (the state decides).
bool Loop::mayRelay(std::string_view datagram) {
  return datagram.size() > 1 &&
         datagram[1] == static_cast<char>(static_cast<std::uint8_t>(RequestType::UpdatePeers));
}

void Loop::sendDatagrams() {
  std::size_t done = 0;
  while (done < datagrams.size()) {
    const std::size_t count = std::min<std::size_t>(kDatagramsPerCall, datagrams.size() - done);
    std::array<mmsghdr, kDatagramsPerCall> headers{};
    std::array<iovec, kDatagramsPerCall> pieces{};
    for (std::size_t i = 0; i < count; ++i) {
      Datagram& d = datagrams[done + i];
      pieces[i] = iovec{d.bytes.data(), d.bytes.size()};
      headers[i].msg_hdr.msg_iov = &pieces[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_name = &d.to;
      headers[i].msg_hdr.msg_namelen = sizeof d.to;
    }
    IoCounters::bump(io.datagramWrites);
    // A full socket buffer drops the datagram, as the network itself might.
    const int n = ::sendmmsg(s.udpFd, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
    if (n > 0) IoCounters::bump(io.datagramsOut, static_cast<std::uint64_t>(n));
    done += n > 0 ? static_cast<std::size_t>(n) : 1;  // skip the one the kernel refused
  }
  datagrams.clear();
}

}  // namespace room_server::detail
