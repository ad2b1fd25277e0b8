/*
 * Puts together the base URL that requests start from, for a hosted or a local service.
 */
#include "cloud_client/OrvaneConfig.h"

namespace cloud {

void OrvaneConfig::setBaseURL(std::string_view url) {
  baseUrl_ = std::string(url) + "/cloud/";
}

// Nothing is put between protocol and host, so protocol must bring its own "://".
void OrvaneConfig::setLocalURL(std::string_view protocol, std::string_view host,
                               std::string_view port) {
  baseUrl_ = std::string(protocol) + std::string(host) + ":" + std::string(port) +
             std::string(kLocalCloudPath);
}

void OrvaneConfig::setLocalURL(std::string_view protocol, std::string_view host, int port) {
  setLocalURL(protocol, host, std::to_string(port));
}

}  // namespace cloud
