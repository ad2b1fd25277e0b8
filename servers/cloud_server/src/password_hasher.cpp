/*
 * Runs argon2id hashing and verifying on a fixed set of worker threads. hash and verify only put a
 * job in the queue and return; a worker takes it, computes without the lock and calls the callback
 * on its own thread. Waiting jobs are grouped by key and keys take turns, with low-priority keys
 * in a second, rationed list. One mutex guards the queues, the turn lists and the counters. create
 * must come first, as it sets up libsodium, and stop ends the threads and drops what still waits.
 */
#include "cloud_server/password_hasher.h"

#include <sodium.h>

#include "platform/core/config_check.h"

namespace cloud_server {
namespace {

// sodium_memzero is used because a plain fill just before the text is dropped may be optimised
// away.
void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

const std::size_t PasswordHasher::kMinMemoryKiB = crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024;

platform::Result<void> PasswordHasherOptions::validate() const {
  const std::size_t minMemoryKiB = PasswordHasher::kMinMemoryKiB;
  return platform::ConfigCheck()
      .that(workers > 0, "the password hasher needs at least one worker")
      .that(memoryKiB >= minMemoryKiB,
            "argon2id memory must be at least " + std::to_string(minMemoryKiB) + " KiB")
      .that(memoryKiB <= crypto_pwhash_argon2id_MEMLIMIT_MAX / 1024 &&
                memoryKiB <= std::size_t{4} * 1024 * 1024,
            "argon2id memory is too large")
      .that(lowPriorityEvery > 0 && lowPriorityWorkers > 0,
            "lowPriorityEvery and lowPriorityWorkers must be at least 1")
      .that(passes >= 2 && passes <= 64, "argon2id passes must be between 2 and 64")
      .result();
}

platform::Result<std::unique_ptr<PasswordHasher>> PasswordHasher::create(
    PasswordHasherOptions options) {
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  if (auto valid = options.validate(); !valid) return valid.error();
  std::unique_ptr<PasswordHasher> hasher(new PasswordHasher(options));
  for (std::size_t i = 0; i < options.workers; ++i) {
    // The workers hold a bare pointer, which stays good when the unique_ptr moves; the destructor
    // joins them before the members go.
    hasher->threads_.emplace_back([h = hasher.get()] { h->work(); });
  }
  return hasher;
}

PasswordHasher::PasswordHasher(PasswordHasherOptions options) : options_(options) {}

PasswordHasher::~PasswordHasher() {
  stop();
}

bool PasswordHasher::hash(const std::string& key, std::string password, HashDone done,
                          Priority priority) {
  Job job;
  job.password = std::move(password);
  job.hashDone = std::move(done);
  return enqueue(key, std::move(job), priority);
}

bool PasswordHasher::verify(const std::string& key, std::string storedHash, std::string password,
                            VerifyDone done, Priority priority) {
  Job job;
  job.isVerify = true;
  job.storedHash = std::move(storedHash);
  job.password = std::move(password);
  job.verifyDone = std::move(done);
  return enqueue(key, std::move(job), priority);
}

bool PasswordHasher::hash(std::string password, HashDone done) {
  return hash(std::string(), std::move(password), std::move(done));
}

bool PasswordHasher::verify(std::string storedHash, std::string password, VerifyDone done) {
  return verify(std::string(), std::move(storedHash), std::move(password), std::move(done));
}

// Returns false, without ever calling the callback, when the hasher is stopping or a limit is
// reached. A key stands in exactly one turn list, once, as long as it has jobs in waiting_; work()
// relies on that.
bool PasswordHasher::enqueue(const std::string& key, Job job, Priority priority) {
  {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(key);
    std::size_t ofKey = found == waiting_.end() ? 0 : found->second.size();
    // A key keeps the priority it entered the queue with while it has jobs waiting.
    job.low = ofKey == 0 ? priority == Priority::Low : found->second.front().low;
    if (stopping_ || queued_ >= options_.maxQueued || ofKey >= options_.maxQueuedPerKey ||
        (job.low && queuedLow_ >= options_.maxQueuedLow)) {
      wipe(job.password);
      return false;
    }
    // A key new to the queue waits one round of its priority at most.
    if (ofKey == 0) (job.low ? lowTurns_ : turns_).push_back(key);
    if (job.low) ++queuedLow_;
    ++queued_;
    waiting_[key].push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void PasswordHasher::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // Low-priority jobs run on at most lowPriorityWorkers at once, so that a
      // normal job finds a worker free instead of waiting out a hash.
      auto lowMayRun = [this] {
        return !lowTurns_.empty() && runningLow_ < options_.lowPriorityWorkers;
      };
      wake_.wait(lock, [&] { return stopping_ || !turns_.empty() || lowMayRun(); });
      if (stopping_) return;
      // Round robin: one job of the next key; the key goes to the back while it has more.
      bool low = lowMayRun() && (turns_.empty() || sinceLowTurn_ + 1 >= options_.lowPriorityEvery);
      std::deque<std::string>& turns = low ? lowTurns_ : turns_;
      // The count goes on while low jobs wait for a free slot, so an overdue turn is taken as soon
      // as one frees.
      sinceLowTurn_ = low || lowTurns_.empty() ? 0 : sinceLowTurn_ + 1;
      std::string key = std::move(turns.front());
      turns.pop_front();
      auto found = waiting_.find(key);
      job = std::move(found->second.front());
      found->second.pop_front();
      if (found->second.empty()) {
        waiting_.erase(found);
      } else {
        turns.push_back(std::move(key));
      }
      --queued_;
      ++running_;
      // low equals job.low, as all waiting jobs of a key share one priority, so the decrement
      // after the job matches this.
      if (low) ++runningLow_, --queuedLow_;
    }
    if (job.isVerify) {
      bool matches = verifyNow(job.storedHash, job.password);
      wipe(job.password);
      // The callback runs without the mutex, so it may queue another job.
      job.verifyDone(matches);
    } else {
      auto hashed = hashNow(job.password);
      wipe(job.password);
      job.hashDone(std::move(hashed));
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (job.low) --runningLow_;
    }
    if (job.low) wake_.notify_one();  // a waiting low-priority job may run now
  }
}

// Jobs already running finish and report; waiting ones are dropped without a callback. It joins
// the workers, so it must not be called from a callback. A second call, such as the destructor's,
// finds no threads left.
void PasswordHasher::stop() {
  std::unordered_map<std::string, std::deque<Job>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(waiting_);
    turns_.clear();
    lowTurns_.clear();
    queued_ = 0;
    queuedLow_ = 0;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  for (auto& [key, jobs] : dropped) {
    for (auto& job : jobs) wipe(job.password);
  }
}

std::size_t PasswordHasher::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t PasswordHasher::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

std::optional<std::string> PasswordHasher::hashNow(const std::string& password) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), options_.passes,
                            options_.memoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  // The text carries its salt and costs, so verifyNow needs no options and still checks hashes
  // made with other settings.
  return std::string(out);
}

bool PasswordHasher::verifyNow(const std::string& storedHash, const std::string& password) const {
  // crypto_pwhash_str_verify wants a NUL-terminated text of bounded length.
  if (storedHash.empty() || storedHash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace cloud_server
