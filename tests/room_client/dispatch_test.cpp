// From bytes to listener calls: stream reassembly at every cut, the response and
// notification tables, hostile input, and the listener registry.
#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "room_client/RellixClient.h"
#include "support/Bytes.h"
#include "support/Recorder.h"

namespace room {
namespace {

using platform::Json;
using test::notification;
using test::response;
using Code = RellixResponseResultCode;
using R = RellixRequestTypeCode;
using N = RellixNotifyTypeCode;
using Calls = std::vector<std::string>;

// A client with every recorded listener attached, each call written to calls as one line of text.
// The clock is declared before the client because members are built in that order and the client
// is constructed from it. The listeners write into this object's own calls, so a Harness must stay
// where it was built.
struct Harness {
  platform::ManualClock clock;
  RellixClient client{clock};
  Calls calls;
  Harness() { test::recordAll(client, calls); }
};

// A recorded stream of several messages of both kinds and of every size class.
std::string recordedStream() {
  // Nine messages that lead to eight calls. The order matters: AUTH comes first and succeeds, and
  // nothing in the stream closes the connection, so every later message is still handled. It
  // includes an empty payload, a failed response whose payload must be ignored, and raw bytes. The
  // last string is given its length of 3 because it starts with a zero byte, which would otherwise
  // end it at once.
  return response(R::AUTH, Code::SUCCESS, R"({"sessionid":99})") +
         response(R::JOIN_ROOM, Code::SUCCESS, R"({"id":42})") +
         notification(N::UPDATE_PEERS, "5, 100, 200", 1) +
         response(R::KEEP_ALIVE, Code::SUCCESS, "", 0) +
         notification(N::PRIVATE_CHAT, R"({"chat":"1766246400123","sender":"ann"})") +
         notification(N::UPDATE_PEERS, "", 1) +
         response(R::GET_ROOMS, Code::SUCCESS, R"({"ids":"1;2;3"})") +
         response(R::CREATE_ROOM, Code::RESOURCE_NOT_FOUND, R"({"id":"ignored"})") +
         notification(N::UPDATE_PEERS, std::string("\x00\x01\x02", 3), 1);
}

TEST(StreamReassembly, EveryCutIntoTwoReadsGivesTheSameCalls) {
  const std::string stream = recordedStream();
  Harness whole;
  // The whole stream in one read sets the standard for the split reads below, so its calls are
  // first checked one by one.
  whole.client.receivedData(stream);
  ASSERT_EQ(whole.calls.size(), 8u);  // the keep-alive answer calls nothing
  EXPECT_EQ(whole.calls[0], "onConnectDone SUCCESS");
  EXPECT_EQ(whole.calls[1], "onJoinRoomDone SUCCESS 42");
  EXPECT_EQ(whole.calls[2], "onUpdatePeersReceived 5, 100, 200");
  EXPECT_EQ(whole.calls[3], "onPrivateChatReceived ann 1766246400123");
  EXPECT_EQ(whole.calls[4], "onUpdatePeersReceived ");
  EXPECT_EQ(whole.calls[5], "onGetAllRoomsDone SUCCESS [1|2|3]");
  EXPECT_EQ(whole.calls[6], "onCreateRoomDone RESOURCE_NOT_FOUND - -");
  EXPECT_EQ(whole.calls[7], "onUpdatePeersReceived " + std::string("\x00\x01\x02", 3));
  EXPECT_EQ(whole.client.pendingBufferSize(), 0u);
  // The stream answers one keep-alive although this client has sent none, which takes the count
  // one below zero.
  EXPECT_EQ(whole.client.pendingKeepAlives(), -1);

  // The cut runs from 1 to size - 1, so both reads hold at least one byte and each position inside
  // a header or a payload is tried once. A new Harness for each cut keeps the session and any
  // buffered bytes of one round out of the next.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    Harness split;
    split.client.receivedData(std::string_view(stream).substr(0, cut));
    split.client.receivedData(std::string_view(stream).substr(cut));
    EXPECT_EQ(split.calls, whole.calls) << "cut at " << cut;
    EXPECT_EQ(split.client.pendingBufferSize(), 0u);
  }

