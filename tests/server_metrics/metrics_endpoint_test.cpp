// GET /metrics on the endpoint's own port over real loopback sockets: the
// answer, the refusals, a request cut into pieces, and a client that sends
// nothing, which must not hold up another's scrape.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_metrics/exposition_reader.h"
#include "server_metrics/metrics_endpoint.h"

namespace server_metrics {
namespace {

class Socket {
 public:
  // A failed connect is only recorded, so that the test can report it through connected().
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{10, 0};  // a guard against a hung test, not a measurement
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Returns void because ASSERT_EQ leaves the function with a plain return. A failure therefore
  // ends send() alone, and the caller runs on with the test marked as failed.
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything until the endpoint closes.
  std::string readAll() {
    std::string text;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the endpoint closed; a negative value is an error or the ten-second timeout.
      // Either way the text so far is returned, so a stuck endpoint shows as a failed comparison
      // instead of a hang.
      if (n <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Relies on the endpoint closing after its answer; a connection kept open would hold readAll()
// until the timeout.
std::string ask(int port, const std::string& request) {
  Socket socket(port);
  EXPECT_TRUE(socket.connected());
  socket.send(request);
  return socket.readAll();
}

class MetricsEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The metric's name also serves as a marker: the tests search for it to tell whether an answer
    // carries the metrics.
    registry.counter("t_scrapes_total", "Scrapes").add(7);
    auto started = MetricsEndpoint::start(registry, {});
    ASSERT_TRUE(started.ok()) << started.error().message;
    // Members are destroyed in reverse order of declaration, so the endpoint goes before the
    // registry it was started with.
    endpoint = std::move(started.value());
  }
  MetricsRegistry registry;
  std::unique_ptr<MetricsEndpoint> endpoint;
};

TEST_F(MetricsEndpointTest, AnswersGetMetricsWithTheTextFormat) {
  const std::string answer = ask(endpoint->port(), "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  // The body starts after the four characters of the blank line; its real length must match the
  // announced one.
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
  auto read = readExposition(body);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->value("t_scrapes_total"), 7);
}

TEST_F(MetricsEndpointTest, RefusesWhatIsNotAScrape) {
  struct Case {
    std::string request;
    std::string status;
  };
  // "GET /metrics" without a version is malformed and gets 400, while a well-formed request for
  // another path gets 404. The last request never reaches its blank line, so its 431 must come
  // from the size of the head alone.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n\r\n", "404"},
      {"GET /metrics/x HTTP/1.1\r\n\r\n", "404"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405"},
      {"GET /metrics\r\n\r\n", "400"},
      {"hello\r\n\r\n", "400"},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'), "431"},
  };
  for (const Case& c : cases) {
    const std::string answer = ask(endpoint->port(), c.request);
    // Twelve characters: "HTTP/1.1 " is nine and the status three.
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.request.substr(0, 40);
    EXPECT_EQ(answer.find("t_scrapes_total"), std::string::npos);
  }
  const std::string head = ask(endpoint->port(), "HEAD /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(head.find("t_scrapes_total"), std::string::npos);  // the head alone
}

TEST_F(MetricsEndpointTest, ServesOthersWhileOneClientSendsByteByByteOrNothing) {
  // Both sockets stay open to the end of the test, so the scrape by ask() competes with two
  // unfinished connections.
  Socket silent(endpoint->port());
  Socket slow(endpoint->port());
  ASSERT_TRUE(silent.connected() && slow.connected());
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  // Stops one short: the final line feed is held back, which leaves the request incomplete while
  // another client is served.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) slow.send(request.substr(i, 1));
  // The silent client and the unfinished one hold nothing up.
  EXPECT_EQ(ask(endpoint->port(), request).substr(0, 15), "HTTP/1.1 200 OK");
  // The last byte completes the request, which works only if the endpoint has kept the earlier
  // pieces for this connection.
  slow.send(request.substr(request.size() - 1));
  EXPECT_EQ(slow.readAll().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(MetricsEndpoint, RefusesABadAddressAndAPortInUse) {
  MetricsRegistry registry;
  EXPECT_FALSE(MetricsEndpoint::start(registry, {.host = "not-an-address"}).ok());
  auto first = MetricsEndpoint::start(registry, {});
  ASSERT_TRUE(first.ok());
  // `first` is still alive and holds the port, so this start has to fail.
  auto second = MetricsEndpoint::start(registry, {.port = first.value()->port()});
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message.find("cannot serve metrics"), std::string::npos);
}

}  // namespace
}  // namespace server_metrics
