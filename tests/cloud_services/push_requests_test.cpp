// The push service on the wire, captured by a recording server on 127.0.0.1
// (method, URL with its query string, every header, the body and the
// signature of each operation), its argument checks, and how its answers
// become PushNotification records with their channels.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "RequestFixture.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_services/PushNotificationService.h"
#include "platform/core/trace.h"

using cloud::Channel;
using cloud::OrvaneAPI;
using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::PushNotification;
using cloud::PushNotificationService;
using cloud::ResponseCallback;
using namespace cloudtest;
using platform::Json;

namespace {

// Start of each expected target below. Deleting a device token uses it bare, with only a query
// string behind it.
const std::string kPush = kCloud + "1.0/push";

// Sends real requests to the recording server. RequestFixture is constructed first, so its api is
// ready when the push service is taken from it.
class PushRequests : public RequestFixture {
 protected:
  PushRequests() : push(api.buildPushNotificationService()) {}

  PushNotificationService& push;
};

// The answers of push as the connector reads them.
class PushAnswers : public ::testing::Test {
 protected:
  PushAnswers() { api.buildPushNotificationService(); }  // registers the reader

  // Hands a made-up 200 answer straight to the connector, without a server, and returns the record
  // built from it. The callback writes to a local variable, so it has to run before complete
  // returns. Without it the result is null, which is why callers assert before they dereference.
  std::shared_ptr<PushNotification> read(const std::string& answer) {
    std::optional<OrvaneResult> result;
    platform::HttpResponse response;
    response.status = 200;
    response.body = answer;
    api.connector().complete(response, cloud::ParamMap{{"resource", "push"}}, false,
                             {.onSuccess = [&](const OrvaneResult& r) { result = r; }});
    EXPECT_TRUE(result) << "no onSuccess";
    return result ? result->record<PushNotification>() : nullptr;
  }

  OrvaneAPI api;
};

// Wraps the text of a push value in the envelope of a successful answer. The text is pasted in as
// it is, so it must already be valid JSON.
std::string pushAnswer(const std::string& push) {
  return R"({"orvane":{"response":{"success":true,"push":)" + push + "}}}";
}

}  // namespace

// These concepts only ask whether the calls would compile; nothing in them runs. They are
// templates because there an invalid call makes the concept false, while in ordinary code it would
// stop the build.
template <typename S>
concept OffersEvent = requires(S& s) {
  s.setEvent("");
};
template <typename S>
concept OffersQuery = requires(S& s) {
  s.setQuery("c", std::nullopt);
};
// True only if all three calls compile, so losing a single setting is enough to turn it false.
template <typename S>
concept OffersQuerySettings = requires(S& s) {
  s.setAclList(cloud::ACL("u", "R"));
  s.setPageMaxRecords(1);
  s.getOrderByAscending();
};
// Checked while compiling: a setting gained or lost by the push service breaks the build before
// any test can run.
static_assert(OffersQuerySettings<PushNotificationService>);
static_assert(!OffersEvent<PushNotificationService> && !OffersQuery<PushNotificationService>);

