// The room state's read-write lock.
#pragma once

#include <pthread.h>

namespace room_server::detail {

// The room state's lock: shared by the loops' relays, exclusive for everything else. It
// prefers writers: glibc's default read-write lock (and so std::shared_mutex) lets readers in
// while a writer waits, and steady relays on a few loops would then hold a join off forever.
class StateLock {
 public:
  StateLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~StateLock() { pthread_rwlock_destroy(&lock_); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  bool tryLock(bool shared) {
    return (shared ? pthread_rwlock_tryrdlock(&lock_) : pthread_rwlock_trywrlock(&lock_)) == 0;
  }
  void lock(bool shared) {
    if (shared)
      pthread_rwlock_rdlock(&lock_);
    else
      pthread_rwlock_wrlock(&lock_);
  }
  void unlock() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace room_server::detail
