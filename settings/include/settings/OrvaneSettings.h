// The cloud client's settings of this build, for executables only (the game,
// the tools, tests and benchmarks): the REST and custom-code URLs of the cloud
// service. Libraries never read the build settings; they are handed an
// OrvaneConfig by the executable that uses them. The key pair goes to
// OrvaneAPI::initialize (kApiKey, kSecretKey).
#pragma once

#include <string>

#include "cloud_client/OrvaneConfig.h"
#include "settings/BuildSettings.h"

namespace settings {

inline cloud::OrvaneConfig orvaneConfig() {
  cloud::OrvaneConfig config;
  config.setLocalURL(kCloudProtocol, kCloudHost, kCloudPort);
  config.setCustomCodeURL(std::string(kCloudProtocol) + kCloudHost + ":" +
                          std::to_string(kCloudPort) +
                          std::string(cloud::OrvaneConfig::kLocalCustomCodePath));
  return config;
}

}  // namespace settings
