/*
 * Samples metrics on a thread of its own and keeps a short history of figures per source for
 * snapshot() to give as JSON. Each round refreshes the source list from the room directory, when
 * there is one, scrapes the sources without holding the lock, then parses the texts and records
 * the figures under it. Only that thread changes sources_ once it runs, so it may read them
 * unlocked, while its changes and snapshot() take mutex_. The cloud service stays at index 0,
 * which sample() relies on.
 */
#include "console/status_board.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/core/http.h"
#include "server_metrics/exposition_reader.h"

namespace cloud_server {
namespace {

using server_metrics::Exposition;
using Clock = std::chrono::steady_clock;

// NaN stands for a figure that could not be worked out, apart from a true 0; snapshot() turns it
// into null.
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// How one figure comes from a scrape: a level (the value now) or a rate (per
// second since the scrape before).
struct FigureRule {
  const char* key;
  const char* label;
  // before is null when there is no earlier scrape to compare with; seconds is the time since the
  // source's last sample.
  std::function<double(const Exposition& now, const Exposition* before, double seconds)> value;
};

// A counter that starts again from 0 after a restart would give a negative rate, so it is held at
// 0. A total going from 1000 to 1100 in 2 seconds gives 50.
double rate(const Exposition& now, const Exposition* before, double seconds,
            const std::function<double(const Exposition&)>& total) {
  if (before == nullptr || seconds <= 0) return kUnknown;
  return std::max(0.0, (total(now) - total(*before)) / seconds);
}

// A metric missing from the scrape gives unknown, where a bare sum could pass for a real 0. The
// returned function keeps the pointer, so name must outlive it, as the literals in the rules do.
std::function<double(const Exposition&, const Exposition*, double)> level(const char* name) {
  return [name](const Exposition& now, const Exposition*, double) {
    return now.series(name).empty() ? kUnknown : now.sum(name);
  };
}

std::function<double(const Exposition&, const Exposition*, double)> perSecond(const char* name) {
  return [name](const Exposition& now, const Exposition* before, double seconds) {
    return rate(now, before, seconds, [name](const Exposition& e) { return e.sum(name); });
  };
}

// Adds up the requests whose fault label is other than "none"; a sample without that label is not
// counted. With none 90, and two other faults at 3 and 2, the total is 5.
double faultAnswers(const Exposition& e) {
  double total = 0;
  for (const server_metrics::Sample* s : e.series("orvane_requests_total")) {
    for (const auto& [label, value] : s->labels) {
      if (label == "fault" && value != "none") total += s->value;
    }
  }
  return total;
}

// The order here is the order of the figures in each source, and record() matches the two by
// index.
const std::vector<FigureRule>& cloudRules() {
  static const std::vector<FigureRule> rules = {
      {"requests_per_second", "Requests per second", perSecond("orvane_requests_total")},
      {"faults_per_second", "Fault answers per second",
       [](const Exposition& now, const Exposition* before, double seconds) {
         return rate(now, before, seconds, faultAnswers);
       }},
      {"mean_answer_us", "Mean answer time (µs)",
       [](const Exposition& now, const Exposition* before, double) {
         // The mean covers just the requests between the two scrapes, not all since the start.
         // With the count up by 50 and the sum by 0.1 seconds, it is 1e6 * 0.1 / 50 = 2000 µs. No
         // new request, or a count that fell after a restart, gives unknown.
         if (before == nullptr) return kUnknown;
         const double count = now.sum("orvane_request_duration_seconds_count") -
                              before->sum("orvane_request_duration_seconds_count");
         const double sum = now.sum("orvane_request_duration_seconds_sum") -
                            before->sum("orvane_request_duration_seconds_sum");
         return count > 0 ? 1e6 * sum / count : kUnknown;
       }},
      {"logins_per_second", "Logins per second", perSecond("orvane_logins_total")},
      {"login_throttles", "Login throttles (total)", level("orvane_login_throttles_total")},
      {"hash_queue", "Password hashes waiting", level("orvane_password_hash_queue_length")},
      {"connections_open", "Connections open", level("orvane_connections_open")},
  };
  return rules;
}

const std::vector<FigureRule>& roomRules() {
  static const std::vector<FigureRule> rules = {
      {"players", "Players connected", level("rellix_players")},
      {"rooms", "Rooms", level("rellix_rooms")},
      {"relays_per_second", "Relays per second", perSecond("rellix_relays_total")},
      {"busiest_loop", "Busiest loop's busy time (%)",
       [](const Exposition& now, const Exposition*, double) {
         double most = kUnknown;
         for (const server_metrics::Sample* s : now.series("rellix_loop_busy_ratio")) {
           // The isnan test lets the first loop in, as no comparison with NaN is true. Ratios of
           // 0.25 and 0.6 give 60.
           if (std::isnan(most) || 100 * s->value > most) most = 100 * s->value;
         }
         return most;
       }},
      {"queued_bytes", "Bytes queued for readers", level("rellix_queued_bytes")},
      {"slow_reader_drops", "Slow readers dropped (total)",
       level("rellix_slow_reader_drops_total")},
      {"connections_open", "Connections open", level("rellix_connections_open")},
  };
  return rules;
}

// Adds one value to each figure even when the scrape failed (now is null), so a source's histories
// stay in step and a gap shows as unknown. rules must be those the source was made with, since
// figures[i] goes with rules[i].
void record(StatusBoard::Source& source, const std::vector<FigureRule>& rules,
            const Exposition* now, const Exposition* before, double seconds, std::size_t keep) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const double value = now == nullptr ? kUnknown : rules[i].value(*now, before, seconds);
    auto& history = source.figures[i].history;
    history.push_back(value);
    while (history.size() > keep) history.pop_front();
  }
}

