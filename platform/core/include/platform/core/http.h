// Asynchronous HTTP and HTTPS on the program's one thread (libcurl's multi
// interface underneath). send() starts a request and returns at once; poll(),
// called once per frame, moves every transfer on without waiting and runs the
// completions of finished ones on the caller's thread. One client keeps its
// connections open for reuse. TLS peers are always verified. A request goes
// out at most once: a kept connection that dies after taking it ends the
// request as a network failure, never in a silent second send.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, ...
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Trust only this CA bundle for this request; empty: the client's
  // (HttpClientOptions::caFile). Verification itself is never off.
  std::string caFile{};
};

struct HttpResponse {
  bool networkFailure = false;  // no answer: refused, unreachable, TLS failure, timeout
  std::string failureReason;    // why, when networkFailure
  // The cause, when networkFailure: Network (refused, unreachable, TLS), Timeout,
  // Closed (a kept connection died with the request), TooLarge (the answer's
  // body), Unsupported (a scheme other than http and https).
  ErrorKind failureKind = ErrorKind::Unspecified;
  int status = 0;       // HTTP status when an answer came
  HttpHeaders headers;  // answer headers, names as sent
  std::string body;
};

struct HttpClientOptions {
  long connectTimeoutMs = 10'000;               // to connect (TCP and TLS), else a network failure
  long totalTimeoutMs = 30'000;                 // for the whole transfer, else a network failure
  std::string caFile;                           // trust only this CA bundle; empty: the system's
  std::size_t maxBodyBytes = 16 * 1024 * 1024;  // a larger answer is a network failure
  // Every value out of its range, named (an HttpClient requires none).
  Result<void> validate() const;
};

class HttpClient {
 public:
  using Completion = std::function<void(const HttpResponse&)>;
  using RequestId = std::uint64_t;

  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();  // abandons requests in flight without calling their completions
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a request; the completion runs later, from poll(), exactly once.
  RequestId send(HttpRequest request, Completion completion);
  // Moves transfers on without blocking and runs completions of finished ones.
  // A completion may call send().
  void poll();
  // Drops a request; its completion is not called.
  void cancel(RequestId id);

  std::size_t inFlight() const;
  // TCP connections opened so far (to check reuse).
  std::size_t connectionsOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