// Rows run in order on one service, and the order matters at the end: the last row shows that the
// query string of the delete before it does not stick to the next request.
TEST_F(PushRequests, OperationTable) {
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    std::string method, target, body;
    // The empty default lets a row leave this out. The body is signed too, but the loop below adds
    // it, so no row has to list it.
    std::map<std::string, std::string> signedValues{};  // beyond apiKey, timeStamp, version
    std::map<std::string, std::string> extraHeaders{};
  };
  cloud::QueryBuilder q;
  // The expiry member as it appears inside the bodies, stamped with the time kStamp of the
  // fixture. It sits between other members because the keys of each body come in alphabetical
  // order.
  const std::string e = R"("expiry":")" + kStamp + R"(")";
  // Encoding depends on the place: in a path a space becomes %20 and a slash %2F, while in the
  // query string a space becomes a plus, as in "x+y". A target ends in ? when it has no query
  // string and in & when it has one.
  const Case cases[] = {
      {"storeDeviceToken",
       [&](auto& cb) { push.storeDeviceToken("ann smith", "tok-1", cloud::DeviceType::iOS, cb); },
       "POST", kPush + "/storeDeviceToken/ann%20smith?",
       R"({"orvane":{"push":{"deviceToken":"tok-1","type":"iOS","userName":"ann smith"}}})"},
      {"createChannelForApp", [&](auto& cb) { push.createChannelForApp("news", "daily", cb); },
       "POST", kPush + "/createAppChannel?",
       R"({"orvane":{"push":{"channel":{"description":"daily",)" + e + R"(,"name":"news"}}}})"},
      {"subscribeToChannel is a POST",
       [&](auto& cb) { push.subscribeToChannel("news", "ann", cb); }, "POST",
       kPush + "/subscribeToChannel/ann?",
       R"({"orvane":{"push":{"channel":{"name":"news","userName":"ann"}}}})"},
      {"unsubscribeFromChannel is a PUT to unsubscribeToChannel",
       [&](auto& cb) { push.unsubscribeFromChannel("news", "ann", cb); }, "PUT",
       kPush + "/unsubscribeToChannel/ann?",
       R"({"orvane":{"push":{"channel":{"name":"news","userName":"ann"}}}})"},
      {"sendPushMessageToChannel",
       [&](auto& cb) { push.sendPushMessageToChannel("news/1", "hi", cb); }, "POST",
       kPush + "/sendPushMessageToChannel/news%2F1?",
       R"({"orvane":{"push":{"message":{"channel":"news/1",)" + e + R"(,"payload":"hi"}}}})"},
      {"sendPushMessageToAll", [&](auto& cb) { push.sendPushMessageToAll("hi all", cb); }, "POST",
       kPush + "/sendPushMessageToAll?",
       R"({"orvane":{"push":{"message":{)" + e + R"(,"payload":"hi all"}}}})"},
      {"sendPushMessageToUser", [&](auto& cb) { push.sendPushMessageToUser("ann", "hi", cb); },
       "POST", kPush + "/sendMessage/ann?",
       R"({"orvane":{"push":{"message":{)" + e + R"(,"payload":"hi","userName":"ann"}}}})"},
      {"sendPushMessageToAllByType",
       [&](auto& cb) { push.sendPushMessageToAllByType("hi", cloud::DeviceType::ANDROID, cb); },
       "POST", kPush + "/sendMessageToAllByType?",
       R"({"orvane":{"push":{"message":{)" + e + R"(,"payload":"hi","type":"ANDROID"}}}})"},
      {"sendPushMessageToGroup: the users as a quoted text",
       [&](auto& cb) {
         // The users do not become a JSON array in the body. They are first written as the text
         // {"user":["a","b"]}, which is then placed in the message as a string, hence the escaped
         // quotes.
         push.sendPushMessageToGroup("hi", {"a", "b"}, cb);
       },
       "POST", kPush + "/sendPushMessageToGroup?",
       R"({"orvane":{"push":{"message":{)" + e +
           R"(,"payload":"hi","users":"{\"user\":[\"a\",\"b\"]}"}}}})"},
      {"sendPushToTargetUsers: the query signed and a header",
       [&](auto& cb) {
         // One condition still gives a JSON array, here with one element. The same text must
         // appear in the signature and in the jsonQuery header, while the URL and the body do not
         // carry it.
         push.sendPushToTargetUsers("hi", "shop", "buyers",
                                    q.build("level", 3, cloud::Operator::GREATER_THAN), cb);
       },
       "POST",
       kPush + "/sendTargetPush/shop/buyers?",
       R"({"orvane":{"push":{"message":{)" + e + R"(,"payload":"hi"}}}})",
       {{"jsonQuery", R"([{"key":"level","operator":"$gt","value":3}])"}},
       {{"jsonQuery", R"([{"key":"level","operator":"$gt","value":3}])"}}},
      {"registerAndSubscribe",
       [&](auto& cb) {
         // Unlike subscribeToChannel, which puts the user in the path, this sends user, channel
         // and token together in the body.
         push.registerAndSubscribe("ann", "news", "tok-1", cloud::DeviceType::WP7, cb);
       },
       "POST", kPush + "/subscribeDeviceToChannel?",
       R"({"orvane":{"push":{"channelName":"news","deviceToken":"tok-1","type":"WP7","userName":"ann"}}})"},
      {"unsubscribeDeviceToChannel",
       [&](auto& cb) { push.unsubscribeDeviceToChannel("ann", "news", "tok-1", cb); }, "POST",
       kPush + "/unsubscribeDeviceToChannel?",
       R"({"orvane":{"push":{"channelName":"news","deviceToken":"tok-1","userName":"ann"}}})"},
      {"deleteDeviceToken: its two values signed and in the query string",
       [&](auto& cb) { push.deleteDeviceToken("x y", "t", cb); },
       "DELETE",
       kPush + "?deviceToken=t&userName=x+y&",
       "",
       {{"deviceToken", "t"}, {"userName", "x y"}}},
      {"a storeDeviceToken after it has no query string",
       [&](auto& cb) { push.storeDeviceToken("ann", "t", cloud::DeviceType::iOS, cb); }, "POST",
       kPush + "/storeDeviceToken/ann?",
       R"({"orvane":{"push":{"deviceToken":"t","type":"iOS","userName":"ann"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps counting over all rows, so only the difference tells whether this row sent
    // exactly one request. The assertion matters: if nothing was sent, lastRequest would still
    // describe an earlier row.
    const std::size_t before = server.count();
    run(c.op);
    ASSERT_EQ(server.count(), before + 1);
    const auto r = lastRequest();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body);
    // A copy, since the table is const. A request without a body, such as the delete, signs no
    // body entry at all, not an empty one.
    auto signedValues = c.signedValues;
    if (!c.body.empty()) signedValues.emplace("body", c.body);
    // The signature is computed again from the values the row expects, so a value left out of the
    // signing, or signed under another name, shows up as a different header.
    auto expected = baseHeaders(expectedSignature(signedValues));
    expected.insert(c.extraHeaders.begin(), c.extraHeaders.end());
    // Compares the complete set of headers, so one too many fails just like a missing one. A
    // jsonQuery header on any row but the targeted push would be caught here.
    EXPECT_EQ(ourHeaders(r), expected);
  }
}

