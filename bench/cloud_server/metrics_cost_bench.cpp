// What recording metrics costs the local cloud service: requests per second
// with metrics off (no console listener) against on (the console listener,
// every request counted and timed, a scrape of /metrics every 100 ms), as a
// ratio measured within one run. Two services in one process take the load
// in alternating windows, so that a swing of the machine's load falls on both.
// The load: client threads, each with its own clients (OrvaneAPI objects)
// keeping one getAllGamesCount each in flight (a signed request through the
// router to the store: the request floor), so that the event thread is busy.
// Usage: cloud_metrics_cost_bench [runs=5] [windowMs=100] [windows=40]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud_services/GameService.h"
#include "loopback_service.h"
#include "platform/core/http.h"

namespace {

constexpr int kThreads = 4;
constexpr int kClientsPerThread = 4;

struct Started {
  std::filesystem::path dir;
  std::unique_ptr<cloud_server::CloudServer> server;
  ~Started() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

std::unique_ptr<Started> startService(bool metrics) {
  auto started = std::make_unique<Started>();
  started->dir = loopback::freshFolder("cloud_metrics_bench");
  cloud_server::CloudServerConfig config;
  config.keys = {settings::kApiKey, settings::kSecretKey};
  config.dbPath = (started->dir / "cloud.db").string();
  config.hasher.memoryKiB = 1024;
  config.consolePort = metrics ? 0 : -1;
  auto server = cloud_server::CloudServer::start(config);
  if (!server) {
    std::fprintf(stderr, "service: %s\n", server.error().message.c_str());
    std::abort();
  }
  started->server = std::move(server.value());
  return started;
}

// One client thread: its clients of each service, each keeping one request in
// flight to the service whose window it is; answers counted per service.
struct LoadThread {
  std::vector<std::unique_ptr<cloud::OrvaneAPI>> apis[2];
  std::vector<std::unique_ptr<cloud::GameService>> games[2];
  std::vector<char> busy[2];
  std::atomic<std::uint64_t> answered[2]{};
  std::atomic<bool> failed{false};

  void connect(int side, const cloud_server::CloudServer& server) {
    for (int i = 0; i < kClientsPerThread; ++i) {
      apis[side].push_back(std::make_unique<cloud::OrvaneAPI>());
      apis[side].back()->initialize(settings::kApiKey, settings::kSecretKey);
      apis[side].back()->setLocalURL("http://", "127.0.0.1", server.port());
      games[side].push_back(std::make_unique<cloud::GameService>(*apis[side].back()));
      busy[side].push_back(0);
    }
  }

  void run(const std::atomic<int>& window) {
    for (;;) {
      const int side = window.load();
      if (side < 0) break;
      for (int i = 0; i < kClientsPerThread; ++i) {
        if (busy[side][i]) continue;
        busy[side][i] = 1;
        games[side][i]->getAllGamesCount({.onSuccess =
                                              [this, side, i](const cloud::OrvaneResult&) {
                                                busy[side][i] = 0;
                                                ++answered[side];
                                              },
                                          .onException =
                                              [this, side, i](const cloud::OrvaneException&) {
                                                busy[side][i] = 0;
                                                failed = true;
                                              }});
      }
      for (int s = 0; s < 2; ++s) {
        for (auto& api : apis[s]) api->poll();
      }
    }
    // The requests still in flight finish before the clients go.
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < kClientsPerThread; ++i) {
        while (busy[s][i]) apis[s][i]->poll();
      }
    }
  }
};

// Requests per second of the service without metrics and with, medians of
// the windows.
std::pair<double, double> measure(int windowMs, int windows) {
  auto off = startService(false);
  auto on = startService(true);
  std::atomic<bool> scraping{true};
  std::atomic<std::uint64_t> scrapes{0};
  std::thread scraper([&] {
    platform::HttpClient http;
    while (scraping) {
      bool done = false;
      platform::HttpRequest scrape;
      scrape.url = on->server->consoleUrl() + "metrics";
      http.send(scrape, [&](const platform::HttpResponse& r) {
        done = true;
        if (r.status == 200) ++scrapes;
      });
      while (!done) {
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::vector<std::unique_ptr<LoadThread>> load;
  std::atomic<int> window{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    load.push_back(std::make_unique<LoadThread>());
    load.back()->connect(0, *off->server);
    load.back()->connect(1, *on->server);
  }
  for (auto& l : load) threads.emplace_back([&l, &window] { l->run(window); });

  auto total = [&](int side) {
    std::uint64_t sum = 0;
    for (auto& l : load) sum += l->answered[side];
    return sum;
  };
  std::vector<double> rates[2];
  for (int w = 0; w < 2 * windows + 2; ++w) {
    const int side = w % 2;
    window = side;
    const std::uint64_t before = total(side);
    const auto start = loopback::Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    const double seconds = loopback::secondsSince(start);
    if (w >= 2) rates[side].push_back(static_cast<double>(total(side) - before) / seconds);
  }
  window = -1;
  for (auto& thread : threads) thread.join();
  scraping = false;
  scraper.join();
  for (auto& l : load) {
    if (l->failed) {
      std::fprintf(stderr, "a request failed\n");
      std::exit(1);
    }
  }
  if (scrapes == 0) {
    std::fprintf(stderr, "no scrape of /metrics succeeded\n");
    std::exit(1);
  }
  return {loopback::median(rates[0]), loopback::median(rates[1])};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int windowMs = argc > 2 ? std::max(10, std::atoi(argv[2])) : 100;
  const int windows = argc > 3 ? std::max(1, std::atoi(argv[3])) : 40;
  std::vector<double> ratios;
  for (int run = 1; run <= runs; ++run) {
    const auto [off, on] = measure(windowMs, windows);
    ratios.push_back(on / off);
    std::printf("run %d: %.0f requests/s with metrics off, %.0f on; on/off %.3f\n", run, off, on,
                on / off);
  }
  const auto [lo, hi] = loopback::spread(ratios);
  std::printf("over %d runs: on/off %.3f median, %.3f..%.3f (goal at least 0.97)\n", runs,
              loopback::median(ratios), lo, hi);
  return 0;
}