  Harness trickle;
  // The view points at the loop's own copy of the byte, which changes with each round. The client
  // must therefore copy what it keeps between reads rather than hold on to the view.
  for (const char byte : stream) trickle.client.receivedData(std::string_view(&byte, 1));
  EXPECT_EQ(trickle.calls, whole.calls);
}

TEST(StreamReassembly, PartialMessagesWaitInThePendingBuffer) {
  Harness h;
  const std::string join = response(R::JOIN_ROOM, Code::SUCCESS, R"({"id":42})");
  // Five bytes are not yet a message, so nothing is called and all five are kept. The second read
  // brings only the remainder, which makes sense only when joined to them.
  h.client.receivedData(join.substr(0, 5));
  EXPECT_TRUE(h.calls.empty());
  EXPECT_EQ(h.client.pendingBufferSize(), 5u);
  h.client.receivedData(join.substr(5));
  EXPECT_EQ(h.calls, Calls{"onJoinRoomDone SUCCESS 42"});

  // Two whole messages and half of a third: two handled, the rest kept.
  h.calls.clear();
  const std::string third = notification(N::UPDATE_PEERS, "abc", 1);
  // One read can hold several messages. The client handles both joins in turn and keeps just the 6
  // bytes of the unfinished third, so the handled messages must be removed from the buffer.
  h.client.receivedData(join + join + third.substr(0, 6));
  EXPECT_EQ(h.calls.size(), 2u);
  EXPECT_EQ(h.client.pendingBufferSize(), 6u);
}

// Each row is one response and the single call it should cause. A "-" stands for an absent value,
// and ids keep their JSON form, so 42 and "9" show differently. A failure code hides the payload
// even if it holds an id. Lists arrive as one string split at semicolons, and matched rooms, keyed
// by id in the payload, become an array with the id placed inside each room.
TEST(ResponseDispatch, Table) {
  const struct {
    // The type decides whether the payload is read at all: PRIVATE_CHAT succeeds with "not json"
    // because its listener takes only the code, while JOIN_ROOM with broken JSON is dropped. AUTH
    // differs from both: an unreadable payload or a session id of 0 still calls onConnectDone,
    // with UNKNOWN_ERROR, so that a connecting application is not left waiting. A session id sent
    // as the string "77" is accepted.
    R type;
    // The code reaches the listener as it came, except where the row says otherwise: AUTH_ERROR
    // for ASSOC_PORT is reported to onInitUDPDone as BAD_REQUEST.
    Code code;
    std::string payload;
    const char* expected;  // nullptr: no listener call
  } cases[] = {
      {R::JOIN_ROOM, Code::SUCCESS, R"({"id":42})", "onJoinRoomDone SUCCESS 42"},
      {R::JOIN_ROOM, Code::RESOURCE_NOT_FOUND, R"({"id":42})",
       "onJoinRoomDone RESOURCE_NOT_FOUND -"},
      {R::JOIN_ROOM_WITH_PROPERTIES, Code::SUCCESS, R"({"id":"9"})",
       R"(onJoinRoomDone SUCCESS "9")"},
      {R::JOIN_ROOM_IN_RANGE, Code::SUCCESS, "", "onJoinRoomDone SUCCESS -"},
      {R::SUBSCRIBE_ROOM, Code::SUCCESS, R"({"id":"7"})", R"(onSubscribeRoomDone SUCCESS "7")"},
      {R::UNSUBSCRIBE_ROOM, Code::SUCCESS, R"({"id":"7"})", R"(onUnsubscribeRoomDone SUCCESS "7")"},
      {R::LEAVE_ROOM, Code::BAD_REQUEST, "", "onLeaveRoomDone BAD_REQUEST -"},
      {R::DELETE_ROOM, Code::SUCCESS, R"({"id":"7"})", R"(onDeleteRoomDone SUCCESS "7")"},
      {R::CREATE_ROOM, Code::SUCCESS, R"({"id":"123","name":"r"})",
       R"(onCreateRoomDone SUCCESS "123" r)"},
      {R::JOIN_LOBBY, Code::SUCCESS, "", "onJoinLobbyDone SUCCESS"},
      {R::LEAVE_LOBBY, Code::SUCCESS, "", "onLeaveLobbyDone SUCCESS"},
      {R::SUBSCRIBE_LOBBY, Code::AUTH_ERROR, "", "onSubscribeLobbyDone AUTH_ERROR"},
      {R::UNSUBSCRIBE_LOBBY, Code::SUCCESS, "", "onUnsubscribeLobbyDone SUCCESS"},
      {R::CHAT, Code::SUCCESS, "", "onSendChatDone SUCCESS"},
      {R::PRIVATE_CHAT, Code::SUCCESS, "not json", "onSendPrivateChatDone SUCCESS"},
      {R::UPDATE_PEERS, Code::SUCCESS, "", "onSendUpdatePeersDone SUCCESS"},
      {R::GET_ROOMS, Code::SUCCESS, R"({"ids":"1;2;3"})", "onGetAllRoomsDone SUCCESS [1|2|3]"},
      {R::GET_ROOMS, Code::SUCCESS, "{}", "onGetAllRoomsDone SUCCESS []"},
      {R::GET_ROOMS, Code::UNKNOWN_ERROR, R"({"ids":"1"})", "onGetAllRoomsDone UNKNOWN_ERROR -"},
      {R::GET_USERS, Code::SUCCESS, R"({"names":"ann;bob"})",
       "onGetOnlineUsersDone SUCCESS [ann|bob]"},
      {R::GET_USER_INFO, Code::SUCCESS,
       R"({"name":"ann","custom":"c","locationId":"7","isLobby":false})",
       R"(onGetLiveUserInfoDone SUCCESS ann "c" "7" true)"},
      {R::GET_USER_INFO, Code::SUCCESS, R"({"name":"ann"})",
       "onGetLiveUserInfoDone SUCCESS ann - - false"},
      {R::SET_CUSTOM_USER_DATA, Code::SUCCESS, R"({"name":"ann","custom":{"a":1}})",
       R"(onSetCustomUserDataDone SUCCESS ann {"a":1} - false)"},
      {R::GET_ROOM_INFO, Code::SUCCESS,
       R"({"id":"5","usernames":"a;b","properties":"{\"k\":1}","maxUsers":2})",
       R"(onGetLiveRoomInfoDone SUCCESS {users=[a|b] id="5" name=- maxUsers=2 owner=- data=- properties={"k":1} locks=-})"},
      {R::GET_ROOM_INFO, Code::RESOURCE_NOT_FOUND, "",
       "onGetLiveRoomInfoDone RESOURCE_NOT_FOUND -"},
      {R::GET_LOBBY_INFO, Code::SUCCESS, R"({"name":"lobby"})",
       "onGetLiveLobbyInfoDone SUCCESS {users=[] id=- name=lobby maxUsers=- owner=- data=- "
       "properties=- locks=-}"},
      {R::SET_CUSTOM_ROOM_DATA, Code::SUCCESS, R"({"data":"x"})",
       R"(onSetCustomRoomDataDone SUCCESS {users=[] id=- name=- maxUsers=- owner=- data="x" properties=- locks=-})"},
      {R::UPDATE_ROOM_PROPERTY, Code::SUCCESS, R"({"lockProperties":"{\"k\":\"ann\"}"})",
       R"(onUpdateRoomProperties SUCCESS {users=[] id=- name=- maxUsers=- owner=- data=- properties=- locks={"k":"ann"}})"},
      {R::GET_ROOM_WITH_PROPERTIES, Code::SUCCESS, R"({"1":{"name":"a"},"2":{"name":"b"}})",
       R"(onGetMatchedRoomsDone SUCCESS [{"id":"1","name":"a"},{"id":"2","name":"b"}])"},
      {R::GET_ROOM_IN_RANGE, Code::BAD_REQUEST, "", "onGetMatchedRoomsDone BAD_REQUEST -"},
      {R::LOCK_PROPERTIES, Code::SUCCESS, "", "onLockPropertiesDone SUCCESS"},
      {R::UNLOCK_PROPERTIES, Code::SUCCESS, "", "onUnlockPropertiesDone SUCCESS"},
      {R::MOVE, Code::SUCCESS, "", "onSendMoveDone SUCCESS"},
      {R::START_GAME, Code::SUCCESS, "", "onStartGameDone SUCCESS"},
      {R::STOP_GAME, Code::SUCCESS, "", "onStopGameDone SUCCESS"},
      {R::GET_MOVE_HISTORY, Code::SUCCESS, R"({"history":[{"m":1}]})",
       R"(onGetMoveHistoryDone SUCCESS [{"m":1}])"},
      {R::GET_MOVE_HISTORY, Code::UNKNOWN_ERROR, "", "onGetMoveHistoryDone UNKNOWN_ERROR -"},
      {R::ASSOC_PORT, Code::SUCCESS, "", "onInitUDPDone SUCCESS"},
      {R::ASSOC_PORT, Code::AUTH_ERROR, "", "onInitUDPDone BAD_REQUEST"},
      {R::AUTH, Code::AUTH_ERROR, "", "onConnectDone AUTH_ERROR"},
      {R::AUTH, Code::SUCCESS, R"({"sessionid":"77"})", "onConnectDone SUCCESS"},
      {R::AUTH, Code::SUCCESS, R"({"sessionid":0})", "onConnectDone UNKNOWN_ERROR"},
      {R::AUTH, Code::SUCCESS, "garbage", "onConnectDone UNKNOWN_ERROR"},
      // A payload that should be JSON and is not: the message is dropped.
      {R::JOIN_ROOM, Code::SUCCESS, "{\"id\":", nullptr},
      {R::GET_ROOM_INFO, Code::SUCCESS, "[1]", nullptr},
      {R::KEEP_ALIVE, Code::SUCCESS, "", nullptr},
      {R::SIGNOUT, Code::SUCCESS, "", nullptr},
      {static_cast<R>(26), Code::SUCCESS, "", nullptr},
      {static_cast<R>(200), Code::SUCCESS, "", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh client for each row, since a refused AUTH closes the connection and would change
    // what later rows see.
    Harness h;
    h.client.receivedData(response(c.type, c.code, c.payload));
    // The whole list is compared, so a second, unexpected call fails the row just as a missing one
    // does.
    EXPECT_EQ(h.calls, c.expected ? Calls{c.expected} : Calls{})
        << describe(c.type) << " " << c.payload;
  }
}

