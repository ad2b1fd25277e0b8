// Push on the local cloud service through the real client: device tokens,
// channels and subscriptions, each way of sending reaching the outbox of the
// right device tokens, a message's expiry, the target push by a document
// query, and bad input refused with nothing changed.
#include <algorithm>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/Query.h"
#include "cloud_server/push_service.h"
#include "cloud_server/signature.h"
#include "cloud_services/PushNotification.h"
#include "cloud_services/PushNotificationService.h"
#include "cloud_services/StorageService.h"
#include "local_games_fixture.h"

namespace {

using cloud::PushNotification;
using cloud::DeviceType::ANDROID;
using cloud::DeviceType::iOS;
using cloud::DeviceType::WP7;
using cloud_server::PushService;

// Messages are sent through the client, but checked by reading the outbox from the database file,
// so a test sees which device tokens a message was stored for.
class LocalPushOutbox : public local_games::LocalService {
 protected:
  LocalPushOutbox() : push(api.buildPushNotificationService()) {}

  // For operations that should succeed. A fault is recorded but doesn't stop the test, and the
  // result can be null.
  std::shared_ptr<PushNotification> ok(
      const std::function<void(const cloud::ResponseCallback&)>& op) {
    auto out = run(op);
    EXPECT_FALSE(out.error) << out.why();
    return out.one<PushNotification>();
  }
  // The device tokens holding payload in their outbox, sorted.
  std::vector<std::string> reached(const std::string& payload) {
    // An empty token lists the outbox of every device, while a token limits the list to that
    // device.
    auto all = PushService::listOutbox(dbPath, "");
    EXPECT_TRUE(all.ok());
    std::vector<std::string> tokens;
    if (!all.ok()) return tokens;
    for (const auto& m : *all) {
      // Messages are told apart by their exact payload, so each send in a test needs a text of its
      // own.
      if (m.payload == payload) tokens.push_back(m.deviceToken);
    }
    // Sorting lets the expected tokens be written alphabetically, whatever order the outbox lists
    // them in.
    std::sort(tokens.begin(), tokens.end());
    return tokens;
  }
  // ann: a1 (ANDROID), a2 (iOS); bob: b1 (WP7); cat: c1 (iOS).
  void storeDevices() {
    struct D {
      const char *user, *token, *type;
    };
    // Ann has two devices of different types and iOS is shared by two users, so sending by user
    // and sending by type reach different sets.
    for (D d :
         {D{"ann", "a1", ANDROID}, D{"ann", "a2", iOS}, D{"bob", "b1", WP7}, D{"cat", "c1", iOS}}) {
      auto stored = ok([&](auto& cb) { push.storeDeviceToken(d.user, d.token, d.type, cb); });
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->getDeviceToken(), d.token);
    }
  }

  cloud::PushNotificationService& push;
};

using Tokens = std::vector<std::string>;

TEST_F(LocalPushOutbox, EachWayOfSendingReachesItsDevices) {
  storeDevices();
  ok([&](auto& cb) { push.sendPushMessageToUser("ann", "to ann", cb); });
  EXPECT_EQ(reached("to ann"), (Tokens{"a1", "a2"}));
  ok([&](auto& cb) { push.sendPushMessageToAll("to all", cb); });
  EXPECT_EQ(reached("to all"), (Tokens{"a1", "a2", "b1", "c1"}));
  ok([&](auto& cb) { push.sendPushMessageToAllByType("to iOS", iOS, cb); });
  EXPECT_EQ(reached("to iOS"), (Tokens{"a2", "c1"}));
  // Zed has no device and is passed over without a fault; bob and cat still get the message.
  ok([&](auto& cb) { push.sendPushMessageToGroup("to group", {"bob", "cat", "zed"}, cb); });
  EXPECT_EQ(reached("to group"), (Tokens{"b1", "c1"}));

  // One message of the outbox in full; it waits 30 days past its expiry.
  auto own = PushService::listOutbox(dbPath, "b1");
  ASSERT_TRUE(own.ok());
  // By now b1 has received "to all" and "to group". The list is in sending order, so the last
  // entry is the group message.
  ASSERT_EQ(own->size(), 2u);
  const cloud_server::OutboxMessage& m = own->back();
  EXPECT_EQ(m.payload, "to group");
  EXPECT_EQ(m.userName, "bob");
  EXPECT_EQ(m.deviceType, "WP7");
  auto sent = cloud_server::parseTimestamp(m.sentOn),
       expires = cloud_server::parseTimestamp(m.expiresOn);
  ASSERT_TRUE(sent && expires);
  // The sender's expiry is the moment the client built the request.
  EXPECT_NEAR(static_cast<double>(*expires - *sent), 30.0 * 24 * 3600, 600);

  // A deleted token takes its waiting messages with it; another user's is refused.
  expectFault(run([&](auto& cb) { push.deleteDeviceToken("ann", "b1", cb); }), "2304", "404");
  // After this, a1 has no messages left, while the two waiting for b1 are untouched by the refused
  // delete above.
  ok([&](auto& cb) { push.deleteDeviceToken("ann", "a1", cb); });
  EXPECT_TRUE(PushService::listOutbox(dbPath, "a1")->empty());
  EXPECT_EQ(PushService::listOutbox(dbPath, "b1")->size(), 2u);
  // A token stored again by another user moves to them.
  ok([&](auto& cb) { push.storeDeviceToken("dan", "c1", ANDROID, cb); });
  ok([&](auto& cb) { push.sendPushMessageToUser("cat", "to cat", cb); });
  EXPECT_EQ(reached("to cat"), Tokens{});
}

