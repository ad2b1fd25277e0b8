/*
 * Relays TCP connections to one target and delays, slices, cuts or stalls the bytes on the way.
 * For each accepted client a Session connects to the target and then runs two independent pipes,
 * one for each direction: read() takes bytes in, hold() stamps them with a due time and queues
 * them, and pump() writes the queue out when that time has come. Sessions, faults and stall state
 * have no lock: once the loop runs they are touched in its handlers, and the public methods post
 * their changes there through onLoop(). The counters and the stop flag are atomic because other
 * threads read them directly. open() must succeed before run(); start() does both.
 */
#include "fault_proxy/fault_proxy.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "platform/core/config_check.h"

namespace fault_proxy {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Counted for each pipe and checked before a read, so a pipe can exceed it by one read of up to 16
// KiB. While reading is paused, TCP itself slows the sender down.
constexpr std::size_t kMaxHeldBytes = 4 * 1024 * 1024;  // reading pauses above this

// Bytes of one later write and the earliest moment at which it may start.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

}  // namespace

struct FaultProxy::Impl {
  struct Session;

  // One direction of one proxied connection.
  struct Pipe {
    // The timer needs the loop at construction, so a Pipe cannot be default-constructed.
    explicit Pipe(asio::io_context& io) : timer(io) {}
    bool toServer = false;
    std::deque<Chunk> held;
    // The sum of the sizes in `held`, kept up to date by hold() and by the end of each write.
    std::size_t heldBytes = 0;
    // True while a write or a timer wait is pending. pump() starts neither while it is set, which
    // keeps the chunks in order.
    bool writing = false;
    // No read is pending while this is set; the write that brings heldBytes back to the limit
    // starts reading again.
    bool readPaused = false;
    bool eof = false;
    // Bytes written since the connection began, measured against cutAfterBytes.
    std::uint64_t forwarded = 0;
    Clock::time_point lastDue{};
    // One read at a time uses this buffer, and hold() copies the bytes out before the next one
    // starts.
    std::array<char, 16 * 1024> buf{};
    asio::steady_timer timer;
  };

  // Kept alive by the shared pointers in its pending handlers, which also keeps their references
  // to a Pipe valid. When the last handler is gone, the session is destroyed.
  struct Session : std::enable_shared_from_this<Session> {
    Session(asio::io_context& io, tcp::socket c)
        : up(io), down(io), client(std::move(c)), server(io) {
      up.toServer = true;
    }
    Pipe up;    // client -> server
    Pipe down;  // server -> client
    bool closed = false;
    tcp::socket client;
    tcp::socket server;
    tcp::socket& from(Pipe& p) { return &p == &up ? client : server; }
    tcp::socket& to(Pipe& p) { return &p == &up ? server : client; }
  };

  ProxyOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::mt19937_64 rng;
  // Weak, so that this list does not keep finished sessions alive; kickAll() removes the dead
  // entries.
  std::vector<std::weak_ptr<Session>> sessions;
  Clock::time_point stallUntil{};
  bool stalledIndefinitely = false;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::uint64_t> upBytes{0}, downBytes{0};
  std::atomic<bool> stopped{false};
  std::uint16_t boundPort = 0;
  std::unique_ptr<asio::signal_set> signals;

  // The seed is read from the member, not from the moved-from parameter. That works because
  // `options` is declared before `rng` and is therefore initialised first.
  explicit Impl(ProxyOptions o) : options(std::move(o)), rng(options.seed) {}

  const DirectionFaults& faults(const Pipe& p) const {
    return p.toServer ? options.toServer : options.toClient;
  }

  void closeSession(const std::shared_ptr<Session>& s) {
    if (s->closed) return;
    // Set before anything is cancelled: the handlers of cancelled operations still run, and this
    // flag makes them return.
    s->closed = true;
    asio::error_code ec;
    s->up.timer.cancel();
    s->down.timer.cancel();
    s->client.close(ec);
    s->server.close(ec);
  }

