// One cloud operation as a row of data, and the request the recipe makes of
// it. Every operation of every cloud service is a CloudOperation handed to
// OrvaneService::execute; the recipe itself (checks, sign parameters, meta
// headers, body, signature, headers) is written once, in OrvaneService.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/OrvaneException.h"
#include "cloud_client/Util.h"
#include "platform/core/json.h"

namespace cloud {

enum class HttpMethod { Get, Post, Put, Delete };
const char* methodName(HttpMethod method);

// Which base URL a request goes to.
enum class Endpoint { Rest, CustomCode };

// A path made of fixed parts ("1.0", "user/lock") and values (a user name, a
// number). Each value fills exactly one segment: it is URL-encoded with blanks
// as "%20", so a "/" in a value is "%2F" and never adds a segment.
class RequestPath {
 public:
  struct Part {
    std::string text;
    bool isValue = false;
  };

  RequestPath() = default;
  RequestPath(std::initializer_list<Part> parts) : parts_(parts) {}

  static Part fixed(std::string text) { return {std::move(text), false}; }
  static Part value(std::string_view text) { return {std::string(text), true}; }
  static Part value(double number);

  RequestPath& operator/=(Part part) {
    parts_.push_back(std::move(part));
    return *this;
  }
  RequestPath& prepend(Part part);

  // The parts joined by "/", values encoded.
  std::string encoded() const;
  const std::vector<Part>& parts() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

// A required argument and the name its check messages use.
struct ArgumentCheck {
  std::string name{};
  Text value{};
  bool absenceOnly = false;  // checked only for being absent (not for blank)
};

struct CloudOperation {
  HttpMethod method = HttpMethod::Get;
  RequestPath path{};  // after the version segment "1.0"
  std::vector<ArgumentCheck> checks{};
  // Checked after every argument check passed.
  std::optional<std::string> email{};
  // The value of the body's "orvane" member ({"user":{…}}); absent: no body.
  std::optional<platform::Json> body{};
  // Custom code: the body is this JSON itself, with no envelope, and unsigned.
  bool rawBody = false;
  // The operation's own signed values (path and query values); the body is
  // signed as "body" unless rawBody.
  ParamMap signedValues{};
  // Values signed and also sent as headers (beside the meta headers).
  ParamMap signedHeaders{};
  ParamMap query{};
  // The query map is the sign parameters themselves (after signedValues),
  // without the session id, admin key and access token: a URL is logged by
  // proxies and servers, and those travel in the signed headers already.
  bool queryFromSignParams = false;
  std::string resource{};  // empty: none, and the answer reaches onSuccess decoded
  bool isArray = false;
  Endpoint endpoint = Endpoint::Rest;
};

// What the recipe makes of an operation (steps 1 to 6).
struct PreparedRequest {
  HttpMethod method = HttpMethod::Get;
  Endpoint endpoint = Endpoint::Rest;
  RequestPath path;  // with the version segment
  ParamMap query;
  std::optional<std::string> body;
  ParamMap headers;      // the map H: meta headers, sign parameters, signature
  std::string resource;  // whose builder reads the answer; empty: none
  bool isArray = false;  // the answer is read as a list
};

struct BuiltRequest {
  std::vector<OrvaneException> errors;  // argument faults, in check order
  std::optional<PreparedRequest> request;
};

}  // namespace cloud
