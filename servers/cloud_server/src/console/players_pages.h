// The Players pages as HTML text: a search by part of a name or email, a page
// at a time, and one account with its details and open sessions, never its
// password hash, a session id or its digest. An admin's page also has the
// forms that lock, unlock and set a new password. Every outside text is
// escaped (console_pages.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_server/user_store.h"
#include "console/console_pages.h"

namespace cloud_server {

inline constexpr std::int64_t kPlayersPerPage = 25;
inline constexpr std::int64_t kSessionsShown = 20;

struct PlayerSearch {
  std::string query;              // as typed; empty lists every player
  std::vector<UserRecord> found;  // this page's, by name
  std::int64_t page = 0;          // from 0
  bool more = false;              // a next page exists
};
std::string playerSearchPage(const PageFrame& frame, const PlayerSearch& search);

std::string playerPage(const PageFrame& frame, const UserRecord& player,
                       const UserSessions& sessions, std::string_view message,
                       bool done = false);  // message says that a change was made

}  // namespace cloud_server
