// The cluster's pure parts: the store's address, a server's record, the choice of a server, the
// messages between servers and the copy each keeps of the others.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "cluster_bus.h"
#include "cluster_directory.h"
#include "cluster_options.h"
#include "cluster_peers.h"
#include "redis_uri.h"
#include "room_server/cluster.h"

namespace room_server::detail {
namespace {

TEST(RedisUri, ReadsEachPartAndNeverRepeatsAPassword) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
    int database;
  };
  for (const Case& c : {
           Case{"redis://127.0.0.1:6400", "127.0.0.1", 6400, "", "", 0},
           Case{"redis://store", "store", 6379, "", "", 0},
           Case{"redis://:s3cret@127.0.0.2:7000/2", "127.0.0.2", 7000, "", "s3cret", 2},
           Case{"redis://ops:p@ss@127.0.0.1:7000", "127.0.0.1", 7000, "ops", "p@ss", 0},
       }) {
    auto uri = parseRedisUri(c.text);
    ASSERT_TRUE(uri) << c.text << ": " << uri.error().message;
    EXPECT_EQ(uri->host, c.host) << c.text;
    EXPECT_EQ(uri->port, c.port) << c.text;
    EXPECT_EQ(uri->user, c.user) << c.text;
    EXPECT_EQ(uri->password, c.password) << c.text;
    EXPECT_EQ(uri->database, c.database) << c.text;
    // The form meant for display must leave the password out. The check bites in the case whose
    // password is s3cret; in the others it holds trivially.
    EXPECT_EQ(uri->shown().find("s3cret"), std::string::npos);
  }
  // In order: another scheme, no host, port 0, a port above 65535, a port with a trailing letter,
  // a database that is not a number, and a space in the host. The password hunter2 is planted in
  // all but the first, so an error message that quoted its input would be caught.
  for (const char* bad : {"http://127.0.0.1:6379", "redis://:hunter2@", "redis://:hunter2@h:0",
                          "redis://:hunter2@h:99999", "redis://:hunter2@h:12x",
                          "redis://:hunter2@h:1/x", "redis://:hunter2@h h:1"}) {
    auto uri = parseRedisUri(bad);
    ASSERT_FALSE(uri) << bad;
    EXPECT_EQ(uri.error().message.find("hunter2"), std::string::npos) << uri.error().message;
  }
}

// The text does not carry the server's number: that lives in the store's key, so decodeRecord is
// handed 123 separately. The words are split by single spaces, which is why a host may not contain
// one.
TEST(ServerRecord, RoundTripsAndRefusesWhatIsNotOne) {
  ServerRecord r{123, "ab12", "127.0.0.2", 7001, 5, 800, {}};
  EXPECT_EQ(encodeRecord(r), "ab12 127.0.0.2:7001 5 800");
  auto back = decodeRecord(123, encodeRecord(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->owner, "ab12");
  EXPECT_EQ(back->host, "127.0.0.2");
  EXPECT_EQ(back->port, 7001);
  EXPECT_EQ(back->players, 5);
  EXPECT_EQ(back->capacity, 800);
  // A record has four words or five. The port must be above 0, the players at least 0 and the
  // capacity at least 1, and a metrics word needs both a host and a port above 0. A sixth word is
  // refused, not ignored.
  for (const char* bad :
       {"", "ab12", "ab12 127.0.0.2 5 800", "ab12 127.0.0.2:0 5 800", "ab12 :7001 5 800",
        "ab12 h:7001 -1 800", "ab12 h:7001 5 0", "ab12 h:7001 5 800 extra", "ab12 h:7001 x 800",
        "ab12 h:7001 5 800 m:9100 extra", "ab12 h:7001 5 800 m:0", "ab12 h:7001 5 800 :9100"})
    EXPECT_FALSE(decodeRecord(123, bad)) << bad;
  EXPECT_TRUE(back->metrics.empty()) << "a record without a metrics address reads as before";
  // A server that serves metrics says where, as a last word older readers never see otherwise.
  r.metrics = "127.0.0.2:9100";
  // The fifth word is written when metrics is set; with it empty the text ends at the capacity, as
  // in the first encoding above.
  EXPECT_EQ(encodeRecord(r), "ab12 127.0.0.2:7001 5 800 127.0.0.2:9100");
  auto withMetrics = decodeRecord(123, encodeRecord(r));
  ASSERT_TRUE(withMetrics);
  EXPECT_EQ(withMetrics->metrics, "127.0.0.2:9100");
  EXPECT_EQ(withMetrics->capacity, 800);
  // The key and the number convert both ways. A number of two or four digits is refused, which
  // matches the three-digit prefix that room ids use.
  EXPECT_EQ(numberOfKey(serverKey(123)), 123u);
  EXPECT_FALSE(numberOfKey("rellix:server:99"));
  EXPECT_FALSE(numberOfKey("rellix:server:1000"));
  EXPECT_FALSE(numberOfKey("other:123"));
}

// A room id is 13 digits: three for the server, then ten for the room, so 1230000000042 splits
// into 123 and 0000000042. Ids of 3 or 14 digits are refused, as are a server part starting with 0
// (099) and a letter anywhere in that part.
TEST(ServerRecord, RoomIdsNameTheirServer) {
  EXPECT_EQ(serverOfRoom("1230000000042"), 123u);
  EXPECT_EQ(serverOfRoom("9990000000000"), 999u);
  for (const char* none : {"", "123", "12300000000420", "0990000000042", "12a0000000042"})
    EXPECT_FALSE(serverOfRoom(none)) << none;
}

TEST(PublicAddress, IsHostAndPortOrHostAlone) {
  auto a = parsePublicAddress("127.0.0.2:7001");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "127.0.0.2");
  EXPECT_EQ(a->port, 7001);
  auto bound = parsePublicAddress("127.0.0.2");
  ASSERT_TRUE(bound) << "a host alone stands for the bound port";
  // Port 0 in the result means that no port was given. Since a written h:0 is refused below, the
  // two can't be confused.
  EXPECT_EQ(bound->port, 0);
  for (const char* bad : {"", ":7001", "h:0", "h:70000", "h:7x", "a b:1", "a\":1"})
    EXPECT_FALSE(parsePublicAddress(bad)) << bad;
}

