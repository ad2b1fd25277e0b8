// The hasher pool: argon2id hashes that verify, the cap on queued jobs (in all
// and per key), the keys served in turn, and stop() dropping what waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_server/password_hasher.h"

namespace cloud_server {
namespace {

TEST(PasswordHasher, HashesVerifyAndCarryTheirCost) {
  // Only the two named options differ from the defaults, so the cost checked below mixes a given
  // memory of 256 KiB with the default of 2 passes.
  auto hasher = PasswordHasher::create({.workers = 2, .memoryKiB = 256});
  ASSERT_TRUE(hasher.ok()) << hasher.error().message;
  std::promise<std::optional<std::string>> hashed;
  ASSERT_TRUE(
      (*hasher)->hash("pass word", [&](std::optional<std::string> h) { hashed.set_value(h); }));
  // Blocks until a worker has run the completion. The lambda writes to a local promise by
  // reference, so the test must not move on before it has fired.
  auto hash = hashed.get_future().get();
  ASSERT_TRUE(hash.has_value());
  // rfind with position 0 can match only at the very start, so this is a prefix test: 256 KiB
  // appears as m=256 and the two passes as t=2. The rest of the string differs from run to run
  // with the salt.
  EXPECT_EQ(hash->rfind("$argon2id$v=19$m=256,t=2,p=1$", 0), 0u);

  // One promise for each check, since with two workers the two verifications may finish in either
  // order.
  std::promise<bool> good, bad;
  ASSERT_TRUE((*hasher)->verify(*hash, "pass word", [&](bool ok) { good.set_value(ok); }));
  ASSERT_TRUE((*hasher)->verify(*hash, "pass-word", [&](bool ok) { bad.set_value(ok); }));
  EXPECT_TRUE(good.get_future().get());
  EXPECT_FALSE(bad.get_future().get());
  // Text that is no argon2 hash, the empty string included, counts as a failed match and is not
  // reported in some other way.
  EXPECT_FALSE((*hasher)->verifyNow("not a hash", "x"));
  EXPECT_FALSE((*hasher)->verifyNow("", "x"));
}

TEST(PasswordHasher, RefusesWeakOrBrokenOptions) {
  // Each call breaks one option and leaves the others at their defaults, so a refusal can come
  // only from the option named.
  EXPECT_FALSE(PasswordHasher::create({.memoryKiB = PasswordHasher::kMinMemoryKiB - 1}).ok());
  EXPECT_FALSE(PasswordHasher::create({.workers = 0}).ok());
  EXPECT_FALSE(PasswordHasher::create({.passes = 1}).ok());
  // The minimum itself is accepted, while one KiB less is refused above: the bound is inclusive.
  EXPECT_TRUE(PasswordHasher::create({.memoryKiB = PasswordHasher::kMinMemoryKiB}).ok());
  EXPECT_EQ(PasswordHasherOptions{}.memoryKiB, 19456u) << "19 MiB by default";
  EXPECT_EQ(PasswordHasherOptions{}.passes, 2u);
}

TEST(PasswordHasher, NamesWhatIsWrongWithItsOptions) {
  // Built from the constant, so a change of the minimum needs no change of the expected text.
  const std::string tooLittle =
      "argon2id memory must be at least " + std::to_string(PasswordHasher::kMinMemoryKiB) + " KiB";
  // Pairs options with the whole message create() must give. Reasons are joined with "; ", the
  // worker count before the passes, as the last row shows. The memory row asks for 8 * 1024 * 1024
  // KiB, which is 8 GiB, and 65 passes is one above the upper limit of 64.
  struct Case {
    PasswordHasherOptions options;
    std::string reasons;
  } cases[] = {
      {{.workers = 0}, "the password hasher needs at least one worker"},
      {{.memoryKiB = PasswordHasher::kMinMemoryKiB - 1}, tooLittle},
      {{.memoryKiB = std::size_t{8} * 1024 * 1024}, "argon2id memory is too large"},
      {{.lowPriorityEvery = 0}, "lowPriorityEvery and lowPriorityWorkers must be at least 1"},
      {{.lowPriorityWorkers = 0}, "lowPriorityEvery and lowPriorityWorkers must be at least 1"},
      {{.passes = 65}, "argon2id passes must be between 2 and 64"},
      {{.workers = 0, .passes = 1},
       "the password hasher needs at least one worker; argon2id passes must be between 2 and 64"},
  };
  for (const auto& c : cases) {
    const auto created = PasswordHasher::create(c.options);
    // Stops the test here because error() is read next and has a meaning only when create()
    // failed.
    ASSERT_FALSE(created.ok()) << c.reasons;
    EXPECT_EQ(created.error().kind, platform::ErrorKind::Invalid);
    EXPECT_EQ(created.error().message, c.reasons);
  }
}

TEST(PasswordHasher, RefusesJobsBeyondTheQueueAndStopDropsTheWaitingOnes) {
  // A single worker and a queue of two make the limit easy to reach, and 8192 KiB makes each hash
  // slow compared with the loop that submits them.
  auto hasher = PasswordHasher::create({.workers = 1, .maxQueued = 2, .memoryKiB = 8192});
  ASSERT_TRUE(hasher.ok());
  std::atomic<int> done{0};
  int accepted = 0;
  for (int i = 0; i < 20; ++i) {
    if ((*hasher)->hash("p", [&](std::optional<std::string>) { ++done; })) ++accepted;
  }
  // One may be running, two may wait: the rest are refused at once.
  EXPECT_LE(accepted, 3);
  // Two jobs fit in the queue even if the worker has not yet picked one up; a third gets in once
  // the worker has taken one out.
  EXPECT_GE(accepted, 2);
  (*hasher)->stop();
  // Only an upper bound, because a job still waiting at stop() may be dropped without its
  // completion having counted.
  EXPECT_LE(done.load(), accepted);
  EXPECT_EQ((*hasher)->queued(), 0u);
  // After stop() a new job is refused by the return value, although the queue is empty and has
  // room.
  EXPECT_FALSE((*hasher)->hash("p", [&](std::optional<std::string>) { ++done; }));
}

// Holds the one worker of a hasher with a job whose completion waits, so that
// the jobs queued behind it are taken in an order the test can see.
class HeldWorker {
 public:
  // released_ is initialised from release_, so release_ must stay declared before it: members are
  // built in declaration order, whatever the initialiser list says.
  explicit HeldWorker(PasswordHasher& hasher) : released_(release_.get_future().share()) {
    // The completion runs on the worker thread and blocks there, which keeps that worker busy. It
    // takes its own copy of the shared future, so the wait does not depend on the released_
    // member.
    held_ = hasher.hash("hold", "p", [this, released = released_](std::optional<std::string>) {
      holding_.set_value();
      released.wait();
    });
    // Waiting until the completion has started proves that the job has left the queue. A refused
    // job would never signal, hence the check of held_ first.
    if (held_) holding_.get_future().wait();
  }
  bool held() const { return held_; }
  // To be called at most once, since a promise throws when its value is set a second time.
  void release() { release_.set_value(); }

