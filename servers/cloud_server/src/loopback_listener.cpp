/*
 * Turns a host and port into a listening asio socket and gives an event loop its own thread. The
 * host string is parsed to an address first, and that address goes with a port to listenOn, which
 * reports the port really bound. Parsing and socket set-up collect an error_code, so a bad host or
 * a busy port comes back as a platform::Error.
 */
#include "loopback_listener.h"

namespace cloud_server {

platform::Result<asio::ip::address> bindAddress(const std::string& host) {
  asio::error_code ec;
  const asio::ip::address address =
      asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return platform::Error{"not an IP address to bind: \"" + host + "\""};
  return address;
}

platform::Result<asio::ip::address> loopbackAddress(const std::string& host, std::string_view who) {
  auto address = bindAddress(host);
  if (!address) return address.error();
  if (!address->is_loopback()) {
    return platform::Error{std::string(who) + " serves loopback addresses only, not " + host};
  }
  return address;
}

std::string httpOrigin(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

platform::Result<int> listenOn(asio::ip::tcp::acceptor& acceptor, const asio::ip::address& address,
                               int port) {
  const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec still holds the first failure when
  // the message is built.
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return platform::Error{"cannot listen on " + address.to_string() + ":" + std::to_string(port) +
                           ": " + ec.message()};
  }
  return static_cast<int>(acceptor.local_endpoint().port());
}

std::thread runOnThread(asio::io_context& io) {
  return std::thread([&io] {
    // Without the guard, run() would return at once if nothing were queued yet, and the thread
    // would end.
    auto guard = asio::make_work_guard(io);
    io.run();
  });
}

}  // namespace cloud_server
