// Building and signing one request (the recipe's steps 1 to 6, nothing sent)
// against one HMAC-SHA1 of the same signed text, timed in turns within each
// iteration so that the counter "ratio" (build / HMAC) compares figures taken
// under the same load. The row is made anew each time: making it is part of
// building the request.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>

#include "cloud_client/OrvaneAPI.h"
#include "platform/core/crypto.h"
#include "settings/BuildSettings.h"
#include "settings/OrvaneSettings.h"

namespace signratio {

inline const std::string kApiKey = settings::kApiKey;
inline const std::string kSecret = settings::kSecretKey;

using Row = std::function<cloud::CloudOperation(const cloud::OrvaneAPI&)>;
// Settings made before the first request (a session id, say), as a caller's.
using Prepare = std::function<void(cloud::OrvaneAPI&)>;

inline void measure(benchmark::State& state, const Row& row, const Prepare& prepare = {}) {
  platform::ManualClock clock(1394003109000);
  // A request is built only for a client that knows where the service is,
  // though nothing is sent: the build's service URLs.
  cloud::OrvaneAPI api(settings::orvaneConfig(), clock);
  api.initialize(kApiKey, kSecret);
  api.setLoggedInUser("ann");
  if (prepare) prepare(api);

  // The text the recipe signs: the sign parameters, the body, the row's values.
  const cloud::CloudOperation sample = row(api);
  const auto built = api.service().buildRequest(sample);
  if (!built.request) {
    state.SkipWithError("the row was refused");
    return;
  }
  cloud::ParamMap sign = api.service().populateSignParams();
  if (built.request->body) sign.insert_or_assign("body", *built.request->body);
  for (const auto& [key, value] : sample.signedValues) sign.insert_or_assign(key, value);
  for (const auto& [key, value] : sample.signedHeaders) sign.insert_or_assign(key, value);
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
      auto request = api.service().buildRequest(row(api));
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

}  // namespace signratio
