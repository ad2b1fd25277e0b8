// The other servers of the cluster as this one knows them: who is signed in on each, and each
// one's rooms, kept from what they publish and from what they keep in the store. Each server's
// part lives until its record's time-to-live runs out, unless the directory is read again and
// renews it, so a server that stops refreshing drops out with its users and rooms. Pure: the
// cluster member feeds it and guards it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/json.h"

namespace room_server::detail {

class Peers {
 public:
  // The servers the directory names, each live until its deadline; the others are forgotten,
  // and what they held is given back.
  struct Dropped {
    std::vector<std::string> users;
    std::vector<platform::Json> rooms;
  };
  Dropped keepOnly(const std::map<unsigned, double>& deadlines);

  // A server heard of before the directory names it is live for `ttlMs` from `nowMs`.
  void known(unsigned server, double nowMs, double ttlMs);
  // What a server published.
  void userIn(unsigned server, const std::string& name, double nowMs, double ttlMs);
  void userOut(unsigned server, const std::string& name);
  void roomChanged(unsigned server, const std::string& id, const std::string& summary, double nowMs,
                   double ttlMs);
  void roomGone(unsigned server, const std::string& id);
  // Everything a server keeps in the store, read whole.
  void setUsers(unsigned server, std::vector<std::string> names);
  void setRooms(unsigned server, const std::vector<std::pair<std::string, std::string>>& rooms);

  // The live server holding `name` (a name just replaced elsewhere may briefly be on two: the
  // lowest number is given).
  std::optional<unsigned> holder(const std::string& name, double nowMs) const;
  void forEachUser(double nowMs, const std::function<void(const std::string&)>& fn) const;
  void forEachRoom(double nowMs, const std::function<void(const platform::Json&)>& fn) const;
  std::optional<platform::Json> room(const std::string& id, double nowMs) const;
  // How many users and rooms this server knows of a server (to compare with the store's).
  std::size_t userCount(unsigned server) const;
  std::size_t roomCount(unsigned server) const;

 private:
  struct Server {
    double deadlineMs = 0;
    std::unordered_set<std::string> users;
    std::map<std::string, platform::Json> rooms;  // by id: lists come out the same each time
  };
  Server& server(unsigned number, double nowMs, double ttlMs);
  std::map<unsigned, Server> servers_;
};

}  // namespace room_server::detail
