// Password hashing off the request path: a small pool of worker threads runs
// argon2id (libsodium) hashes and checks. At most `workers` hashes run at once
// (each takes memoryKiB of memory); at most `maxQueued` wait behind them, and
// a job beyond that is refused so the caller can answer "busy". Completions run
// on a worker thread: the caller moves them to its own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/result.h"

namespace cloud_server {

struct PasswordHasherOptions {
  std::size_t workers = 2;        // hashes at once
  std::size_t maxQueued = 256;    // jobs waiting for a worker
  std::size_t memoryKiB = 19456;  // argon2id memory per hash (19 MiB); at least kMinMemoryKiB
  unsigned passes = 2;            // argon2id passes; at least 2
};

class PasswordHasher {
 public:
  static const std::size_t kMinMemoryKiB;  // libsodium's least argon2id memory

  // Absent hash: the hash could not be made (out of memory).
  using HashDone = std::function<void(std::optional<std::string> hash)>;
  using VerifyDone = std::function<void(bool matches)>;

  // Checks the options and starts the workers.
  static platform::Result<std::unique_ptr<PasswordHasher>> create(PasswordHasherOptions options);
  ~PasswordHasher();  // stop()
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // Queues a job; false (and done is dropped) when the queue is full or stopped.
  bool hash(std::string password, HashDone done);
  bool verify(std::string storedHash, std::string password, VerifyDone done);

  // Drops the queued jobs without calling them and waits for the running ones.
  void stop();

  std::size_t running() const;
  std::size_t queued() const;
  const PasswordHasherOptions& options() const { return options_; }

  // The same hash and check, on the calling thread.
  std::optional<std::string> hashNow(const std::string& password) const;
  bool verifyNow(const std::string& storedHash, const std::string& password) const;

 private:
  struct Job {
    bool isVerify = false;
    std::string storedHash;
    std::string password;  // wiped once used
    HashDone hashDone;
    VerifyDone verifyDone;
  };

  explicit PasswordHasher(PasswordHasherOptions options);
  bool enqueue(Job job);
  void work();

  PasswordHasherOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace cloud_server
