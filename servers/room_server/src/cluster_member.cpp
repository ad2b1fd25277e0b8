#include "cluster_member.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <utility>

namespace room_server::detail {

namespace {

// Sets the record when the number is free or already ours; 0 when another process holds it.
constexpr const char* kRefreshScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if (not v) or string.sub(v, 1, #ARGV[1] + 1) == ARGV[1] .. ' ' then "
    "redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3]) return 1 end return 0";
// Deletes the record only if it is still ours.
constexpr const char* kLeaveScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 1, #ARGV[1] + 1) == ARGV[1] .. ' ' then "
    "return redis.call('DEL', KEYS[1]) end return 0";

std::string randomToken() {
  std::random_device rd;
  const std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  char text[17];
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) text[i] = kHex[(v >> (60 - 4 * i)) & 0xF];
  text[16] = 0;
  return text;
}

// A thread that takes no signals: SIGINT and SIGTERM are for the thread that waits for them
// (the server blocks them only as it starts to run, after we have started).
std::thread quietThread(std::function<void()> body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread t(std::move(body));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return t;
}

// Each connect and each reply of the store must come within this.
int timeLimitMs(const ClusterOptions& o) {
  return static_cast<int>(std::clamp(o.refreshMs / 2, 50.0, 1000.0));
}

}  // namespace

ClusterMember::ClusterMember(ClusterOptions options, RedisUri uri, ServerRecord self, Hooks hooks)
    : options_(std::move(options)),
      uri_(std::move(uri)),
      self_(std::move(self)),
      hooks_(std::move(hooks)) {
  self_.owner = randomToken();
}

ClusterMember::~ClusterMember() {
  leave();
}

double ClusterMember::nowMs() const {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

platform::Result<unsigned> ClusterMember::join() {
  if (auto c = link_.connect(uri_, timeLimitMs(options_)); !c) return c.error();
  // From a random number on, so that servers starting together rarely try the same one.
  constexpr unsigned kCount = kLastServerNumber - kFirstServerNumber + 1;
  const unsigned start = std::random_device{}() % kCount;
  self_.players = hooks_.players();
  for (unsigned i = 0; i < kCount; ++i) {
    self_.number = kFirstServerNumber + (start + i) % kCount;
    auto r = link_.command({"SET", serverKey(self_.number), encodeRecord(self_), "NX", "PX",
                            std::to_string(static_cast<std::int64_t>(options_.ttlMs))});
    if (!r) return r.error();
    if (r->isError()) return platform::Error{"the cluster's store refused a record: " + r->text};
    if (r->kind == RedisReply::Kind::Status) {
      reachable_ = readDirectory() && checkPeers();
      lastRefreshOk_ = reachable_;
      if (!subscribe())
        hooks_.log(LogLevel::Warn, "cannot hear the cluster's logins yet; retrying");
      listenThread_ = quietThread([this] { listen(); });
      hooks_.log(LogLevel::Info, "joined the cluster at " + uri_.shown() + " as server " +
                                     std::to_string(self_.number));
      thread_ = quietThread([this] { run(); });
      return self_.number;
    }
  }
  return platform::Error{"every server number of the cluster is taken"};
}

void ClusterMember::leave() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Again until it ends: the listener may be connecting as we first interrupt it.
  while (listenThread_.joinable() && !listenerDone_) {
    listener_.interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (listenThread_.joinable()) listenThread_.join();
  if (!self_.number) return;
  if (!link_.connected()) (void)link_.connect(uri_, timeLimitMs(options_));
  auto r = link_.command({"EVAL", kLeaveScript, "1", serverKey(self_.number), self_.owner});
  hooks_.log(LogLevel::Info,
             r ? "left the cluster" : "left the cluster; its store did not hear it");
  link_.disconnect();
}

std::optional<ServerRecord> ClusterMember::choose(std::string_view room,
                                                  const std::string& friendName) {
  std::lock_guard<std::mutex> g(mutex_);
  const double now = nowMs();
  std::optional<unsigned> holder;
  if (!friendName.empty())
    holder = mine_.count(friendName) ? std::optional(self_.number) : peers_.holder(friendName, now);
  return directory_.choose(now, room, holder);
}

void ClusterMember::setMetricsAddress(std::string address) {
  std::lock_guard<std::mutex> g(mutex_);
  metricsAddress_ = std::move(address);
}

bool ClusterMember::refresh() {
  self_.players = hooks_.players();
  {
    std::lock_guard<std::mutex> g(mutex_);
    self_.metrics = metricsAddress_;
  }
  auto r = link_.command({"EVAL", kRefreshScript, "1", serverKey(self_.number), self_.owner,
                          encodeRecord(self_),
                          std::to_string(static_cast<std::int64_t>(options_.ttlMs))});
  if (!r) return false;
  if (r->kind == RedisReply::Kind::Integer && r->integer == 0) {
    // Our record lapsed while the store was away and another server took the number: the
    // lookups now send our rooms' players there. Said once; we keep trying for it.
    if (!takenWarned_)
      hooks_.log(LogLevel::Error, "server number " + std::to_string(self_.number) +
                                      " was taken by another server while the store was away");
    takenWarned_ = true;
  } else if (r->isError()) {
    hooks_.log(LogLevel::Warn, "the cluster's store refused the record: " + r->text);
  } else {
    takenWarned_ = false;
  }
  return readDirectory() && checkPeers();
}

// Every server's record with the time it has left, read in two round trips (the keys, then
// their values and times), so a directory of a few hundred servers costs the store little.
bool ClusterMember::readDirectory() {
  std::vector<std::string> keys;
  std::string cursor = "0";
  do {
    auto page = link_.command(
        {"SCAN", cursor, "MATCH", std::string(room_directory::kServerKeyPattern), "COUNT", "1000"});
    if (!page) return false;
    if (page->kind != RedisReply::Kind::Array || page->items.size() != 2) return true;
    cursor = page->items[0].text;
    for (const RedisReply& k : page->items[1].items) keys.push_back(k.text);
  } while (cursor != "0");
  std::vector<RedisCommand> reads;
  for (const std::string& k : keys) {
    reads.push_back({"GET", k});
    reads.push_back({"PTTL", k});
  }
  const double readAt = nowMs();
  std::vector<Directory::Entry> entries;
  if (!reads.empty()) {
    auto replies = link_.pipeline(reads);
    if (!replies) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const RedisReply& value = (*replies)[2 * i];
      const RedisReply& ttl = (*replies)[2 * i + 1];
      const auto n = numberOfKey(keys[i]);
      if (!n || value.kind != RedisReply::Kind::Text || ttl.kind != RedisReply::Kind::Integer ||
          ttl.integer <= 0)
        continue;
      if (auto record = decodeRecord(*n, value.text))
        entries.push_back({std::move(*record), readAt + static_cast<double>(ttl.integer), 0});
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  directory_.replace(std::move(entries));
  return true;
}

void ClusterMember::run() {
  using Clock = std::chrono::steady_clock;
  double pauseMs = 100;
  bool away = false;
  auto nextRefresh = Clock::now() + std::chrono::duration<double, std::milli>(options_.refreshMs);
  std::vector<Login> logins;
  std::unique_lock<std::mutex> g(mutex_);
  while (!stopping_) {
    logins.swap(logins_);
    const std::size_t dropped = std::exchange(loginsDropped_, 0);
    g.unlock();
    if (dropped)
      hooks_.log(LogLevel::Warn, std::to_string(dropped) +
                                     " logins went unannounced to the cluster (too many waiting)");
    if (Clock::now() >= nextRefresh) {
      bool ok = link_.connected() || link_.connect(uri_, timeLimitMs(options_));
      if (ok) ok = refresh();
      lastRefreshOk_ = ok;
      reachable_ = ok;
      if (ok && away) hooks_.log(LogLevel::Info, "the cluster's store is back; registered again");
      if (!ok && !away) hooks_.log(LogLevel::Warn, "the cluster's store is away; retrying");
      away = !ok;
      // Away: again after a pause that doubles up to the refresh period.
      nextRefresh = Clock::now() +
                    std::chrono::duration<double, std::milli>(ok ? options_.refreshMs : pauseMs);
      pauseMs = ok ? 100 : std::min(pauseMs * 2, options_.refreshMs);
    }
    publish(logins);
    share();
    g.lock();
    wake_.wait_until(g, nextRefresh,
                     [this] { return stopping_ || !logins_.empty() || shareDue(); });
  }
}

void ClusterMember::announce(const std::string& user) {
  constexpr std::size_t kMaxUnpublished = 4096;
  constexpr std::int64_t kRecentUs = 60'000'000;
  using namespace std::chrono;
  const std::int64_t atUs =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  {
    // Known as ours from now, before it is published: a notice of an earlier login elsewhere
    // may come first.
    std::lock_guard<std::mutex> g(recentMutex_);
    recent_[user] = atUs;
    recentOrder_.push_back({user, atUs});
    while (recentOrder_.front().atUs < atUs - kRecentUs) {
      auto r = recent_.find(recentOrder_.front().user);
      if (r != recent_.end() && r->second == recentOrder_.front().atUs) recent_.erase(r);
      recentOrder_.pop_front();
    }
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (logins_.size() >= kMaxUnpublished) {
      ++loginsDropped_;
      return;
    }
    logins_.push_back({user, atUs});
  }
  wake_.notify_all();
}

// One round trip for what came in since the last; nothing is kept for a store that is away.
void ClusterMember::publish(std::vector<Login>& logins) {
  if (logins.empty()) return;
  if (link_.connected()) {
    std::vector<RedisCommand> notices;
    for (const Login& l : logins)
      notices.push_back(
          {"PUBLISH", "rellix:logins",
           std::to_string(self_.number) + " " + std::to_string(l.atUs) + " " + l.user});
    (void)link_.pipeline(notices);
  }
  logins.clear();
}

bool ClusterMember::subscribe() {
  if (!listener_.connect(uri_, timeLimitMs(options_))) return false;
  // One confirmation a channel.
  auto r =
      listener_.command({"SUBSCRIBE", "rellix:logins", kBusChannel, mailChannel(self_.number)});
  for (int i = 1; r && !r->isError() && i < 3; ++i) r = listener_.next();
  if (!r || r->isError()) {
    listener_.disconnect();
    return false;
  }
  listener_.waitWithoutLimit();
  {
    // What was said while nobody here listened is lost: read the others whole.
    std::lock_guard<std::mutex> g(mutex_);
    readAll_ = true;
  }
  listening_ = true;
  wake_.notify_all();
  return true;
}

void ClusterMember::listen() {
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = true; }
  } done{listenerDone_};
  double pauseMs = 100;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(mutex_);
      if (stopping_) return;
      if (!listener_.connected()) {
        wake_.wait_for(g, std::chrono::duration<double, std::milli>(pauseMs),
                       [this] { return stopping_; });
        if (stopping_) return;
      }
    }
    if (!listener_.connected()) {
      pauseMs = subscribe() ? 100 : std::min(pauseMs * 2, options_.refreshMs);
      continue;
    }
    auto message = listener_.next();
    if (message) heard(*message);
    if (!listener_.connected()) listening_ = false;
  }
}

