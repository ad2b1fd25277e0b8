// The console's style sheet and script, built into the service: a page never
// loads anything from elsewhere.
#pragma once

#include <optional>
#include <string_view>

namespace cloud_server {

struct ConsoleAsset {
  std::string_view contentType;
  std::string_view body;
};

// The asset at a path under "/console/assets/" ("console.css", "console.js").
std::optional<ConsoleAsset> consoleAsset(std::string_view name);

}  // namespace cloud_server