 private:
  std::promise<void> holding_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  // False if the hasher refused the job; tests assert held() before they rely on the order of the
  // queue.
  bool held_ = false;
};

// Queues jobs and records the keys in the order their hashes complete.
class CompletionOrder {
 public:
  explicit CompletionOrder(PasswordHasher& hasher) : hasher_(hasher) {}
  bool job(const std::string& key,
           PasswordHasher::Priority priority = PasswordHasher::Priority::Normal) {
    // Counted before the job is queued and without the mutex, so jobs must be queued while the
    // worker is held and no completion can run. Each job must also be accepted: a refused one
    // stays counted, and wait() would block.
    ++left_;
    return hasher_.hash(
        key, "p",
        [this, key](std::optional<std::string>) {
          // Completions run on hasher threads, so the lock covers both the list of keys and the
          // countdown.
          std::lock_guard lock(mutex_);
          order_.push_back(key);
          // The count reaches zero once only because all jobs are queued before the first
          // completes. Otherwise it could drop to zero between two jobs and set the promise twice,
          // which throws.
          if (--left_ == 0) allDone_.set_value();
        },
        priority);
  }
  // Once every queued job has completed.
  std::vector<std::string> wait() {
    // A promise hands out its future once, so wait() can be called once per object. By then no
    // completion is left to run, so order_ is read without the lock.
    allDone_.get_future().wait();
    return order_;
  }

