// A server executable run as a child process by a test: started with its
// standard output in a file, waited for through a file it writes once it
// listens, and ended by a signal of the test's choosing (SIGTERM for a clean
// stop, SIGKILL for a crash).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChildProcess {
 public:
  // args[0] is the executable's path; stdout goes to outFile.
  ChildProcess(const std::vector<std::string>& args, const std::string& outFile) {
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(outFile.c_str(), "w", stdout);
      (void)out;
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() {
    if (running()) end(SIGKILL);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && !ended_; }
  pid_t pid() const { return pid_; }
  // Whether it has ended by itself meanwhile (reaped here, without waiting).
  bool exited() {
    if (!running()) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    ended_ = true;
    return true;
  }

  // Sends `signal` and waits; the exit code, or -1 when a signal ended it.
  int end(int signal) {
    if (!running()) return -1;
    ::kill(pid_, signal);
    return wait();
  }
  // Waits for the child to end by itself; its exit code, or -1.
  int wait() {
    if (!running()) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The text of a file that another process writes, once it is there; empty
// after `timeout`.
inline std::string waitForFile(const std::string& path,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text;
  while ((text = readFile(path)).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return text;
}

}  // namespace test_support
