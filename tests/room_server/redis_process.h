// A real redis-server for the cluster tests: started on a free loopback port, no files, stopped
// and started again on the same port, killed at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cluster_test {

// Whether a redis-server can be run here (scripts/deps.sh installs it).
bool redisAvailable();

// Starts a child process from argv[0] on PATH or by path; -1 when it cannot.
pid_t spawn(const std::vector<std::string>& argv);
// SIGKILL or SIGTERM, then waits for it.
void endProcess(pid_t& pid, int signal);

class RedisProcess {
 public:
  RedisProcess();  // started; ok() tells
  ~RedisProcess();
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;

  bool ok() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  std::string uri() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  void stop();   // SIGTERM, then waits for it to end
  bool start();  // on the same port, empty; true once it answers

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace cluster_test
