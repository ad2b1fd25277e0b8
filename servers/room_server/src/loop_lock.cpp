// A loop holding the room state's lock.
#include "loop.h"

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

Loop::Locked::Locked(Loop& l, Mode mode) : l_(l), mode_(mode) {
  // Most of the mail is queued before the lock is taken, the rest (made meanwhile) after.
  l.takeMail();
  const bool shared = mode == Mode::Shared;
  StateLock& lock = l.s.stateLock;
  IoCounters::bump(l.io.stateLocks);
  if (!shared) IoCounters::bump(l.io.exclusiveLocks);
  if (!lock.tryLock(shared)) {
    IoCounters::bump(l.io.stateLockWaits);
    if (!shared) IoCounters::bump(l.io.exclusiveLockWaits);
    // Another loop's critical section lasts microseconds: spinning that long is cheaper
    // than sleeping in the kernel and being woken by the unlock.
    bool taken = false;
    for (int i = 0; i < kLockSpins && !taken; ++i) {
      __builtin_ia32_pause();
      taken = lock.tryLock(shared);
    }
    if (!taken) lock.lock(shared);
  }
  ServerCore::current = &l;
  l.enter(mode);
}

Loop::Locked::~Locked() {
  l_.leave(mode_);
  ServerCore::current = nullptr;
  l_.s.stateLock.unlock();
  l_.wakeOthers();
}

void Loop::enter(Mode mode) {
  if (mode == Mode::Exclusive) {
    for (ConnId id : gone) s.routes.erase(id);
    gone.clear();
  }
  takeMail();
}

void Loop::leave(Mode mode) {
  if (mode == Mode::Exclusive) {  // a relay neither closes nor moves a connection
    for (ConnId id : gone) s.routes.erase(id);
    gone.clear();
    std::vector<std::pair<ConnId, std::size_t>> moving;
    moving.swap(moves);
    for (auto [id, to] : moving) handOver(id, to);
  }
  sendMail();
}

}  // namespace room_server::detail
