// The console's Games, Rewards and Push pages: what each reads from the
// service's tables (on a connection of the console's own), the changes an
// admin makes there (each in one transaction with its audit line), and the
// pages as HTML text, pure functions of what they show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud_server/operator_store.h"
#include "console/console_pages.h"
#include "platform/core/result.h"

namespace cloud_server {

namespace sql {
class Connection;
}

// Opens target (a SQLite file or a postgresql:// URI) with the games',
// rewards' and push tables, and the console's for the audit.
platform::Result<std::unique_ptr<sql::Connection>> openEconomyTables(const std::string& target);

// ---- Games and score boards (console_scores.cpp) ----

struct ConsoleGame {
  std::string name;
  std::string description;
  std::int64_t scores = 0;
};
struct ConsoleScore {
  std::int64_t id = 0;
  std::string game;
  std::string userName;
  double value = 0;
  std::string createdOn;
};

std::vector<ConsoleGame> consoleGames(sql::Connection& db);
std::optional<ConsoleGame> consoleGame(sql::Connection& db, std::string_view name);
// A game's scores, highest first (equal ones earliest first), at most limit.
std::vector<ConsoleScore> topScores(sql::Connection& db, std::string_view game, std::int64_t limit);
// One player's scores in every game, newest first, at most limit.
std::vector<ConsoleScore> scoresOfPlayer(sql::Connection& db, std::string_view userName,
                                         std::int64_t limit);
std::optional<ConsoleScore> scoreById(sql::Connection& db, std::int64_t id);
// Removes one score, brings its player's best in that game up to date, and
// writes audit (its before and after filled in here); the score removed, or
// absent when there was none of that id.
platform::Result<std::optional<ConsoleScore>> removeScore(sql::Connection& db, std::int64_t id,
                                                          AuditEntry audit);

struct ScoresView {
  std::vector<ConsoleGame> games;
  std::optional<ConsoleGame> game;  // the board shown
  std::int64_t top = 0;
  std::vector<ConsoleScore> board;
  std::string player;  // whose scores are shown, when asked
  std::vector<ConsoleScore> playerScores;
  std::optional<ConsoleScore> confirm;  // a removal to confirm
  std::string message;
};
std::string scoresPage(const PageFrame& frame, const ScoresView& view);

// ---- Rewards (console_rewards.cpp) ----

struct LedgerLine {
  std::string reward;
  std::string game;
  std::int64_t points = 0;
  std::string updatedOn;
};
// A player's balances, one per reward and game, by reward and game.
std::vector<LedgerLine> ledgerOf(sql::Connection& db, std::string_view userName);
std::vector<std::string> rewardNames(sql::Connection& db);

struct PointsAdjustment {
  std::string userName;
  std::string reward;
  std::string game;
  bool credit = true;
  std::int64_t points = 0;
  std::string reason;
};
// Why an adjustment is refused, as the page says it.
struct AdjustmentRefused {
  std::string message;
};
// Credits or debits one balance and writes audit (its before and after
// balances and the reason filled in here) in one transaction; a debit never
// takes a balance below zero. The balance after, or why nothing changed.
std::variant<std::int64_t, AdjustmentRefused, platform::Error> adjustPoints(
    sql::Connection& db, const PointsAdjustment& adjustment, AuditEntry audit);
// The reason an operator gives: 1 to kMaxReasonBytes, no control bytes.
inline constexpr std::size_t kMaxReasonBytes = 500;
std::optional<std::string> checkReason(std::string_view reason);

struct RewardsView {
  std::string player;
  bool playerFound = false;
  std::vector<LedgerLine> ledger;
  std::vector<std::string> rewards;
  std::string message;
  bool changed = false;  // the message tells of a change made, not a refusal
};
std::string rewardsPage(const PageFrame& frame, const RewardsView& view);

// ---- Push (console_push.cpp) ----

// A device token is a secret of the service: the console shows only this, the
// first 12 hexadecimal digits of the token's SHA-1.
std::string tokenFingerprint(std::string_view token);

struct OutboxLine {
  std::string payload;
  std::string channel;
  std::string sentOn;
  std::string expiresOn;
};
struct ConsoleDevice {
  std::string fingerprint;
  std::string type;
  std::string userName;
  std::string storedOn;
  std::vector<std::string> channels;
  std::vector<OutboxLine> outbox;  // oldest first
};
struct ConsoleChannel {
  std::string name;
  std::string description;
  std::int64_t users = 0;
  std::int64_t devices = 0;
};
struct ChannelSubscribers {
  std::vector<std::string> users;
  std::vector<ConsoleDevice> devices;  // without their outboxes
};

// A player's device tokens, each with its channels and outbox.
std::vector<ConsoleDevice> devicesOf(sql::Connection& db, std::string_view userName);
std::vector<ConsoleChannel> consoleChannels(sql::Connection& db);
std::optional<ChannelSubscribers> channelSubscribers(sql::Connection& db, std::string_view channel);

struct PushView {
  std::vector<ConsoleChannel> channels;
  std::string player;
  std::vector<ConsoleDevice> devices;
  std::string channel;  // whose subscribers are shown
  std::optional<ChannelSubscribers> subscribers;
  std::string message;
};
std::string pushPage(const PageFrame& frame, const PushView& view);

}  // namespace cloud_server
