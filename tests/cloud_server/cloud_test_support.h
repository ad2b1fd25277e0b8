// Test support for the local cloud service: a temporary folder, the service
// started in-process on port 0 with a real SQLite file, and a small request
// builder that signs requests on its own (not with the service's code), so a
// mistake shared by both sides would show.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud_server/cloud_server.h"
#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/http.h"
#include "platform/core/json.h"
#include "postgres_cluster/postgres_cluster.h"

namespace cloud_test {

inline const std::string kApiKey = "test-api-key-0123456789abcdef";
inline const std::string kSecretKey = "test-secret-key-fedcba9876543210";
inline const std::string kAdminKey = "test-admin-key-5a5a5a5a5a5a5a5a";
// The header of a request that acts as the game's own back-end (the admin key).
inline const std::map<std::string, std::string> kAsAdmin = {{"adminKey", kAdminKey}};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloud_server_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// "2014-03-05T09:07:02.000Z" of a time in whole seconds.
inline std::string timestampAt(std::int64_t seconds) {
  platform::UtcTime t = platform::utcFromEpochMs(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// Base64 as the signature header carries it: '+', '/', '=' escaped.
// Written apart from platform::percentEncode on purpose: a second encoder checks the product's.
inline std::string escapeBase64(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else
      out += c;
  }
  return out;
}

// A path value: every byte but letters, digits and "-_.~" as %XX.
// Written apart from platform::percentEncode on purpose: a second encoder checks the product's.
inline std::string escapePathValue(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Call {
  std::string method = "GET";
  std::string path;  // after the base path, e.g. "1.0/user/" + escaped name
  std::string body;  // sent and signed as "body" when signBody
  bool signBody = false;
  std::map<std::string, std::string> signedValues;  // the operation's own values
  std::map<std::string, std::string> extraHeaders;  // sessionId and the like (signed when named so)
  std::optional<std::int64_t> timeStamp;            // default: the fixture clock's now
  std::optional<std::string> signatureOverride;
  bool customCode = false;
};

struct Answer {
  int status = 0;
  std::string body;
  platform::Json json;  // null when the body is not JSON
  bool networkFailure = false;
  std::string instance;  // which instance answered, behind the balancer (X-Cloud-Instance)

  const platform::Json* fault() const { return json.find("orvaneFault"); }
  int appErrorCode() const {
    auto* f = fault();
    return f ? static_cast<int>(f->getNumber("appErrorCode").value_or(-1)) : -1;
  }
  const platform::Json* user() const {
    const platform::Json* orvane = json.find("orvane");
    const platform::Json* response = orvane ? orvane->find("response") : nullptr;
    const platform::Json* users = response ? response->find("users") : nullptr;
    return users ? users->find("user") : nullptr;
  }
  std::optional<double> totalRecords() const {
    const platform::Json* orvane = json.find("orvane");
    const platform::Json* response = orvane ? orvane->find("response") : nullptr;
    return response ? response->getNumber("totalRecords") : std::nullopt;
  }
};

inline std::string userBody(const std::map<std::string, std::string>& fields,
                            const char* object = "user") {
  platform::Json inner = platform::Json::object();
  for (const auto& [k, v] : fields) inner[k] = v;
  platform::Json body;
  body["orvane"][object] = inner;
  return platform::writeJson(body);
}

// The service on port 0 with a small argon2 cost (tests only) and a
// ManualClock, so time stamps can be moved.
class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TH_REQUIRE_CLOUD_DATABASE(database);
    startServer();
  }
  // Changes to the service's configuration, for fixtures that need them.
  virtual void tune(cloud_server::CloudServerConfig&) {}

  cloud_server::CloudServerConfig config() {
    cloud_server::CloudServerConfig c;
    c.port = 0;
    c.dbPath = database.value();
    c.keys = {kApiKey, kSecretKey};
    c.adminKey = kAdminKey;
    c.hasher.memoryKiB = 1024;  // quick hashes in tests; the service's default is 19456
    c.clock = &clock;
    c.mailOutbox = [this](const cloud_server::PasswordReset& reset) { mails.push_back(reset); };
    tune(c);
    return c;
  }

  void startServer() {
    auto started = cloud_server::CloudServer::start(config());
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started.value());
  }

