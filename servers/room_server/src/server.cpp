#include "room_server/server.h"

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "platform/core/trace.h"

namespace room_server {

namespace {

using asio::ip::tcp;
using asio::ip::udp;

platform::Endpoint toEndpoint(const asio::ip::address& a, unsigned short port) {
  platform::Endpoint e;
  if (a.is_v4()) e.address = a.to_v4().to_uint();
  e.port = port;
  return e;
}

// One TCP connection of the room server. The socket is declared last so that
// it closes (cancelling its operations) before the buffers they use go away.
struct Conn {
  explicit Conn(tcp::socket s) : socket(std::move(s)) {}
  ConnId id = 0;
  std::string in;       // the start of a request whose rest has not arrived
  std::string out;      // queued, not yet handed to the kernel
  std::string writing;  // handed to an asynchronous write in progress
  bool writeActive = false;
  bool dirty = false;
  bool closing = false;              // the state is done with it: flush, then close
  bool overflow = false;             // the peer does not read; dropped at the next flush
  std::array<char, 4096> readBuf{};  // small: most reads are one or two short messages
  tcp::socket socket;
};

struct LookupConn {
  explicit LookupConn(tcp::socket s, asio::io_context& io) : timer(io), socket(std::move(s)) {}
  std::string in;
  std::string reply;
  std::array<char, 2048> buf{};
  asio::steady_timer timer;
  tcp::socket socket;
};

}  // namespace

struct RoomServer::Impl final : Output {
  ServerOptions options;
  const platform::Clock& clock;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  udp::socket udpSocket{io};
  tcp::acceptor lookupAcceptor{io};
  asio::steady_timer tickTimer{io};
  std::unique_ptr<RoomState> state;
  std::unordered_map<ConnId, std::unique_ptr<Conn>> conns;
  std::unordered_map<std::uint64_t, std::unique_ptr<LookupConn>> lookups;  // by id, never reused
  std::uint64_t nextLookupId = 1;
  std::vector<ConnId> dirty;
  bool flushPosted = false;
  ConnId nextId = 1;
  std::array<char, 64 * 1024> readBuf{};
  std::array<char, 64 * 1024> udpBuf{};
  udp::endpoint udpFrom;
  std::uint16_t boundPort = 0;
  std::uint16_t boundLookupPort = 0;
  std::string advertised;
  std::thread thread;
  std::atomic<bool> opened{false};
  std::atomic<bool> stopped{false};
  std::unique_ptr<asio::signal_set> signals;

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        clock(options.clock ? *options.clock : platform::SystemClock::instance()) {
    state = std::make_unique<RoomState>(options.state, *this);
  }

  Now now() const { return Now{clock.monotonicMs(), clock.wallSeconds()}; }

  void log(LogLevel level, const std::string& text) {
    if (level > options.state.logLevel || options.state.logLevel == LogLevel::Off) return;
    static constexpr const char* kNames[] = {"", "error", "warn", "info", "debug"};
    const std::string line =
        std::string("room-server ") + kNames[static_cast<int>(level)] + ": " + text;
    if (options.state.log)
      options.state.log(line);
    else
      platform::trace(line);
  }

  // ---- Output ----------------------------------------------------------------

  void markDirty(Conn& c) {
    if (!c.dirty) {
      c.dirty = true;
      dirty.push_back(c.id);
    }
    if (!flushPosted) {
      flushPosted = true;
      // Runs after the handlers that are ready now, so that everything queued
      // for a connection in this turn of the loop leaves in one write.
      asio::post(io, [this] { flush(); });
    }
  }

  void send(ConnId id, std::string_view bytes) override {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    if (c.closing || c.overflow) return;
    if (c.out.size() + c.writing.size() + bytes.size() > options.maxQueuedBytes) {
      c.overflow = true;
      c.out.clear();
    } else {
      c.out.append(bytes);
    }
    markDirty(c);
  }

  void sendUdp(const platform::Endpoint& to, std::string_view bytes) override {
    asio::error_code ec;
    udpSocket.send_to(asio::buffer(bytes.data(), bytes.size()),
                      udp::endpoint(asio::ip::address_v4(to.address), to.port), 0, ec);
    // A full socket buffer drops the datagram, as the network itself might.
  }