  void accept() {
    acceptor.async_accept([self = this](const asio::error_code& ec, tcp::socket socket) {
      if (self->stopped) return;
      if (!ec) {
        ++self->accepted;
        auto s = std::make_shared<Session>(self->io, std::move(socket));
        asio::error_code e;
        // With Nagle's algorithm on, small slices could be merged into larger segments again. The
        // target's socket gets the same setting.
        s->client.set_option(tcp::no_delay(true), e);
        self->sessions.push_back(s);
        self->connectTarget(s);
      }
      self->accept();
    });
  }

  // Reading starts only after the target has answered; until then the client's bytes wait in the
  // kernel. If the connection fails, the client is closed.
  void connectTarget(const std::shared_ptr<Session>& s) {
    asio::error_code ec;
    // Parses a numeric address; no name is looked up.
    const auto address = asio::ip::make_address(options.targetHost, ec);
    if (ec) return closeSession(s);
    tcp::endpoint target(address, static_cast<unsigned short>(options.targetPort));
    s->server.async_connect(target, [self = this, s](const asio::error_code& e) {
      // The session may have been closed while the connection was being made.
      if (s->closed) return;
      if (e) return self->closeSession(s);
      asio::error_code e2;
      s->server.set_option(tcp::no_delay(true), e2);
      self->read(s, s->up);
      self->read(s, s->down);
    });
  }

  void read(const std::shared_ptr<Session>& s, Pipe& p) {
    if (s->closed || p.eof) return;
    if (p.heldBytes > kMaxHeldBytes) {
      p.readPaused = true;
      return;
    }
    s->from(p).async_read_some(asio::buffer(p.buf),
                               [self = this, s, &p](const asio::error_code& ec, std::size_t n) {
                                 if (s->closed) return;
                                 if (ec) {
                                   // The sender is done (or gone): pass that on once everything
                                   // held is out.
                                   p.eof = true;
                                   self->pump(s, p);
                                   return;
                                 }
                                 self->hold(p, std::string_view(p.buf.data(), n));
                                 self->pump(s, p);
                                 self->read(s, p);
                               });
  }

  void hold(Pipe& p, std::string_view bytes) {
    const DirectionFaults& f = faults(p);
    double delay = f.latencyMs;
    // Latency 50 and jitter 20 give a delay between 50 and 70 ms, drawn anew for each read.
    if (f.jitterMs > 0) delay += std::uniform_real_distribution<double>(0, f.jitterMs)(rng);
    auto due = Clock::now() + std::chrono::microseconds(static_cast<long long>(delay * 1000));
    // A chunk due at 70 ms followed by one that drew 55 ms: the second is moved to 70, so it does
    // not wait behind a wrong time.
    if (due < p.lastDue) due = p.lastDue;  // TCP never reorders
    p.lastDue = due;
    const std::size_t slice = f.sliceBytes ? f.sliceBytes : bytes.size();
    // Ten bytes with a slice of 4 become chunks of 4, 4 and 2, all due at the same moment.
    for (std::size_t at = 0; at < bytes.size(); at += slice) {
      p.held.push_back(Chunk{due, std::string(bytes.substr(at, slice))});
    }
    p.heldBytes += bytes.size();
  }