  void restartServer() {
    server.reset();
    startServer();
  }

  // The request as the client would send it, signed by this builder.
  platform::HttpRequest build(const Call& call) {
    std::map<std::string, std::string> sign = call.signedValues;
    std::string stamp = timestampAt(call.timeStamp.value_or(clock.wallSeconds()));
    sign["apiKey"] = kApiKey;
    sign["version"] = "1.0";
    sign["timeStamp"] = stamp;
    for (const char* name : {"sessionId", "adminKey", "fbAccessToken"}) {
      auto it = call.extraHeaders.find(name);
      if (it != call.extraHeaders.end() && !it->second.empty()) sign[name] = it->second;
    }
    if (call.signBody) sign["body"] = call.body;
    std::string text;
    for (const auto& [k, v] : sign) text += k + v;
    std::string signature =
        escapeBase64(platform::base64Encode(platform::hmacSha1(kSecretKey, text)));

    platform::HttpRequest request;
    request.method = call.method;
    const cloud_server::CloudServer& to = instance ? *instance : *server;
    request.url = (call.customCode ? to.customCodeUrl() : to.baseUrl()) + call.path + "?";
    request.body = call.body;
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"SDKName", "cpp"},
                       {"apiKey", kApiKey},
                       {"version", "1.0"},
                       {"timeStamp", stamp},
                       {"dataACL", ""},
                       {"jsonObject", "[]"},
                       {"selectKeys", "[]"},
                       {"signature", call.signatureOverride.value_or(signature)}};
    for (const auto& [k, v] : call.extraHeaders) request.headers.emplace_back(k, v);
    return request;
  }

  // The same request as raw HTTP/1.1 bytes (for tests below the HTTP client).
  std::string rawRequest(const Call& call, const std::string& extraHeaderLines = "") {
    platform::HttpRequest request = build(call);
    std::string target = request.url.substr(request.url.find('/', std::string("http://").size()));
    std::string raw = request.method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : request.headers) raw += k + ": " + v + "\r\n";
    raw += "Content-Length: " + std::to_string(request.body.size()) + "\r\n" + extraHeaderLines;
    return raw + "\r\n" + request.body;
  }

  Answer send(const Call& call) {
    platform::HttpRequest request = build(call);
    Answer answer;
    bool done = false;
    http.send(request, [&](const platform::HttpResponse& response) {
      done = true;
      answer.networkFailure = response.networkFailure;
      answer.status = response.status;
      answer.body = response.body;
      auto json = platform::parseJson(response.body);
      if (json) answer.json = std::move(json.value());
    });
    while (!done) {
      http.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  }

  // Shorthands for the user service's operations.
  Answer post(const std::string& path, const std::string& body) {
    return send({.method = "POST", .path = path, .body = body, .signBody = true});
  }
  Answer put(const std::string& path, const std::string& body,
             const std::map<std::string, std::string>& headers = {}) {
    return send(
        {.method = "PUT", .path = path, .body = body, .signBody = true, .extraHeaders = headers});
  }
  Answer createUser(const std::string& name, const std::string& password,
                    const std::string& email) {
    return post("1.0/user",
                userBody({{"userName", name}, {"password", password}, {"email", email}}));
  }
  Answer authenticate(const std::string& name, const std::string& password) {
    return post("1.0/user/authenticateAndCreateSession",
                userBody({{"userName", name}, {"password", password}}));
  }
  Answer getUser(const std::string& name, const std::map<std::string, std::string>& headers = {}) {
    return send({.path = "1.0/user/" + escapePathValue(name),
                 .signedValues = {{"userName", name}},
                 .extraHeaders = headers});
  }

  TempDir dir;
  // The SQLite file in dir, or a PostgreSQL database.
  platform::Result<std::string> database = test_support::cloudTestDatabase(dir.file("cloud.db"));
  platform::ManualClock clock{1'766'246'400'000};
  std::vector<cloud_server::PasswordReset> mails;
  std::unique_ptr<cloud_server::CloudServer> server;
  // Where requests go when not to server (another instance on the same database).
  const cloud_server::CloudServer* instance = nullptr;
  platform::HttpClient http;
};

}  // namespace cloud_test
