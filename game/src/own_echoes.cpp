/*
 * Keeps recently sent texts with their times, so that a copy coming back is recognised once for
 * each sending; expire works from the front, so the times passed in must not go backwards.
 */
#include "game/own_echoes.h"

#include <algorithm>

namespace game {

void OwnEchoes::sent(std::string_view text, double nowMs) {
  expire(nowMs);
  if (sent_.size() >= kKept) sent_.pop_front();
  sent_.push_back({std::string(text), nowMs});
}

bool OwnEchoes::takeEcho(std::string_view text, double nowMs) {
  expire(nowMs);
  const auto it =
      std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.text == text; });
  if (it == sent_.end()) return false;
  sent_.erase(it);
  return true;
}

void OwnEchoes::expire(double nowMs) {
  while (!sent_.empty() && nowMs - sent_.front().atMs > kKeptMs) sent_.pop_front();
}

}  // namespace game
