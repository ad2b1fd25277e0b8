// The console's own listener: HTTP/1.1 on a loopback port apart from the
// service's public one, with an event thread of its own, so that an operator's
// page or a scrape never holds up a player's request nor waits behind one.
// Requests on a connection are answered in order by the handler.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cloud_server/http_message.h"
#include "platform/core/result.h"

namespace cloud_server {

struct ConsoleListenerOptions {
  std::string host = "127.0.0.1";  // a loopback address
  int port = 0;                    // 0: any free port
  HttpLimits limits;
  std::size_t maxConnections = 64;  // a connection beyond these is closed at once
  int requestTimeoutMs = 10'000;    // a whole request must arrive within this of its first byte
  int idleTimeoutMs = 30'000;       // a connection without a byte of a request is closed after this
};

class ConsoleListener {
 public:
  // Runs on the listener's thread.
  using Handler = std::function<HttpResponse(const HttpRequest& request)>;

  static platform::Result<std::unique_ptr<ConsoleListener>> start(ConsoleListenerOptions options,
                                                                  Handler handler);
  ~ConsoleListener();  // stop()
  ConsoleListener(const ConsoleListener&) = delete;
  ConsoleListener& operator=(const ConsoleListener&) = delete;

  void stop();  // closes every connection and joins the thread; idempotent
  int port() const;

 private:
  struct Impl;
  explicit ConsoleListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cloud_server
