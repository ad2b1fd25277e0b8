#include "cloud_server/cloud_server.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "cloud_server/answer_trace.h"
#include "cloud_server/document_service.h"
#include "cloud_server/faults.h"
#include "cloud_server/game_service.h"
#include "cloud_server/push_service.h"
#include "cloud_server/reward_service.h"
#include "cloud_server/user_store.h"
#include "console/console_listener.h"
#include "console/operator_console.h"
#include "loopback_listener.h"
#include "platform/core/config_check.h"
#include "platform/core/trace.h"
#include "room_directory/redis_uri.h"

namespace cloud_server {

namespace {

class Connection;

bool isHealthCheck(const HttpRequest& request) {
  return request.method == "GET" && request.path() == kHealthPath;
}

// What the connections share: owned by CloudServer::Impl, used on the event thread.
struct Hub {
  asio::io_context& io;
  CloudApi& api;
  const CloudServerConfig& config;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  std::list<Connection*> idle;  // connections waiting for a request, longest-idle first
  std::atomic<std::size_t> openCount{0};
  std::atomic<std::size_t> acceptedCount{0};
  AnswerTrace* answerTrace = nullptr;  // when answers are traced
  // Called when a connection closes or becomes idle: room for a client that waits.
  std::function<void()> onRoom;
  CloudMetrics* metrics = nullptr;  // when metrics are recorded
};

// One client connection: reads a request, hands it to the API, writes the
// answer, then reads the next (requests on one connection are answered in
// order). Reading pauses while an answer is pending. Without a byte of a
// request the connection is idle: it may then be closed to make room for a new
// client, and it is closed after the idle time-out.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Hub& hub, asio::ip::tcp::socket socket)
      : hub_(hub), socket_(std::move(socket)), timer_(hub.io) {}

  void start() {
    hub_.connections[this] = weak_from_this();
    ++hub_.openCount;
    waitForRequest();
  }

  std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }

  void close() {
    if (closed_) return;
    closed_ = true;
    leaveIdle();
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    hub_.connections.erase(this);
    --hub_.openCount;
    if (hub_.onRoom) hub_.onRoom();
  }

 private:
  // The request time-out runs from a request's first byte, the idle one while
  // no byte has come.
  void waitForRequest() {
    if (buffer_.empty()) {
      enterIdle();
      armTimer(hub_.config.idleTimeoutMs);
    } else {
      armTimer(hub_.config.requestTimeoutMs);
    }
    process();
  }

  void enterIdle() {
    if (idle_) return;
    idleSince_ = std::chrono::steady_clock::now();
    idle_ = hub_.idle.insert(hub_.idle.end(), this);
    if (hub_.onRoom) hub_.onRoom();
  }
  void leaveIdle() {
    if (!idle_) return;
    hub_.idle.erase(*idle_);
    idle_.reset();
  }

  void armTimer(int ms) {
    // A wait that has already fired cannot be cancelled; its generation tells it apart.
    std::uint64_t generation = ++timerGeneration_;
    timer_.expires_after(std::chrono::milliseconds(ms));
    timer_.async_wait([self = shared_from_this(), generation](asio::error_code ec) {
      // The request did not arrive in time, or the peer idled.
      if (!ec && generation == self->timerGeneration_) self->close();
    });
  }
  void cancelTimer() {
    ++timerGeneration_;
    timer_.cancel();
  }

