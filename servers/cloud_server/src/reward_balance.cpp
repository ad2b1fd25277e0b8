/*
 * Judges a points change and computes the balance it leads to, touching no store.
 */
#include "reward_balance.h"

#include <cmath>

namespace cloud_server {

bool validPointsChange(double points) {
  // NaN fails the first comparison; 2.5 fails the last, since its floor is 2.
  return points > 0 && points <= kMaxPointsChange && std::floor(points) == points;
}

std::variant<std::int64_t, BalanceRefusal> balanceAfter(std::int64_t before, std::int64_t amount,
                                                        bool credit) {
  if (!credit) {
    if (before < amount) return BalanceRefusal::NotEnoughPoints;
    return before - amount;
  }
  if (before > kMaxBalance) return BalanceRefusal::TooLarge;
  return before + amount;
}

}  // namespace cloud_server
