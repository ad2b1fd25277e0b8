#include "cloud_client/OrvaneConfig.h"

#include "settings/BuildSettings.h"

namespace cloud {

OrvaneConfig::OrvaneConfig() {
  setLocalURL(settings::kCloudProtocol, settings::kCloudHost, settings::kCloudPort);
  customCodeUrl_ = std::string(settings::kCloudProtocol) + settings::kCloudHost + ":" +
                   std::to_string(settings::kCloudPort) + std::string(kLocalCustomCodePath);
}

void OrvaneConfig::setBaseURL(std::string_view url) {
  baseUrl_ = std::string(url) + "/cloud/";
}

void OrvaneConfig::setLocalURL(std::string_view protocol, std::string_view host,
                               std::string_view port) {
  baseUrl_ = std::string(protocol) + std::string(host) + ":" + std::string(port) +
             std::string(kLocalCloudPath);
}

void OrvaneConfig::setLocalURL(std::string_view protocol, std::string_view host, int port) {
  setLocalURL(protocol, host, std::to_string(port));
}

}  // namespace cloud
