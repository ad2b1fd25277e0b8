// One blocking connection to a Redis store, with time limits on the connect and on every reply:
// the only code that speaks to hiredis. Used by a room server's cluster thread (never by a loop)
// and the cloud service's Status board.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "room_directory/redis_uri.h"

struct redisContext;

namespace room_directory {

// A reply, copied out of hiredis.
struct RedisReply {
  enum class Kind { Nil, Integer, Text, Status, Error, Array };
  Kind kind = Kind::Nil;
  std::int64_t integer = 0;
  std::string text;  // Text, Status and Error
  std::vector<RedisReply> items;
  bool isError() const { return kind == Kind::Error; }
};

using RedisCommand = std::vector<std::string>;

class RedisLink {
 public:
  RedisLink() = default;
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Connects (and authenticates, and selects the database) within timeoutMs, which then bounds
  // each reply too. The error names the store without its credentials.
  platform::Result<void> connect(const RedisUri& uri, int timeoutMs);
  bool connected() const { return context_ != nullptr; }
  void disconnect();

  // Sends the commands in one write and reads their replies in order. A failed connection
  // (closed, timed out) is dropped and the result is an error: connect again.
  platform::Result<std::vector<RedisReply>> pipeline(const std::vector<RedisCommand>& commands);
  platform::Result<RedisReply> command(const RedisCommand& command);

  // For a subscriber: replies are awaited without a time limit (TCP keep-alives find a store
  // that went away without a word), each one read by next(); interrupt() (any thread) ends the
  // wait, and the connection with it.
  void waitWithoutLimit();
  platform::Result<RedisReply> next();
  void interrupt();

 private:
  redisContext* context_ = nullptr;
  std::mutex fdMutex_;  // held by interrupt() and over the socket's close
  int fd_ = -1;         // context_'s socket, for interrupt(); guarded by fdMutex_
  std::string shown_;
};

}  // namespace room_directory
