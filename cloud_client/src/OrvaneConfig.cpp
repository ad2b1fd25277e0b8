#include "cloud_client/OrvaneConfig.h"

#include <algorithm>
#include <fstream>

#include "platform/core/config_check.h"

namespace cloud {

namespace {

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Unset, or http:// or https:// and a host, with no space or control
// character (which the request line would carry).
bool isServiceURL(std::string_view url) {
  if (url.empty()) return true;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    const std::string_view rest = url.substr(scheme.size());
    return !rest.empty() && rest.front() != '/' && rest.front() != ':' &&
           rest.find(' ') == std::string_view::npos && !hasControlCharacter(rest);
  }
  return false;
}

bool isReadableFile(const std::string& path) {
  std::ifstream in(path);
  return in.good() && in.peek() != std::ifstream::traits_type::eof();
}

bool isHeaderValue(std::string_view text) {
  return !text.empty() && !hasControlCharacter(text);
}

}  // namespace

// The URLs are not quoted in the reasons: one may hold a user and password.
platform::Result<void> OrvaneConfig::validate() const {
  return platform::ConfigCheck()
      .that(isServiceURL(baseUrl_), "baseURL must be http:// or https:// and a host, or unset")
      .that(isServiceURL(customCodeUrl_),
            "customCodeURL must be http:// or https:// and a host, or unset")
      .that(caFile_.empty() || isReadableFile(caFile_),
            "caFile must name a readable file of CA certificates, or be unset")
      .that(isHeaderValue(contentType_), "contentType must be one header value, not empty")
      .that(isHeaderValue(accept_), "accept must be one header value, not empty")
      .result();
}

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
