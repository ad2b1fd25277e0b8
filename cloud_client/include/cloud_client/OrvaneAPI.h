// The entry object of the cloud client: the key pair, a few client-wide
// values, the transport settings, the shared request settings, the connector,
// and the services (one instance of each, made on first use).
//
//   platform::HttpClient http;                 // or let OrvaneAPI own one
//   cloud::OrvaneAPI api(platform::SystemClock::instance(), &http);
//   api.initialize(apiKey, secretKey);                 // the application's key pair
//   api.setLocalURL("http://", "127.0.0.1", 12381);  // where its cloud service is
//   api.buildUserService().authenticate("ann", "pw", {.onSuccess = ..., .onException = ...});
//   every frame: api.poll();  // runs completions on this thread
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "cloud_client/CustomCodeService.h"
#include "cloud_client/JSONDocument.h"
#include "cloud_client/OrvaneConfig.h"
#include "cloud_client/OrvaneLog.h"
#include "cloud_client/OrvaneService.h"
#include "cloud_client/RestConnector.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/UserService.h"
#include "platform/core/clock.h"
#include "platform/core/http.h"

namespace cloud {

// The data services live in their own module; they are named here so that the
// build operations below can hand them out once that module is linked.
class StorageService;
class GameService;
class ScoreBoardService;
class RewardService;
class PushNotificationService;

inline constexpr const char* kNotInitializedMessage =
    "The cloud client is not initialised: call initialize with the key pair first";
inline constexpr const char* kNoServiceURLMessage =
    "The cloud client has no URL for this request: set the base URL (setLocalURL or setBaseURL) "
    "or, for custom code, the custom-code URL";

class OrvaneAPI {
 public:
  // clock gives the timestamps; http, when given, must outlive this object and
  // is polled by its owner (poll() polls it too); otherwise one is made here.
  // Without a config both URLs are unset: the caller sets them (config(), setLocalURL).
  explicit OrvaneAPI(platform::Clock& clock = platform::SystemClock::instance(),
                     platform::HttpClient* http = nullptr);
  explicit OrvaneAPI(OrvaneConfig config,
                     platform::Clock& clock = platform::SystemClock::instance(),
                     platform::HttpClient* http = nullptr);
  ~OrvaneAPI();
  OrvaneAPI(const OrvaneAPI&) = delete;
  OrvaneAPI& operator=(const OrvaneAPI&) = delete;

  // Stores both keys (checked by nothing; never printed).
  void initialize(std::string apiKey, std::string secretKey);
  const std::optional<std::string>& getApiKey() const { return apiKey_; }
  const std::optional<std::string>& getSecretKey() const { return secretKey_; }

  void setBaseURL(std::string_view url) { config_.setBaseURL(url); }
  void setLocalURL(std::string_view protocol, std::string_view host, int port) {
    config_.setLocalURL(protocol, host, port);
  }
  void setLocalURL(std::string_view protocol, std::string_view host, std::string_view port) {
    config_.setLocalURL(protocol, host, port);
  }
  void setDefaultACL(const ACL& rule);
  void setDefaultACL(const std::vector<ACL>& rules);
  const std::string& getDefaultACL() const { return defaultAcl_; }
  void setDbName(std::string name) { dbName_ = std::move(name); }
  const std::string& getDbName() const { return dbName_; }
  // Sent as the header loggedInUser when not empty.
  void setLoggedInUser(std::string name) { loggedInUser_ = std::move(name); }
  const std::string& getLoggedInUser() const { return loggedInUser_; }
  // Kept and returned only; the session id that is sent is the shared setting's.
  void setUserSessionId(std::string id);
  const std::string& getUserSessionId() const { return userSessionId_; }

  UserService& buildUserService() { return buildService<UserService>(); }
  CustomCodeService& buildCustomCodeService() { return buildService<CustomCodeService>(); }
  template <typename S = StorageService>
  S& buildStorageService() {
    return buildService<S>();
  }
  template <typename S = GameService>
  S& buildGameService() {
    return buildService<S>();
  }
  template <typename S = ScoreBoardService>
  S& buildScoreBoardService() {
    return buildService<S>();
  }
  template <typename S = RewardService>
  S& buildRewardService() {
    return buildService<S>();
  }
  template <typename S = PushNotificationService>
  S& buildPushNotificationService() {
    return buildService<S>();
  }

  // The one instance of service S, made from this object on the first call;
  // a service with answer builders (a static registerAnswerBuilders taking
  // the connector) registers them then, so that a service of any module
  // brings its own readers.
  template <typename S>
  S& buildService() {
    auto& slot = services_[std::type_index(typeid(S))];
    if (!slot) {
      if constexpr (requires(RestConnector & c) { S::registerAnswerBuilders(c); }) {
        S::registerAnswerBuilders(*connector_);
      }
      slot = std::make_unique<S>(*this);
    }
    return static_cast<S&>(*slot);
  }

  // Moves requests on and runs their completions; call once per frame.
  void poll() { http_->poll(); }

  OrvaneConfig& config() { return config_; }
  const OrvaneConfig& config() const { return config_; }
  OrvaneService& service() { return service_; }
  const OrvaneService& service() const { return service_; }
  RestConnector& connector() { return *connector_; }
  OrvaneLog& log() { return log_; }
  const OrvaneLog& log() const { return log_; }
  const platform::Clock& clock() const { return clock_; }
  platform::HttpClient& http() { return *http_; }

 private:
  platform::Clock& clock_;
  std::unique_ptr<platform::HttpClient> ownHttp_;
  platform::HttpClient* http_;
  OrvaneConfig config_;
  OrvaneLog log_;
  OrvaneService service_;
  std::unique_ptr<RestConnector> connector_;
  std::optional<std::string> apiKey_;
  std::optional<std::string> secretKey_;
  std::string defaultAcl_;
  std::string loggedInUser_;
  std::string userSessionId_;
  std::string dbName_;
  std::unordered_map<std::type_index, std::unique_ptr<ServiceSettings>> services_;
};

}  // namespace cloud