  void close(ConnId id) override {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    it->second->closing = true;
    markDirty(*it->second);
  }

  void destroy(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    asio::error_code ec;
    it->second->socket.shutdown(tcp::socket::shutdown_both, ec);
    it->second->socket.close(ec);
    conns.erase(it);
  }

  void flush() {
    flushPosted = false;
    std::vector<ConnId> batch;
    batch.swap(dirty);
    for (ConnId id : batch) {
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      Conn& c = *it->second;
      c.dirty = false;
      if (c.overflow) {
        log(LogLevel::Warn, "a connection stopped reading; closing it");
        if (!c.closing) state->onDisconnect(id, now());
        destroy(id);
        continue;
      }
      if (!c.writeActive && !c.out.empty()) {
        asio::error_code ec;
        const std::size_t n = c.socket.write_some(asio::buffer(c.out), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
          if (!c.closing) state->onDisconnect(id, now());
          destroy(id);
          continue;
        }
        c.out.erase(0, n);
        if (!c.out.empty()) startWrite(c);
      }
      if (c.closing && !c.writeActive && c.out.empty()) destroy(id);
    }
  }

  void startWrite(Conn& c) {
    c.writing.swap(c.out);
    c.out.clear();
    c.writeActive = true;
    const ConnId id = c.id;
    asio::async_write(c.socket, asio::buffer(c.writing),
                      [this, id](const asio::error_code& ec, std::size_t) {
                        auto it = conns.find(id);
                        if (it == conns.end()) return;
                        Conn& c = *it->second;
                        c.writeActive = false;
                        c.writing.clear();
                        if (ec) {
                          if (!c.closing) state->onDisconnect(id, now());
                          destroy(id);
                          return;
                        }
                        if (!c.out.empty()) {
                          startWrite(c);
                        } else if (c.closing) {
                          destroy(id);
                        }
                      });
  }

  // ---- TCP -------------------------------------------------------------------

