// Storage requests: building and signing one request of each kind (the recipe's
// steps 1 to 6, nothing sent) against one HMAC-SHA1 of the same signed text.
// Both are timed in turns within each iteration, so that the counter "ratio"
// (build / HMAC) compares figures taken under the same load. Goal: <= 5.
#include <functional>

#include "cloud_client/Query.h"
#include "cloud_services/StorageService.h"
#include "sign_ratio.h"

namespace {

using cloud::CloudOperation;
using cloud::StorageService;
using platform::Json;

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
  signratio::measure(state, [&](const cloud::OrvaneAPI&) { return kFamilies[family](); });
}

BENCHMARK_CAPTURE(BM_StorageSign, insert, 0);
BENCHMARK_CAPTURE(BM_StorageSign, findById, 1);
BENCHMARK_CAPTURE(BM_StorageSign, findByKeyValue, 2);
BENCHMARK_CAPTURE(BM_StorageSign, queryPagingOrderBy, 3);
BENCHMARK_CAPTURE(BM_StorageSign, updateByQuery, 4);
BENCHMARK_CAPTURE(BM_StorageSign, deleteByKeyValue, 5);
BENCHMARK_CAPTURE(BM_StorageSign, grantAccess, 6);

}  // namespace
