#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/http.h"
#include "platform/core/net.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A real HTTP(S) server on 127.0.0.1 with a few routes, on its own thread.
class TestServer {
 public:
  // Takes the server ready made, so the same routes work for a plain Server and an SSLServer. The
  // routes are set before the thread starts, and the constructor returns once the server is
  // running, so a test can send at once.
  explicit TestServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    server_->Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // Request headers come back as response headers, which lets a test see what arrived.
      res.set_header("X-Seen-Header", req.get_header_value("X-Test"));
      res.set_header("X-Has-Empty",
                     req.has_header("X-Empty") ? "yes:" + req.get_header_value("X-Empty") : "no");
      res.set_content("hello " + req.get_param_value("name"), "text/plain");
    });
    // One handler serves three methods; the method, body and content type in the answer tell which
    // request it was.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.method + " " + req.body + " " + req.get_header_value("Content-Type"),
                      "text/plain");
    };
    server_->Post("/echo", echo);
    server_->Put("/echo", echo);
    server_->Delete("/echo", echo);
    server_->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Far longer than the 200 ms limit of the timeout test, so that the client gives up first.
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server_->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    // The default closes a connection after 5 requests, which the reuse test would take for a
    // client that does not reuse.
    server_->set_keep_alive_max_count(1000);
    // The system picks a free port, and binding before the thread starts means that port_ is known
    // and no longer changes once other threads run.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TestServer() {
    // stop() makes the listening call return; joining first would wait forever.
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  // The scheme changes just the text of the address; the caller must pick the one that fits the
  // server it passed in.
  std::string url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Polls until the condition holds; the deadline only guards against a hang.
template <typename Condition>
void pollUntil(HttpClient& client, Condition done) {
  // The steady clock is not moved by changes of the system time. When the deadline passes the
  // function returns without a word, so callers check the result themselves.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Callbacks run from here, on the test's own thread, so the locals they capture need no lock.
    client.poll();
    std::this_thread::sleep_for(1ms);
  }
}

// Turns the callback interface into a plain call for one request. The result is empty when the
// deadline passed first, which is why tests assert has_value() before using it.
std::optional<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
  std::optional<HttpResponse> response;
  client.send(std::move(request), [&](const HttpResponse& r) { response = r; });
  pollUntil(client, [&] { return response.has_value(); });
  return response;
}