  void pump(const std::shared_ptr<Session>& s, Pipe& p) {
    // Called after each read as well; if a write or timer is pending, its handler calls pump()
    // again, so nothing is forgotten.
    if (s->closed || p.writing) return;
    if (p.held.empty()) {
      if (p.eof) {
        asio::error_code ec;
        // Closes only the sending side: the receiver sees the end of the stream but can still
        // answer through the other pipe. The session closes once both directions have ended and
        // are drained.
        s->to(p).shutdown(tcp::socket::shutdown_send, ec);
        Pipe& other = &p == &s->up ? s->down : s->up;
        if (other.eof && other.held.empty()) closeSession(s);
      }
      return;
    }
    const auto now = Clock::now();
    Clock::time_point wake = p.held.front().due;
    // An open-ended stall has no end to wait for, so the pipe looks again every 5 ms. A timed
    // stall moves the wake-up to the later moment: due at 100 and stalled until 300 gives 300.
    if (stalledIndefinitely)
      wake = now + std::chrono::milliseconds(5);
    else if (stallUntil > wake)
      wake = stallUntil;
    if (wake > now) {
      p.writing = true;  // the timer owns the pipe until it fires
      p.timer.expires_at(wake);
      p.timer.async_wait([self = this, s, &p](const asio::error_code&) {
        // Fired or cancelled (a resume): either way look again.
        p.writing = false;
        if (s->closed) return;
        self->pump(s, p);
      });
      return;
    }
    const DirectionFaults& f = faults(p);
    Chunk& c = p.held.front();
    bool cutAfter = false;
    if (f.cutAfterBytes) {
      // Reached when setFaults() brings in a limit that this connection has already passed.
      if (p.forwarded >= f.cutAfterBytes) return closeSession(s);
      // With a limit of 10, 6 bytes forwarded and a chunk of 8, the room is 4: the chunk is cut to
      // 4 bytes and the session closes after writing them.
      const std::uint64_t room = f.cutAfterBytes - p.forwarded;
      if (c.bytes.size() >= room) {
        c.bytes.resize(static_cast<std::size_t>(room));
        cutAfter = true;
      }
    }
    p.writing = true;
    // The chunk stays at the front of the queue until the write ends, because asio does not copy
    // the buffer. hold() may append meanwhile: push_back on a deque leaves references to its
    // elements valid.
    asio::async_write(s->to(p), asio::buffer(c.bytes),
                      [self = this, s, &p, cutAfter](const asio::error_code& ec, std::size_t n) {
                        p.writing = false;
                        if (s->closed) return;
                        if (ec) return self->closeSession(s);
                        p.forwarded += n;
                        (p.toServer ? self->upBytes : self->downBytes) += n;
                        p.heldBytes -= std::min(p.heldBytes, p.held.front().bytes.size());
                        p.held.pop_front();
                        if (cutAfter) return self->closeSession(s);
                        if (p.readPaused && p.heldBytes <= kMaxHeldBytes) {
                          p.readPaused = false;
                          self->read(s, p);
                        }
                        self->pump(s, p);
                      });
  }

  // Does not write by itself: each cancelled timer runs its handler, and that calls pump(), which
  // looks at the due times and the stall afresh.
  void kickAll() {
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (auto s = it->lock()) {
        // A pipe waiting on its timer re-checks the stall when the timer fires early.
        s->up.timer.cancel();
        s->down.timer.cancel();
        ++it;
      } else {
        it = sessions.erase(it);
      }
    }
  }

  // Hands `f` to the loop's thread and returns at once. After a stop it drops `f`, so a caller
  // that waits for it must check `stopped` too.
  template <typename F>
  void onLoop(F f) {
    if (stopped) return;
    asio::post(io, [self = this, f = std::move(f)]() mutable { f(*self); });
  }
};

FaultProxy::FaultProxy(ProxyOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

FaultProxy::~FaultProxy() {
  // Joins the thread that start() made before impl_ is destroyed under it.
  stop();
}

platform::Result<void> ProxyOptions::validate() const {
  return platform::ConfigCheck()
      .inRange("targetPort", targetPort, 1, 65535)
      .port("listenPort", listenPort)
      .atLeast("toServer.latencyMs", toServer.latencyMs, 0.0)
      .atLeast("toServer.jitterMs", toServer.jitterMs, 0.0)
      .atLeast("toClient.latencyMs", toClient.latencyMs, 0.0)
      .atLeast("toClient.jitterMs", toClient.jitterMs, 0.0)
      .result();
}

platform::Result<void> FaultProxy::open() {
  if (auto valid = impl_->options.validate(); !valid) return valid;
  asio::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"),
                   static_cast<unsigned short>(impl_->options.listenPort));
  impl_->acceptor.open(ep.protocol(), ec);
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return platform::Error{"fault proxy cannot listen: " + ec.message()};
  // Asked from the socket, since with listenPort 0 the system picks the port.
  impl_->boundPort = impl_->acceptor.local_endpoint().port();
  // Only queues the first accept; its handler runs once run() is serving.
  impl_->accept();
  return {};
}

