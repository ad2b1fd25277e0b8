// The bench of the request tests: an OrvaneAPI on a ManualClock fixed at
// kStamp, talking to a RecordingServer on 127.0.0.1, and what a test needs to
// work each request out apart from the client (the key pair, the signature,
// the headers every request carries). Test-only.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordingServer.h"
#include "cloud_client/OrvaneAPI.h"
#include "platform/core/crypto.h"

namespace cloudtest {

inline const std::string kKey = "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
inline const std::string kSecret =
    "e5cb08b260648425e037751af077a44ac0cdb695c6bdbc7ecfe9d713a0af8257";
inline const std::string kStamp = "2014-03-05T07:05:09.000Z";  // the clock's time
inline const std::string kCloud = "/Orvane_API_SERVER/cloud/";
// The API key as compared texts show it, so that a failing comparison prints no key.
inline const std::string kKeyShown = "(the test API key)";

using Values = std::map<std::string, std::string>;

// The signature header of signed text: its HMAC-SHA1 under kSecret, in Base64, URL-encoded.
std::string signatureOf(const std::string& text);
// The signature of the expected signed values (beyond apiKey, timeStamp, version).
std::string expectedSignature(Values values);
// text with the API key replaced by kKeyShown.
std::string shown(std::string text);
// text with every secret replaced by its number, for failure messages.
std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets);
// Headers the transport adds by itself.
bool transportHeader(const std::string& name);
// The headers the client itself sent, the API key shown as kKeyShown.
Values ourHeaders(const RecordedRequest& r);
// The headers of a request made with no setting, signed with signature.
Values baseHeaders(std::string signature);

// A cloud operation, called with the callback it is to report to.
using Operation = std::function<void(const cloud::ResponseCallback&)>;

class RequestFixture : public ::testing::Test {
 protected:
  RequestFixture();

  // Runs an operation and polls until its callback ran, expecting it once.
  void run(const Operation& operation) { run(api, operation); }
  void run(cloud::OrvaneAPI& on, const Operation& operation);
  // Polls on until done (at most 20 s of real time).
  void waitFor(const std::function<bool()>& done) { waitFor(api, done); }
  void waitFor(cloud::OrvaneAPI& on, const std::function<bool()>& done);
  // The last request the server recorded.
  RecordedRequest lastRequest();

  RecordingServer server;
  platform::ManualClock clock;
  cloud::OrvaneAPI api;
  std::optional<cloud::OrvaneResult> last;      // of the last success
  std::optional<cloud::OrvaneException> error;  // of the last failure
};

// ---- Definitions.

inline std::string signatureOf(const std::string& text) {
  return cloud::Util::urlEncode(platform::base64Encode(platform::hmacSha1(kSecret, text)));
}

inline std::string expectedSignature(Values values) {
  values.emplace("apiKey", kKey);
  values.emplace("timeStamp", kStamp);
  values.emplace("version", "1.0");
  std::string text;
  for (const auto& [k, v] : values) text += k + v;
  return signatureOf(text);
}

inline std::string shown(std::string text) {
  for (std::size_t at; (at = text.find(kKey)) != std::string::npos;) {
    text.replace(at, kKey.size(), kKeyShown);
  }
  return text;
}

inline std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    for (std::size_t at; (at = text.find(secrets[i])) != std::string::npos;) {
      text.replace(at, secrets[i].size(), "(secret #" + std::to_string(i) + ")");
    }
  }
  return text;
}

inline bool transportHeader(const std::string& name) {
  for (const char* t :
       {"Host", "Content-Length", "User-Agent", "Accept-Encoding", "Expect", "Connection"}) {
    if (strcasecmp(name.c_str(), t) == 0) return true;
  }
  return false;
}

inline Values ourHeaders(const RecordedRequest& r) {
  Values out;
  for (const auto& [k, v] : r.headers) {
    if (!transportHeader(k)) out[k] = shown(v);
  }
  return out;
}

inline Values baseHeaders(std::string signature) {
  return {{"Accept", "application/json"},
          {"Content-Type", "application/json"},
          {"SDKName", cloud::kClientKind},
          {"apiKey", kKeyShown},
          {"dataACL", ""},
          {"jsonObject", "[]"},
          {"selectKeys", "[]"},
          {"signature", std::move(signature)},
          {"timeStamp", kStamp},
          {"version", "1.0"}};
}

inline RequestFixture::RequestFixture() : clock(1394003109000), api(clock) {
  api.initialize(kKey, kSecret);
  api.setLocalURL("http://", "127.0.0.1", server.port());
}

inline void RequestFixture::run(cloud::OrvaneAPI& on, const Operation& operation) {
  int calls = 0;
  cloud::ResponseCallback cb{
      .onSuccess = [&](const cloud::OrvaneResult& r) { ++calls, last = r; },
      .onException = [&](const cloud::OrvaneException& e) { ++calls, error = e; }};
  operation(cb);
  waitFor(on, [&] { return calls > 0; });
  EXPECT_EQ(calls, 1);
}

inline void RequestFixture::waitFor(cloud::OrvaneAPI& on, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    on.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done()) << "no completion";
}

inline RecordedRequest RequestFixture::lastRequest() {
  auto all = server.requests();
  EXPECT_FALSE(all.empty());
  return all.empty() ? RecordedRequest{} : all.back();
}

}  // namespace cloudtest