  void readMore() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                              if (ec || self->closed_) return self->close();
                              self->buffer_.append(self->chunk_.data(), n);
                              if (self->idle_ && n > 0) {
                                self->leaveIdle();
                                self->armTimer(self->hub_.config.requestTimeoutMs);
                              }
                              self->process();
                            });
  }

  void process() {
    if (closed_ || pending_) return;
    HttpParseResult result = parseHttpRequest(buffer_, hub_.config.limits);
    if (auto* incomplete = std::get_if<HttpIncomplete>(&result)) {
      if (incomplete->expectContinue && !sentContinue_) {
        sentContinue_ = true;
        auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
        asio::async_write(socket_, asio::buffer(*text),
                          [self = shared_from_this(), text](asio::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->readMore();
                          });
        return;
      }
      return readMore();
    }
    if (auto* error = std::get_if<HttpParseError>(&result)) {
      // The stream cannot be cut reliably after a malformed request: answer and close.
      Fault fault = error->status == 413 ? faults::bodyTooLarge()
                                         : faults::malformedRequest(error->status, error->reason);
      pending_ = true;
      HttpResponse response = faultResponse(fault);
      if (hub_.metrics != nullptr) hub_.metrics->answered(RouteFamily::Other, response, 0);
      return send(std::move(response), false, "-");
    }
    auto& parsed = std::get<HttpParsed>(result);
    buffer_.erase(0, parsed.consumed);
    sentContinue_ = false;
    pending_ = true;
    if (isHealthCheck(parsed.request)) {
      // A balancer asks every few seconds: no metrics, no trace line.
      return send(hub_.api.health(), parsed.request.keepAlive, {});
    }
    cancelTimer();  // the API may wait on a hash; the timer restarts after the answer
    bool keepAlive = parsed.request.keepAlive;
    std::string method = parsed.request.method;
    const RouteFamily family = routeFamilyOf(parsed.request.path());
    const auto started = std::chrono::steady_clock::now();
    hub_.api.handle(
        parsed.request,
        [self = shared_from_this(), keepAlive, method, family, started](HttpResponse response) {
          if (self->hub_.metrics != nullptr) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            self->hub_.metrics->answered(family, response, took.count());
          }
          self->send(std::move(response), keepAlive, method);
        },
        client_);
  }

  // method: the request's, for the trace of answers; empty: not traced.
  void send(HttpResponse response, bool keepAlive, const std::string& method) {
    if (closed_) return;
    if (hub_.answerTrace != nullptr && !method.empty()) {
      hub_.answerTrace->record(method, response.status);
    }
    // Too many attempts (429), or no room for this client's password check (503).
    bool refused = response.status == 429 || response.status == 503;
    auto bytes = std::make_shared<std::string>(writeHttpResponse(response, keepAlive));
    asio::async_write(
        socket_, asio::buffer(*bytes),
        [self = shared_from_this(), bytes, keepAlive, refused](asio::error_code ec, std::size_t) {
          if (ec || !keepAlive) return self->close();
          if (refused && self->hub_.config.refusalPauseMs > 0) return self->pauseThenWait();
          self->pending_ = false;
          self->waitForRequest();
        });
  }

  // A client refused for too many attempts waits before its next request is
  // read, so refusals cannot be had as fast as they can be written: a flood of
  // them would otherwise keep the one event thread from everyone else.
  void pauseThenWait() {
    std::uint64_t generation = ++timerGeneration_;
    timer_.expires_after(std::chrono::milliseconds(hub_.config.refusalPauseMs));
    timer_.async_wait([self = shared_from_this(), generation](asio::error_code ec) {
      if (ec || self->closed_ || generation != self->timerGeneration_) return;
      self->pending_ = false;
      self->waitForRequest();
    });
  }

  Hub& hub_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, 8192> chunk_{};
  std::string buffer_;
  bool pending_ = false;
  bool sentContinue_ = false;
  bool closed_ = false;
  std::optional<std::list<Connection*>::iterator> idle_;  // its place in hub_.idle while idle
  std::chrono::steady_clock::time_point idleSince_;
  std::uint64_t timerGeneration_ = 0;
  std::shared_ptr<ClientRecord> client_ = std::make_shared<ClientRecord>();
};

}  // namespace

struct CloudServer::Impl {
  CloudServerConfig config;
  asio::io_context io;
  std::unique_ptr<UserStore> store;
  std::unique_ptr<DocumentService> documents;
  std::unique_ptr<RewardService> rewards;
  std::unique_ptr<GameService> games;
  std::unique_ptr<PushService> push;
  std::unique_ptr<PasswordHasher> hasher;
  std::unique_ptr<CloudApi> api;
  std::unique_ptr<Hub> hub;
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  std::once_flag stopped;
  int port = 0;
  std::unique_ptr<AnswerTrace> answerTrace;
  asio::steady_timer answerTraceTimer{io};
  std::unique_ptr<CloudMetrics> metrics;
  std::unique_ptr<OperatorConsole> operatorConsole;
  std::unique_ptr<ConsoleListener> console;  // stopped before the rest

  void flushAnswerTraceLater() {
    answerTraceTimer.expires_after(
        std::chrono::milliseconds(static_cast<long>(answerTrace->intervalMs())));
    answerTraceTimer.async_wait([this](asio::error_code ec) {
      if (ec) return;
      answerTrace->flushDue();
      flushAnswerTraceLater();
    });
  }

