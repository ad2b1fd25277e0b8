/*
 * Speaks the Redis protocol through one hiredis context, copying replies into values of its own.
 * connect() opens the context and sends its setup through pipeline(), which queues all commands
 * and then calls next() once per command; command() is a pipeline of one. A failed read is handled
 * in next(), which drops the connection, so later calls answer "not connected" until connect()
 * runs again. The context belongs to the calling thread, while fd_ is shared with interrupt()
 * under fdMutex_.
 */
#include "room_directory/redis_link.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace room_directory {

namespace {

// Recurses into arrays, so the copy owns the whole tree and the hiredis reply can be freed at
// once. Nil, and a type not listed here, stays Kind::Nil.
RedisReply copied(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
      out.kind = RedisReply::Kind::Text;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = RedisReply::Kind::Status;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.kind = RedisReply::Kind::Error;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::Array;
      for (std::size_t i = 0; i < r->elements; ++i) out.items.push_back(copied(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

// Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us.
timeval after(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

}  // namespace

RedisLink::~RedisLink() {
  disconnect();
}

void RedisLink::disconnect() {
  // Held across redisFree(), which closes the socket: otherwise interrupt() could shut down a
  // descriptor number the process had already reused.
  std::lock_guard<std::mutex> g(fdMutex_);
  fd_ = -1;
  if (context_) redisFree(context_);
  context_ = nullptr;
}

platform::Result<void> RedisLink::connect(const RedisUri& uri, int timeoutMs) {
  disconnect();
  shown_ = uri.shown();
  redisContext* c = redisConnectWithTimeout(uri.host.c_str(), uri.port, after(timeoutMs));
  if (!c) return platform::Error{platform::ErrorKind::Network, "cannot reach " + shown_};
  if (c->err) {
    std::string why = "cannot reach " + shown_ + ": " + c->errstr;
    redisFree(c);
    return platform::Error{platform::ErrorKind::Network, why};
  }
  redisSetTimeout(c, after(timeoutMs));
  context_ = c;
  {
    std::lock_guard<std::mutex> g(fdMutex_);
    fd_ = c->fd;
  }
  std::vector<RedisCommand> setup;
  if (!uri.password.empty()) {
    if (uri.user.empty())
      setup.push_back({"AUTH", uri.password});
    else
      setup.push_back({"AUTH", uri.user, uri.password});
  }
  if (uri.database) setup.push_back({"SELECT", std::to_string(uri.database)});
  if (setup.empty()) return {};
  auto replies = pipeline(setup);
  if (!replies) return replies.error();
  for (const RedisReply& r : *replies) {
    // A refused AUTH or SELECT drops the link, so connected() never reports one left half set up.
    if (r.isError()) {
      disconnect();
      // The store's own words never include the password it was given.
      return platform::Error{platform::ErrorKind::Network, shown_ + " refused us: " + r.text};
    }
  }
  return {};
}

platform::Result<std::vector<RedisReply>> RedisLink::pipeline(
    const std::vector<RedisCommand>& commands) {
  if (!context_) return platform::Error{platform::ErrorKind::Closed, "not connected"};
  for (const RedisCommand& cmd : commands) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& a : cmd) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    // This only adds to hiredis's output buffer; the first next() sends it. Explicit lengths let
    // an argument hold blanks or zero bytes.
    redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data());
  }
  std::vector<RedisReply> replies;
  replies.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto r = next();
    // The replies already read are lost with the error, though the store may have run their
    // commands. An error reply from the store doesn't end up here: it keeps its place in the list.
    if (!r) return r.error();
    replies.push_back(std::move(*r));
  }
  return replies;
}

void RedisLink::waitWithoutLimit() {
  if (!context_) return;
  // A zero timeval means no limit on the socket's waits.
  redisSetTimeout(context_, timeval{});
  redisEnableKeepAlive(context_);
}

platform::Result<RedisReply> RedisLink::next() {
  if (!context_) return platform::Error{platform::ErrorKind::Closed, "not connected"};
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || !raw) {
    // Built before disconnect(), which frees the context that holds errstr.
    std::string why = shown_ + ": " + (context_->err ? context_->errstr : "no reply");
    disconnect();
    return platform::Error{platform::ErrorKind::Network, why};
  }
  RedisReply r = copied(static_cast<redisReply*>(raw));
  freeReplyObject(raw);
  return r;
}

void RedisLink::interrupt() {
  std::lock_guard<std::mutex> g(fdMutex_);
  // Shuts the socket without closing it: the blocked read in next() fails, and that thread then
  // frees the context itself.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

platform::Result<RedisReply> RedisLink::command(const RedisCommand& cmd) {
  auto replies = pipeline({cmd});
  if (!replies) return replies.error();
  // A successful pipeline holds one reply per command, so front() exists. It may still be an error
  // reply, which the caller checks with isError().
  return std::move(replies->front());
}

}  // namespace room_directory
