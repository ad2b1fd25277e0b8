// The HTTP/1.1 messages of the local cloud service: a request parser over the
// bytes received so far (a pure function, so it can be fed input cut anywhere)
// and the writer of answers. Every length is checked against Limits; a
// malformed request is an error with the HTTP status to answer with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/result.h"

namespace cloud_server {

struct HttpLimits {
  std::size_t maxHeaderBytes = 16 * 1024;  // request line and headers together
  std::size_t maxHeaderCount = 100;
  std::size_t maxBodyBytes = 64 * 1024;
  platform::Result<void> validate() const;  // every value out of its range, named
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path, then "?" and the query when there is one
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  bool keepAlive = true;  // HTTP/1.1 default, or "Connection: keep-alive" on 1.0

  std::string_view path() const;   // target up to the "?"
  std::string_view query() const;  // after the "?", empty when none
  // The first header of that name (names compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// More bytes are needed. When the headers are complete and the client waits
// for "100 Continue" before sending the body, expectContinue is set.
struct HttpIncomplete {
  bool expectContinue = false;
};

struct HttpParsed {
  HttpRequest request;
  std::size_t consumed = 0;  // bytes of the buffer that made this request
};

struct HttpParseError {
  int status = 400;  // 400, 413, 431, 501, 505
  std::string reason;
};

using HttpParseResult = std::variant<HttpIncomplete, HttpParsed, HttpParseError>;

// Parses the first request in buffer (the bytes received so far).
HttpParseResult parseHttpRequest(std::string_view buffer, const HttpLimits& limits);

struct HttpResponse {
  int status = 200;
  std::string body;  // JSON text
  std::string contentType = "application/json";
  int appErrorCode = 0;  // a fault's code (see faults.h), 0 for an answer that is not one
  // More headers, written as given: set by the service, never copied from a request.
  std::vector<std::pair<std::string, std::string>> headers{};
};

// The bytes of an answer; keepAlive decides the Connection header.
std::string writeHttpResponse(const HttpResponse& response, bool keepAlive);

// The reason phrase of a status code ("OK", "Not Found", ...).
std::string_view httpReason(int status);

}  // namespace cloud_server