// ["message", channel, text]; on "rellix:logins": "<server number> <microseconds> <name>"
void ClusterMember::heard(const RedisReply& message) {
  if (message.kind != RedisReply::Kind::Array || message.items.size() != 3 ||
      message.items[0].text != "message")
    return;
  if (message.items[1].text != "rellix:logins")
    return heardBus(message.items[1].text, message.items[2].text);
  std::string_view text = message.items[2].text;
  const auto first = text.find(' ');
  const auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return;
  unsigned from = 0;
  std::int64_t atUs = 0;
  const std::string_view fromText = text.substr(0, first),
                         atText = text.substr(first + 1, second - first - 1);
  if (std::from_chars(fromText.data(), fromText.data() + fromText.size(), from).ec != std::errc{} ||
      std::from_chars(atText.data(), atText.data() + atText.size(), atUs).ec != std::errc{} ||
      from == self_.number)
    return;
  const std::string user(text.substr(second + 1));
  hooks_.replaced(user, [&] { return supersedes(user, atUs, from); });
}

// Ours is the later: the other server ends its session when it hears of ours.
bool ClusterMember::supersedes(const std::string& user, std::int64_t atUs, unsigned from) {
  std::lock_guard<std::mutex> g(recentMutex_);
  auto r = recent_.find(user);
  return r != recent_.end() && std::pair(r->second, self_.number) > std::pair(atUs, from);
}

}  // namespace room_server::detail
