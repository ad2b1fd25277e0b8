// The local cloud service: HTTP/1.1 on a loopback address (or any other it is
// given), one event thread
// (Asio) for every connection, the password hasher pool beside it, and the
// accounts in a SQLite file. Start it in-process from a test with start(), or
// run the orvane-server executable.
//
//   auto server = cloud_server::CloudServer::start({.port = 0, .dbPath = dir + "/cloud.db"});
//   std::string url = server.value()->baseUrl();  //
//   http://127.0.0.1:<port>/Orvane_API_SERVER/cloud/
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud_server/cloud_api.h"
#include "cloud_server/cloud_metrics.h"
#include "cloud_server/http_message.h"
#include "cloud_server/password_hasher.h"
#include "cloud_server/signature.h"
#include "platform/core/clock.h"
#include "platform/core/result.h"

namespace cloud_server {

struct CloudServerConfig {
  // The IP address to bind; another than a loopback one opens the service to
  // other machines (said once at the start).
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port (read it back with port())
  // A SQLite file (created with its tables on first start) or a postgresql://
  // URI (its tables made in the database on first start).
  std::string dbPath = "orvane-cloud.db";
  KeyPair keys;  // given by the caller; the service does not start without both
  // Lets a request past every document's access rules; empty: no key does.
  std::string adminKey;
  // Off: a change of a user's points, scores, devices, subscriptions or a
  // push to them needs that user's session or the admin key. On (for a
  // deployment whose clients act for users with the app key alone, as before):
  // any signed request may, and start() says so in the log. The app key ships
  // in every copy of the game, so on means every player may act for every other.
  bool legacyAppKeyTrust = false;
  PasswordHasherOptions hasher;
  LoginThrottleOptions loginThrottle;  // password checks per account
  HttpLimits limits;
  const platform::Clock* clock = &platform::SystemClock::instance();
  std::function<void(const PasswordReset&)> mailOutbox;  // called on the event thread
  // At the limit a new connection takes the place of the longest-idle one (a
  // connection waiting for its next request with no byte of it received) once
  // that has been idle for idleBeforeEvictionMs: a client reuses a connection
  // within moments of its answer, and a request it sends on a connection that
  // the service has just closed is lost. Until then, and while every connection
  // is busy with a request, new clients wait (the service stops accepting).
  std::size_t maxConnections = 512;
  int idleBeforeEvictionMs = 1'000;
  int requestTimeoutMs = 10'000;  // a whole request must arrive within this once its first byte has
  int idleTimeoutMs = 5'000;      // a connection without a byte of a request is closed after this
  int refusalPauseMs = 250;  // after a 429 answer, the connection's next request is read this late
  // The console listener: GET /metrics (the service's metrics) on a loopback
  // port of its own, never the public one; -1: no listener, and no metrics
  // are recorded.
  int consolePort = -1;  // 0: any free port (read it back with consolePort())
  std::string consoleHost = "127.0.0.1";
  // The room servers whose metrics (GET /metrics) the console's Status page
  // shows, HOST:PORT each.
  std::vector<std::string> roomMetrics;
  // The room cluster's directory (redis://[[USER]:PASSWORD@]HOST:PORT[/DB]):
  // the Status page shows every room server registered there. The password is
  // never shown or logged.
  std::string roomCluster;
  bool traceRequests = false;    // trace lines of answers: method, status (no values)
  int traceIntervalMs = 10'000;  // repeated answers of a kind make one line with a count per this
  // Every value out of its range, named, its parts' included (start() refuses a bad one).
  platform::Result<void> validate() const;
};

class CloudServer {
 public:
  // Opens the database, starts the hasher and binds; an error says what failed.
  static platform::Result<std::unique_ptr<CloudServer>> start(CloudServerConfig config);
  ~CloudServer();  // stop()
  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;

  // Closes every connection, drops queued hashes and joins the threads.
  void stop();

  int port() const;
  std::string baseUrl() const;        // protocol + host + ":" + port + "/Orvane_API_SERVER/cloud/"
  std::string customCodeUrl() const;  // ... + "/Orvane_API_SERVER/customcode/"

  int consolePort() const;         // the console listener's bound port; -1 without one
  std::string consoleUrl() const;  // "http://" + host + ":" + port + "/", "" without one

  std::size_t openConnections() const;
  std::size_t connectionsAccepted() const;

 private:
  struct Impl;
  explicit CloudServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cloud_server
