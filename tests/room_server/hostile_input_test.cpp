// The room state fed long runs of generated requests, well-formed and not, from
// several authenticated connections (and raw garbage from others): nothing may
// crash, and every whole request on an open connection gets exactly one
// response of its own type.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/number_text.h"
#include "room_server/protocol.h"
#include "room_server/state.h"
#include "settings/BuildSettings.h"
#include "wire_client.h"

namespace room_server {
namespace {

using platform::Json;

// Drives RoomState in-process, with no sockets, and records what it sends so the tests can read it
// back. The first test sends 30,000 steps of seeded random requests, disconnects, clock moves and
// datagrams into one state, then short random streams on new connections. The recorder is the link
// between the two sides: a request's answer is read from its connection's bytes, and a close by
// the state is seen in the closed set. The second test replays one stream, an oversized request
// and a small one, in pieces of several sizes.
struct RecordingOutput final : Output {
  std::map<ConnId, std::string> bytes;
  std::set<ConnId> closed;
  std::size_t datagrams = 0;
  void send(ConnId c, std::string_view b) override { bytes[c].append(b); }
  void sendUdp(const platform::Endpoint&, std::string_view) override { ++datagrams; }
  void close(ConnId c) override { closed.insert(c); }
};

// Draws come from one engine, so a run is repeatable for a seed with a given standard library.
// Adding or moving a draw changes what follows it.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}
  // Gives 0 to n - 1. n must be at least 1, since the distribution needs its lower bound not above
  // its upper one; callers with a list check that it isn't empty first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  Json value(int depth, const std::vector<std::string>& ids) {
    // Past depth 2 the draw stops at case 4, which leaves scalars alone and ends the recursion.
    // Above that, 5 gives an array and 6 or 7 an object.
    switch (pick(depth > 2 ? 5 : 8)) {
      case 0:
        return Json(static_cast<double>(pick(7)) - 2);
      case 1:
        // Edge cases for number conversion: far beyond the integer types, a fraction, 2^32, which
        // is one more than 32 unsigned bits hold, and negative zero.
        return Json(std::vector<double>{1e300, -1e300, 0.5, 4294967296.0,
                                        -0.0}[static_cast<std::size_t>(pick(5))]);
      case 2:
        return Json(ids.empty() || chance(30)
                        ? text()
                        : ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))]);
      case 3:
        return Json(chance(50));
      case 4:
        return Json();
      case 5: {
        Json a = Json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(value(depth + 1, ids));
        return a;
      }
      default:
        return object(depth + 1, ids);
    }
  }

  Json object(int depth, const std::vector<std::string>& ids) {
    static const char* kKeys[] = {
        "id",         "name",         "owner",          "maxUsers",
        "properties", "addOrUpdate",  "remove",         "chat",
        "to",         "data",         "moveData",       "count",
        "minUsers",   "maxPreferred", "lockProperties", "unlockProperties",
        "isPrimary",  "turnTime",     "inox",           "zz"};
    Json o = Json::object();
    for (int i = pick(6); i > 0; --i) {
      // The bound must match the number of keys in the table, 20. The same goes for the 10 texts
      // below.
      const std::string key = kKeys[pick(20)];
      // Real room and user names often, so that requests get past the lookups.
      if (key == "id" && !ids.empty() && chance(70))
        o[key] = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
      else if ((key == "to" || key == "name") && chance(60))
        o[key] = "u" + std::to_string(pick(6));
      else if (key == "maxUsers" && chance(60))
        o[key] = pick(4);
      else
        o[key] = value(depth, ids);
    }
    return o;
  }

  std::string text() {
    static const char* kTexts[] = {"",    "a",    "a;b",      ";",     "alice",
                                   "bob", "x;;y", "\x01\xff", "speed", "mode"};
    return kTexts[pick(10)];
  }

  std::string bytes(std::size_t max) {
    // The length is 0 to max inclusive, hence the + 1.
    std::string s(static_cast<std::size_t>(pick(static_cast<int>(max) + 1)), '\0');
    for (char& c : s) c = static_cast<char>(pick(256));
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// The responses among the messages in `bytes` (notifications skipped).
std::vector<std::uint8_t> responseTypes(const std::string& bytes) {
  std::vector<std::uint8_t> types;
  std::size_t at = 0, used = 0;
  while (at < bytes.size()) {
    auto m = wire::decode(std::string_view(bytes).substr(at), used);
    // A message that doesn't decode ends the scan, so a response behind it isn't counted and the
    // caller's check for exactly one fails.
    if (!m) break;
    if (m->kind == 1) types.push_back(m->type);
    at += used;
  }
  return types;
}

TEST(HostileInput, GeneratedRequestsNeverCrashAndAlwaysGetOneAnswer) {
  RecordingOutput out;
  StateConfig config;
  config.apiKey = settings::kApiKey;
  config.secretKey = settings::kSecretKey;
  config.logLevel = LogLevel::Off;
  std::uint64_t counter = 0;
  // The constant is odd, so its multiples modulo 2^64 don't repeat until the counter wraps, and
  // the values are the same in each run. The counter is declared before the state and so outlives
  // it.
  config.random = [&counter] { return 0x9E3779B97F4A7C15ULL * ++counter; };
  RoomState state(config, out);
  Generator g(2024);
  Now now{1000, 1'766'246'400};

  // 40 types, the number both pick(40) calls rely on. Type 1, which connect sends as the login, is
  // left out.
  static const std::uint8_t kTypes[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                        31, 35, 36, 37, 38, 63, 64, 65, 66, 67, 68, 99};
  std::vector<ConnId> live;
  ConnId next = 1;
  std::vector<std::string> roomIds;
  auto connect = [&] {
    const ConnId c = next++;
    state.onConnect(c, platform::Endpoint{0x7F000001, static_cast<std::uint16_t>(c)}, now);
    const std::string user = "u" + std::to_string(c % 6);  // names repeat: logins replace sessions
    Json auth = Json::object();
    auth["apiKey"] = config.apiKey;
    auth["recoverytime"] = static_cast<double>(g.pick(3) * 5);
    const std::string digits = std::to_string(now.wallSeconds * 1000);
    // The signature covers the time stamp as text while the field below carries it as a number, so
    // both must come from the same clock value. At about 1.77e12 it is well under 2^53, so the
    // double holds it exactly.
    auth["signature"] = authSignature(config.apiKey, "v", user, digits, config.secretKey);
    auth["timeStamp"] = static_cast<double>(now.wallSeconds * 1000);
    auth["user"] = user;
    auth["version"] = "v";
    state.onStreamBytes(c, wire::request(1, 0, platform::writeJson(auth)), now);
    live.push_back(c);
  };
  for (int i = 0; i < 4; ++i) connect();

  for (int step = 0; step < 30'000; ++step) {
    // The empty check guarantees a connection before pick(live.size()), which needs at least 1.
    if (live.empty() || g.chance(2)) connect();
    const std::size_t slot = static_cast<std::size_t>(g.pick(static_cast<int>(live.size())));
    const ConnId c = live[slot];
    // The state closed this one itself, so it is dropped from the list without onDisconnect, and
    // the step sends nothing.
    if (out.closed.count(c)) {
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(slot));
      continue;
    }
    const int kind = g.pick(100);
    if (kind < 2) {
      state.onDisconnect(c, now);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(slot));
      continue;
    }
    if (kind < 4) {
      now.ms += g.pick(20'000);
      // Derived from ms so that the two clocks advance together: ms 25,500 gives the base plus 25
      // seconds.
      now.wallSeconds = 1'766'246'400 + static_cast<std::int64_t>(now.ms / 1000);
      state.tick(now);
      continue;
    }
    if (kind < 6) {
      state.onDatagram(platform::Endpoint{0x7F000001, 9},
                       wire::request(kTypes[g.pick(40)], g.pick(2) ? 0 : 1, g.bytes(8), 0, 2), now);
      continue;
    }
    const std::uint8_t type = kTypes[g.pick(40)];
    // About 10% of payloads are random bytes, 81% a generated object (90% of the remaining 90%)
    // and 9% empty.
    std::string payload;
    if (g.chance(10))
      payload = g.bytes(40);
    else if (!g.chance(10))
      payload = platform::writeJson(g.object(0, roomIds));
    // Without this, earlier output such as the login's response would be counted as an answer to
    // this request.
    out.bytes[c].clear();
    state.onStreamBytes(c, wire::request(type, 0, payload, static_cast<std::uint8_t>(g.pick(3))),
                        now);
    const std::string& answer = out.bytes[c];
    if (!out.closed.count(c)) {
      const auto types = responseTypes(answer);
      // Must stop the test on a mismatch, because types[0] below needs an element.
      ASSERT_EQ(types.size(), 1u) << "step " << step << " type " << int(type) << " payload "
                                  << payload;
      EXPECT_EQ(types[0], type);
    }
    // Learn the ids of new rooms so that later requests name real ones.
    std::size_t at = 0, used = 0;
    while (at < answer.size()) {
      auto m = wire::decode(std::string_view(answer).substr(at), used);
      if (!m) break;
      // Advances before the filter, or a skipped message would be decoded again forever.
      at += used;
      if (m->kind != 1 || m->type != 6) continue;
      if (auto id = m->json().getString("id")) {
        // Holds at most 16 ids, then overwrites a random one. Nothing removes the id of a room
        // that is gone, so requests can name stale rooms too.
        if (roomIds.size() < 16)
          roomIds.push_back(*id);
        else
          roomIds[static_cast<std::size_t>(g.pick(16))] = *id;
      }
    }
  }

  // Raw garbage on fresh connections closes them and leaves the rest standing.
  for (int i = 0; i < 200; ++i) {
    const ConnId c = next++;
    state.onConnect(c, platform::Endpoint{0x7F000001, 1}, now);
    state.onStreamBytes(c, g.bytes(64), now);
    state.onDisconnect(c, now);
  }
  // Logins use the six names u0 to u5 and a repeated name replaces its session, so more than six
  // would mean sessions pile up or garbage created one.
  EXPECT_LE(state.sessionCount(), 6u);
}

TEST(HostileInput, AnOversizedRequestIsSkippedHoweverItsBytesAreSplit) {
  StateConfig config;
  config.apiKey = settings::kApiKey;
  config.secretKey = settings::kSecretKey;
  config.logLevel = LogLevel::Off;
  config.maxPayloadBytes = 1000;
  const Now now{1000, 1'766'246'400};
  // The payload is five times the cap and isn't valid JSON, so the size error expected below shows
  // that the size decides, not the parser.
  const std::string stream =
      wire::request(static_cast<std::uint8_t>(RequestType::Chat), 0, std::string(5000, '{')) +
      wire::request(static_cast<std::uint8_t>(RequestType::KeepAlive), 0, "", 0);
  // A request header is 16 bytes, so these cut inside it, right at its end and one byte past it;
  // 999 is just under the cap, and the last size hands over the whole stream at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17},
                                  std::size_t{999}, stream.size()}) {
    RecordingOutput out;
    RoomState state(config, out);
    const ConnId c = 1;
    state.onConnect(c, platform::Endpoint{0x7F000001, 1}, now);
    // Fed as a network layer would: what is not used comes again with the next bytes.
    std::string pending;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      pending += stream.substr(at, piece);
      // onStreamBytes returns how many bytes it used; the rest stays at the front for the next
      // call.
      pending.erase(0, state.onStreamBytes(c, pending, now));
    }
    EXPECT_TRUE(pending.empty()) << "pieces of " << piece;
    EXPECT_FALSE(out.closed.count(c)) << "pieces of " << piece;
    std::size_t used = 0;
    auto first = wire::decode(out.bytes[c], used);
    ASSERT_TRUE(first) << "pieces of " << piece;
    EXPECT_EQ(first->type, static_cast<std::uint8_t>(RequestType::Chat));
    EXPECT_EQ(first->result, static_cast<std::uint8_t>(ResultCode::ResultSizeError));
    // The argument substr(used) is evaluated before decode overwrites used, so this starts right
    // behind the first response.
    auto second = wire::decode(std::string_view(out.bytes[c]).substr(used), used);
    ASSERT_TRUE(second) << "pieces of " << piece << ": the request after it was lost";
    EXPECT_EQ(second->type, static_cast<std::uint8_t>(RequestType::KeepAlive));
    // An error reply is enough here: it shows the stream was back in step at the second request's
    // header.
    EXPECT_EQ(second->result, static_cast<std::uint8_t>(ResultCode::AuthError)) << "no AUTH yet";
  }
}

}  // namespace
}  // namespace room_server
