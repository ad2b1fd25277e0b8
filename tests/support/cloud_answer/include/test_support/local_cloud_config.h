// The settings of a local cloud service started in-process by a test: any
// free port, the build's key pair and admin key, quick password hashes (the
// rules are the same) and no trace of answers.
#pragma once

#include <string>

#include "cloud_server/cloud_server.h"
#include "settings/BuildSettings.h"

namespace test_support {

inline cloud_server::CloudServerConfig localCloudConfig(const std::string& dbPath) {
  cloud_server::CloudServerConfig config;
  config.port = 0;
  config.keys = {settings::kApiKey, settings::kSecretKey};
  config.adminKey = settings::kAdminKey;
  config.dbPath = dbPath;
  config.hasher.memoryKiB = 1024;
  config.traceRequests = false;
  return config;
}

}  // namespace test_support
