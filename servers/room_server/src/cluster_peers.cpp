/*
 * Keeps a copy of the other servers' users and rooms by server number, each server's part under a
 * deadline. Single published changes and whole reads both write into it, and keepOnly() sets the
 * deadlines from the directory. Lookups pass over a server whose deadline has come, though its
 * entries stay until keepOnly() removes them. Nothing here locks, so the caller must hold its own
 * mutex around each call.
 */
#include "cluster_peers.h"

#include <algorithm>

namespace room_server::detail {

namespace {

// A summary as published: a JSON object with the room's id; anything else is not kept.
std::optional<platform::Json> summaryOf(const std::string& id, const std::string& text) {
  auto parsed = platform::parseJson(text);
  if (!parsed || !parsed->isObject() || parsed->getString("id") != id) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

// Holding servers 2 and 3 and given deadlines for 3 and 4, it hands back what 2 held, renews 3 and
// adds 4 empty.
Peers::Dropped Peers::keepOnly(const std::map<unsigned, double>& deadlines) {
  Dropped dropped;
  for (auto it = servers_.begin(); it != servers_.end();) {
    auto d = deadlines.find(it->first);
    if (d == deadlines.end()) {
      dropped.users.insert(dropped.users.end(), it->second.users.begin(), it->second.users.end());
      for (auto& [id, info] : it->second.rooms) dropped.rooms.push_back(std::move(info));
      it = servers_.erase(it);
    } else {
      it->second.deadlineMs = d->second;
      ++it;
    }
  }
  // Servers not yet held get an empty entry here; without one, setUsers() and setRooms() would
  // discard what is read for them.
  for (const auto& [number, deadline] : deadlines) servers_[number].deadlineMs = deadline;
  return dropped;
}

Peers::Server& Peers::server(unsigned number, double nowMs, double ttlMs) {
  auto [it, fresh] = servers_.try_emplace(number);
  // Only a new entry gets this deadline: first heard at 1000 with a ttlMs of 15000, a server
  // lapses at 16000 even if it publishes again at 5000.
  if (fresh) it->second.deadlineMs = nowMs + ttlMs;
  return it->second;
}

void Peers::known(unsigned server, double nowMs, double ttlMs) {
  this->server(server, nowMs, ttlMs);
}

void Peers::userIn(unsigned server, const std::string& name, double nowMs, double ttlMs) {
  this->server(server, nowMs, ttlMs).users.insert(name);
}

void Peers::userOut(unsigned server, const std::string& name) {
  auto it = servers_.find(server);
  if (it != servers_.end()) it->second.users.erase(name);
}

void Peers::roomChanged(unsigned server, const std::string& id, const std::string& summary,
                        double nowMs, double ttlMs) {
  auto info = summaryOf(id, summary);
  // A summary that is refused neither creates the server's entry nor disturbs the room's earlier
  // summary.
  if (!info) return;
  this->server(server, nowMs, ttlMs).rooms[id] = std::move(*info);
}

void Peers::roomGone(unsigned server, const std::string& id) {
  auto it = servers_.find(server);
  if (it != servers_.end()) it->second.rooms.erase(id);
}

void Peers::setUsers(unsigned server, std::vector<std::string> names) {
  auto it = servers_.find(server);
  if (it == servers_.end()) return;  // out of the directory since the read began
  it->second.users = std::unordered_set<std::string>(std::make_move_iterator(names.begin()),
                                                     std::make_move_iterator(names.end()));
}

void Peers::setRooms(unsigned server,
                     const std::vector<std::pair<std::string, std::string>>& rooms) {
  auto it = servers_.find(server);
  if (it == servers_.end()) return;
  // Cleared first, so that rooms missing from the read disappear.
  it->second.rooms.clear();
  for (const auto& [id, summary] : rooms)
    if (auto info = summaryOf(id, summary)) it->second.rooms[id] = std::move(*info);
}

std::optional<unsigned> Peers::holder(const std::string& name, double nowMs) const {
  for (const auto& [number, s] : servers_)
    if (nowMs < s.deadlineMs && s.users.count(name)) return number;
  return std::nullopt;
}

void Peers::forEachUser(double nowMs, const std::function<void(const std::string&)>& fn) const {
  for (const auto& [number, s] : servers_)
    if (nowMs < s.deadlineMs)
      for (const std::string& name : s.users) fn(name);
}

void Peers::forEachRoom(double nowMs, const std::function<void(const platform::Json&)>& fn) const {
  // ClusterMember holds its mutex while `fn` runs, so `fn` must not call back into a method that
  // takes it.
  for (const auto& [number, s] : servers_)
    if (nowMs < s.deadlineMs)
      for (const auto& [id, info] : s.rooms) fn(info);
}

std::optional<platform::Json> Peers::room(const std::string& id, double nowMs) const {
  for (const auto& [number, s] : servers_) {
    if (nowMs >= s.deadlineMs) continue;
    auto r = s.rooms.find(id);
    if (r != s.rooms.end()) return r->second;
  }
  return std::nullopt;
}

std::size_t Peers::userCount(unsigned server) const {
  auto it = servers_.find(server);
  // Lapsed servers still count here, and an unknown one gives 0, which matches an empty set in the
  // store and causes no read.
  return it == servers_.end() ? 0 : it->second.users.size();
}

std::size_t Peers::roomCount(unsigned server) const {
  auto it = servers_.find(server);
  return it == servers_.end() ? 0 : it->second.rooms.size();
}

}  // namespace room_server::detail
