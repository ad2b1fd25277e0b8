// What the service's listeners share (the public one and the console's): the
// address to bind (any for the service, a loopback one for the console), an
// acceptor bound and listening, an event thread.
#pragma once

#include <asio.hpp>

#include <string>
#include <string_view>
#include <thread>

#include "platform/core/result.h"

namespace cloud_server {

// The IPv4 or IPv6 address host names ("localhost" is 127.0.0.1); an error
// for anything else (names are not looked up).
platform::Result<asio::ip::address> bindAddress(const std::string& host);
// The same, and an error naming `who` for one that is not a loopback address.
platform::Result<asio::ip::address> loopbackAddress(const std::string& host, std::string_view who);
// "http://host:port" of a bound address: an IPv6 one in brackets.
std::string httpOrigin(const std::string& host, int port);
// Opens, binds and listens (0: any free port); the bound port.
platform::Result<int> listenOn(asio::ip::tcp::acceptor& acceptor, const asio::ip::address& address,
                               int port);
// Runs io on a thread of its own until io is stopped.
std::thread runOnThread(asio::io_context& io);

}  // namespace cloud_server
