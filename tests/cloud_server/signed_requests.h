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

}  // namespace cloud_test
