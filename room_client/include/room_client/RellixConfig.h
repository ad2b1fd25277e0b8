// The room client's settings: keys, hosts and ports, the session id of the last
// authentication, and the limits of keep-alive and of incoming messages. One
// record per RellixClient, reachable through RellixClient::config().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace room {

// Names this client's kind and version; sent in AUTH and signed.
inline constexpr std::string_view kRellixVersionTag = "Cpp_1.6";

// Defaults of the settings below.
inline constexpr std::uint16_t kDefaultRoomPort = 12346;  // TCP and UDP
inline constexpr std::uint16_t kDefaultLookupPort = 80;   // HTTP/1.0
inline constexpr int kDefaultKeepAliveIntervalSeconds = 6;
inline constexpr int kDefaultPendingKeepAlivesLimit = 3;
inline constexpr std::size_t kDefaultMaxMessageBytes = 16 * 1024 * 1024;

// Where the room server and its lookup service are is the application's to
// say: this library knows no host of its own (the ports default to the
// protocol's). Until a host (initialize, setSever) or the lookup service's host
// is set, or while a port is 0, connecting fails at once with BAD_REQUEST.
struct RellixConfig {
  std::string apiKey;       // sent in the lookup request and in AUTH, and signed
  std::string secretKey;    // the HMAC key of the signature only: never sent, never traced
  std::string rellix_host;  // room server (TCP and UDP); an address or a name; empty: unset
  std::uint16_t rellix_port = kDefaultRoomPort;
  std::string geo;  // region hint for the lookup service; empty: none
  // A room the caller means to join: a lookup service in front of several servers names the
  // one that holds it (one that knows no such hint ignores it); empty: none.
  std::string lookupRoom;
  // A friend the caller means to play with: such a lookup service names the server that friend
  // is signed in on; empty: none.
  std::string lookupFriend;
  std::string lookup_host;  // the lookup service (HTTP/1.0); empty: unset
  std::uint16_t lookup_port = kDefaultLookupPort;
  std::uint32_t session_id = 0;  // from the last successful AUTH; 0: no session. Never traced.
  // Seconds, announced as "keepalive"; our own keep-alives go out after 3 s of quiet.
  int keepAliveInterval = kDefaultKeepAliveIntervalSeconds;
  bool trace = false;         // whether rellixlog writes lines
  int recoveryAllowance = 0;  // seconds, announced as "recoverytime"; above 0 a loss is recoverable
  // Unanswered keep-alives tolerated; one more and the connection counts as lost.
  int pendingKeepAliveIntervalsLimit = kDefaultPendingKeepAlivesLimit;
  std::string version = std::string(kRellixVersionTag);
  // An incoming message whose header announces more bytes than this is taken as
  // a broken stream (the connection is dropped) instead of being buffered.
  std::size_t maxMessageBytes = kDefaultMaxMessageBytes;
  // Every value out of its range, named (connecting and recovering require none).
  platform::Result<void> validate() const;
};

}  // namespace room
