// The room server hands every update-peers text back to its sender too. To
// tell the other player's texts from those echoes, the texts this game sent
// are kept for a while and each received copy of one is taken as its echo.
// When both players send the same text (the puck at rest), which copy is
// taken for the echo does not matter: the count of the other's texts is right.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace game {

class OwnEchoes {
 public:
  static constexpr std::size_t kKept = 512;  // the oldest go first beyond this
  static constexpr double kKeptMs = 10'000;  // an echo later than this is not waited for

  void sent(std::string_view text, double nowMs);
  // Whether `text` is the echo of one sent; that one is then forgotten.
  bool takeEcho(std::string_view text, double nowMs);
  void clear() { sent_.clear(); }
  std::size_t size() const { return sent_.size(); }

 private:
  struct Sent {
    std::string text;
    double atMs;
  };
  void expire(double nowMs);
  std::deque<Sent> sent_;
};

}  // namespace game
