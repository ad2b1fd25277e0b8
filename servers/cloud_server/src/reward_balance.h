// The rule every change of a points balance keeps, whether a player's earn or
// redeem through the service or an operator's adjustment in the console: a
// change is a whole number of points above 0 and at most kMaxPointsChange; a
// debit never takes the balance below zero; a credit never takes it past
// kMaxBalance.
#pragma once

#include <cstdint>
#include <variant>

namespace cloud_server {

inline constexpr double kMaxPointsChange = 1e12;
inline constexpr std::int64_t kMaxBalance = static_cast<std::int64_t>(kMaxPointsChange) * 1000;

bool validPointsChange(double points);

enum class BalanceRefusal { NotEnoughPoints, TooLarge };
// The balance after crediting (or debiting) amount, a valid change, to before.
std::variant<std::int64_t, BalanceRefusal> balanceAfter(std::int64_t before, std::int64_t amount,
                                                        bool credit);

}  // namespace cloud_server
