// Push requests: building and signing each operation's request (with its
// expiry timestamp) against one HMAC-SHA1 of the same signed text (counter
// "ratio"; goal: <= 5).
#include "cloud_client/Query.h"
#include "cloud_services/PushNotificationService.h"
#include "sign_ratio.h"

namespace {

namespace ops = cloud::PushOperations;
using cloud::OrvaneAPI;

// Finds what it costs to build and sign each push request. Each registration carries its own
// lambda, which measure calls once for a sample and then again for every timed build, so whatever
// the lambda does counts as build time. That includes formatting the expiry here, from the clock
// measure gives the api; measure sets that clock once and does not move it. The targeting query is
// the exception, being kept between calls.
std::string expiry(const OrvaneAPI& api) {
  return cloud::Util::getUTCFormattedTimestamp(api.clock());
}

// The caller's query, made once: making it is not part of the request.
const platform::Json& targetQuery() {
  // Built on the first call, which is the one for measure's untimed sample, so the timed loop only
  // gets the reference. The static lives until the program ends, which keeps that reference valid.
  static const platform::Json query = [] {
    const cloud::QueryBuilder qb;
    return qb.compoundOperator(qb.build("level", 3, cloud::Operator::GREATER_THAN),
                               cloud::Operator::AND,
                               qb.build("city", "Oslo", cloud::Operator::EQUALS));
  }();
  return query;
}

// No Prepare is passed, so these requests are built with just the keys and the logged-in user that
// measure sets.
void BM_PushSign(benchmark::State& state, signratio::Row row) {
  signratio::measure(state, row);
}

BENCHMARK_CAPTURE(BM_PushSign, storeDeviceToken, [](const OrvaneAPI&) {
  return ops::storeDeviceToken("ann", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", cloud::DeviceType::iOS);
});
BENCHMARK_CAPTURE(BM_PushSign, createChannelForApp, [](const OrvaneAPI& api) {
  return ops::createChannelForApp("news", "daily news", expiry(api));
});
// The channel goes first here, but registerAndSubscribe and unsubscribeDeviceToChannel below take
// the user first. Both are strings, so the compiler would not notice a swap.
BENCHMARK_CAPTURE(BM_PushSign, subscribeToChannel,
                  [](const OrvaneAPI&) { return ops::subscribeToChannel("news", "ann"); });
BENCHMARK_CAPTURE(BM_PushSign, unsubscribeFromChannel,
                  [](const OrvaneAPI&) { return ops::unsubscribeFromChannel("news", "ann"); });
BENCHMARK_CAPTURE(BM_PushSign, sendPushMessageToChannel, [](const OrvaneAPI& api) {
  return ops::sendPushMessageToChannel("news", "a match is waiting", expiry(api));
});
BENCHMARK_CAPTURE(BM_PushSign, sendPushMessageToAll, [](const OrvaneAPI& api) {
  return ops::sendPushMessageToAll("a match is waiting", expiry(api));
});
BENCHMARK_CAPTURE(BM_PushSign, sendPushMessageToUser, [](const OrvaneAPI& api) {
  return ops::sendPushMessageToUser("ann", "a match is waiting", expiry(api));
});
BENCHMARK_CAPTURE(BM_PushSign, sendPushMessageToAllByType, [](const OrvaneAPI& api) {
  return ops::sendPushMessageToAllByType("a match is waiting", cloud::DeviceType::ANDROID,
                                         expiry(api));
});
// The list of four names is made inside the row, so its cost is part of the ratio.
BENCHMARK_CAPTURE(BM_PushSign, sendPushMessageToGroup, [](const OrvaneAPI& api) {
  return ops::sendPushMessageToGroup("a match is waiting", {"ann", "bob", "cid", "dee"},
                                     expiry(api));
});
BENCHMARK_CAPTURE(BM_PushSign, sendPushToTargetUsers, [](const OrvaneAPI& api) {
  return ops::sendPushToTargetUsers("a match is waiting", "shop", "buyers", targetQuery(),
                                    expiry(api));
});
BENCHMARK_CAPTURE(BM_PushSign, registerAndSubscribe, [](const OrvaneAPI&) {
  return ops::registerAndSubscribe("ann", "news", "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                   cloud::DeviceType::ANDROID);
});
BENCHMARK_CAPTURE(BM_PushSign, unsubscribeDeviceToChannel, [](const OrvaneAPI&) {
  return ops::unsubscribeDeviceToChannel("ann", "news", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
});
BENCHMARK_CAPTURE(BM_PushSign, deleteDeviceToken, [](const OrvaneAPI&) {
  return ops::deleteDeviceToken("ann", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
});

}  // namespace
