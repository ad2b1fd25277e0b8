// What a send costs through the socket batch, one system call for a whole batch against one call
// each: 60-byte sends to each of 200 loopback connections a round, a thread on another CPU
// reading them all. Pin it away from other work, e.g.
//   taskset -c 13,14 build/bench/room_server/room_server_socket_batch_bench
// (the reader takes the second CPU it is allowed). Time is per send.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/net.h"
#include "socket_batch.h"

namespace {

using room_server::SocketBatch;

constexpr int kConnections = 200;
constexpr std::size_t kMessageBytes = 60;

// kConnections loopback pairs, the far ends drained by a reader thread on the second allowed CPU.
class Connections {
 public:
  Connections() {
    auto listener = platform::TcpListener::onLoopback(kConnections);
    for (int i = 0; listener.ok() && i < kConnections; ++i) {
      auto far = platform::connectBlocking(listener->endpoint());
      if (!far.ok()) break;
      const int near = listener->accept();
      int one = 1;  // each send leaves at once, as the server's do
      ::setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      for (int fd : {near, *far}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      near_.push_back(near);
      far_.push_back(*far);
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    reader_ = std::thread([this, cpus] {
      if (cpus.size() > 1) {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        CPU_SET(cpus[1], &mine);
        pthread_setaffinity_np(pthread_self(), sizeof mine, &mine);
      }
      char buf[65536];
      while (!stop_)
        for (int fd : far_)
          while (::recv(fd, buf, sizeof buf, 0) > 0) {
          }
    });
    if (!cpus.empty()) {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(cpus[0], &first);
      pthread_setaffinity_np(pthread_self(), sizeof first, &first);
    }
  }
  ~Connections() {
    stop_ = true;
    reader_.join();
    for (int fd : near_) ::close(fd);
    for (int fd : far_) ::close(fd);
  }
  const std::vector<int>& near() const { return near_; }

 private:
  std::vector<int> near_, far_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

void sendRounds(benchmark::State& state, SocketBatch::Calls calls) {
  static Connections connections;
  SocketBatch batch(kConnections, calls);
  char message[kMessageBytes] = {1};
  const iovec piece{message, sizeof message};
  std::int64_t short_ = 0;
  for (auto _ : state) {
    for (int fd : connections.near()) batch.addSend(fd, {&piece, 1}, 0);
    for (const SocketBatch::Result& r : batch.submit())
      if (r.bytes != static_cast<ssize_t>(kMessageBytes)) ++short_;
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
  state.counters["per_send"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kConnections),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["not_whole"] = static_cast<double>(short_);
  state.SetLabel(batch.oneCallForAll() ? "one call for all" : "one call each");
}

void BM_SendsOneCallForAll(benchmark::State& s) {
  sendRounds(s, SocketBatch::Calls::OneForAll);
}
void BM_SendsOneCallEach(benchmark::State& s) {
  sendRounds(s, SocketBatch::Calls::OneEach);
}

// Both meet the same machine (with --benchmark_repetitions=8
// --benchmark_enable_random_interleaving=true, the runs of both mix).
BENCHMARK(BM_SendsOneCallEach)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendsOneCallForAll)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