StatusBoard::Source makeSource(std::string name, std::string kind, std::string url,
                               const std::vector<FigureRule>& rules) {
  // The values follow the order of Source's fields; listed is not given and stays false until
  // list() sets it.
  StatusBoard::Source source{
      std::move(name), std::move(kind), std::move(url), false, {}, {}, {}, 0};
  for (const FigureRule& rule : rules) source.figures.push_back({rule.key, rule.label, {}});
  return source;
}

}  // namespace

bool isHostAndPort(std::string_view text) {
  // Splits at the last colon; an earlier one lands in the host part and is refused there, so an
  // IPv6 address does not pass.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  long port = 0;
  for (char c : text.substr(colon + 1)) {
    // The limit is tested at each digit, so a long run of digits is refused before port can
    // overflow. "65536" fails at its last digit, and "0" fails at the return.
    if (c < '0' || c > '9' || (port = port * 10 + (c - '0')) > 65535) return false;
  }
  return port > 0;
}

StatusBoard::StatusBoard(std::function<std::string()> cloudText,
                         std::vector<std::string> roomServers, StatusBoardOptions options,
                         RoomDirectory roomDirectory)
    : cloudText_(std::move(cloudText)),
      roomDirectory_(std::move(roomDirectory)),
      options_(options) {
  sources_.push_back(makeSource("cloud service", "cloud", "", cloudRules()));
  for (const std::string& server : roomServers) {
    sources_.push_back(
        makeSource("room server " + server, "room", "http://" + server + "/metrics", roomRules()));
  }
  // Started last, as run() uses the sources and options at once.
  thread_ = std::thread([this] { run(); });
}

// Setting the flag under the lock keeps the wake-up from falling between the thread's test and its
// wait. The join waits for a sample under way to finish.
StatusBoard::~StatusBoard() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StatusBoard::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // sample() takes mutex_ itself, and the mutex is not recursive, so it must be let go first.
    // The wait ends early when stopping_ is set.
    lock.unlock();
    sample();
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(options_.intervalMs),
                   [this] { return stopping_; });
  }
}

// Rebuilds sources_ as the fixed sources, the directory's own entry, then the servers listed now.
// Called from sample() before anything is indexed, since positions may change here.
void StatusBoard::list() {
  // Called before the lock is taken, so that a slow directory does not hold up snapshot().
  auto listed = roomDirectory_();
  std::lock_guard lock(mutex_);
  std::vector<Source> kept;
  for (Source& source : sources_) {
    // When the directory cannot be read, the servers it listed before are kept and still scraped;
    // otherwise they stay behind in sources_ for the search below.
    if (!source.listed || !listed) kept.push_back(std::move(source));
  }
  auto directory =
      std::find_if(kept.begin(), kept.end(), [](const Source& s) { return s.kind == "directory"; });
  if (directory == kept.end()) {
    kept.push_back(makeSource("room cluster directory", "directory", "", {}));
    directory = kept.end() - 1;
  }
  directory->up = listed.ok();
  directory->error = listed ? std::string() : listed.error().message;
  if (listed) {
    for (const RoomServerListing& server : listed.value()) {
      // An address that does not pass leaves the URL empty, and sample() then reports the server
      // as having none.
      const std::string url =
          isHostAndPort(server.metrics) ? "http://" + server.metrics + "/metrics" : std::string();
      // A server listed before keeps its history.
      auto before = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) {
        // The URL must match as well as the name: a server that moved to another address starts a
        // new history.
        return s.listed && s.name == server.name && s.url == url;
      });
      Source source = before != sources_.end() ? std::move(*before)
                                               : makeSource(server.name, "room", url, roomRules());
      source.listed = true;
      kept.push_back(std::move(source));
    }
  }
  sources_ = std::move(kept);
}

