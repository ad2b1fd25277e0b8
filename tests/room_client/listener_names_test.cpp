// The listener rows: every name is found with its own signature, the kinds do
// not mix, and a callable that does not fit a typed name does not compile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_client/RellixClient.h"

namespace room {
namespace {

using Code = RellixResponseResultCode;

// The requires expression turns a call that would not compile into false, so the assertions below
// can state a refusal without breaking the build.
template <typename Name, typename F>
concept RegistersAsRequest = requires(RellixClient& client, Name name, F f) {
  client.addRequestListener(name, f);
};
template <typename Name, typename F>
concept RegistersAsNotification = requires(RellixClient& client, Name name, F f) {
  client.addNotificationListener(name, f);
};

using ResultFn = void (*)(Code);
using RoomIdFn = void (*)(Code, const std::optional<platform::Json>&);
using PeersFn = void (*)(std::string_view);
using PeersTextFn = void (*)(const std::string&);

static_assert(RegistersAsRequest<decltype(name::onConnectDone), ResultFn>);
static_assert(RegistersAsRequest<decltype(name::onJoinRoomDone), RoomIdFn>);
// The join row passes a code and an optional Json, so a callable taking just the code must be
// refused; the next line checks the opposite mismatch.
static_assert(!RegistersAsRequest<decltype(name::onJoinRoomDone), ResultFn>);
static_assert(!RegistersAsRequest<decltype(name::onConnectDone), RoomIdFn>);
static_assert(RegistersAsNotification<decltype(name::onUpdatePeersReceived), PeersFn>);
// std::string_view does not convert implicitly to std::string, yet a listener taking a std::string
// reference must be accepted as well.
static_assert(RegistersAsNotification<decltype(name::onUpdatePeersReceived), PeersTextFn>);
static_assert(!RegistersAsNotification<decltype(name::onUpdatePeersReceived), ResultFn>);
// A request name is no notification, and the reverse, whatever the callable.
static_assert(!RegistersAsNotification<decltype(name::onConnectDone), ResultFn>);
static_assert(!RegistersAsRequest<decltype(name::onUpdatePeersReceived), PeersFn>);

// Pairs a listener's name with the slot index derived from its signature type, which the lookup by
// text must reproduce.
struct Row {
  std::string_view text;
  std::size_t slot;
};

TEST(ListenerRows, EachNameIsFoundWithItsOwnSignatureAndOnlyAsItsKind) {
// The list macro calls this once per row. n picks the name constant and signature picks the type
// whose index is the expected slot.
#define ROOM_REQUEST_ROW(n, signature) {name::n.text, listener::slotIndexOf<listener::signature>()},
#define ROOM_NOTIFICATION_ROW(n, signature) \
  {name::n.text, listener::slotIndexOf<listener::signature>()},
  const std::vector<Row> requests{ROOM_REQUEST_LISTENERS(ROOM_REQUEST_ROW)};
  const std::vector<Row> notifications{ROOM_NOTIFICATION_LISTENERS(ROOM_NOTIFICATION_ROW)};
#undef ROOM_REQUEST_ROW
#undef ROOM_NOTIFICATION_ROW
  // The counts are pinned, so adding or dropping a row in either list has to be repeated here.
  EXPECT_EQ(requests.size(), 31u);
  EXPECT_EQ(notifications.size(), 13u);
  for (const Row& row : requests) {
    EXPECT_EQ(listener::requestSlotOf(row.text), row.slot) << row.text;
    // Looking in the other kind's table must fail, otherwise a notification could be registered
    // through a request call.
    EXPECT_EQ(listener::notificationSlotOf(row.text), listener::kUnknownSlot) << row.text;
  }
  for (const Row& row : notifications) {
    EXPECT_EQ(listener::notificationSlotOf(row.text), row.slot) << row.text;
    EXPECT_EQ(listener::requestSlotOf(row.text), listener::kUnknownSlot) << row.text;
  }
  // Differs from onConnectDone by one lower-case letter, so the lookup has to be case-sensitive.
  EXPECT_EQ(listener::requestSlotOf("onConnectdone"), listener::kUnknownSlot);
}

TEST(ListenerRows, ATypedNameRegistersAndIsCalledLikeItsText) {
  platform::ManualClock clock;
  RellixClient client(clock);
  std::vector<std::string> calls;
  EXPECT_EQ(client.addRequestListener(name::onConnectDone,
                                      [&](Code code) { calls.push_back(describe(code)); }),
            std::nullopt);
  // A null callable compiles with a typed name and is refused at run time with an error text,
  // where success gives nullopt.
  EXPECT_EQ(client.addRequestListener(name::onJoinRoomDone, nullptr), "bad parameter");
  client.fireConnectionEvent(Code::SUCCESS);
  // The second event fires after the reset, so a listener still in place would add a second
  // SUCCESS.
  client.resetRequestListener(name::onConnectDone);
  client.fireConnectionEvent(Code::SUCCESS);
  EXPECT_EQ(calls, std::vector<std::string>{"SUCCESS"});
}

}  // namespace
}  // namespace room