// Matches the name with its exact case and returns the first hit. A header that is absent and one
// with an empty value both give "".
std::string headerValue(const HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(Http, GetWithHeadersCompletesOnlyFromPoll) {
  TestServer server(std::make_unique<httplib::Server>());
  HttpClient client;
  bool called = false;
  HttpResponse got;
  client.send({"GET", server.url("/hello?name=x%20y"), {{"X-Test", "v1"}}, ""},
              [&](const HttpResponse& r) {
                called = true;
                got = r;
              });
  EXPECT_FALSE(called);  // never from inside send()
  // The request counts as in flight until its completion has been delivered.
  EXPECT_EQ(client.inFlight(), 1u);
  pollUntil(client, [&] { return called; });
  ASSERT_TRUE(called);
  EXPECT_FALSE(got.networkFailure) << got.failureReason;
  EXPECT_EQ(got.status, 200);
  // The server decodes %20, so the name comes back with a blank.
  EXPECT_EQ(got.body, "hello x y");
  EXPECT_EQ(headerValue(got, "X-Seen-Header"), "v1");
  EXPECT_EQ(client.inFlight(), 0u);
}

// Answers one request with the request's own head as the body, so a test can
// see the exact bytes the client sent.
class HeadEchoServer {
 public:
  // Accepts a single connection. A test must connect once, because accept() waits for it and the
  // destructor joins the thread. The listener is open before the thread starts, so url() is valid
  // at once.
  HeadEchoServer() : listener_(std::move(TcpListener::onLoopback(1).value())) {
    thread_ = std::thread([this] {
      const int peer = listener_.accept();
      std::string head;
      char buffer[1024];
      // A head may arrive in several pieces; it is complete at the first blank line. When the peer
      // closes early, what came so far is sent back.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(head.size()) +
          "\r\nConnection: close\r\n\r\n" + head;
      ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(peer);
    });
  }
  ~HeadEchoServer() { thread_.join(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/"; }

 private:
  TcpListener listener_;
  std::thread thread_;
};

TEST(Http, HeadersWithAnEmptyValueStillGoOut) {
  HeadEchoServer server;
  HttpClient client;
  const auto r = fetch(client, {"GET", server.url(), {{"X-Empty", ""}, {"X-Full", "v"}}, ""});
  ASSERT_TRUE(r.has_value());
  // The line break right after the colon shows that the header went out with no value, not that it
  // was left out.
  EXPECT_NE(r->body.find("\r\nX-Empty:\r\n"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("\r\nX-Full: v\r\n"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("Expect:"), std::string::npos);
}

// Answers the first request it reads and keeps the connection; reads the
// second request on that connection and closes it without a word; answers
// every later request. Counts the request lines that arrive.
class DropsSecondRequestServer {
 public:
  // One thread accepts and hands each connection to a thread of its own; the loop ends when
  // accept() returns a negative value.
  DropsSecondRequestServer() : listener_(std::move(TcpListener::onLoopback(8).value())) {
    acceptor_ = std::thread([this] {
      for (int peer; (peer = listener_.accept()) >= 0;) {
        std::lock_guard lock(mutex_);
        peers_.push_back(std::thread([this, peer] { serve(peer); }));
      }
    });
  }
  ~DropsSecondRequestServer() {
    // The order matters: the acceptor must stop before it can be joined, and once it is joined no
    // further entry can be added to peers_ while they are joined below.
    listener_.stopAccepting();
    acceptor_.join();
    listener_.close();
    std::lock_guard lock(mutex_);
    for (auto& peer : peers_) peer.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/op?";
  }
  std::vector<std::string> requestLines() {
    // Returns a copy made under the lock, since connection threads may still be adding lines.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve(int peer) {
    // Lives across requests, because one read may bring the start of the next request along with
    // the end of this one.
    std::string buffer;
    char chunk[1024];
    for (;;) {
      std::size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
        if (n <= 0) return (void)::close(peer);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      std::size_t length = 0;
      // The hit must lie before the end of the head, or text in a body could pass for the header.
      // 16 is the length of "Content-Length: ", and stoul stops at the line break after the
      // digits.
      if (const auto at = buffer.find("Content-Length: "); at != std::string::npos && at < headEnd)
        length = std::stoul(buffer.substr(at + 16));
      // The body is read to its end before the request is counted, so the second request has been
      // taken completely when its connection is closed. The 4 is the blank line's "\r\n\r\n".
      while (buffer.size() < headEnd + 4 + length) {
        const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
        if (n <= 0) return (void)::close(peer);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      std::size_t seen;
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(buffer.substr(0, buffer.find("\r\n")));
        // Counted over all connections and under the lock, so exactly one request is the second,
        // whichever connection brings it.
        seen = lines_.size();
      }
      // Removes this request alone; bytes after it stay for the next round.
      buffer.erase(0, headEnd + 4 + length);
      if (seen == 2) return (void)::close(peer);  // read, never answered
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  TcpListener listener_;
  std::thread acceptor_;
  // Guards peers_ and lines_, which several threads touch.
  std::mutex mutex_;
  std::vector<std::thread> peers_;
  std::vector<std::string> lines_;
};

// A request is never sent twice: a reused connection that closes after taking
// the request (the peer may have carried it out) ends as a network failure.
TEST(Http, ARequestOnAReusedConnectionThatDiesIsSentOnce) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    SCOPED_TRACE(method);
    // A new server for each method starts its count at zero, so the first request is answered and
    // the second is dropped.
    DropsSecondRequestServer server;
    HttpClient client;
    const std::string body = std::string(method) == "GET" ? "" : R"({"a":1})";
    // The answer leaves the connection open, which gives the next request one to reuse.
    const auto first = fetch(client, {method, server.url(), {}, body});
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->status, 200) << first->failureReason;
    int completions = 0;
    HttpResponse second;
    client.send({method, server.url(), {}, body}, [&](const HttpResponse& r) {
      ++completions;
      second = r;
    });
    pollUntil(client, [&] { return completions > 0; });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(second.networkFailure);
    // Closed, not Network as for a refused connection: the peer was reached and then hung up.
    EXPECT_EQ(second.failureKind, ErrorKind::Closed) << second.failureReason;
    EXPECT_EQ(client.connectionsOpened(), 1u);  // no fresh connection for a copy either
    const auto lines = server.requestLines();
    // A repeat on any connection would have added a third line. The lines also show that the bare
    // "?" at the end of the address is kept.
    EXPECT_EQ(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_EQ(line, std::string(method) + " /op? HTTP/1.1");
  }
}

TEST(Http, MethodsCarryTheirBodies) {
  TestServer server(std::make_unique<httplib::Server>());
  HttpClient client;
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    const auto r =
        fetch(client,
              {method, server.url("/echo"), {{"Content-Type", "application/json"}}, R"({"a":1})"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, std::string(method) + R"( {"a":1} application/json)");
  }
}

TEST(Http, ManyRequestsAtOnceReuseConnections) {
  TestServer server(std::make_unique<httplib::Server>());
  HttpClient client;
  int done = 0;
  for (int i = 0; i < 30; ++i) {
    client.send({"GET", server.url("/hello?name=" + std::to_string(i)), {}, ""},
                [&, i](const HttpResponse& r) {
                  // i is captured by value, since the loop has moved on by the time the callback
                  // runs; the body proves that each answer reached its own request.
                  EXPECT_EQ(r.body, "hello " + std::to_string(i));
                  ++done;
                });
  }
  pollUntil(client, [&] { return done == 30; });
  EXPECT_EQ(done, 30);
  EXPECT_LE(client.connectionsOpened(), 8u);  // at most the per-host bound
  const std::size_t before = client.connectionsOpened();
  // One after the other, so that a connection is idle again before the next request needs it.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fetch(client, {"GET", server.url("/hello"), {}, ""}));
  EXPECT_EQ(client.connectionsOpened(), before);  // kept-alive connections were reused
}

TEST(Http, NetworkFailuresAreReportedNotThrown) {
  TestServer server(std::make_unique<httplib::Server>());
  {
    HttpClient client;
    // Nothing is expected to listen on port 1, so the connection is refused.
    const auto refused = fetch(client, {"GET", "http://127.0.0.1:1/", {}, ""});
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->networkFailure);
    EXPECT_EQ(refused->failureKind, ErrorKind::Network) << refused->failureReason;
    EXPECT_FALSE(refused->failureReason.empty());
  }
  {
    HttpClientOptions options;
    // The route answers after 1500 ms, well past this limit for the whole request.
    options.totalTimeoutMs = 200;
    HttpClient client(options);
    const auto late = fetch(client, {"GET", server.url("/slow"), {}, ""});
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->networkFailure);
    EXPECT_EQ(late->failureKind, ErrorKind::Timeout) << late->failureReason;
  }
  {
    HttpClientOptions options;
    // The route sends 4096 bytes. Passing the limit fails the request and hands over no part of
    // the body.
    options.maxBodyBytes = 1000;
    HttpClient client(options);
    const auto big = fetch(client, {"GET", server.url("/big"), {}, ""});
    ASSERT_TRUE(big.has_value());
    EXPECT_TRUE(big->networkFailure);
    EXPECT_EQ(big->failureKind, ErrorKind::TooLarge) << big->failureReason;
    EXPECT_TRUE(big->body.empty());
  }
  {
    HttpClient client;
    const auto other = fetch(client, {"GET", "file:///etc/passwd", {}, ""});
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->networkFailure);  // only http and https are spoken
    EXPECT_EQ(other->failureKind, ErrorKind::Unsupported) << other->failureReason;
  }
}

TEST(Http, CancelledRequestsNeverComplete) {
  TestServer server(std::make_unique<httplib::Server>());
  HttpClient client;
  bool cancelledCalled = false;
  const auto id = client.send({"GET", server.url("/hello"), {}, ""},
                              [&](const HttpResponse&) { cancelledCalled = true; });
  // Cancelled before the first poll(), so the callback has had no chance to run, and the request
  // leaves the count at once.
  client.cancel(id);
  EXPECT_EQ(client.inFlight(), 0u);
  // A completion may start the next request.
  std::optional<HttpResponse> second;
  // The callback calls send() on the client that is delivering it, so poll() must cope with a
  // request added while it hands out completions.
  client.send({"GET", server.url("/hello?name=a"), {}, ""}, [&](const HttpResponse&) {
    client.send({"GET", server.url("/hello?name=b"), {}, ""},
                [&](const HttpResponse& r) { second = r; });
  });
  pollUntil(client, [&] { return second.has_value(); });
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body, "hello b");
  // Two later requests have completed by now, which gave the cancelled one time to show up.
  EXPECT_FALSE(cancelledCalled);
}

TEST(Http, HttpsVerifiesThePeer) {
  const std::string cert = std::string(TLS_DIR) + "/cert.pem";
  const std::string key = std::string(TLS_DIR) + "/key.pem";
  TestServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  {
    HttpClientOptions options;
    options.caFile = cert;  // trust our own certificate
    HttpClient client(options);
    const auto r = fetch(client, {"GET", server.url("/hello?name=tls", "https"), {}, ""});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->networkFailure) << r->failureReason;
    EXPECT_EQ(r->body, "hello tls");
  }
  {
    // The same server and certificate, without caFile: trust must come from the option, not from a
    // check that is turned off.
    HttpClient client;  // the system's CAs do not know it
    const auto r = fetch(client, {"GET", server.url("/hello", "https"), {}, ""});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->networkFailure);
    // A certificate that fails the check has no kind of its own and is reported as Network, as a
    // refused connection is.
    EXPECT_EQ(r->failureKind, ErrorKind::Network) << r->failureReason;
  }
}

