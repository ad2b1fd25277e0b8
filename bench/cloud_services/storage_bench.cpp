// Storage requests: building and signing one request of each kind (the recipe's
// steps 1 to 6, nothing sent) against one HMAC-SHA1 of the same signed text.
// Both are timed in turns within each iteration, so that the counter "ratio"
// (build / HMAC) compares figures taken under the same load. Goal: <= 5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_services/StorageService.h"
#include "platform/core/crypto.h"

namespace {

using cloud::CloudOperation;
using cloud::StorageService;
using platform::Json;

const std::string kApiKey = "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
const std::string kSecret = "e5cb08b260648425e037751af077a44ac0cdb695c6bdbc7ecfe9d713a0af8257";

Json document() {
  return Json(Json::Object{{"colour", "red"}, {"name", "blue puck"}, {"size", 3}, {"won", true}});
}

Json compoundQuery() {
  const cloud::QueryBuilder qb;
  return qb.compoundOperator(qb.build("colour", "red", cloud::Operator::EQUALS),
                             cloud::Operator::AND,
                             qb.build("size", 3, cloud::Operator::GREATER_THAN));
}

// The arguments are made once, as a caller holds them; the row and the
// request are what is timed.
const Json kDocument = document();
const Json kQuery = compoundQuery();
const std::vector<cloud::ACL> kRules = {cloud::ACL("ann", cloud::Permission::READ),
                                        cloud::ACL("bob", cloud::Permission::WRITE)};

const std::function<CloudOperation()> kFamilies[] = {
    [] { return StorageService::insertJSONDocumentOperation("shop", "items", kDocument); },
    [] { return StorageService::findDocumentByIdOperation("shop", "items", "5a1b2c3d4e5f6071"); },
    [] {
      return StorageService::findDocumentByKeyValueOperation("shop", "items", "colour", "red");
    },
    [] {
      return StorageService::findDocsWithQueryPagingOrderByOperation(
          "shop", "items", kQuery, 10, 20, "size", cloud::OrderByType::DESCENDING);
    },
    [] {
      return StorageService::updateDocumentByQueryOperation("shop", "items", kQuery, kDocument);
    },
    [] {
      return StorageService::deleteDocumentsByKeyValueOperation("shop", "items", "colour",
                                                                Json("red"));
    },
    [] {
      return StorageService::grantAccessOnDocOperation("shop", "items", "5a1b2c3d4e5f6071", kRules);
    },
};

void BM_StorageSign(benchmark::State& state, int family) {
  platform::ManualClock clock(1394003109000);
  cloud::OrvaneAPI api(clock);
  api.initialize(kApiKey, kSecret);
  api.setLoggedInUser("ann");
  const auto& row = kFamilies[family];

  // The text the recipe signs: the sign parameters, the body, the row's values.
  const CloudOperation sample = row();
  const auto built = api.service().buildRequest(sample);
  if (!built.request) {
    state.SkipWithError("the row was refused");
    return;
  }
  cloud::ParamMap sign = api.service().populateSignParams();
  if (built.request->body) sign.insert_or_assign("body", *built.request->body);
  for (const auto& [key, value] : sample.signedValues) sign.insert_or_assign(key, value);
  const std::string text = cloud::Util::signedText(sign);
  if (cloud::Util::urlEncode(platform::base64Encode(platform::hmacSha1(kSecret, text))) !=
      built.request->headers.at("signature").asString()) {
    state.SkipWithError("the baseline text is not the one the recipe signs");
    return;
  }

  constexpr int kBatch = 32;
  using Clock = std::chrono::steady_clock;
  std::chrono::nanoseconds buildTime{0}, hmacTime{0};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto request = api.service().buildRequest(row());
      benchmark::DoNotOptimize(request);
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto digest = platform::hmacSha1(kSecret, text);
      benchmark::DoNotOptimize(digest);
    }
    const auto t2 = Clock::now();
    buildTime += t1 - t0;
    hmacTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["build_ns"] = static_cast<double>(buildTime.count()) / n;
  state.counters["hmac_ns"] = static_cast<double>(hmacTime.count()) / n;
  state.counters["ratio"] =
      static_cast<double>(buildTime.count()) / static_cast<double>(hmacTime.count());
  state.counters["signed_bytes"] = static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(BM_StorageSign, insert, 0);
BENCHMARK_CAPTURE(BM_StorageSign, findById, 1);
BENCHMARK_CAPTURE(BM_StorageSign, findByKeyValue, 2);
BENCHMARK_CAPTURE(BM_StorageSign, queryPagingOrderBy, 3);
BENCHMARK_CAPTURE(BM_StorageSign, updateByQuery, 4);
BENCHMARK_CAPTURE(BM_StorageSign, deleteByKeyValue, 5);
BENCHMARK_CAPTURE(BM_StorageSign, grantAccess, 6);

}  // namespace
