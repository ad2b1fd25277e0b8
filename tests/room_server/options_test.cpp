// The room server's options, its state's and the test proxy's: each value out
// of range is named, and a server with one refuses to open instead of serving.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_proxy/fault_proxy.h"
#include "room_server/server.h"
#include "room_server/state.h"

namespace room_server {
namespace {

// Checks that option structs report bad values by name and that the objects built from them refuse
// to open. The tables follow one scheme: start from valid options, apply a row's change, call
// validate() and compare the full message, with an empty one standing for valid. Reasons are
// joined with "; ", and those from the nested state options each carry the prefix "state: ". The
// server and proxy tests then check that open() fails with the same text that validate() gives.
TEST(ServerOptions, ValuesOutOfRangeAreNamed) {
  struct Case {
    std::function<void(ServerOptions&)> change;
    std::string reasons;  // "" when valid
  } cases[] = {
      {[](ServerOptions&) {}, ""},
      {[](ServerOptions& o) { o.port = 0, o.lookupPort = -1; }, ""},
      {[](ServerOptions& o) { o.port = 65536; }, "port must be in 0..65535, not 65536"},
      {[](ServerOptions& o) { o.port = -1; }, "port must be in 0..65535, not -1"},
      {[](ServerOptions& o) { o.lookupPort = -2; }, "lookupPort must be in -1..65535, not -2"},
      {[](ServerOptions& o) { o.threads = -1; }, "threads must be at least 0, not -1"},
      {[](ServerOptions& o) { o.spinMicroseconds = -1; },
       "spinMicroseconds must be at least 0, not -1"},
      {[](ServerOptions& o) { o.tickMs = 0; }, "tickMs must be above 0, not 0"},
      {[](ServerOptions& o) { o.maxQueuedBytes = 0; }, "maxQueuedBytes must be above 0, not 0"},
      {[](ServerOptions& o) { o.maxTotalQueuedBytes = 0; },
       "maxTotalQueuedBytes must be above 0, not 0"},
      {[](ServerOptions& o) { o.maxQueueDelayMs = -1; }, "maxQueueDelayMs must be above 0, not -1"},
      {[](ServerOptions& o) { o.socketSendBufferBytes = -1; },
       "socketSendBufferBytes must be at least 0, not -1"},
      {[](ServerOptions& o) { o.port = 70000, o.tickMs = -5; },
       "port must be in 0..65535, not 70000; tickMs must be above 0, not -5"},
      {[](ServerOptions& o) { o.state.authTimeoutMs = 0; },
       "state: authTimeoutMs must be above 0, not 0"},
      {[](ServerOptions& o) { o.state = StateConfig{}; },
       "state: apiKey must not be empty; state: secretKey must not be empty"},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    options.state.apiKey = "api-key";  // a server has none until its caller gives them
    options.state.secretKey = "secret-key";
    // Runs after the keys are set, so the last row, which replaces the whole state config, wipes
    // them out again and gets both key reasons.
    c.change(options);
    const auto checked = options.validate();
    // Compares the whole message, so a missing reason, an extra one or a different order fails the
    // row.
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

// The same rules asked of the state's config directly, so the reasons come without the "state: "
// prefix. Zero is valid for the recovery and empty-room times but not for the limits and timeouts
// that must be above 0.
TEST(StateConfig, ValuesOutOfRangeAreNamed) {
  struct Case {
    std::function<void(StateConfig&)> change;
    std::string reasons;  // "" when valid
  } cases[] = {
      {[](StateConfig&) {}, ""},
      {[](StateConfig& c) { c.maxRecoverySeconds = 0, c.emptyRoomSeconds = 0; }, ""},
      {[](StateConfig& c) { c.apiKey.clear(); }, "apiKey must not be empty"},
      {[](StateConfig& c) { c.secretKey.clear(); }, "secretKey must not be empty"},
      {[](StateConfig& c) { c.maxPayloadBytes = 0; }, "maxPayloadBytes must be above 0, not 0"},
      {[](StateConfig& c) { c.timeStampToleranceSeconds = -1; },
       "timeStampToleranceSeconds must be at least 0, not -1"},
      {[](StateConfig& c) { c.maxRecoverySeconds = -1; },
       "maxRecoverySeconds must be at least 0, not -1"},
      {[](StateConfig& c) { c.authTimeoutMs = -10; }, "authTimeoutMs must be above 0, not -10"},
      {[](StateConfig& c) { c.minIdleTimeoutMs = 0; }, "minIdleTimeoutMs must be above 0, not 0"},
      {[](StateConfig& c) { c.maxRooms = 0; }, "maxRooms must be above 0, not 0"},
      {[](StateConfig& c) { c.emptyRoomSeconds = -0.5; },
       "emptyRoomSeconds must be at least 0, not -0.5"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that one row's change can't leak into the next.
    StateConfig config;
    config.apiKey = "api-key";
    config.secretKey = "secret-key";
    c.change(config);
    const auto checked = config.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

TEST(ServerOptions, AServerWithABadValueDoesNotOpen) {
  ServerOptions options;
  options.state.apiKey = "api-key";
  options.state.secretKey = "secret-key";
  options.port = 0;
  options.lookupPort = -1;
  // The one bad value: port 0 and lookupPort -1 are both accepted by the table above, so the
  // message must name tickMs alone.
  options.tickMs = 0;
  RoomServer server(options);
  const auto opened = server.open();
  // Stops the test here on success, since the error read below exists only when open() failed.
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, platform::ErrorKind::Invalid);
  EXPECT_EQ(opened.error().message, "tickMs must be above 0, not 0");
}

// The test proxy's options come from the command line of fault-proxy too: a
// port out of range was once cast to a port number it never asked for.
TEST(ProxyOptions, ValuesOutOfRangeAreNamedAndTheProxyDoesNotOpen) {
  // The two ports have different ranges: listenPort may be 0, targetPort may not. A 16-bit cast
  // would turn 70000 into 4464, which is why the value has to be refused while it is still an int.
  struct Case {
    std::function<void(fault_proxy::ProxyOptions&)> change;
    std::string reasons;  // "" when valid
  } cases[] = {
      {[](fault_proxy::ProxyOptions&) {}, ""},
      {[](fault_proxy::ProxyOptions& o) { o.targetPort = 0; },
       "targetPort must be in 1..65535, not 0"},
      {[](fault_proxy::ProxyOptions& o) { o.listenPort = 70000; },
       "listenPort must be in 0..65535, not 70000"},
      {[](fault_proxy::ProxyOptions& o) { o.toServer.latencyMs = -1; },
       "toServer.latencyMs must be at least 0, not -1"},
      {[](fault_proxy::ProxyOptions& o) { o.toClient.jitterMs = -2; },
       "toClient.jitterMs must be at least 0, not -2"},
  };
  for (const auto& c : cases) {
    fault_proxy::ProxyOptions options;
    // A valid target for the rows that change something else, so their one bad value is the one
    // reason reported.
    options.targetPort = 9;
    c.change(options);
    const auto checked = options.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
    // Valid rows stop at validate(), so this test doesn't start a proxy that would really listen.
    if (!checked.ok()) {
      fault_proxy::FaultProxy proxy(options);
      const auto opened = proxy.open();
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message, c.reasons);
    }
  }
}

}  // namespace
}  // namespace room_server