  // At the connection limit, a new client takes the place of the longest-idle
  // keep-alive connection once that has been idle a moment (see
  // idleBeforeEvictionMs). Until then, and while every connection is busy with
  // a request, the service stops accepting: one accepted client waits for room,
  // and the others wait in the listen backlog. None is turned away, so a burst
  // of clients is served late rather than lost.
  void accept() {
    if (waiting || !acceptor.is_open()) return;
    if (!hasRoom()) {
      acceptPaused = true;
      return;
    }
    acceptPaused = false;
    acceptor.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        return accept();  // e.g. out of descriptors for a moment; keep serving the others
      }
      ++hub->acceptedCount;
      if (!hasRoom()) {
        waiting.emplace(std::move(socket));  // room went meanwhile
        return;
      }
      serve(std::move(socket));
      accept();
    });
  }

  // Below the limit, or an idle connection that may make room; when the
  // longest-idle one is too fresh, a check is due once it is not.
  bool hasRoom() {
    if (hub->openCount < config.maxConnections) return true;
    if (hub->idle.empty()) return false;
    const auto evictable =
        hub->idle.front()->idleSince() + std::chrono::milliseconds(config.idleBeforeEvictionMs);
    if (std::chrono::steady_clock::now() >= evictable) return true;
    if (!roomCheckDue) {
      roomCheckDue = true;
      roomTimer.expires_at(evictable);
      roomTimer.async_wait([this](asio::error_code ec) {
        roomCheckDue = false;
        if (!ec) makeRoom();
      });
    }
    return false;
  }

  void serve(asio::ip::tcp::socket socket) {
    if (hub->openCount >= config.maxConnections) {
      hub->idle.front()->close();  // an idle client can reconnect; a new one cannot get in
      if (hub->metrics != nullptr) hub->metrics->connectionEvicted();
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*hub, std::move(socket))->start();
  }

  // A connection closed or went idle, or an idle one may now be evicted.
  void makeRoom() {
    if (!acceptor.is_open() || (!waiting && !acceptPaused) || !hasRoom()) return;
    if (waiting) {
      asio::ip::tcp::socket socket = std::move(*waiting);
      waiting.reset();
      serve(std::move(socket));
      return accept();
    }
    accept();
  }

  std::optional<asio::ip::tcp::socket> waiting;  // accepted, waiting for room
  bool acceptPaused = false;
  asio::steady_timer roomTimer{io};
  bool roomCheckDue = false;
};

namespace {}  // namespace

platform::Result<void> CloudServerConfig::validate() const {
  platform::ConfigCheck check;
  check.port("port", port)
      .that(!keys.apiKey.empty() && !keys.secretKey.empty(),
            "the API key and the secret key must not be empty")
      .that(!dbPath.empty(), "dbPath must not be empty")
      .that(clock != nullptr, "clock must not be null")
      .positive("maxConnections", maxConnections)
      .atLeast("idleBeforeEvictionMs", idleBeforeEvictionMs, 0)
      .positive("requestTimeoutMs", requestTimeoutMs)
      .positive("idleTimeoutMs", idleTimeoutMs)
      .atLeast("refusalPauseMs", refusalPauseMs, 0)
      .positive("traceIntervalMs", traceIntervalMs)
      .inRange("consolePort", consolePort, -1, 65535)
      .that(consolePort <= 0 || consolePort != port,
            "the console must have a port of its own, not the service's");
  for (const std::string& server : roomMetrics) {
    check.that(isHostAndPort(server), "roomMetrics: not HOST:PORT: " + server);
  }
  if (!roomCluster.empty()) {
    auto uri = room_directory::parseRedisUri(roomCluster);
    check.that(uri.ok(), "roomCluster: " + (uri ? std::string() : uri.error().message));
  }
  check.part("limits", limits.validate());
  check.part("loginThrottle", loginThrottle.validate());
  return check.result();
}

