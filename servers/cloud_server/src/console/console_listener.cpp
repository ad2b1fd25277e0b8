/*
 * Serves HTTP on one io_context run by one thread. Accepting hands each socket to a connection
 * object, which loops through parse, handler and write until an error, a time-out or a request
 * without keep-alive closes it. Connections keep themselves alive through the shared pointers in
 * their pending callbacks, and register a closer in the shared map, which serves both to count
 * them and to shut them down. The map has no lock, so it must be touched only on the io_context's
 * thread; stopping therefore posts its work there and then joins.
 */
#include "console/console_listener.h"

#include "loopback_listener.h"

#include <asio.hpp>

#include <array>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace cloud_server {
namespace {

// Holds references into the listener's Impl, so a connection must not use it once the Impl is
// gone.
struct Shared {
  asio::io_context& io;
  const ConsoleListenerOptions& options;
  ConsoleListener::Handler& handler;
  // Keyed by the connection's address; the size of the map is the number of open connections that
  // accept() compares with maxConnections.
  std::unordered_map<void*, std::function<void()>> closers;  // every open connection's close
};

// One operator's connection: a request is read whole, answered, and the next read.
class ConsoleConnection : public std::enable_shared_from_this<ConsoleConnection> {
 public:
  ConsoleConnection(Shared& shared, asio::ip::tcp::socket socket)
      : shared_(shared), socket_(std::move(socket)), timer_(shared.io) {}

  // Must be called on an object already owned by a shared_ptr, as weak_from_this() and
  // shared_from_this() depend on it; the constructor could not do this work.
  void start() {
    // A weak pointer, because a shared one in the map would keep the connection alive until its
    // entry was erased.
    shared_.closers[this] = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    };
    next();
  }

  // May be reached from the timer, a read, a write or the listener's stop; closed_ makes later
  // calls do nothing.
  void close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    shared_.closers.erase(this);
  }

 private:
  // Bytes left in the buffer are the start of a further request sent early, so they get the
  // shorter request time-out by default, and process() parses them before any read.
  void next() {
    arm(buffer_.empty() ? shared_.options.idleTimeoutMs : shared_.options.requestTimeoutMs);
    process();
  }

  // Cancelling a timer does not recall a callback that is already queued with success. The
  // generation captured here lets such a stale callback see that a newer arm() or a parsed request
  // has overtaken it, and do nothing.
  void arm(int ms) {
    const std::uint64_t generation = ++generation_;
    timer_.expires_after(std::chrono::milliseconds(ms));
    timer_.async_wait([self = shared_from_this(), generation](asio::error_code ec) {
      if (!ec && generation == self->generation_) self->close();
    });
  }

  void process() {
    if (closed_) return;
    HttpParseResult result = parseHttpRequest(buffer_, shared_.options.limits);
    if (std::holds_alternative<HttpIncomplete>(result)) return read();
    if (auto* error = std::get_if<HttpParseError>(&result)) {
      HttpResponse response{.status = error->status,
                            .body = error->reason + "\n",
                            .contentType = "text/plain; charset=utf-8"};
      return write(writeHttpResponse(response, false), false);
    }
    auto& parsed = std::get<HttpParsed>(result);
    // Only the parsed request is removed; bytes after it stay for the next round.
    buffer_.erase(0, parsed.consumed);
    ++generation_;  // the time-out restarts after the answer
    const bool keepAlive = parsed.request.keepAlive;
    write(writeHttpResponse(shared_.handler(parsed.request), keepAlive), keepAlive);
  }

  void read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                              if (ec || self->closed_) return self->close();
                              // Only the first bytes of a request start its time-out. Later chunks
                              // leave it running, so a slow sender cannot extend it by trickling.
                              const bool wasIdle = self->buffer_.empty();
                              self->buffer_.append(self->chunk_.data(), n);
                              if (wasIdle && n > 0)
                                self->arm(self->shared_.options.requestTimeoutMs);
                              self->process();
                            });
  }

  void write(std::string bytes, bool keepAlive) {
    // The buffer given to async_write must outlive the call, so the callback holds the text by
    // shared_ptr.
    auto text = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(
        socket_, asio::buffer(*text),
        [self = shared_from_this(), text, keepAlive](asio::error_code ec, std::size_t) {
          if (ec || !keepAlive) return self->close();
          self->next();
        });
  }

  Shared& shared_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, 8192> chunk_{};
  std::string buffer_;
  bool closed_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace

// Stays at one heap address, as shared refers to its other members; those are declared before it.
struct ConsoleListener::Impl {
  ConsoleListenerOptions options;
  Handler handler;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  Shared shared{io, options, handler, {}};
  std::thread thread;
  std::once_flag stopped;
  int port = 0;

  void accept() {
    acceptor.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        // With the default of 64, the 65th connection is accepted and closed at once, and
        // accepting goes on.
        if (shared.closers.size() >= options.maxConnections) {
          asio::error_code ignored;
          socket.close(ignored);
        } else {
          std::make_shared<ConsoleConnection>(shared, std::move(socket))->start();
        }
      }
      accept();
    });
  }
};

platform::Result<std::unique_ptr<ConsoleListener>> ConsoleListener::start(
    ConsoleListenerOptions options, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->handler = std::move(handler);
  auto address = loopbackAddress(impl->options.host, "the console");
  if (!address) return address.error();
  auto port = listenOn(impl->acceptor, address.value(), impl->options.port);
  if (!port) return port.error();
  impl->port = port.value();
  // The first accept is queued before the thread starts, as an io_context with no work would
  // return from run() at once.
  impl->accept();
  impl->thread = runOnThread(impl->io);
  return std::unique_ptr<ConsoleListener>(new ConsoleListener(std::move(impl)));
}

ConsoleListener::ConsoleListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConsoleListener::~ConsoleListener() {
  stop();
}

// Must not be called from the handler: that runs on the listener's thread, which cannot join
// itself.
void ConsoleListener::stop() {
  std::call_once(impl_->stopped, [this] {
    Impl* impl = impl_.get();
    asio::post(impl->io, [impl] {
      asio::error_code ignored;
      impl->acceptor.close(ignored);
      auto closers = impl->shared.closers;  // close() erases from the map
      for (auto& [raw, close] : closers) close();
      impl->io.stop();
    });
    if (impl->thread.joinable()) impl->thread.join();
  });
}

int ConsoleListener::port() const {
  return impl_->port;
}

}  // namespace cloud_server
