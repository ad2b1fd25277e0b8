/*
 * Picks a free loopback port, spawns a redis-server on it and polls until that very child answers.
 * The constructor retries with a new port, while a later stop and start keep the stored one. The
 * pid is the shared state: positive while a child is held, -1 once it is reaped.
 */
#include "redis_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "room_directory/redis_link.h"

extern char** environ;

namespace cluster_test {

namespace {

// Binding to port 0 lets the kernel choose. The socket is closed before returning, so another
// process may take the port first; 0 means failure.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

bool redisAvailable() {
  return std::system("command -v redis-server >/dev/null 2>&1") == 0;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void endProcess(pid_t& pid, int signal) {
  // kill with pid 0 or -1 would signal many processes, not one.
  if (pid <= 0) return;
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

RedisProcess::RedisProcess() {
  for (int attempt = 0; attempt < 3 && !ok(); ++attempt) {
    port_ = freePort();
    if (!start()) stop();
  }
}

RedisProcess::~RedisProcess() {
  endProcess(pid_, SIGKILL);
}

void RedisProcess::stop() {
  endProcess(pid_, SIGTERM);
}

bool RedisProcess::start() {
  pid_ = spawn({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
                "", "--appendonly", "no", "--logfile", "/dev/null"});
  if (pid_ <= 0) return false;
  room_directory::RedisUri uri;
  uri.host = "127.0.0.1";
  uri.port = port_;
  for (int i = 0; i < 200; ++i) {
    // Ours, not another's that took the port first (tests run in parallel processes).
    room_directory::RedisLink link;
    if (link.connect(uri, 200)) {
      auto info = link.command({"INFO", "server"});
      // The closing \r keeps pid 123 from matching 1234.
      if (info && info->text.find("process_id:" + std::to_string(pid_) + "\r") != std::string::npos)
        return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // the port was taken meanwhile
      // The child is reaped, so its pid may be reused and must not be signalled later.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child may still be running; pid_ stays set so that stop() can end it.
  return false;
}

}  // namespace cluster_test