  void accept() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (stopped) return;
      if (!ec) {
        asio::error_code e2;
        socket.set_option(tcp::no_delay(true), e2);
        socket.non_blocking(true, e2);
        auto peer = socket.remote_endpoint(e2);
        auto c = std::make_unique<Conn>(std::move(socket));
        c->id = nextId++;
        Conn& ref = *c;
        conns.emplace(ref.id, std::move(c));
        state->onConnect(ref.id, toEndpoint(peer.address(), peer.port()), now());
        waitRead(ref.id);
      } else if (ec == asio::error::no_descriptors) {
        log(LogLevel::Error, "out of file descriptors; not accepting for a moment");
      }
      accept();
    });
  }

  // An asynchronous read (not a readiness wait) lets the reactor keep its
  // edge-triggered registration without an epoll_ctl per message.
  void waitRead(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = *it->second;
    c.socket.async_read_some(asio::buffer(c.readBuf),
                             [this, id](const asio::error_code& ec, std::size_t n) {
                               if (ec == asio::error::operation_aborted)
                                 return;  // the connection is being closed
                               auto it = conns.find(id);
                               if (it == conns.end()) return;
                               if (ec) {
                                 if (!it->second->closing) state->onDisconnect(id, now());
                                 destroy(id);
                                 return;
                               }
                               Conn& c = *it->second;
                               if (!consume(c, std::string_view(c.readBuf.data(), n))) return;
                               // A full buffer may mean more is waiting: take a little more now, so
                               // that one busy peer is served promptly but cannot starve the rest.
                               for (int round = 0; n == c.readBuf.size() && round < 4; ++round) {
                                 asio::error_code e;
                                 n = c.socket.read_some(asio::buffer(readBuf), e);
                                 if (e == asio::error::would_block || e == asio::error::try_again)
                                   break;
                                 if (e) {
                                   if (!c.closing) state->onDisconnect(id, now());
                                   destroy(id);
                                   return;
                                 }
                                 if (!consume(c, std::string_view(readBuf.data(), n))) return;
                                 if (n < readBuf.size()) break;
                               }
                               waitRead(id);
                             });
  }

  // Hands bytes to the state; false when the connection is gone or closing.
  bool consume(Conn& c, std::string_view data) {
    const ConnId id = c.id;
    if (c.closing) return false;
    const Now t = now();
    if (c.in.empty()) {
      const std::size_t used = state->onStreamBytes(id, data, t);
      if (!alive(id)) return false;
      c.in.assign(data.substr(used));
    } else {
      c.in.append(data);
      const std::size_t used = state->onStreamBytes(id, c.in, t);
      if (!alive(id)) return false;
      c.in.erase(0, used);
    }
    return !c.closing;
  }

  bool alive(ConnId id) const { return conns.count(id) > 0; }

  // ---- UDP -------------------------------------------------------------------

  void receiveUdp() {
    udpSocket.async_receive_from(
        asio::buffer(udpBuf), udpFrom, [this](const asio::error_code& ec, std::size_t n) {
          if (stopped) return;
          if (!ec) {
            state->onDatagram(toEndpoint(udpFrom.address(), udpFrom.port()),
                              std::string_view(udpBuf.data(), n), now());
          } else if (ec == asio::error::operation_aborted) {
            return;
          }
          receiveUdp();
        });
  }

  // ---- lookup service --------------------------------------------------------

  void acceptLookup() {
    lookupAcceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (stopped) return;
      if (!ec) {
        const std::uint64_t id = nextLookupId++;
        auto c = std::make_unique<LookupConn>(std::move(socket), io);
        c->timer.expires_after(std::chrono::seconds(5));
        c->timer.async_wait([this, id](const asio::error_code& e) {
          if (!e) dropLookup(id);
        });
        lookups.emplace(id, std::move(c));
        readLookup(id);
      }
      acceptLookup();
    });
  }

  LookupConn* lookup(std::uint64_t id) {
    auto it = lookups.find(id);
    return it == lookups.end() ? nullptr : it->second.get();
  }

  void dropLookup(std::uint64_t id) {
    auto it = lookups.find(id);
    if (it == lookups.end()) return;
    asio::error_code ec;
    it->second->timer.cancel();
    it->second->socket.close(ec);
    lookups.erase(it);
  }

  void readLookup(std::uint64_t id) {
    LookupConn* c = lookup(id);
    if (!c) return;
    c->socket.async_read_some(
        asio::buffer(c->buf), [this, id](const asio::error_code& ec, std::size_t n) {
          LookupConn* p = lookup(id);
          if (!p) return;
          if (ec) return dropLookup(id);
          p->in.append(p->buf.data(), n);
          LookupParse parsed = parseLookupRequest(p->in);
          if (parsed.status == LookupParse::Status::Incomplete) return readLookup(id);
          platform::Json body = platform::Json::object();
          int status = 200;
          const char* reason = "OK";
          if (parsed.status == LookupParse::Status::Malformed) {
            status = 400;
            reason = "Bad Request";
            body["error"] = parsed.reason;
            log(LogLevel::Warn, "lookup: " + parsed.reason);
          } else if (!platform::constantTimeEquals(parsed.request.apiKey, options.state.apiKey)) {
            status = 403;
            reason = "Forbidden";
            body["error"] = "unknown api key";
            log(LogLevel::Warn, "lookup with an unknown api key");
          } else {
            body["address"] = advertised;
            body["port"] = static_cast<double>(boundPort);
            log(LogLevel::Debug, "lookup answered");
          }
          p->reply = lookupReply(status, reason, platform::writeJson(body));
          asio::async_write(p->socket, asio::buffer(p->reply),
                            [this, id](const asio::error_code&, std::size_t) {
                              LookupConn* done = lookup(id);
                              if (!done) return;
                              asio::error_code e;
                              done->socket.shutdown(tcp::socket::shutdown_send, e);
                              dropLookup(id);
                            });
        });
  }

  // ---- lifecycle -------------------------------------------------------------

  void scheduleTick() {
    tickTimer.expires_after(std::chrono::microseconds(static_cast<long>(options.tickMs * 1000)));
    tickTimer.async_wait([this](const asio::error_code& ec) {
      if (ec || stopped) return;
      state->tick(now());
      scheduleTick();
    });
  }

  platform::Result<void> open() {
    if (opened) return platform::Error{"already open"};
    asio::error_code ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) return platform::Error{"bad host " + options.host};
    if (options.port < 0 || options.port > 65535) return platform::Error{"bad port"};
    // TCP first; with port 0 the UDP socket takes the same number.
    tcp::endpoint ep(address, static_cast<unsigned short>(options.port));
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return platform::Error{"cannot listen on " + options.host + ":" +
                             std::to_string(options.port) + ": " + ec.message()};
    boundPort = acceptor.local_endpoint().port();
    udpSocket.open(udp::v4(), ec);
    if (!ec) udpSocket.bind(udp::endpoint(address, boundPort), ec);
    if (ec)
      return platform::Error{"cannot bind UDP port " + std::to_string(boundPort) + ": " +
                             ec.message()};
    udpSocket.non_blocking(true, ec);
    if (options.lookupPort >= 0) {
      if (options.lookupPort > 65535) return platform::Error{"bad lookup port"};
      tcp::endpoint lep(address, static_cast<unsigned short>(options.lookupPort));
      lookupAcceptor.open(lep.protocol(), ec);
      if (!ec) lookupAcceptor.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) lookupAcceptor.bind(lep, ec);
      if (!ec) lookupAcceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec)
        return platform::Error{"cannot listen for lookups on port " +
                               std::to_string(options.lookupPort) + ": " + ec.message()};
      boundLookupPort = lookupAcceptor.local_endpoint().port();
    }
    advertised = options.advertisedHost;
    if (advertised.empty()) advertised = address.is_unspecified() ? "127.0.0.1" : options.host;
    accept();
    receiveUdp();
    if (boundLookupPort) acceptLookup();
    scheduleTick();
    opened = true;
    log(LogLevel::Info,
        "listening on " + options.host + ":" + std::to_string(boundPort) + " (TCP and UDP)" +
            (boundLookupPort ? ", lookups on port " + std::to_string(boundLookupPort) : ""));
    return {};
  }

  void closeAll() {
    stopped = true;
    asio::error_code ec;
    acceptor.close(ec);
    lookupAcceptor.close(ec);
    udpSocket.close(ec);
    tickTimer.cancel();
    if (signals) signals->cancel(ec);
    for (auto& [id, c] : conns) c->socket.close(ec);
    conns.clear();
    for (auto& [id, c] : lookups) {
      c->timer.cancel();
      c->socket.close(ec);
    }
    lookups.clear();
    io.stop();
  }
};

