// What crosses the servers of a cluster, with a real redis-server and three servers: private
// chat, presence and the friend hint of the lookup, the lobbies and the room list; and what
// each server does while the store is away.
#include "cluster_bus.h"
#include "cluster_fixture.h"
#include "fault_proxy/fault_proxy.h"

namespace room_server {
namespace {

using namespace cluster_test_support;

constexpr auto kPrivateChat = static_cast<std::uint8_t>(NotifyType::PrivateChat);

std::string chatTo(const std::string& to, const std::string& text) {
  Json body = Json::object();
  body["to"] = to;
  body["chat"] = text;
  return platform::writeJson(body);
}

// The private chat `to` heard next, as "sender: text"; empty when none came.
std::string heardChat(wire::Tcp& to) {
  auto n = to.notification(kPrivateChat);
  if (!n) return {};
  return n->json().getString("sender").value_or("") + ": " +
         n->json().getString("chat").value_or("");
}

class ClusterShareTest : public ClusterTest {
 protected:
  // Three servers, each reached by the port it bound on 127.0.0.1.
  void startThree() {
    for (int i = 0; i < 3; ++i) servers_.push_back(&startServer(100, true));
  }
  RoomServer& server(int i) { return *servers_[static_cast<std::size_t>(i)]; }
  std::string addressOf(int i) { return "127.0.0.1:" + std::to_string(server(i).port()); }
  static bool listensToLobby(Wire& who) {
    return who.result(RequestType::SubscribeLobby, R"({"isPrimary":true})") ==
           R(ResultCode::Success);
  }
  // Once `who`'s server knows that `name` is signed in somewhere of the cluster.
  bool knows(Wire& who, const std::string& name) {
    return eventually([&] { return who.lists(RequestType::GetUsers, "names", name); });
  }
  // host (signed in as `owner`) makes a room of two; both join it and hear its updates.
  static bool pairInARoom(Wire& host, const std::string& owner, Wire& guest) {
    auto made = host.call(RequestType::CreateRoom,
                          R"({"maxUsers":2,"name":"t","owner":")" + owner + R"("})");
    if (!made) return false;
    const std::string room = R"({"id":")" + made->json().getString("id").value_or("") + R"("})";
    for (Wire* w : {&host, &guest}) {
      if (w->result(RequestType::JoinRoom, room) != R(ResultCode::Success) ||
          w->result(RequestType::SubscribeRoom, room) != R(ResultCode::Success))
        return false;
    }
    return true;
  }
  // Whether `from`'s update reaches `to`, unchanged.
  static bool relayed(Wire& from, Wire& to, const std::string& text) {
    from.tcp.send(wire::request(T(RequestType::UpdatePeers), from.session, text, 1));
    auto n = to.tcp.notification(static_cast<std::uint8_t>(NotifyType::UpdatePeers));
    return n && n->payload == text;
  }
  std::vector<RoomServer*> servers_;
};

TEST_F(ClusterShareTest, PlayersOnDifferentServersChatPrivatelyAndFindEachOther) {
  startThree();
  Wire alice(server(0).port(), "alice"), bob(server(1).port(), "bob"),
      carol(server(2).port(), "carol");
  ASSERT_TRUE(alice.session && bob.session && carol.session);
  ASSERT_TRUE(knows(alice, "bob") && knows(bob, "alice") && knows(carol, "alice"));

  // Both ways, and within one server's answer: SUCCESS, the text heard once by its receiver.
  EXPECT_EQ(alice.result(RequestType::PrivateChat, chatTo("bob", "room 1001")),
            R(ResultCode::Success));
  EXPECT_EQ(heardChat(bob.tcp), "alice: room 1001");
  EXPECT_EQ(bob.result(RequestType::PrivateChat, chatTo("alice", "ok")), R(ResultCode::Success));
  EXPECT_EQ(heardChat(alice.tcp), "bob: ok");
  EXPECT_TRUE(bob.tcp.silentFor(200)) << "one chat, heard once";

  // A name signed in nowhere is not found, as on one server; so is one who signed out.
  EXPECT_EQ(alice.result(RequestType::PrivateChat, chatTo("nobody", "hi")),
            R(ResultCode::ResourceNotFound));
  EXPECT_EQ(carol.result(RequestType::Signout, ""), R(ResultCode::Success));
  EXPECT_TRUE(eventually([&] {
    return alice.result(RequestType::PrivateChat, chatTo("carol", "hi")) ==
           R(ResultCode::ResourceNotFound);
  }));

  // Each server's users and rooms live in the store only as long as its record.
  const unsigned nb = numberOf(records(), addressOf(1));
  ASSERT_TRUE(nb);
  EXPECT_GT(pttl(detail::usersKey(nb)), 0);
  EXPECT_LE(pttl(detail::usersKey(nb)), kTtlMs);

  // Presence as the protocol carries it: the user's info, and the friend hint of the lookup,
  // which names the friend's server through any server's lookup (the room's hint first).
  auto info = alice.call(RequestType::GetUserInfo, R"({"name":"bob"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->result, R(ResultCode::Success));
  EXPECT_EQ(info->json().getString("name"), "bob");
  // (A server enters the others' directories at their next read of it.)
  for (int through = 0; through < 3; ++through) {
    EXPECT_TRUE(eventually([&] {
      return lookup(server(through).lookupPort(), "&friend=bob") == addressOf(1);
    })) << through;
    EXPECT_EQ(lookup(server(through).lookupPort(), "&friend=alice"), addressOf(0)) << through;
  }
  Wire dee(server(2).port(), "d e%");  // a name with blanks, percent-encoded in the hint
  ASSERT_TRUE(dee.session);
  ASSERT_TRUE(knows(alice, "d e%"));
  EXPECT_TRUE(eventually(
      [&] { return lookup(server(0).lookupPort(), "&friend=d%20e%25") == addressOf(2); }));
  auto made = alice.call(RequestType::CreateRoom, R"({"maxUsers":2,"name":"t","owner":"alice"})");
  ASSERT_TRUE(made);
  const std::string room = made->json().getString("id").value_or("");
  EXPECT_EQ(lookup(server(2).lookupPort(), "&room=" + room + "&friend=bob"), addressOf(0));
}

TEST_F(ClusterShareTest, LobbyNotificationsAndTheRoomListReachEveryServersLobby) {
  startThree();
  Wire alice(server(0).port(), "alice"), listener(server(2).port(), "lee");
  ASSERT_TRUE(alice.session && listener.session);
  ASSERT_TRUE(listensToLobby(listener));
  ASSERT_TRUE(knows(alice, "lee"));
  // The next notification of `type` whose `member` is `value` (an earlier one, of a name's
  // own sign-in say, may still be on its way: each server publishes as it goes).
  auto hears = [&](NotifyType type, const char* member, const std::string& value) {
    for (int i = 0; i < 10; ++i) {
      auto n = listener.tcp.notification(static_cast<std::uint8_t>(type));
      if (!n) return false;
      if (n->json().getString(member) == value) return true;
    }
    return false;
  };

  // A user of another server coming online, joining the lobby and chatting there.
  Wire bob(server(1).port(), "bob");
  ASSERT_TRUE(bob.session);
  EXPECT_TRUE(hears(NotifyType::UserOnline, "user", "bob"));
  ASSERT_EQ(alice.result(RequestType::JoinLobby, R"({"isPrimary":true})"), R(ResultCode::Success));
  EXPECT_TRUE(hears(NotifyType::UserJoinedLobby, "user", "alice"));
  ASSERT_EQ(alice.result(RequestType::Chat, R"({"chat":"anyone?"})"), R(ResultCode::Success));
  auto chat = listener.tcp.notification(static_cast<std::uint8_t>(NotifyType::Chat));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->json().getString("sender"), "alice");
  EXPECT_EQ(chat->json().getString("chat"), "anyone?");
  EXPECT_TRUE(chat->json().find("isLobby"));

  // A room of server 0: its creation heard on server 2, then the list and the searches there
  // carry it, with its players and properties; its deletion takes it off them.
  auto made =
      alice.call(RequestType::CreateRoom,
                 R"({"maxUsers":2,"name":"t","owner":"alice","properties":{"mode":"duel"}})");
  ASSERT_TRUE(made);
  const std::string room = made->json().getString("id").value_or("");
  EXPECT_TRUE(hears(NotifyType::RoomCreated, "id", room));
  EXPECT_TRUE(eventually([&] { return listener.lists(RequestType::GetRooms, "ids", room); }));
  ASSERT_EQ(alice.result(RequestType::JoinRoom, R"({"id":")" + room + R"("})"),
            R(ResultCode::Success));
  EXPECT_TRUE(eventually([&] {
    auto found =
        listener.call(RequestType::GetRoomWithProperties, R"({"properties":{"mode":"duel"}})");
    const Json rooms = found ? found->json() : Json();
    const Json* r = rooms.find(room);
    return r && r->getString("usernames") == "alice";
  }));
  auto none =
      listener.call(RequestType::GetRoomWithProperties, R"({"properties":{"mode":"race"}})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->json().find(room));
  auto inRange = listener.call(RequestType::GetRoomInRange, R"({"maxUsers":1,"minUsers":1})");
  ASSERT_TRUE(inRange);
  EXPECT_TRUE(inRange->json().find(room));
  auto info = listener.call(RequestType::GetRoomInfo, R"({"id":")" + room + R"("})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->result, R(ResultCode::Success));
  EXPECT_EQ(info->json().getString("owner"), "alice");

  ASSERT_EQ(alice.result(RequestType::DeleteRoom, R"({"id":")" + room + R"("})"),
            R(ResultCode::Success));
  EXPECT_TRUE(hears(NotifyType::RoomDeleted, "id", room));
  EXPECT_TRUE(eventually([&] { return !listener.lists(RequestType::GetRooms, "ids", room); }));

  // Leaving the lobby, and signing out.
  ASSERT_EQ(alice.result(RequestType::LeaveLobby, R"({"isPrimary":true})"), R(ResultCode::Success));
  EXPECT_TRUE(hears(NotifyType::UserLeftLobby, "user", "alice"));
  ASSERT_EQ(bob.result(RequestType::Signout, ""), R(ResultCode::Success));
  EXPECT_TRUE(hears(NotifyType::UserOffline, "user", "bob"));
}

// A name replaced by a login on another server is still online: the lobbies hear it come
// online there, and never that it went offline.
TEST_F(ClusterShareTest, ALoginThatMovesToAnotherServerStaysOnline) {
  startThree();
  Wire listener(server(2).port(), "lee");
  ASSERT_TRUE(listensToLobby(listener));
  Wire first(server(0).port(), "alice");
  ASSERT_TRUE(first.session && knows(listener, "alice"));
  ASSERT_TRUE(listener.tcp.notification(static_cast<std::uint8_t>(NotifyType::UserOnline)));
  Wire second(server(1).port(), "alice");
  ASSERT_TRUE(second.session);
  EXPECT_TRUE(first.tcp.closedWithin(5000));
  ASSERT_TRUE(listener.tcp.notification(static_cast<std::uint8_t>(NotifyType::UserOnline)));
  EXPECT_FALSE(listener.tcp.notification(static_cast<std::uint8_t>(NotifyType::UserOffline), 500));
  EXPECT_TRUE(
      eventually([&] { return lookup(server(2).lookupPort(), "&friend=alice") == addressOf(1); }));
}

// The store stopped and started again: the relays never notice; what crosses servers stops and
// comes back; what the others should have heard meanwhile was not kept for them; and no server
// takes a login it cannot make unique, while the players it holds play on.
TEST_F(ClusterShareTest, WithTheStoreAwayRoomsPlayOnAndNoLoginIsTakenThatCouldBeTwice) {
  startThree();
  Wire pat(server(0).port(), "pat"), quinn(server(0).port(), "quinn"), lou(server(0).port(), "lou"),
      bob(server(1).port(), "bob"), lee(server(2).port(), "lee");
  ASSERT_TRUE(pat.session && quinn.session && lou.session && bob.session && lee.session);
  ASSERT_TRUE(listensToLobby(lee));
  ASSERT_EQ(lou.result(RequestType::JoinLobby, R"({"isPrimary":true})"), R(ResultCode::Success));
  ASSERT_TRUE(pairInARoom(pat, "pat", quinn));
  auto relays = [&](const std::string& text) { return relayed(pat, quinn, text); };
  ASSERT_TRUE(relays("1,2,3"));
  ASSERT_TRUE(knows(pat, "bob"));
  ASSERT_EQ(pat.result(RequestType::PrivateChat, chatTo("bob", "before")), R(ResultCode::Success));
  ASSERT_EQ(heardChat(bob.tcp), "pat: before");

  redis_->stop();
  EXPECT_TRUE(relays("4,5,6"));
  // A fresh login of a name held nowhere here is refused as by a server that cannot serve;
  // the players held here go on, in their room and in this server's lobby.
  EXPECT_TRUE(eventually(
      [&] { return loginResult(server(0).port(), "zed") == R(ResultCode::ConnectionError); }));
  EXPECT_TRUE(eventually(
      [&] { return loginResult(server(1).port(), "zed") == R(ResultCode::ConnectionError); }));
  EXPECT_TRUE(eventually([&] {
    return pat.result(RequestType::PrivateChat, chatTo("bob", "lost")) ==
           R(ResultCode::ResourceNotFound);
  })) << "a user elsewhere is out of this server's view";
  EXPECT_EQ(pat.result(RequestType::PrivateChat, chatTo("lou", "here")), R(ResultCode::Success));
  EXPECT_EQ(heardChat(lou.tcp), "pat: here");
  // More lobby chats than the others could be sent at once: none is kept for them.
  std::string burst;
  constexpr int kBurst = 5000;
  for (int i = 0; i < kBurst; ++i)
    burst += wire::request(T(RequestType::Chat), lou.session, R"({"chat":"away"})");
  lou.tcp.send(burst);
  for (int i = 0; i < kBurst; ++i)
    ASSERT_EQ(lou.tcp.response(T(RequestType::Chat))->result, R(ResultCode::Success)) << i;
  EXPECT_TRUE(relays("7,8,9"));

  ASSERT_TRUE(redis_->start()) << "redis-server did not start again on its port";
  EXPECT_TRUE(eventually([&] {
    return loginResult(server(0).port(), "zed") == R(ResultCode::Success);
  })) << "logins are taken again once they can be made unique";
  EXPECT_TRUE(eventually([&] {
    return pat.result(RequestType::PrivateChat, chatTo("bob", "after")) == R(ResultCode::Success);
  }));
  EXPECT_EQ(heardChat(bob.tcp), "pat: after");
  ASSERT_TRUE(knows(lee, "lou"));
  ASSERT_EQ(lou.result(RequestType::Chat, R"({"chat":"back"})"), R(ResultCode::Success));
  auto chat = lee.tcp.notification(static_cast<std::uint8_t>(NotifyType::Chat));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->json().getString("chat"), "back") << "nothing said while away was kept";
  EXPECT_TRUE(relays("10,11,12"));
}

// One server cut off from the store while the others keep it: its own players play on, it
// takes no login it cannot make unique, the others stop counting on it within one time to
// live, and it takes its place again once its link is back.
TEST_F(ClusterShareTest, AServerThatLosesTheStoreButNotItsPlayersKeepsThemAndComesBack) {
  fault_proxy::ProxyOptions link;
  link.targetPort = redis_->port();
  auto proxy = std::make_unique<fault_proxy::FaultProxy>(link);
  ASSERT_TRUE(proxy->start());
  const int linkPort = proxy->port();
  RoomServer& cut =
      startAt("127.0.0.1", 0, "127.0.0.1", 100, "redis://127.0.0.1:" + std::to_string(linkPort));
  servers_ = {&cut, &startServer(100, true)};
  Wire pat(server(0).port(), "pat"), quinn(server(0).port(), "quinn"), bob(server(1).port(), "bob");
  ASSERT_TRUE(pat.session && quinn.session && bob.session);
  ASSERT_TRUE(pairInARoom(pat, "pat", quinn));
  auto relays = [&](const std::string& text) { return relayed(pat, quinn, text); };
  ASSERT_TRUE(relays("1,2,3"));
  ASSERT_TRUE(knows(bob, "pat"));

  proxy.reset();  // the link is gone, and nothing answers on its port
  EXPECT_TRUE(relays("4,5,6"));
  EXPECT_TRUE(eventually(
      [&] { return loginResult(server(0).port(), "zed") == R(ResultCode::ConnectionError); }));
  EXPECT_EQ(loginResult(server(1).port(), "yan"), R(ResultCode::Success))
      << "the servers that keep the store go on taking logins";
  EXPECT_TRUE(eventually([&] {
    return bob.result(RequestType::PrivateChat, chatTo("pat", "lost")) ==
           R(ResultCode::ResourceNotFound);
  })) << "the others stop counting on the cut server";
  EXPECT_TRUE(relays("7,8,9"));

  link.listenPort = linkPort;
  proxy = std::make_unique<fault_proxy::FaultProxy>(link);
  ASSERT_TRUE(proxy->start()) << "the link's port was taken meanwhile";
  EXPECT_TRUE(
      eventually([&] { return loginResult(server(0).port(), "zed") == R(ResultCode::Success); }));
  EXPECT_TRUE(eventually([&] {
    return bob.result(RequestType::PrivateChat, chatTo("pat", "back")) == R(ResultCode::Success);
  }));
  EXPECT_EQ(heardChat(pat.tcp), "bob: back");
  EXPECT_TRUE(relays("10,11,12"));
}

// A server that stops takes its users and rooms out of every lobby and list, as a crash does
// once its record's time runs out.
TEST_F(ClusterShareTest, AServerThatLeavesTakesItsUsersAndRoomsWithIt) {
  startThree();
  Wire lee(server(2).port(), "lee"), bob(server(1).port(), "bob");
  ASSERT_TRUE(lee.session && bob.session);
  ASSERT_TRUE(listensToLobby(lee));
  auto made = bob.call(RequestType::CreateRoom, R"({"maxUsers":2,"name":"t","owner":"bob"})");
  ASSERT_TRUE(made);
  const std::string room = made->json().getString("id").value_or("");
  ASSERT_TRUE(knows(lee, "bob"));
  ASSERT_TRUE(eventually([&] { return lee.lists(RequestType::GetRooms, "ids", room); }));

  server(1).stop();
  auto offline = lee.tcp.notification(static_cast<std::uint8_t>(NotifyType::UserOffline), 10'000);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->json().getString("user"), "bob");
  auto deleted = lee.tcp.notification(static_cast<std::uint8_t>(NotifyType::RoomDeleted), 10'000);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->json().getString("id"), room);
  EXPECT_EQ(deleted->json().getString("name"), "t");
  EXPECT_FALSE(lee.lists(RequestType::GetUsers, "names", "bob"));
  EXPECT_FALSE(lee.lists(RequestType::GetRooms, "ids", room));
  EXPECT_EQ(lee.result(RequestType::PrivateChat, chatTo("bob", "there?")),
            R(ResultCode::ResourceNotFound));
}

}  // namespace
}  // namespace room_server
