#include "cloud_client/OrvaneAPI.h"

#include "cloud_client/Util.h"
#include "platform/core/config_check.h"

namespace cloud {

OrvaneAPI::OrvaneAPI(platform::Clock& clock, platform::HttpClient* http)
    : clock_(clock),
      ownHttp_(http == nullptr ? std::make_unique<platform::HttpClient>() : nullptr),
      http_(http == nullptr ? ownHttp_.get() : http),
      service_(*this),
      connector_(std::make_unique<RestConnector>(config_, log_, *http_)) {
  // Accounts come first in every session, so their answers are read from the
  // start; other services register their builders when first built.
  UserService::registerAnswerBuilders(*connector_);
}

OrvaneAPI::OrvaneAPI(OrvaneConfig config, platform::Clock& clock, platform::HttpClient* http)
    : OrvaneAPI(clock, http) {
  platform::requireValid(config.validate(), "OrvaneAPI");
  config_ = std::move(config);
}

OrvaneAPI::~OrvaneAPI() = default;

void OrvaneAPI::initialize(std::string apiKey, std::string secretKey) {
  log_.addSecret(apiKey);
  log_.addSecret(secretKey);
  apiKey_ = std::move(apiKey);
  secretKey_ = std::move(secretKey);
}

void OrvaneAPI::setDefaultACL(const ACL& rule) {
  defaultAcl_ = Util::buildAclRequest(rule);
}

void OrvaneAPI::setDefaultACL(const std::vector<ACL>& rules) {
  defaultAcl_ = Util::buildAclRequest(rules);
}

void OrvaneAPI::setUserSessionId(std::string id) {
  log_.addSecret(id);
  userSessionId_ = std::move(id);
}

}  // namespace cloud
