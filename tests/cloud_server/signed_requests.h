// Signed requests to an orvane-server process at a base URL (not the
// in-process fixture's), sent all at once over one client.
#pragma once

#include <strings.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cloud_test_support.h"

namespace cloud_test {

// A signed request to the service at base, as the client would send it: the
// body (when the method has one) and the operation's own values signed.
inline platform::HttpRequest signedRequest(const std::string& base, const std::string& method,
                                           const std::string& path, const std::string& body,
                                           const std::string& sessionId = {},
                                           std::map<std::string, std::string> sign = {}) {
  const std::string stamp = timestampAt(platform::SystemClock::instance().wallSeconds());
  sign["apiKey"] = kApiKey;
  sign["version"] = "1.0";
  sign["timeStamp"] = stamp;
  if (method != "GET" && method != "DELETE") sign["body"] = body;
  if (!sessionId.empty()) sign["sessionId"] = sessionId;
  std::string text;
  for (const auto& [k, v] : sign) text += k + v;
  platform::HttpRequest request;
  request.method = method;
  request.url = base + path + "?";
  request.body = body;
  request.headers = {
      {"Content-Type", "application/json"},
      {"apiKey", kApiKey},
      {"version", "1.0"},
      {"timeStamp", stamp},
      {"signature", escapeBase64(platform::base64Encode(platform::hmacSha1(kSecretKey, text)))}};
  if (!sessionId.empty()) request.headers.emplace_back("sessionId", sessionId);
  return request;
}

// Sends every request at once and waits for all the answers.
inline std::vector<Answer> sendAll(std::vector<platform::HttpRequest> requests) {
  platform::HttpClient http;
  std::vector<Answer> answers(requests.size());
  std::size_t done = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    http.send(std::move(requests[i]), [&, i](const platform::HttpResponse& response) {
      ++done;
      answers[i].networkFailure = response.networkFailure;
      answers[i].status = response.status;
      answers[i].body = response.body;
      for (const auto& [name, value] : response.headers) {
        if (strcasecmp(name.c_str(), "X-Cloud-Instance") == 0) answers[i].instance = value;
      }
      if (auto json = platform::parseJson(response.body)) answers[i].json = std::move(json.value());
    });
  }
  while (done < answers.size()) {
    http.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return answers;
}

inline Answer sendOne(platform::HttpRequest request) {
  return sendAll({std::move(request)}).front();
}

// The body of an earn or a redeem of `points` of rewardName in the game "hockey".
inline std::string rewardBody(const std::string& rewardName, const std::string& userName,
                              int points) {
  platform::Json reward;
  reward["name"] = rewardName;
  reward["gameName"] = "hockey";
  reward["userName"] = userName;
  reward["points"] = points;
  platform::Json body;
  body["orvane"]["rewards"]["reward"] = reward;
  return platform::writeJson(body);
}

// How racing redeems ended: passed, or refused for the balance (409, 2203);
// any other answer fails the test.
struct RedeemTally {
  int redeemed = 0;
  int refused = 0;
};
inline RedeemTally tallyRedeems(const std::vector<Answer>& answers) {
  RedeemTally tally;
  for (const Answer& answer : answers) {
    if (answer.status == 200) {
      ++tally.redeemed;
    } else if (answer.status == 409 && answer.appErrorCode() == 2203) {
      ++tally.refused;
    } else {
      ADD_FAILURE() << answer.status << " " << answer.body;
    }
  }
  return tally;
}

}  // namespace cloud_test
