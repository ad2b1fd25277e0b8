// The transport settings of the cloud client: the REST base URL (its path
// ends in "/cloud/"), the custom-code base URL, the CA certificates an https
// service is verified against, and the content types.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace cloud {

// The texts sent as SDKName, agreed with the cloud service.
inline constexpr const char* kClientKind = "TableHockeyCloudClient";    // what is sent
inline constexpr const char* kLibraryKind = "TableHockeyCloudLibrary";  // overridden by the above

// Where the cloud service is, is the application's to say: both URLs start
// empty, and a request whose URL is unset fails at once (kNoServiceURLMessage).
class OrvaneConfig {
 public:
  // Every value out of its range, named: a URL that is set must be http:// or
  // https:// with a host, a CA file that is set must be readable, and the
  // content types must be one header value each. OrvaneAPI requires a valid config; a URL left
  // unset is not an error.
  platform::Result<void> validate() const;

  const std::string& getBaseURL() const { return baseUrl_; }
  void setBaseURL(std::string_view url);  // stores url + "/cloud/"
  // There is only one base URL value; this returns it.
  const std::string& getLocalURL() const { return baseUrl_; }
  // protocol + host + ":" + port + "/Orvane_API_SERVER/cloud/"; protocol with its "://".
  void setLocalURL(std::string_view protocol, std::string_view host, std::string_view port);
  void setLocalURL(std::string_view protocol, std::string_view host, int port);

  const std::string& getCustomCodeURL() const { return customCodeUrl_; }
  void setCustomCodeURL(std::string url) { customCodeUrl_ = std::move(url); }  // unchanged

  // An https service's certificate must be signed by a CA in this PEM file
  // (a self-signed deployment's own CA, say); empty: by one the system
  // trusts. The certificate and its host name are always verified.
  const std::string& getCAFile() const { return caFile_; }
  void setCAFile(std::string path) { caFile_ = std::move(path); }

  const std::string& getContentType() const { return contentType_; }
  void setContentType(std::string text) { contentType_ = std::move(text); }
  const std::string& getAccept() const { return accept_; }
  void setAccept(std::string text) { accept_ = std::move(text); }

  // The path the local service serves its custom code under (after host:port).
  static constexpr std::string_view kLocalCustomCodePath = "/Orvane_API_SERVER/customcode/";
  static constexpr std::string_view kLocalCloudPath = "/Orvane_API_SERVER/cloud/";

 private:
  std::string baseUrl_;
  std::string customCodeUrl_;
  std::string caFile_;
  std::string contentType_ = "application/json";
  std::string accept_ = "application/json";
};

}  // namespace cloud