RoomServer::RoomServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

RoomServer::~RoomServer() {
  stop();
}

platform::Result<void> RoomServer::open() {
  return impl_->open();
}

void RoomServer::run(bool stopOnSignals) {
  if (stopOnSignals) {
    impl_->signals = std::make_unique<asio::signal_set>(impl_->io, SIGINT, SIGTERM);
    impl_->signals->async_wait([this](const asio::error_code& ec, int) {
      if (!ec) impl_->closeAll();
    });
  }
  auto guard = asio::make_work_guard(impl_->io);
  impl_->io.run();
}

platform::Result<void> RoomServer::start() {
  auto opened = impl_->open();
  if (!opened) return opened;
  impl_->thread = std::thread([this] { run(false); });
  return {};
}

void RoomServer::stop() {
  if (!impl_) return;
  if (impl_->thread.joinable()) {
    if (!impl_->stopped) asio::post(impl_->io, [this] { impl_->closeAll(); });
    impl_->thread.join();
  } else if (!impl_->stopped) {
    // run() on another thread, or never started.
    asio::post(impl_->io, [this] { impl_->closeAll(); });
    if (!impl_->opened) impl_->closeAll();
  }
}

std::uint16_t RoomServer::port() const {
  return impl_->boundPort;
}
std::uint16_t RoomServer::lookupPort() const {
  return impl_->boundLookupPort;
}
const std::string& RoomServer::host() const {
  return impl_->options.host;
}

void RoomServer::runOnLoop(const std::function<void(RoomState&)>& task) {
  if (impl_->stopped || !impl_->opened) {
    task(*impl_->state);  // no loop is running
    return;
  }
  std::promise<void> done;
  auto f = done.get_future();
  asio::post(impl_->io, [&] {
    task(*impl_->state);
    done.set_value();
  });
  f.wait();
}

void RoomServer::tickNow() {
  runOnLoop([this](RoomState& s) { s.tick(impl_->now()); });
}

}  // namespace room_server