TEST_F(PushRequests, ExpiryIsTheTimeTheRequestIsBuilt) {
  // The first number is 2014-03-05 07:05:09 UTC in milliseconds. One hour and 61 seconds later it
  // is 08:06:10. Moving the clock after the service was built shows that the time is not fixed at
  // construction.
  clock.setWallMs(1394003109000 + 3'600'000 + 61'000);  // 08:06:10
  run([&](auto& cb) { push.sendPushMessageToAll("later", cb); });
  // The expiry is the very instant of the timeStamp header below; no lifetime is added to it.
  EXPECT_EQ(
      lastRequest().body,
      R"({"orvane":{"push":{"message":{"expiry":"2014-03-05T08:06:10.000Z","payload":"later"}}}})");
  EXPECT_EQ(lastRequest().header("timeStamp"), "2014-03-05T08:06:10.000Z");
}

// Each row passes bad arguments and lists the messages in the order they must arrive. An absent
// value ({}) gives "null", while empty text, spaces or a tab give "blank". Every bad argument is
// reported, not just the first: storeDeviceToken yields three messages from one call.
TEST_F(PushRequests, ArgumentChecks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    V messages;
  };
  cloud::QueryBuilder q;
  // A valid query, so that the row using it can show that only its collection name is complained
  // about.
  const auto query = q.build("a", 1, cloud::Operator::EQUALS);
  const Case cases[] = {
      {"storeDeviceToken",
       [&](auto& cb) { push.storeDeviceToken({}, " ", {}, cb); },
       {"UserName parameter can not be null.", "DeviceToken parameter can not be blank.",
        "DeviceType parameter can not be null."}},
      {"createChannelForApp",
       [&](auto& cb) { push.createChannelForApp("", "d", cb); },
       {"Channel parameter can not be blank."}},
      {"subscribeToChannel",
       [&](auto& cb) { push.subscribeToChannel("news", {}, cb); },
       {"UserName parameter can not be null."}},
      {"unsubscribeFromChannel",
       [&](auto& cb) { push.unsubscribeFromChannel({}, "ann", cb); },
       {"Channel parameter can not be null."}},
      {"sendPushMessageToChannel",
       [&](auto& cb) { push.sendPushMessageToChannel("news", "\t", cb); },
       {"Message parameter can not be blank."}},
      {"sendPushMessageToAll",
       [&](auto& cb) { push.sendPushMessageToAll({}, cb); },
       {"Message parameter can not be null."}},
      {"sendPushMessageToUser: a small u",
       [&](auto& cb) { push.sendPushMessageToUser("", "hi", cb); },
       {"userName parameter can not be blank."}},
      {"sendPushMessageToAllByType",
       [&](auto& cb) { push.sendPushMessageToAllByType("hi", "", cb); },
       {"DeviceType parameter can not be blank."}},
      {"sendPushMessageToGroup checks the message only",
       [&](auto& cb) { push.sendPushMessageToGroup(" ", {}, cb); },
       {"Message parameter can not be blank."}},
      {"sendPushToTargetUsers: the query only for absence",
       [&](auto& cb) { push.sendPushToTargetUsers("hi", {}, "   ", std::nullopt, cb); },
       {"dbName parameter can not be null.", "collectionName parameter can not be blank.",
        "query parameter can not be null."}},
      {"sendPushToTargetUsers: a null query is none",
       [&](auto& cb) { push.sendPushToTargetUsers({}, "db", "c", Json(), cb); },
       {"Message parameter can not be null.", "query parameter can not be null."}},
      {"sendPushToTargetUsers: a good query yields nothing",
       [&](auto& cb) { push.sendPushToTargetUsers("hi", "db", "", query, cb); },
       {"collectionName parameter can not be blank."}},
      {"registerAndSubscribe",
       [&](auto& cb) { push.registerAndSubscribe("ann", {}, "", "iOS", cb); },
       {"ChannelName parameter can not be null.", "DeviceToken parameter can not be blank."}},
      {"unsubscribeDeviceToChannel",
       [&](auto& cb) { push.unsubscribeDeviceToChannel({}, {}, {}, cb); },
       {"UserName parameter can not be null.", "ChannelName parameter can not be null.",
        "DeviceToken parameter can not be null."}},
      {"deleteDeviceToken: a small u",
       [&](auto& cb) { push.deleteDeviceToken({}, " ", cb); },
       {"userName parameter can not be null.", "DeviceToken parameter can not be blank."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V got;
    int successes = 0;
    // The operation is called directly and nothing is polled before the checks, so the messages
    // must have arrived by the time it returns.
    c.op(ResponseCallback{
        .onSuccess = [&](const OrvaneResult&) { ++successes; },
        .onException = [&](const OrvaneException& e) { got.push_back(e.getMessage()); }});
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(successes, 0);
    // A refused call must not leave a request waiting in the connector.
    EXPECT_EQ(api.connector().inFlight(), 0u);
  }
  // Gives a request queued by mistake the chance to go out. Without these polls a count of zero
  // would prove little, as nothing would have driven the connector.
  for (int i = 0; i < 20; ++i) api.poll();
  EXPECT_EQ(server.count(), 0u);
}

// The device token travels in the URL and the body; neither shows in a trace line.
TEST_F(PushRequests, DeviceTokenStaysOutOfTraceLines) {
  // Declared before the sink that writes to it, so it is destroyed after the sink. Each line is
  // copied into a string because a string_view does not own its text.
  std::vector<std::string> lines;
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
  // Debug output is switched on so that the requests below leave lines to search.
  api.log().setDebug(true);
  run([&](auto& cb) { push.deleteDeviceToken("ann", "tok-secret-1", cb); });
  run([&](auto& cb) { push.storeDeviceToken("ann", "tok-secret-1", "iOS", cb); });
  // With no lines captured the loop below would check nothing and the test would pass without
  // meaning.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.find("tok-secret-1"), std::string::npos) << line;
}

// The channel member may hold one object or an array, and the record keeps the difference: a
// variant with either a single Channel or a vector of them.
TEST_F(PushAnswers, ChannelsOneOrMany) {
  const std::string one =
      pushAnswer(R"({"userName":"ann","deviceToken":"t","type":"iOS","message":"hi","expiry":"x",)"
                 R"("channels":{"channel":{"channelName":"news","description":"daily"}}})");
  auto single = read(one);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->getUserName(), "ann");
  EXPECT_EQ(single->getDeviceToken(), "t");
  EXPECT_EQ(single->getType(), "iOS");
  EXPECT_EQ(single->getMessage(), "hi");
  EXPECT_EQ(single->getExpiry(), "x");
  // The record keeps the text of the whole answer with its envelope, not just the push part.
  EXPECT_EQ(single->getStrResponse(), one);
  EXPECT_EQ(single->getResponseSuccess(), true);
  // The answer has no totalRecords, and that reads as absent rather than 0.
  EXPECT_FALSE(single->getTotalRecords());
  ASSERT_TRUE(single->getChannelList());
  // get_if takes a pointer and returns null if the variant holds the other form, so the wrong form
  // ends in a failed assertion and not in an exception.
  const Channel* channel = std::get_if<Channel>(&*single->getChannelList());
  ASSERT_TRUE(channel) << "one object gives a single channel, not a list";
  EXPECT_EQ(channel->getName(), "news");
  EXPECT_EQ(channel->getDescription(), "daily");

  auto two = read(pushAnswer(
      R"({"channels":{"channel":[{"channelName":"a"},{"channelName":"b","description":"d"}]}})"));
  // Both the record and its list are checked first, since the next line dereferences the two of
  // them.
  ASSERT_TRUE(two && two->getChannelList());
  const auto* list = std::get_if<std::vector<Channel>>(&*two->getChannelList());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].getName(), "a");
  // A member the answer lacks stays absent; it does not become empty text, nor does it borrow the
  // description of its neighbour.
  EXPECT_FALSE((*list)[0].getDescription());
  EXPECT_EQ((*list)[1].getName(), "b");
  EXPECT_EQ((*list)[1].getDescription(), "d");

  // No channels member: no channel list.
  auto none = read(pushAnswer(R"({"userName":"ann"})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->getChannelList());
}

// An answer without a push object still gives a record, filled from the envelope alone: the text,
// the success flag and the total.
TEST_F(PushAnswers, WithoutPushObjectEachAnswerANewRecord) {
  const std::string answer = R"({"orvane":{"response":{"success":true,"totalRecords":2}}})";
  auto first = read(answer);
  auto second = read(answer);
  ASSERT_TRUE(first && second);
  // Compares the pointers, not the contents: the same answer read twice must give two separate
  // objects.
  EXPECT_NE(first, second);
  for (const auto& r : {first, second}) {
    EXPECT_EQ(r->getStrResponse(), answer);
    EXPECT_EQ(r->getResponseSuccess(), true);
    EXPECT_EQ(r->getTotalRecords(), 2);
    EXPECT_FALSE(r->getUserName());
  }
  // Changing one record must not show in the other, so the two share no state behind their
  // separate pointers.
  first->setUserName("changed");
  EXPECT_FALSE(second->getUserName());
}
