// Password hashing off the request path: a small pool of worker threads runs
// argon2id (libsodium) hashes and checks. At most `workers` hashes run at once
// (each takes memoryKiB of memory); at most `maxQueued` wait behind them, and
// a job beyond that is refused so the caller can answer "busy". Each job has a
// key (the account it is for): the workers take the keys in turn, one job of
// each, so many jobs for one key delay only that key, and one key can queue at
// most `maxQueuedPerKey`. A key queued at low priority (an account whose
// recent passwords were wrong) gets one turn in `lowPriorityEvery` while
// others wait, runs on at most `lowPriorityWorkers` at once (with the
// default two workers, one stays free for the others) and fills at most
// `maxQueuedLow` places of the queue, so guessing slows the others little and
// never fills their queue, yet is never starved. Completions run on a worker thread: the
// caller moves them to its own thread.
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
#include <unordered_map>
#include <vector>

#include "platform/core/result.h"

namespace cloud_server {

struct PasswordHasherOptions {
  std::size_t workers = 2;             // hashes at once
  std::size_t maxQueued = 256;         // jobs waiting for a worker
  std::size_t maxQueuedPerKey = 4;     // jobs of one key waiting for a worker
  std::size_t lowPriorityEvery = 4;    // while both kinds wait, every n-th job is of low priority
  std::size_t lowPriorityWorkers = 1;  // workers that may run low-priority jobs at once
  std::size_t maxQueuedLow = 64;       // low-priority jobs waiting; the rest stays for the others
  std::size_t memoryKiB = 19456;       // argon2id memory per hash (19 MiB); at least kMinMemoryKiB
  unsigned passes = 2;                 // argon2id passes; at least 2
  platform::Result<void> validate() const;  // every value out of its range, named
};

class PasswordHasher {
 public:
  static const std::size_t kMinMemoryKiB;  // libsodium's least argon2id memory

  // Absent hash: the hash could not be made (out of memory).
  using HashDone = std::function<void(std::optional<std::string> hash)>;
  using VerifyDone = std::function<void(bool matches)>;
  enum class Priority { Normal, Low };  // a key's, set when it enters the queue

  // Checks the options and starts the workers.
  static platform::Result<std::unique_ptr<PasswordHasher>> create(PasswordHasherOptions options);
  ~PasswordHasher();  // stop()
  PasswordHasher(const PasswordHasher&) = delete;
  PasswordHasher& operator=(const PasswordHasher&) = delete;

  // Queues a job under key; false (and done is dropped) when the queue or the
  // key's share of it is full, or the hasher is stopped.
  bool hash(const std::string& key, std::string password, HashDone done,
            Priority priority = Priority::Normal);
  bool verify(const std::string& key, std::string storedHash, std::string password, VerifyDone done,
              Priority priority = Priority::Normal);
  // The same under the empty key.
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
    bool low = false;  // taken at low priority
    std::string storedHash;
    std::string password;  // wiped once used
    HashDone hashDone;
    VerifyDone verifyDone;
  };

  explicit PasswordHasher(PasswordHasherOptions options);
  bool enqueue(const std::string& key, Job job, Priority priority);
  void work();

  PasswordHasherOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::string, std::deque<Job>> waiting_;  // by key
  std::deque<std::string> turns_;     // the keys with waiting jobs, next first
  std::deque<std::string> lowTurns_;  // the same at low priority
  std::size_t sinceLowTurn_ = 0;      // normal jobs taken while low ones waited
  std::size_t runningLow_ = 0;
  std::size_t queuedLow_ = 0;
  std::size_t queued_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace cloud_server