// The same scheme for notifications, which have no result code. UPDATE_PEERS hands its payload on
// as it came, even when it looks like broken JSON, whereas CHAT with such a payload is dropped. A
// key that is missing, or a sender that is a number instead of text, shows as "-" and does not
// stop the call. Types that have no listener, known or unknown, are passed over in silence.
TEST(NotifyDispatch, Table) {
  const struct {
    N type;
    std::string payload;
    const char* expected;
  } cases[] = {
      {N::UPDATE_PEERS, "{not json", "onUpdatePeersReceived {not json"},
      {N::CHAT, R"({"sender":"ann","chat":"hi","id":"5","isLobby":false})",
       R"(onChatReceived ann hi "5" true)"},
      {N::CHAT, R"({"sender":"ann","chat":"hi"})", "onChatReceived ann hi - false"},
      {N::PRIVATE_CHAT, R"({"sender":"ann","chat":"3"})", "onPrivateChatReceived ann 3"},
      {N::PRIVATE_CHAT, R"({"sender":7})", "onPrivateChatReceived - -"},
      {N::USER_JOINED_ROOM, R"({"user":"bob","id":"5"})", R"(onUserJoinedRoom bob "5")"},
      {N::USER_LEFT_ROOM, R"({"user":"bob","id":"5"})", R"(onUserLeftRoom bob "5")"},
      {N::USER_JOINED_LOBBY, R"({"user":"bob"})", "onUserJoinedLobby bob"},
      {N::USER_LEFT_LOBBY, R"({"user":"bob"})", "onUserLeftLobby bob"},
      {N::ROOM_CREATED, R"({"id":"5","name":"r","maxUsers":2})", R"(onRoomCreated "5" r 2)"},
      {N::ROOM_DELETED, R"({"id":"5","name":"r"})", R"(onRoomDeleted "5" r)"},
      {N::GAME_STARTED, R"({"sender":"a","id":"5","nextTurn":"b"})", R"(onGameStarted a "5" "b")"},
      {N::GAME_STOPPED, R"({"sender":"a","id":"5"})", R"(onGameStopped a "5")"},
      {N::MOVE_COMPLETED, R"({"sender":"a","id":"5","nextTurn":"b","moveData":{"x":1}})",
       R"(onMoveCompleted a "5" "b" {"x":1})"},
      {N::ROOM_PROPERTY_CHANGE,
       R"({"sender":"a","id":"5","properties":"{\"k\":1}","lockProperties":"{}"})",
       R"(onUserChangedRoomProperty a "5" {"k":1} [])"},
      {N::ROOM_PROPERTY_CHANGE, R"({"sender":"a","properties":{"k":1}})",
       "onUserChangedRoomProperty a - - -"},
      {N::USER_ONLINE, R"({"user":"bob"})", nullptr},
      {N::USER_OFFLINE, "{}", nullptr},
      {N::USER_PAUSED, "{}", nullptr},
      {N::USER_RESUMED, "{}", nullptr},
      {static_cast<N>(99), "{}", nullptr},
      {N::CHAT, "not json", nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    // The helper's third argument is left at its default here, while other tests pass 1 for
    // UPDATE_PEERS; the payload is delivered unparsed in both cases.
    h.client.receivedData(notification(c.type, c.payload));
    EXPECT_EQ(h.calls, c.expected ? Calls{c.expected} : Calls{})
        << describe(c.type) << " " << c.payload;
  }
}

