// The fuzzed entry points, shared by the libFuzzer targets and by the plain test
// that replays the committed corpus (so g++ builds run the same code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"
#include "room_client/RellixUtilities.h"
#include "support/Recorder.h"

namespace room::fuzz {

// Bytes from the room server: the first byte chooses the read size, the rest is
// the TCP stream, cut into reads of that size; then the same bytes as one UDP
// datagram, and the decoders at every offset. Every listener is registered.
inline void stream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  platform::ScopedTraceSink quiet([](std::string_view) {});
  platform::ManualClock clock;
  RellixClient client(clock);
  client.enableTrace((data[0] & 0x80) != 0);  // the trace paths see hostile bytes too
  client.config().maxMessageBytes = 1 << 20;
  std::vector<std::string> calls;
  test::recordAll(client, calls, [&](const std::string&) {
    if (calls.size() > 64) calls.clear();
  });
  const std::size_t chunk = (data[0] & 0x0F) + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    client.receivedData(bytes.substr(at, chunk));
  }
  client.receivedUDPData(bytes);
  for (std::size_t offset = 0; offset < bytes.size() && offset < 64; ++offset) {
    (void)isCompleteMessage(bytes, offset);
    (void)decodeRellixResponseMessage(bytes, offset);
    (void)decodeRellixNotifyMessage(bytes, offset);
  }
  if (bytes.size() >= 2) {
    client.handleResponse(static_cast<RellixRequestTypeCode>(bytes[0]),
                          static_cast<RellixResponseResultCode>(bytes[1] & 1 ? 0 : bytes[1]),
                          bytes.substr(2));
    client.handleNotify(static_cast<RellixNotifyTypeCode>(bytes[0]), bytes.substr(2));
  }
}

// A lookup service's reply, growing a few bytes at a time, then closed.
inline void lookupReply(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= reply.size(); at += 7) {
    const LookupReply r = parseLookupReply(reply.substr(0, at), false);
    if (r.status == LookupReply::Status::Found && r.address.empty()) __builtin_trap();
  }
  const LookupReply closed = parseLookupReply(reply, true);
  if (closed.status == LookupReply::Status::Found && closed.address.empty()) __builtin_trap();
}

}  // namespace room::fuzz