// validate() gathers every value out of range instead of stopping at the first: with -5 and 0 for
// the two timeouts, both reasons appear in one message, joined by "; ".
TEST(HttpClientOptions, ValuesOutOfRangeAreNamed) {
  struct Case {
    long connectTimeoutMs, totalTimeoutMs;
    std::size_t maxBodyBytes;
    std::string reasons;  // "" when valid
  } cases[] = {
      {1, 1, 1, ""},
      {0, 1, 1, "connectTimeoutMs must be above 0, not 0"},
      {1, -1, 1, "totalTimeoutMs must be above 0, not -1"},
      {1, 1, 0, "maxBodyBytes must be above 0, not 0"},
      {-5, 0, 1, "connectTimeoutMs must be above 0, not -5; totalTimeoutMs must be above 0, not 0"},
  };
  // The defaults must pass their own check.
  EXPECT_TRUE(HttpClientOptions{}.validate().ok());
  for (const auto& c : cases) {
    HttpClientOptions options;
    options.connectTimeoutMs = c.connectTimeoutMs;
    options.totalTimeoutMs = c.totalTimeoutMs;
    options.maxBodyBytes = c.maxBodyBytes;
    const auto checked = options.validate();
    EXPECT_EQ(checked.ok() ? "" : checked.error().message, c.reasons);
  }
}

}  // namespace
}  // namespace platform