TEST(HostileStream, AnUndecodablePayloadSkipsOnlyItsMessage) {
  Harness h;
  // The JSON is broken but the message around it is whole, so the client still knows where the
  // next one starts. That is why this error costs one message, while a bad type or size costs the
  // connection.
  h.client.receivedData(response(R::JOIN_ROOM, Code::SUCCESS, "{\"id\"") +
                        notification(N::UPDATE_PEERS, "after", 1));
  EXPECT_EQ(h.calls, Calls{"onUpdatePeersReceived after"});
}

// After such a header the start of the next message can no longer be found, so the client gives up
// the stream. The huge sizes must be refused from the header alone: if the client waited for the
// announced bytes, it would go on buffering and the test would see no second onConnectDone.
TEST(HostileStream, UnknownMessageTypeOrHugeSizeEndsTheConnection) {
  for (const std::string& junk : {test::bytes("07 00 00 00 00 00 00 00 00"),
                                  test::bytes("01 07 00 00 02 7F FF FF FF"),  // announces 2 GiB
                                  test::bytes("02 0A 00 01 FF FF FF FF")}) {
    Harness h;
    // Logging in first gives the client a state and a session id of 3 to lose; without that, the
    // checks for DISCONNECTED and 0 would prove little.
    h.client.receivedData(response(R::AUTH, Code::SUCCESS, R"({"sessionid":3})"));
    ASSERT_EQ(h.client.connectionState(), RellixConnectionState::CONNECTED);
    // The junk and a valid message arrive in the same read, so the client has to stop in the
    // middle of the data it was given and discard the remainder.
    h.client.receivedData(junk + notification(N::UPDATE_PEERS, "never", 1));
    EXPECT_EQ(h.calls, (Calls{"onConnectDone SUCCESS", "onConnectDone CONNECTION_ERROR"}));
    EXPECT_EQ(h.client.connectionState(), RellixConnectionState::DISCONNECTED);
    EXPECT_EQ(h.client.pendingBufferSize(), 0u);
    EXPECT_EQ(h.client.config().session_id, 0u);
  }
}