TEST(ClusterOptions, ValuesOutOfRangeAreNamed) {
  struct Case {
    void (*change)(ClusterOptions&);
    const char* reason;  // "" when valid
  };
  // Every case starts from the same valid options and changes one field, so the reason found
  // belongs to that field. In the last one the time to live equals one refresh, short of the two
  // that validate demands.
  for (const Case& c : {
           Case{[](ClusterOptions&) {}, ""},
           Case{[](ClusterOptions& o) { o.redisUri = "http://h:1"; }, "must begin with redis://"},
           Case{[](ClusterOptions& o) { o.publicAddress = "h:0"; }, "publicAddress must be"},
           Case{[](ClusterOptions& o) { o.capacity = -1; }, "capacity must be at least 0"},
           Case{[](ClusterOptions& o) { o.refreshMs = 0; }, "refreshMs must be above 0"},
           Case{[](ClusterOptions& o) { o.ttlMs = o.refreshMs; }, "at least twice refreshMs"},
       }) {
    ClusterOptions o;
    o.redisUri = "redis://127.0.0.1:6400";
    o.publicAddress = "127.0.0.2";
    c.change(o);
    auto valid = o.validate();
    if (!*c.reason) {
      EXPECT_TRUE(valid) << valid.error().message;
    } else {
      ASSERT_FALSE(valid) << c.reason;
      EXPECT_NE(valid.error().message.find(c.reason), std::string::npos) << valid.error().message;
    }
  }
}

// Builds a directory entry whose port follows from its number (101 gives 7101). With the default
// deadline it is live at any time before 1000.
Directory::Entry entry(unsigned number, std::int64_t players, std::int64_t capacity,
                       double deadlineMs = 1000) {
  return {ServerRecord{
              number, "o", "127.0.0.1", static_cast<int>(7000 + number), players, capacity, {}},
          deadlineMs, 0};
}