TEST_F(LocalPushOutbox, ChannelsReachTheirUsersAndSubscribedDevices) {
  storeDevices();
  auto made = ok([&](auto& cb) { push.createChannelForApp("news", "daily news", cb); });
  ASSERT_TRUE(made && made->getChannelList());
  expectFault(run([&](auto& cb) { push.createChannelForApp("news", "again", cb); }), "2301", "409");
  ok([&](auto& cb) { push.subscribeToChannel("news", "bob", cb); });
  // Stores c2 as a new device of cat and subscribes that device alone, so her c1 stays out of the
  // channel. Bob is subscribed as a user and is reached through b1.
  ok([&](auto& cb) { push.registerAndSubscribe("cat", "news", "c2", ANDROID, cb); });
  ok([&](auto& cb) { push.sendPushMessageToChannel("news", "one", cb); });
  EXPECT_EQ(reached("one"), (Tokens{"b1", "c2"}));
  EXPECT_EQ(PushService::listOutbox(dbPath, "c2")->front().channel, "news");

  ok([&](auto& cb) { push.unsubscribeFromChannel("news", "bob", cb); });
  // Bob is no longer subscribed, so taking him off a second time is a fault and not a silent
  // success.
  expectFault(run([&](auto& cb) { push.unsubscribeFromChannel("news", "bob", cb); }), "2303",
              "404");
  ok([&](auto& cb) { push.sendPushMessageToChannel("news", "two", cb); });
  EXPECT_EQ(reached("two"), (Tokens{"c2"}));
  // Only the device's own user takes it off.
  expectFault(run([&](auto& cb) { push.unsubscribeDeviceToChannel("ann", "news", "c2", cb); }),
              "2303", "404");
  ok([&](auto& cb) { push.unsubscribeDeviceToChannel("cat", "news", "c2", cb); });
  ok([&](auto& cb) { push.sendPushMessageToChannel("news", "three", cb); });
  // Cat still owns c1 and c2, but the channel has no subscribers left. Sending to it is still
  // accepted, unlike sending to a channel that doesn't exist.
  EXPECT_EQ(reached("three"), Tokens{});
  expectFault(run([&](auto& cb) { push.sendPushMessageToChannel("sport", "x", cb); }), "2302",
              "404");
  expectFault(run([&](auto& cb) { push.subscribeToChannel("sport", "ann", cb); }), "2302", "404");
}