TEST(HostileStream, AMessageWithinTheLimitIsStillBuffered) {
  Harness h;
  // The limit is changed after the client was built and must apply to the next read. The payload
  // of 1000 bytes stays below it, so the first 100 bytes are kept to wait for the others instead
  // of ending the connection.
  h.client.config().maxMessageBytes = 1024;
  const std::string big = notification(N::UPDATE_PEERS, std::string(1000, 'x'), 1);
  h.client.receivedData(big.substr(0, 100));
  EXPECT_EQ(h.client.pendingBufferSize(), 100u);
  h.client.receivedData(big.substr(100));
  ASSERT_EQ(h.calls.size(), 1u);
}

// Adding a listener returns nothing on success and an error text on refusal. Three kinds of
// missing callback are tried, since each has its own type: a plain nullptr, an empty std::function
// of the right signature and a null function pointer. The shape is checked against the listener's
// name, so a callable taking only a Code fits onConnectDone but not onJoinRoomDone. An unknown
// name has no shape to check, yet nullptr is refused there too.
TEST(Listeners, RegistryRules) {
  platform::ManualClock clock;
  RellixClient client(clock);
  Calls calls;
  // Missing callbacks and callables of the wrong shape are refused.
  EXPECT_EQ(client.addRequestListener("onJoinRoomDone", nullptr), "bad parameter");
  EXPECT_EQ(client.addRequestListener("onJoinRoomDone", std::function<listener::RoomId>()),
            "bad parameter");
  void (*none)(Code) = nullptr;
  EXPECT_EQ(client.addRequestListener("onConnectDone", none), "bad parameter");
  EXPECT_EQ(client.addRequestListener("onJoinRoomDone", [](Code) {}), "bad parameter");
  EXPECT_EQ(client.addNotificationListener("onPrivateChatReceived", [](int) {}), "bad parameter");
  EXPECT_EQ(client.addNotificationListener("someName", nullptr), "bad parameter");
  // Any name is accepted.
  EXPECT_EQ(client.addRequestListener("noSuchListener", [] {}), std::nullopt);

  // The second registration replaces the first; reset removes it.
  EXPECT_EQ(
      client.addRequestListener(
          "onJoinRoomDone", [&](Code, const std::optional<Json>&) { calls.push_back("first"); }),
      std::nullopt);
  EXPECT_EQ(client.addRequestListener("onJoinRoomDone",
                                      [&](Code, std::optional<Json> id) {  // by value works too
                                        calls.push_back("second " + test::show(id));
                                      }),
            std::nullopt);
  const std::string join = response(R::JOIN_ROOM, Code::SUCCESS, R"({"id":1})");
  client.receivedData(join);
  client.resetRequestListener("onJoinRoomDone");
  client.receivedData(join);
  // One entry for two deliveries: the first join reached the second callable only, and the one
  // after the reset reached nobody.
  EXPECT_EQ(calls, Calls{"second 1"});

  // A request listener name registered as a notification is never called.
  (void)client.addNotificationListener(
      "onJoinRoomDone", [&](Code, const std::optional<Json>&) { calls.push_back("x"); });
  // Request and notification listeners are kept apart, so a join response does not find the
  // callable stored under the same name on the other side.
  client.receivedData(join);
  EXPECT_EQ(calls.size(), 1u);

  // Update-peers payloads are bytes; a callable taking std::string is accepted.
  EXPECT_EQ(client.addNotificationListener("onUpdatePeersReceived",
                                           [&](const std::string& text) { calls.push_back(text); }),
            std::nullopt);
  client.receivedData(notification(N::UPDATE_PEERS, "12", 1));
  EXPECT_EQ(calls.back(), "12");
}

