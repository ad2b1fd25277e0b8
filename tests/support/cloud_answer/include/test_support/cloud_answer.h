// One operation of the cloud client against a real service, its one callback awaited.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "cloud_client/OrvaneAPI.h"

namespace test_support {

// What the operation's callback was handed: a result or a fault.
struct CloudAnswer {
  std::optional<cloud::OrvaneResult> result;
  std::optional<cloud::OrvaneException> error;
};

// Starts the operation with a callback that records what it is handed, and polls the client
// until it answers, for at most `limit` (generous: the hashes of a busy machine are slow). The
// test fails unless the callback was called exactly once.
inline CloudAnswer awaitAnswer(cloud::OrvaneAPI& api,
                               const std::function<void(const cloud::ResponseCallback&)>& operation,
                               std::chrono::seconds limit = std::chrono::seconds(60)) {
  CloudAnswer out;
  int calls = 0;
  operation({.onSuccess = [&](const cloud::OrvaneResult& r) { ++calls, out.result = r; },
             .onException = [&](const cloud::OrvaneException& e) { ++calls, out.error = e; }});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
    api.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(calls, 1);
  return out;
}

}  // namespace test_support