TEST_F(LocalPushOutbox, AMessagePastItsLifetimeIsDroppedFromTheOutbox) {
  storeDevices();
  using platform::Json;
  // A sender's expiry 31 days ago: kept until a day ago.
  const auto now = cloud_server::timestampOf(platform::SystemClock::instance());
  // Builds the timestamp text for a number of days before now. The parsed time is in seconds, so
  // 31 days take off 31 * 86400 = 2,678,400 before the step to milliseconds.
  auto longAgo = [&](int days) {
    platform::UtcTime t =
        platform::utcFromEpochMs((*cloud_server::parseTimestamp(now) - days * 86400LL) * 1000);
    char text[32];
    // The text is 24 characters long, such as 2000-01-31T00:00:00.000Z, and fits the buffer with
    // its terminator. The milliseconds are written as zero.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return std::string(text);
  };
  // Sends the request by hand, because the typed call sets the expiry itself and a test couldn't
  // give it a past one.
  auto sendWithExpiry = [&](const std::string& payload, const std::string& expiry) {
    cloud::CloudOperation op{
        .method = cloud::HttpMethod::Post,
        .path = {cloud::RequestPath::fixed("push/sendPushMessageToAll")},
        .body = Json(Json::Object{
            {"push", Json(Json::Object{{"message", Json(Json::Object{{"expiry", expiry},
                                                                     {"payload", payload}})}})}})};
    return run([&](auto& cb) { api.service().execute(op, cb); });
  };
  // The stale message is accepted without a fault and still doesn't appear in the outbox. With 30
  // days of waiting, an expiry 31 days ago ran out yesterday, while one 29 days ago has a day
  // left.
  ASSERT_FALSE(sendWithExpiry("stale", longAgo(31)).error);
  ASSERT_FALSE(sendWithExpiry("fresh", longAgo(29)).error);
  EXPECT_EQ(reached("stale"), Tokens{});
  EXPECT_EQ(reached("fresh"), (Tokens{"a1", "a2", "b1", "c1"}));
  // An expiry that can't be read as a timestamp is refused, and no message is kept for it.
  expectFault(sendWithExpiry("bad", "yesterday"), "1504", "400");
  EXPECT_EQ(reached("bad"), Tokens{});
}

TEST_F(LocalPushOutbox, TargetPushReachesTheOwnersOfTheDocumentsAQuerySelects) {
  storeDevices();
  auto& storage = api.buildStorageService();
  // Documents stored in each user's session: ann and cat play on ice.
  for (auto [user, rink] : std::vector<std::pair<std::string, std::string>>{
           {"ann", "ice"}, {"bob", "wood"}, {"cat", "ice"}}) {
    // The session has to be set before the insert, as it ties the document to its user. The query
    // later selects documents, and the push goes to the users they belong to.
    storage.setSessionId(sessionOf(user));
    auto stored = run([&](auto& cb) {
      storage.insertJSONDocument("club", "players",
                                 platform::Json(platform::Json::Object{{"rink", rink}}), cb);
    });
    ASSERT_FALSE(stored.error) << stored.why();
  }
  // The remaining calls run without a storage session.
  storage.setSessionId(std::nullopt);
  cloud::QueryBuilder q;
  ok([&](auto& cb) {
    push.sendPushToTargetUsers("on ice", "club", "players", q.build("rink", "ice", "$eq"), cb);
  });
  // The query matches ann's and cat's documents. Ann is reached on both of her devices, and bob's
  // b1 is left out because his rink is wood.
  EXPECT_EQ(reached("on ice"), (Tokens{"a1", "a2", "c1"}));
  // An operator the service doesn't know makes the whole push a fault; it isn't taken as a query
  // that matches nothing.
  expectFault(run([&](auto& cb) {
                push.sendPushToTargetUsers("bad", "club", "players",
                                           q.build("rink", "ice", "$drop"), cb);
              }),
              "1504", "400");
  EXPECT_EQ(reached("bad"), Tokens{});
}

TEST_F(LocalPushOutbox, BadInputIsAFaultAndChangesNothing) {
  storeDevices();
  expectFault(run([&](auto& cb) { push.storeDeviceToken("eve", "e1", "BEEPER", cb); }), "1504",
              "400");
  expectFault(run([&](auto& cb) { push.storeDeviceToken("eve", "e\n1", ANDROID, cb); }), "1504",
              "400");
  expectFault(run([&](auto& cb) { push.sendPushMessageToAllByType("x", "BEEPER", cb); }), "1504",
              "400");
  // No channel was created in this test, so the subscription fails. Token e2 must not be stored
  // either, although registering comes first in the call's name.
  expectFault(run([&](auto& cb) { push.registerAndSubscribe("eve", "news", "e2", ANDROID, cb); }),
              "2302", "404");
  // The 5000 characters are over the length accepted for a message.
  expectFault(run([&](auto& cb) { push.sendPushMessageToUser("eve", std::string(5000, 'x'), cb); }),
              "1504", "400");
  // Sending to a user without devices succeeds, which makes it a probe: had one of the refused
  // calls stored a token for eve, the message would be found there.
  ok([&](auto& cb) { push.sendPushMessageToUser("eve", "to eve", cb); });
  // Nothing of eve was stored: the message reached no device.
  EXPECT_EQ(reached("to eve"), Tokens{});
  // The outbox is empty altogether, so the refused sends left nothing for the four stored devices
  // either.
  EXPECT_EQ(PushService::listOutbox(dbPath, "")->size(), 0u);
}

}  // namespace