void FaultProxy::run(bool stopOnSignals) {
  if (stopOnSignals) {
    impl_->signals = std::make_unique<asio::signal_set>(impl_->io, SIGINT, SIGTERM);
    impl_->signals->async_wait([impl = impl_.get()](const asio::error_code& ec, int) {
      if (!ec) {
        impl->stopped = true;
        impl->io.stop();
      }
    });
  }
  // Keeps io.run() from returning when no operation is pending; it ends through io.stop().
  auto guard = asio::make_work_guard(impl_->io);
  impl_->io.run();
}

platform::Result<void> FaultProxy::start() {
  // Opened on the caller's thread, so a failure is returned to it and port() is valid before the
  // loop starts.
  auto opened = open();
  if (!opened) return opened;
  impl_->thread = std::thread([this] { run(false); });
  return {};
}

void FaultProxy::stop() {
  // The first caller does the closing; later ones, or one after a signal, only wait for the thread
  // to end.
  if (!impl_ || impl_->stopped.exchange(true)) {
    if (impl_ && impl_->thread.joinable()) impl_->thread.join();
    return;
  }
  // Posted because the sockets belong to the loop's thread and must not be closed while a handler
  // there uses them.
  asio::post(impl_->io, [impl = impl_.get()] {
    asio::error_code ec;
    impl->acceptor.close(ec);
    for (auto& w : impl->sessions)
      if (auto s = w.lock()) impl->closeSession(s);
    impl->io.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FaultProxy::port() const {
  return impl_->boundPort;
}

void FaultProxy::setFaults(const DirectionFaults& toServer, const DirectionFaults& toClient) {
  std::promise<void> done;
  auto f = done.get_future();
  impl_->onLoop([&, toServer, toClient](Impl& m) {
    m.options.toServer = toServer;
    m.options.toClient = toClient;
    done.set_value();
  });
  // Waits until the loop has taken the new faults, so bytes read after the return are subject to
  // them. The loop must be running for this wait to end.
  if (!impl_->stopped) f.wait();
}

void FaultProxy::stallFor(double ms) {
  impl_->onLoop([ms](Impl& m) {
    // Replaces the end of an earlier timed stall. Waiting pipes need no wake-up, as they check
    // stallUntil when their timer fires; a write already begun goes on.
    m.stallUntil = Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * 1000));
  });
}

void FaultProxy::stall() {
  impl_->onLoop([](Impl& m) { m.stalledIndefinitely = true; });
}

void FaultProxy::resume() {
  impl_->onLoop([](Impl& m) {
    m.stalledIndefinitely = false;
    m.stallUntil = {};
    // Without this, a pipe whose timer was set to the end of a long stallFor() would sleep until
    // then despite the resume.
    m.kickAll();
  });
}

void FaultProxy::cutAll() {
  std::promise<void> done;
  auto f = done.get_future();
  impl_->onLoop([&](Impl& m) {
    for (auto& w : m.sessions)
      if (auto s = w.lock()) m.closeSession(s);
    done.set_value();
  });
  // Returns once the sessions are closed; `done` lives on this stack and must outlast the handler.
  // The proxy goes on accepting new connections.
  if (!impl_->stopped) f.wait();
}

std::size_t FaultProxy::connectionsAccepted() const {
  return impl_->accepted;
}
// Counted when a write completes, so bytes still held or delayed are not included.
std::uint64_t FaultProxy::bytesToServer() const {
  return impl_->upBytes;
}
std::uint64_t FaultProxy::bytesToClient() const {
  return impl_->downBytes;
}

}  // namespace fault_proxy