 private:
  PasswordHasher& hasher_;
  std::mutex mutex_;
  std::vector<std::string> order_;
  std::promise<void> allDone_;
  int left_ = 0;
};

TEST(PasswordHasher, TakesTheKeysInTurnAndBoundsEachKeysShare) {
  // The total of 16 is far above what the test queues, so a refusal can come only from the share
  // of 3 per key. Designated initialisers must keep the order in which the options are declared.
  auto hasher = PasswordHasher::create(
      {.workers = 1, .maxQueued = 16, .maxQueuedPerKey = 3, .memoryKiB = 256});
  ASSERT_TRUE(hasher.ok());
  // The one worker is held by a job whose completion waits, so the queue fills first.
  HeldWorker worker(**hasher);
  ASSERT_TRUE(worker.held());
  CompletionOrder completed(**hasher);
  auto job = [&](const std::string& key) { return completed.job(key); };
  EXPECT_TRUE(job("flood"));
  EXPECT_TRUE(job("flood"));
  EXPECT_TRUE(job("flood"));
  // Goes to the hasher directly, not through job(), because a refused job would stay in the
  // countdown that wait() depends on.
  EXPECT_FALSE((*hasher)->hash("flood", "p", [](std::optional<std::string>) {}))
      << "a key's share is full";
  EXPECT_TRUE(job("real")) << "while another key still gets in";
  EXPECT_TRUE(job("other"));
  // Three for flood and one each for real and other. The job held under its own key is running and
  // is not counted.
  EXPECT_EQ((*hasher)->queued(), 5u);
  worker.release();
  // One job per key and round: flood, real and other in the first, then the two flood jobs left
  // over. By order of arrival, real would have been fourth.
  EXPECT_EQ(completed.wait(),
            (std::vector<std::string>{"flood", "real", "other", "flood", "flood"}));
}

TEST(PasswordHasher, LowPriorityKeysYieldButAreNotStarved) {
  auto hasher = PasswordHasher::create({.workers = 1,
                                        .maxQueued = 16,
                                        .maxQueuedPerKey = 4,
                                        .lowPriorityEvery = 4,
                                        .memoryKiB = 256});
  ASSERT_TRUE(hasher.ok());
  HeldWorker worker(**hasher);
  ASSERT_TRUE(worker.held());
  CompletionOrder completed(**hasher);
  auto job = [&](const std::string& key, PasswordHasher::Priority priority) {
    return completed.job(key, priority);
  };
  // Queued ahead of the normal jobs, so by arrival alone they would run first. Three under one key
  // stay within the share of 4.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(job("guessed", PasswordHasher::Priority::Low));
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    EXPECT_TRUE(job(key, PasswordHasher::Priority::Normal));
  }
  worker.release();
  // With lowPriorityEvery at 4, three normal jobs go first and the fourth turn goes to a low one.
  // Then d and e use up the normal jobs, and the last two low ones run with nothing left to yield
  // to.
  EXPECT_EQ(completed.wait(),
            (std::vector<std::string>{"a", "b", "c", "guessed", "d", "e", "guessed", "guessed"}));
}

TEST(PasswordHasher, KeepsAWorkerFreeOfLowPriorityJobs) {
  // Of two workers at most one may take low priority jobs, so the other stays open to normal ones.
  auto hasher = PasswordHasher::create({.workers = 2, .lowPriorityWorkers = 1, .memoryKiB = 256});
  ASSERT_TRUE(hasher.ok());
  using Priority = PasswordHasher::Priority;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstLowRunning, normalDone;
  // Atomic because a worker thread would write it while the test thread reads it.
  std::atomic<bool> secondLowRan{false};
  ASSERT_TRUE((*hasher)->hash(
      "guessed", "p",
      [&](std::optional<std::string>) {
        firstLowRunning.set_value();
        released.wait();
      },
      Priority::Low));
  // Makes sure the first low job really occupies its worker before more is queued; without this
  // the later jobs could be taken before it.
  firstLowRunning.get_future().wait();
  // Were it taken, this one would hold the second worker too.
  ASSERT_TRUE((*hasher)->hash(
      "also guessed", "p",
      [&](std::optional<std::string>) {
        secondLowRan = true;
        released.wait();
      },
      Priority::Low));
  ASSERT_TRUE(
      (*hasher)->hash("real", "p", [&](std::optional<std::string>) { normalDone.set_value(); }));
  auto done = normalDone.get_future();
  // A guard against a hang, not a measurement: the normal job runs while both low ones wait.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The first low job is not yet released, so the one place for low jobs is still taken and the
  // second must not have started.
  EXPECT_FALSE(secondLowRan);
  // Both low completions wait on the same shared future, so one call frees whichever of them is
  // running.
  release.set_value();
  (*hasher)->stop();  // the second low job may be running: it uses this test's locals
}

}  // namespace
}  // namespace cloud_server