TEST(Directory, NamesTheLeastLoadedLiveServerOrTheRoomsOwn) {
  Directory d;
  EXPECT_FALSE(d.choose(0)) << "an empty directory names nobody";
  // 101 is the emptiest by share of its capacity, 102 by count; 103 has lapsed; 104 is full.
  d.replace(
      {entry(101, 50, 1000), entry(102, 10, 100), entry(103, 0, 100, 500), entry(104, 100, 100)});
  // At time 600 the shares are 50/1000 = 5% for 101 and 10/100 = 10% for 102, while 103's deadline
  // of 500 has passed. The few choices made in this test can't lift 101 past 102. The live count
  // is 3 because a full server such as 104 still counts as live.
  EXPECT_EQ(d.choose(600)->number, 101u);
  EXPECT_EQ(d.liveCount(600), 3u);
  // A room's own server, even full; a room of a lapsed or unknown server: the least loaded.
  EXPECT_EQ(d.choose(600, "1040000000001")->number, 104u);
  EXPECT_EQ(d.choose(600, "1030000000001")->number, 101u);
  EXPECT_EQ(d.choose(600, "5550000000001")->number, 101u);
  // The same hint as two lines up, but asked at 400, before 103's deadline of 500, so the room's
  // own server is named.
  EXPECT_EQ(d.choose(400, "1030000000001")->number, 103u);
  // A deadline is exclusive: at exactly 1000 an entry due at 1000 has already lapsed.
  EXPECT_FALSE(d.choose(1000)) << "everyone lapsed";
  // A friend's server, even full, unless a live room's server comes first; a lapsed one is none.
  EXPECT_EQ(d.choose(600, "", 104u)->number, 104u);
  // The order of preference is the live room's server, then the friend's server, then the least
  // loaded. A lapsed server is passed over at either step, as the next two checks show with 103.
  EXPECT_EQ(d.choose(600, "1020000000001", 104u)->number, 102u);
  EXPECT_EQ(d.choose(600, "1030000000001", 104u)->number, 104u);
  EXPECT_EQ(d.choose(600, "", 103u)->number, 101u);
}

// No replace happens between the lookups, so the directory itself must count each player it sends.
// From 0/10 each, 20 choices fill both servers with 10 and the 21st finds no space; without that
// count one server would get the whole burst.
TEST(Directory, SpreadsABurstOfLookupsBetweenReads) {
  Directory d;
  d.replace({entry(101, 0, 10), entry(102, 0, 10)});
  std::map<unsigned, int> sent;
  for (int i = 0; i < 20; ++i) ++sent[d.choose(0)->number];
  EXPECT_EQ(sent[101], 10);
  EXPECT_EQ(sent[102], 10);
  EXPECT_FALSE(d.choose(0)) << "both full by what was sent";
}

// Checks the exact text as well as the round trip, because servers of a cluster read each other's
// messages. In and out take the rest of the line as the name, so "a b" survives; chat holds two
// names and a text, so it goes as JSON, with name under "to" and body under "chat".
TEST(BusMessage, EachKindHasOneTextAndBackAgain) {
  auto make = [](BusMessage::Kind kind, std::string name = {}, std::string body = {}) {
    BusMessage m;
    m.kind = kind;
    m.from = 104;
    m.name = std::move(name);
    m.body = std::move(body);
    return m;
  };
  BusMessage lobby = make(BusMessage::Kind::Lobby, "", R"({"user":"a b"})");
  lobby.type = 3;
  BusMessage chat = make(BusMessage::Kind::Chat, "bo b", "room \"1\"");
  chat.sender = "al";
  const std::pair<BusMessage, std::string> cases[] = {
      {make(BusMessage::Kind::UserIn, "a b"), "104 in a b"},
      {make(BusMessage::Kind::UserOut, "x"), "104 out x"},
      {make(BusMessage::Kind::Users), "104 users"},
      {make(BusMessage::Kind::Room, "1040000000001", R"({"id":"1040000000001"})"),
       R"(104 room 1040000000001 {"id":"1040000000001"})"},
      {make(BusMessage::Kind::RoomGone, "1040000000001"), "104 unroom 1040000000001"},
      {make(BusMessage::Kind::Rooms), "104 rooms"},
      {lobby, R"(104 lobby 3 {"user":"a b"})"},
      {chat, R"(104 chat {"chat":"room \"1\"","sender":"al","to":"bo b"})"},
  };
  for (const auto& [m, text] : cases) {
    EXPECT_EQ(encodeBusMessage(m), text);
    auto back = decodeBusMessage(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->kind, m.kind) << text;
    EXPECT_EQ(back->from, 104u);
    EXPECT_EQ(back->name, m.name) << text;
    EXPECT_EQ(back->body, m.body) << text;
    EXPECT_EQ(back->sender, m.sender) << text;
    EXPECT_EQ(back->type, m.type) << text;
  }
  // Refused are a sender number that is 0 or not a number, an unknown kind, a missing name or
  // body, a lobby type that is no number or too large (300), broken or incomplete chat JSON, and
  // extra words after a kind that takes none.
  for (const char* bad :
       {"", "104", "0 in a", "x in a", "104 shout a", "104 room 1", "104 unroom", "104 lobby x {}",
        "104 lobby 300 {}", "104 chat {\"to\":\"b\"}", "104 chat [", "104 users now"})
    EXPECT_FALSE(decodeBusMessage(bad)) << bad;
  EXPECT_EQ(usersKey(104), "rellix:users:104");
  EXPECT_EQ(roomsKey(104), "rellix:rooms:104");
  EXPECT_EQ(mailChannel(104), "rellix:to:104");
}

