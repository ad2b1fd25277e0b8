// IdTable<T>: objects found by a 64-bit id (never 0), for tables looked up many times a
// message, such as a server's connections. One flat array of (id, object) slots, open addressing
// with linear probing, Fibonacci hashing, at most half full: a lookup reads one slot, usually
// one cache line, and no division, where a node-based hash map reads a bucket and then a node.
// The objects themselves live apart and never move, so a reference to one stays valid until it
// is erased, whatever is inserted meanwhile; erasing moves slots, so it ends any iteration.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

template <typename T>
class IdTable {
 public:
  using Id = std::uint64_t;

  // The object with this id, or null.
  T* find(Id id) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(id);; i = next(i)) {
      const Slot& s = slots_[i];
      if (s.id == id) return s.value.get();
      if (s.id == 0) return nullptr;
    }
  }
  // A hint that find(id) comes soon: its slot is fetched from memory meanwhile, so that a batch
  // of lookups waits for memory once rather than once each.
  void prefetch(Id id) const {
    if (size_ != 0) __builtin_prefetch(&slots_[home(id)]);
  }

  // Puts `value` under `id`, replacing what was there; the object's new home.
  T& insert(Id id, std::unique_ptr<T> value) {
    assert(id != 0 && value);
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(id);
    while (slots_[i].id != 0 && slots_[i].id != id) i = next(i);
    if (slots_[i].id == 0) ++size_;
    slots_[i].id = id;
    slots_[i].value = std::move(value);
    return *slots_[i].value;
  }
  // The object under `id`, made from `args` when there is none.
  template <typename... Args>
  T& findOrMake(Id id, Args&&... args) {
    if (T* found = find(id)) return *found;
    return insert(id, std::make_unique<T>(std::forward<Args>(args)...));
  }

  // Takes the object out (null when there was none), for the caller to keep or hand on.
  std::unique_ptr<T> take(Id id) {
    if (size_ == 0) return nullptr;
    std::size_t i = home(id);
    while (slots_[i].id != id) {
      if (slots_[i].id == 0) return nullptr;
      i = next(i);
    }
    std::unique_ptr<T> taken = std::move(slots_[i].value);
    slots_[i].id = 0;
    --size_;
    // Backward shift: every slot after the hole that could have lived in it moves up, so that
    // no probe ever stops at the hole short of its id (no tombstones to sweep).
    for (std::size_t hole = i, j = next(i); slots_[j].id != 0; j = next(j)) {
      const std::size_t want = home(slots_[j].id);
      // Moves when its home is not cyclically within (hole, j].
      if (((j - want) & mask()) >= ((j - hole) & mask())) {
        slots_[hole] = std::move(slots_[j]);
        slots_[j].id = 0;
        hole = j;
      }
    }
    return taken;
  }
  bool erase(Id id) { return take(id) != nullptr; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Every object with its id, in no particular order; f(id, object). Nothing may be inserted or
  // erased meanwhile.
  template <typename F>
  void forEach(F&& f) const {
    for (const Slot& s : slots_)
      if (s.id != 0) f(s.id, *s.value);
  }

 private:
  struct Slot {
    Id id = 0;  // 0: empty
    std::unique_ptr<T> value;
  };

  std::size_t mask() const { return slots_.size() - 1; }
  // Sequential ids land far apart: the multiplier is 2^64 over the golden ratio, and the high
  // bits of the product are the ones every bit of the id has reached.
  std::size_t home(Id id) const {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & mask(); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 16 : old.size() * 2;
    slots_ = std::vector<Slot>(capacity);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    size_ = 0;
    for (Slot& s : old)
      if (s.id != 0) insert(s.id, std::move(s.value));
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace platform
