// The cloud client's transport settings: each value out of range is named
// (an unset URL is none: the request that needs it fails on its own).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "cloud_client/OrvaneConfig.h"

namespace cloud {
namespace {

// Walks a table of cases: each one starts from a fresh OrvaneConfig, applies its change and
// compares what validate() says with the expected text, where an empty text stands for a config
// that passes. The expected reasons are whole messages, so rewording one in the client means
// changing it here too.
TEST(OrvaneConfig, ValuesOutOfRangeAreNamed) {
  const std::string badBase = "baseURL must be http:// or https:// and a host, or unset";
  const std::string badCustom = "customCodeURL must be http:// or https:// and a host, or unset";
  const std::string ca = ::testing::TempDir() + "orvane-config-ca.pem";
  // The unnamed stream closes at the end of this statement, so the line is on disk before
  // validate() looks for the file. It is no complete certificate, and the case that uses it still
  // expects no complaint.
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  struct Case {
    std::function<void(OrvaneConfig&)> change;
    std::string reasons;  // "" when valid
  } cases[] = {
      {[](OrvaneConfig&) {}, ""},
      {[](OrvaneConfig& c) {
         c.setLocalURL("http://", "127.0.0.1", 12381);
         c.setCustomCodeURL("https://c.example:8443/Orvane_API_SERVER/customcode/");
       },
       ""},
      {[](OrvaneConfig& c) { c.setBaseURL("https://user:pw@h.example"); }, ""},
      {[](OrvaneConfig& c) { c.setBaseURL("file:///etc"); }, badBase},
      {[](OrvaneConfig& c) { c.setLocalURL("", "h.example", 80); }, badBase},
      {[](OrvaneConfig& c) { c.setCustomCodeURL("http://"); }, badCustom},
      {[](OrvaneConfig& c) { c.setCustomCodeURL("https:///path"); }, badCustom},
      {[](OrvaneConfig& c) { c.setCustomCodeURL("http://h/x HTTP/1.1"); }, badCustom},
      {[](OrvaneConfig& c) { c.setCustomCodeURL("http://h/x\r\nHost: other"); }, badCustom},
      {[](OrvaneConfig& c) { c.setContentType(""); },
       "contentType must be one header value, not empty"},
      {[](OrvaneConfig& c) { c.setAccept("text/x\nX-Forged: 1"); },
       "accept must be one header value, not empty"},
      {[ca](OrvaneConfig& c) { c.setCAFile(ca); }, ""},
      {[](OrvaneConfig& c) { c.setCAFile("/nonexistent/ca.pem"); },
       "caFile must name a readable file of CA certificates, or be unset"},
      {[](OrvaneConfig& c) { c.setCAFile("/"); },
       "caFile must name a readable file of CA certificates, or be unset"},
      {[](OrvaneConfig& c) {
         // Two bad values at once: both reasons are expected in one message, joined by "; ", so
         // validation must not stop at the first.
         c.setBaseURL("ftp://h.example");
         c.setContentType("a\tb");
       },
       badBase + "; contentType must be one header value, not empty"},
  };
  for (const auto& c : cases) {
    OrvaneConfig config;
    c.change(config);
    const auto checked = config.validate();
    // A config that passes has no error to read, hence the choice before the comparison. EXPECT
    // lets the remaining cases run after a mismatch.
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

}  // namespace
}  // namespace cloud