platform::Result<std::unique_ptr<CloudServer>> CloudServer::start(CloudServerConfig config) {
  if (auto valid = config.validate(); !valid) return valid.error();
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  const CloudServerConfig& c = impl->config;

  auto address = bindAddress(c.host);
  if (!address) return address.error();
  if (!address->is_loopback()) {
    platform::trace("cloud: " + c.host +
                    " is not a loopback address: the service is open to other machines; keep "
                    "it behind a firewall and a TLS front");
  }

  auto store = UserStore::open(c.dbPath);
  if (!store) return store.error();
  impl->store = std::move(store.value());
  auto hasher = PasswordHasher::create(c.hasher);
  if (!hasher) return hasher.error();
  impl->hasher = std::move(hasher.value());

  const DataServiceContext context{.dbPath = c.dbPath, .clock = c.clock};
  auto documents = DocumentService::open(context);
  if (!documents) return documents.error();
  impl->documents = std::move(documents.value());
  auto rewards = RewardService::open(context);
  if (!rewards) return rewards.error();
  impl->rewards = std::move(rewards.value());
  auto games = GameService::open(context);
  if (!games) return games.error();
  impl->games = std::move(games.value());
  auto push = PushService::open(context, *impl->documents);
  if (!push) return push.error();
  impl->push = std::move(push.value());

  CloudApiOptions options;
  options.keys = c.keys;
  options.adminKey = c.adminKey;
  options.legacyAppKeyTrust = c.legacyAppKeyTrust;
  if (c.legacyAppKeyTrust) {
    platform::trace(
        "cloud: legacy app-key trust is on: any request signed with the app key may change any "
        "user's account, points, scores, devices, subscriptions and pushes, and read every "
        "user's email");
  }
  // Rewards before games: "game/reward" would otherwise be read as the game "reward".
  for (DataService* service : std::initializer_list<DataService*>{
           impl->documents.get(), impl->rewards.get(), impl->games.get(), impl->push.get()}) {
    for (DataRoute& route : service->routes()) options.dataRoutes.push_back(std::move(route));
  }
  options.loginThrottle = c.loginThrottle;
  options.clock = c.clock;
  options.mailOutbox = c.mailOutbox;
  asio::io_context* io = &impl->io;
  impl->api = std::make_unique<CloudApi>(
      *impl->store, *impl->hasher,
      [io](std::function<void()> task) { asio::post(*io, std::move(task)); }, std::move(options));
  impl->hub.reset(
      new Hub{impl->io, *impl->api, impl->config, {}, {}, {}, {}, nullptr, [raw = impl.get()] {
                raw->makeRoom();
              }});
  if (c.traceRequests) {
    impl->answerTrace = std::make_unique<AnswerTrace>(*c.clock, c.traceIntervalMs);
    impl->hub->answerTrace = impl->answerTrace.get();
    impl->flushAnswerTraceLater();
  }

  if (c.consolePort >= 0) {
    Impl* raw = impl.get();
    impl->metrics = std::make_unique<CloudMetrics>([raw] {
      return CloudFigures{.connectionsOpen = raw->hub->openCount,
                          .connectionsAccepted = raw->hub->acceptedCount,
                          .hashesQueued = raw->hasher->queued(),
                          .hashesRunning = raw->hasher->running(),
                          .hashWorkers = raw->hasher->options().workers};
    });
    impl->hub->metrics = impl->metrics.get();
    auto console = OperatorConsole::open(*impl->metrics, c.dbPath, *impl->hasher, *c.clock,
                                         {.roomMetrics = c.roomMetrics,
                                          .roomCluster = c.roomCluster,
                                          .signInThrottle = c.loginThrottle,
                                          .sessions = {},
                                          .statusBoard = {}});
    if (!console) return console.error();
    impl->operatorConsole = std::move(console.value());
    auto listener =
        ConsoleListener::start({.host = c.consoleHost, .port = c.consolePort, .limits = c.limits},
                               [console = impl->operatorConsole.get()](const HttpRequest& request) {
                                 return console->handle(request);
                               });
    if (!listener) return listener.error();
    impl->console = std::move(listener.value());
  }

  auto port = listenOn(impl->acceptor, address.value(), c.port);
  if (!port) return port.error();
  impl->port = port.value();
  impl->accept();
  impl->thread = runOnThread(impl->io);
  return std::unique_ptr<CloudServer>(new CloudServer(std::move(impl)));
}

CloudServer::CloudServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CloudServer::~CloudServer() {
  stop();
}

void CloudServer::stop() {
  std::call_once(impl_->stopped, [this] {
    Impl* impl = impl_.get();
    if (impl->console) impl->console->stop();
    asio::post(impl->io, [impl] {
      asio::error_code ignored;
      impl->acceptor.close(ignored);
      impl->waiting.reset();
      impl->roomTimer.cancel();
      auto connections = impl->hub->connections;  // close() erases from the map
      for (auto& [raw, weak] : connections) {
        if (auto connection = weak.lock()) connection->close();
      }
      if (impl->answerTrace) impl->answerTrace->flushAll();
      impl->io.stop();
    });
    if (impl->thread.joinable()) impl->thread.join();
    impl->hasher->stop();
  });
}

int CloudServer::port() const {
  return impl_->port;
}

std::string CloudServer::baseUrl() const {
  return httpOrigin(impl_->config.host, impl_->port) + std::string(kCloudBasePath);
}

std::string CloudServer::customCodeUrl() const {
  return httpOrigin(impl_->config.host, impl_->port) + std::string(kCustomCodeBasePath);
}

int CloudServer::consolePort() const {
  return impl_->console ? impl_->console->port() : -1;
}

std::string CloudServer::consoleUrl() const {
  if (!impl_->console) return {};
  return httpOrigin(impl_->config.consoleHost, impl_->console->port()) + "/";
}

std::size_t CloudServer::openConnections() const {
  return impl_->hub->openCount;
}
std::size_t CloudServer::connectionsAccepted() const {
  return impl_->hub->acceptedCount;
}

}  // namespace cloud_server