TEST(Listeners, AListenerMayResetItselfAndCallBackIn) {
  platform::ManualClock clock;
  RellixClient client(clock);
  int heard = 0;
  (void)client.addNotificationListener("onUpdatePeersReceived", [&](std::string_view) {
    // This callable runs from the client's own registry and removes itself on the next line, yet
    // still uses its captured client afterwards. The client must therefore keep the callable alive
    // until the call returns, even when its entry is gone.
    ++heard;
    client.resetNotificationListener("onUpdatePeersReceived");  // destroys the stored callable
    client.Loop();                                              // a nested step is harmless
  });
  // Both messages come in one read, so the listener has to be looked up anew for each: the first
  // call removes it and "b" finds none, which leaves heard at 1.
  client.receivedData(notification(N::UPDATE_PEERS, "a", 1) +
                      notification(N::UPDATE_PEERS, "b", 1));
  EXPECT_EQ(heard, 1);
}

// A refused AUTH closes the connection: what followed it in the same read
// belongs to the closed stream and reaches no listener.
TEST(Listeners, NothingAfterTheEndOfAStreamIsHandled) {
  Harness h;
  h.client.receivedData(response(R::AUTH, Code::AUTH_ERROR, "") +
                        notification(N::UPDATE_PEERS, "stale", 1));
  EXPECT_EQ(h.calls, Calls{"onConnectDone AUTH_ERROR"});
  // The message behind the refusal was complete, so an empty buffer shows that it was discarded
  // and not held back for the next connection.
  EXPECT_EQ(h.client.pendingBufferSize(), 0u);
}

TEST(Listeners, StateIsSetBeforeTheListenerRuns) {
  platform::ManualClock clock;
  RellixClient client(clock);
  // Empty until the listener runs, so a listener that is never called fails the check below
  // instead of passing with a default state.
  std::optional<RellixConnectionState> seen;
  (void)client.addRequestListener("onConnectDone", [&](Code) { seen = client.connectionState(); });
  client.receivedData(response(R::AUTH, Code::SUCCESS, R"({"sessionid":3})"));
  EXPECT_EQ(seen, RellixConnectionState::CONNECTED);
  EXPECT_EQ(client.config().session_id, 3u);
}

}  // namespace
}  // namespace room
