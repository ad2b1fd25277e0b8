// A fuzzed run of the room server's state: requests from several clients, each
// decoded from its connection's stream and applied to one RoomState, with the
// clock moved, connections lost and sessions recovered in between. Shared by
// the libFuzzer target and by the plain test that replays the corpus.
//
// The input is a sequence of records, each an op byte, a length byte and that
// many data bytes (fewer at the end of the input). The op's low two bits name
// the client (0-3), the rest (modulo 8) the action:
//   0 raw      the data, as bytes of the client's TCP stream
//   1 request  a framed request: data[0] the request type, the rest its JSON
//              payload, where "$r" stands for the latest room id answered
//   2 login    AUTH as user "u<data[0] % 6>", recoverytime data[1] % 32 s,
//              keepalive data[2] % 64 s, on the client's connection (a new one
//              when it has none)
//   3 recover  a new connection with the client's latest session id and user
//              in the AUTH header, the old connection left as it is
//   4 drop     the client's connection is lost
//   5 wait     the clock moves (data[0] + 256 * data[1]) * 10 ms, then a tick
//   6 datagram data[0] the request type, data[1] odd for session id 0, the
//              rest its payload, from the client's UDP address with its session id
//   7 signout  SIGNOUT on the client's connection
// A call of onStreamBytes takes at most 3 requests or 16 deliveries; what it
// leaves is handed over again, as the network layer does on its next turns.
// Anything the state does wrong traps: bytes for a connection it closed or that
// is gone, a connection count that disagrees with what is open, a stream read
// past its end, an answer that is not one message after another, a log line
// holding a key or a session id, or a whole request on an open connection
// that has been sent whole requests only, without exactly one response of its
// own type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace room_server::fuzz {

void roomStateRun(const std::uint8_t* data, std::size_t size);

}  // namespace room_server::fuzz
