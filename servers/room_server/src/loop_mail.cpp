// Mail between loops, and connections handed from one loop to another.
#include "loop.h"

#include <sys/epoll.h>

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

// What other loops left for this one, in the order they made it (this loop's thread, with
// or without the state lock).
void Loop::takeMail() {
  if (!hasMail.load(std::memory_order_acquire)) return;
  std::vector<Mail> items;
  {
    std::lock_guard<std::mutex> g(mailMutex);
    items.swap(mail);
    hasMail.store(false, std::memory_order_relaxed);
  }
  for (Mail& m : items) take(m);
}

// With the state lock held: mail for `to`, gathered in this loop's outbox (one notification
// for many of its connections in one piece) and handed over whole before the lock is released.
void Loop::post(Loop& to, Mail m) {
  IoCounters::bump(io.handedOver);
  if (outbox.size() < s.loops.size()) outbox.resize(s.loops.size());
  std::vector<Mail>& box = outbox[to.index];
  if (box.empty()) outboxUsed.push_back(to.index);
  if (m.kind == Mail::Kind::Shared && !box.empty() && box.back().kind == Mail::Kind::Shared &&
      box.back().shared == m.shared) {
    box.back().more.push_back(m.id);
    return;
  }
  box.push_back(std::move(m));
}

// The outbox into each loop's mail, before the state lock is released (so that a loop taking
// the lock next finds what was made before): one mail lock per loop. A loop whose mail was
// not empty has been given a wake-up already and will find this with the rest; the others
// are woken once the lock is released.
void Loop::sendMail() {
  for (std::size_t i : outboxUsed) {
    Loop& to = *s.loops[i];
    std::vector<Mail>& box = outbox[i];
    bool first = false;
    {
      std::lock_guard<std::mutex> g(to.mailMutex);
      first = to.mail.empty();
      if (first)
        to.mail.swap(box);
      else
        std::move(box.begin(), box.end(), std::back_inserter(to.mail));
      to.hasMail.store(true, std::memory_order_release);
    }
    box.clear();
    if (first) toWake.push_back(&to);
  }
  outboxUsed.clear();
}

void Loop::wakeOthers() {
  for (Loop* w : toWake) w->wake();
  toWake.clear();
}

void Loop::take(Mail& m) {
  if (m.kind == Mail::Kind::Adopt) return adopt(std::move(m.conn));
  if (m.kind == Mail::Kind::Shared) return queueShared(m);
  Conn* c = conns.find(m.id);
  if (!c) return;  // gone meanwhile
  switch (m.kind) {
    case Mail::Kind::Own:
      queueOwn(*c, m.own);
      break;
    case Mail::Kind::Close:
      markClosing(*c);
      break;
    case Mail::Kind::Adopt:
    case Mail::Kind::Shared:
      break;  // taken above
  }
}

// A connection that joined a room served by loop `to` leaves this loop with everything it
// holds; what the state makes for it from now on goes to `to` and follows it.
void Loop::handOver(ConnId id, std::size_t to) {
  Conn* c = conns.find(id);
  if (!c || c->closing || c->overflow) {
    // It stays (or has gone, or has already moved on): so does its place in the loads.
    --s.loops[to]->load;
    ++load;
    return;
  }
  ::epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
  Mail m;
  m.kind = Mail::Kind::Adopt;
  m.id = id;
  m.conn = conns.take(id);
  s.routes[id] = to;
  post(*s.loops[to], std::move(m));
}

void Loop::adopt(std::unique_ptr<Conn> moved) {
  const ConnId id = moved->id;
  Conn& c = conns.insert(id, std::move(moved));
  c.dirty = false;
  c.deferredListed = false;
  c.pendingListed = false;
  watch(c.fd, tag(kConn, id), c.outArmed ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
  markDirty(c);
  if (c.inputPending) {
    c.pendingListed = true;
    pendingInput.push_back(id);
  }
}

}  // namespace room_server::detail
