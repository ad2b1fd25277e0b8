// rellix-server: the local room server and its lookup service.
//
//   rellix-server [--host 127.0.0.1] [--port N] [--lookup-port N] [--port-file FILE]
//                 [--keys-file FILE] [--log-level off|error|warn|info|debug] [--threads N]
//                 [--spin-us U] [--cluster redis://HOST:PORT --public-address HOST[:PORT]]
//                 [--capacity N] [--cluster-ttl-ms MS] [--cluster-file FILE]
//                 [--metrics-port N] [--metrics-host ADDR]
//
// Ports default to the build settings; 0 takes any free port (read it back from
// --port-file). The key pair defaults to the build settings; --keys-file names a
// file whose first line is the API key and whose second is the secret key (keys
// are never taken on the command line, where other users could read them). --threads sets the
// event loops (default: one for each CPU the process may run on, so `taskset` sizes it);
// --spin-us how long a loop polls after traffic before it sleeps (default 50; 0: never).
// --cluster joins the cluster whose directory is in that Redis store, named in it by
// --public-address (where players reach this server's room port; the bound one if none is
// given), taking --capacity players
// (default: 800 a loop); --cluster-ttl-ms is how soon a server that stops refreshing drops out
// (default 6000; refreshed every third of it). A store's address with a password goes in a file
// (--cluster-file, its first line), never on the command line.
// --metrics-port serves GET /metrics (the Prometheus text format) on that port (0: any free one,
// written to the port file as metrics_port), on --metrics-host (default 127.0.0.1).
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "room_server/server.h"
#include "settings/BuildSettings.h"

namespace {

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::optional<int> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return std::nullopt;
  return v;
}

std::optional<room_server::LogLevel> parseLevel(std::string_view t) {
  using room_server::LogLevel;
  if (t == "off") return LogLevel::Off;
  if (t == "error") return LogLevel::Error;
  if (t == "warn") return LogLevel::Warn;
  if (t == "info") return LogLevel::Info;
  if (t == "debug") return LogLevel::Debug;
  return std::nullopt;
}