TEST(Peers, KnowWhoIsWhereUntilTheirServerLapses) {
  Peers p;
  // Gives the servers known so far with their deadlines. Server 103 is left out on purpose: its
  // first sign-in, with 0 and 900, gives it a deadline of 900 of its own.
  p.keepOnly({{101, 1000.0}, {102, 1000.0}});
  p.userIn(101, "ann", 0, 900);
  p.userIn(102, "bo", 0, 900);
  p.userIn(103, "cy", 0, 900);  // a server the directory does not name yet: live for a TTL
  EXPECT_EQ(p.holder("ann", 500), 101u);
  EXPECT_EQ(p.holder("cy", 500), 103u);
  EXPECT_FALSE(p.holder("cy", 900)) << "never named: it lapses";
  EXPECT_FALSE(p.holder("nobody", 0));
  p.userOut(101, "ann");
  p.userOut(102, "ann");  // another server's sign-out of the name changes nothing here
  EXPECT_FALSE(p.holder("ann", 0));
  p.setUsers(101, {"ann", "al"});
  EXPECT_EQ(p.userCount(101), 2u);
  std::vector<std::string> everyone;
  p.forEachUser(500, [&](const std::string& n) { everyone.push_back(n); });
  // At 500 all three servers are live: ann and al on 101, bo on 102 and cy on 103.
  EXPECT_EQ(everyone.size(), 4u);

  // Rooms: a summary is kept when it is a room object with the room's id.
  p.roomChanged(101, "1010000000001", R"({"id":"1010000000001","name":"t"})", 0, 900);
  p.roomChanged(101, "1010000000002", R"({"id":"1010000000009"})", 0, 900);
  p.roomChanged(101, "1010000000003", "not json", 0, 900);
  EXPECT_EQ(p.roomCount(101), 1u);
  EXPECT_EQ(p.room("1010000000001", 0)->getString("name"), "t");
  p.roomGone(101, "1010000000001");
  EXPECT_FALSE(p.room("1010000000001", 0));
  // The second summary is valid JSON but an array without an id, so one room is kept.
  p.setRooms(102, {{"1020000000001", R"({"id":"1020000000001"})"}, {"1020000000002", "[]"}});
  EXPECT_EQ(p.roomCount(102), 1u);

  // The directory drops 101 (and 103) and renews 102: their users and rooms go, given back.
  p.roomChanged(101, "1010000000004", R"({"id":"1010000000004"})", 0, 900);
  // keepOnly forgets the servers not named and returns what they held, so the caller can tell who
  // and what went. Here 101 gives up ann, al and its one remaining room, and 103 gives up cy; bo
  // stays with 102.
  const Peers::Dropped dropped = p.keepOnly({{102, 5000.0}});
  EXPECT_EQ(std::set<std::string>(dropped.users.begin(), dropped.users.end()),
            (std::set<std::string>{"ann", "al", "cy"}));
  ASSERT_EQ(dropped.rooms.size(), 1u);
  EXPECT_EQ(dropped.rooms[0].getString("id"), "1010000000004");
  // Asked at time 0, before 101's old deadline of 1000, so the name is missing because it was
  // removed and not because it lapsed.
  EXPECT_FALSE(p.holder("al", 0));
  EXPECT_EQ(p.holder("bo", 4000), 102u);
  EXPECT_FALSE(p.holder("bo", 5000));
  int rooms = 0;
  p.forEachRoom(4000, [&](const platform::Json&) { ++rooms; });
  EXPECT_EQ(rooms, 1);
}

}  // namespace
}  // namespace room_server::detail
