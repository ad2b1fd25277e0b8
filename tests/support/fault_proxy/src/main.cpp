// fault-proxy: forwards 127.0.0.1:PORT to a target and injects faults.
//
//   fault-proxy --target 127.0.0.1:12346 [--listen-port N] [--port-file FILE]
//               [--latency-ms N] [--jitter-ms N] [--slice N]
//               [--cut-after-up N] [--cut-after-down N] [--stall-after-ms T --stall-ms D]
//
// Latency, jitter and slicing apply to both directions; "up" is client to target.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "fault_proxy/fault_proxy.h"

namespace {

// Takes the whole text or nothing: strtod leaves end at the first character it cannot use, so
// "250" and "1.5" pass while "12ms" and "-3" are refused. Empty text needs its own test, since
// strtod would stop at its start, which is also its end.
std::optional<double> number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  // A string_view need not end in a null character, and strtod needs one, hence the copy.
  const std::string s(t);
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || v < 0) return std::nullopt;
  return v;
}

int usage(const char* why) {
  std::cerr << "fault-proxy: " << why << "\n"
            << "usage: fault-proxy --target HOST:PORT [--listen-port N] [--port-file FILE] "
               "[--latency-ms N]\n"
            << "         [--jitter-ms N] [--slice N] [--cut-after-up N] [--cut-after-down N]\n"
            << "         [--stall-after-ms T --stall-ms D]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fault_proxy::ProxyOptions o;
  std::string portFile;
  // -1 means that no stall was asked for, because 0 is a valid delay.
  double stallAfter = -1, stallMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Options are consumed in pairs, so a name in last place has no value to go with it.
    if (i + 1 >= argc) return usage("missing value after an option");
    const std::string_view v = argv[++i];
    if (arg == "--target") {
      const auto colon = v.rfind(':');
      auto port = colon == std::string_view::npos ? std::nullopt : number(v.substr(colon + 1));
      if (!port || *port > 65535) return usage("bad --target");
      o.targetHost = std::string(v.substr(0, colon));
      o.targetPort = static_cast<int>(*port);
      continue;
    }
    if (arg == "--port-file") {
      portFile = std::string(v);
      continue;
    }
    // The options from here on take numbers, so the value is read before the name is compared; an
    // unknown option with a text value is reported as a bad number.
    auto n = number(v);
    if (!n) return usage("bad number");
    if (arg == "--listen-port")
      o.listenPort = static_cast<int>(*n);
    else if (arg == "--latency-ms")
      o.toServer.latencyMs = o.toClient.latencyMs = *n;
    else if (arg == "--jitter-ms")
      o.toServer.jitterMs = o.toClient.jitterMs = *n;
    else if (arg == "--slice")
      o.toServer.sliceBytes = o.toClient.sliceBytes = static_cast<std::size_t>(*n);
    else if (arg == "--cut-after-up")
      o.toServer.cutAfterBytes = static_cast<std::size_t>(*n);
    else if (arg == "--cut-after-down")
      o.toClient.cutAfterBytes = static_cast<std::size_t>(*n);
    else if (arg == "--stall-after-ms")
      stallAfter = *n;
    else if (arg == "--stall-ms")
      stallMs = *n;
    else
      return usage("unknown option");
  }
  // Port 0 counts as no target, so --target localhost:0 ends here too.
  if (o.targetPort == 0) return usage("--target is required");

  fault_proxy::FaultProxy proxy(o);
  auto opened = proxy.open();
  if (!opened) {
    std::cerr << opened.error().message << "\n";
    return 1;
  }
  if (!portFile.empty()) {
    // The port goes to a temporary file that is then renamed, so a process waiting for the file
    // does not find it half written. The inner block closes the stream, and so flushes it, before
    // the rename.
    const std::string tmp = portFile + ".tmp";
    {
      std::ofstream f(tmp, std::ios::trunc);
      f << "proxy_port=" << proxy.port() << "\n";
    }
    std::rename(tmp.c_str(), portFile.c_str());
  }
  std::cout << "fault-proxy: 127.0.0.1:" << proxy.port() << " -> " << o.targetHost << ":"
            << o.targetPort << std::endl;
  std::thread staller;
  if (stallAfter >= 0 && stallMs > 0) {
    // The delay runs on its own thread because this one goes on to proxy.run(). Counting in
    // microseconds keeps fractions: 0.5 ms sleeps 500 microseconds.
    staller = std::thread([&proxy, stallAfter, stallMs] {
      std::this_thread::sleep_for(
          std::chrono::microseconds(static_cast<long long>(stallAfter * 1000)));
      proxy.stallFor(stallMs);
    });
    staller.detach();
  }
  proxy.run(/*stopOnSignals=*/true);
  return 0;
}