int usage(const char* why) {
  std::cerr
      << "rellix-server: " << why << "\n"
      << "usage: rellix-server [--host ADDR] [--port N] [--lookup-port N] [--port-file FILE]\n"
      << "                     [--keys-file FILE] [--log-level off|error|warn|info|debug]\n"
      << "                     [--threads N] [--spin-us U]\n"
      << "                     [--cluster redis://HOST:PORT --public-address HOST[:PORT]]\n"
      << "                     [--capacity N] [--cluster-ttl-ms MS] [--cluster-file FILE]\n"
      << "                     [--metrics-port N] [--metrics-host ADDR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  // The build settings unless the command line says otherwise.
  room_server::ServerOptions options;
  options.port = settings::kRoomPort;
  options.lookupPort = settings::kLookupPort;
  options.state.apiKey = settings::kApiKey;
  options.state.secretKey = settings::kSecretKey;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      usage("help");
      return 0;
    }
    static constexpr std::string_view kOptions[] = {
        "--host",      "--port",    "--lookup-port", "--port-file",    "--log-level",
        "--keys-file", "--threads", "--spin-us",     "--metrics-port", "--metrics-host"};
    static constexpr std::string_view kClusterOptions[] = {
        "--cluster", "--public-address", "--capacity", "--cluster-ttl-ms", "--cluster-file"};
    if (std::find(std::begin(kOptions), std::end(kOptions), arg) == std::end(kOptions) &&
        std::find(std::begin(kClusterOptions), std::end(kClusterOptions), arg) ==
            std::end(kClusterOptions))
      return usage("unknown option");
    auto v = value();
    if (!v) return usage("missing value after an option");
    if (arg == "--host") {
      options.host = std::string(*v);
    } else if (arg == "--port") {
      auto p = parsePort(*v);
      if (!p) return usage("bad --port");
      options.port = *p;
    } else if (arg == "--lookup-port") {
      auto p = parsePort(*v);
      if (!p) return usage("bad --lookup-port");
      options.lookupPort = *p;
    } else if (arg == "--metrics-port") {
      auto p = parsePort(*v);
      if (!p) return usage("bad --metrics-port");
      options.metricsPort = *p;
    } else if (arg == "--metrics-host") {
      options.metricsHost = std::string(*v);
    } else if (arg == "--threads") {
      auto n = parsePort(*v);  // a small whole number
      if (!n || *n < 1 || *n > 256) return usage("bad --threads (1 to 256)");
      options.threads = *n;
    } else if (arg == "--spin-us") {
      auto n = parsePort(*v);  // a small whole number
      if (!n || *n > 10'000) return usage("bad --spin-us (0 to 10000)");
      options.spinMicroseconds = *n;
    } else if (arg == "--cluster") {
      // Other users can read a command line: a password there would be theirs too.
      if (v->find('@') != std::string_view::npos)
        return usage("a --cluster address with a password goes in --cluster-file");
      options.cluster.redisUri = std::string(*v);
    } else if (arg == "--cluster-file") {
      std::ifstream in{std::string(*v)};
      std::string uri;
      if (!in || !std::getline(in, uri) || trimmed(uri).empty())
        return usage("cannot read the store's address from --cluster-file");
      options.cluster.redisUri = trimmed(uri);
    } else if (arg == "--public-address") {
      options.cluster.publicAddress = std::string(*v);
    } else if (arg == "--capacity") {
      const std::string text(*v);
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || n < 1 || n > 10'000'000)
        return usage("bad --capacity (1 to 10000000)");
      options.cluster.capacity = static_cast<int>(n);
    } else if (arg == "--cluster-ttl-ms") {
      auto n = parsePort(*v);  // a small whole number
      if (!n || *n < 200) return usage("bad --cluster-ttl-ms (200 to 65535)");
      options.cluster.ttlMs = *n;
      options.cluster.refreshMs = *n / 3.0;
    } else if (arg == "--port-file") {
      portFile = std::string(*v);
    } else if (arg == "--log-level") {
      auto l = parseLevel(*v);
      if (!l) return usage("bad --log-level");
      options.state.logLevel = *l;
    } else if (arg == "--keys-file") {
      std::ifstream in{std::string(*v)};
      std::string api, secret;
      if (!in || !std::getline(in, api) || !std::getline(in, secret))
        return usage("cannot read two lines from --keys-file");
      options.state.apiKey = trimmed(api);
      options.state.secretKey = trimmed(secret);
      if (options.state.apiKey.empty() || options.state.secretKey.empty())
        return usage("empty key in --keys-file");
    } else {
      return usage("unknown option");
    }
  }

  if (!options.cluster.publicAddress.empty() && !options.cluster.enabled())
    return usage("--public-address without --cluster");
  if (auto valid = options.validate(); !valid) {
    std::cerr << "rellix-server: " << valid.error().message << "\n";
    return 2;
  }
  // SIGINT and SIGTERM wait from here for run(), which reads them: a stop while the server
  // opens (joining a cluster takes a round trip or two) still stops it cleanly.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  room_server::RoomServer server(options);
  auto opened = server.open();
  if (!opened) {
    std::cerr << "rellix-server: " << opened.error().message << "\n";
    return 1;
  }
  if (!portFile.empty()) {
    // Written whole under another name and renamed, so a reader never sees half of it.
    const std::string tmp = portFile + ".tmp";
    {
      std::ofstream f(tmp, std::ios::trunc);
      f << "room_port=" << server.port() << "\nlookup_port=" << server.lookupPort() << "\n";
      if (options.metricsPort >= 0) f << "metrics_port=" << server.metricsPort() << "\n";
      if (!f) {
        std::cerr << "rellix-server: cannot write " << tmp << "\n";
        return 1;
      }
    }
    if (std::rename(tmp.c_str(), portFile.c_str()) != 0) {
      std::cerr << "rellix-server: cannot write " << portFile << "\n";
      return 1;
    }
  }
  server.run(/*stopOnSignals=*/true);
  return 0;
}