void StatusBoard::sample() {
  if (roomDirectory_) list();
  // The scrapes first, outside the lock; then every source takes its sample.
  std::vector<std::string> texts(sources_.size());
  std::vector<std::string> errors(sources_.size());
  texts[0] = cloudText_();
  platform::HttpClient http({.connectTimeoutMs = options_.scrapeTimeoutMs,
                             .totalTimeoutMs = options_.scrapeTimeoutMs,
                             .caFile = {},
                             .maxBodyBytes = 4 * 1024 * 1024});
  std::size_t waiting = 0;
  for (std::size_t i = 1; i < sources_.size(); ++i) {
    if (sources_[i].kind == "directory") continue;
    if (sources_[i].url.empty()) {
      errors[i] = "its record in the directory names no metrics address";
      continue;
    }
    // Counted before send(), so the count is right even if the answer came during that call.
    ++waiting;
    platform::HttpRequest request;
    request.url = sources_[i].url;
    http.send(request, [&, i](const platform::HttpResponse& answer) {
      --waiting;
      if (answer.networkFailure) {
        errors[i] = "no answer: " + answer.failureReason;
      } else if (answer.status != 200) {
        errors[i] = "HTTP " + std::to_string(answer.status);
      } else {
        texts[i] = answer.body;
      }
    });
  }
  // The callbacks write to this function's locals, so it must not go on until each request sent
  // has been answered or has failed.
  while (waiting > 0) {
    http.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double nowMs =
      std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();

  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    Source& source = sources_[i];
    if (source.kind == "directory") continue;  // list() says whether it was read
    const auto& rules = source.kind == "cloud" ? cloudRules() : roomRules();
    std::optional<Exposition> now;
    if (errors[i].empty()) {
      auto read = server_metrics::readExposition(texts[i]);
      if (read) {
        now = std::move(read.value());
      } else {
        errors[i] = "unreadable metrics: " + read.error().message;
      }
    }
    std::optional<Exposition> before;
    // An empty previousText means a first sample or a failed one before it, so rates stay unknown
    // until two scrapes in a row can be read.
    if (now && !source.previousText.empty()) {
      auto read = server_metrics::readExposition(source.previousText);
      if (read) before = std::move(read.value());
    }
    record(source, rules, now ? &*now : nullptr, before ? &*before : nullptr,
           (nowMs - source.previousMs) / 1000, options_.keep);
    source.up = now.has_value();
    source.error = errors[i];
    // Cleared on failure, so that no rate spans the gap; previousMs moves on at each sample either
    // way.
    source.previousText = now ? texts[i] : std::string();
    source.previousMs = nowMs;
  }
}

// Copies the figures under the lock. The directory's entry goes out too, with kind "directory" and
// no figures.
platform::Json StatusBoard::snapshot() const {
  std::lock_guard lock(mutex_);
  platform::Json::Array sources;
  for (const Source& source : sources_) {
    platform::Json::Array figures;
    for (const Figure& figure : source.figures) {
      platform::Json::Array history;
      for (double v : figure.history) history.push_back(std::isnan(v) ? platform::Json() : v);
      // A server just listed has no history yet, so the empty case comes before back(). The value
      // is the newest sample: after a failed scrape it is null, even if older ones are known.
      const bool known = !figure.history.empty() && !std::isnan(figure.history.back());
      figures.push_back(platform::Json::Object{
          {"key", figure.key},
          {"label", figure.label},
          {"value", known ? platform::Json(figure.history.back()) : platform::Json()},
          {"history", std::move(history)}});
    }
    sources.push_back(platform::Json::Object{{"name", source.name},
                                             {"kind", source.kind},
                                             {"up", source.up},
                                             {"error", source.error},
                                             {"figures", std::move(figures)}});
  }
  return platform::Json::Object{{"sources", std::move(sources)},
                                {"intervalMs", options_.intervalMs}};
}

}  // namespace cloud_server
