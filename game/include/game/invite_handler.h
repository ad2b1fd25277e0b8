// inviteHandler: loaded at start-up; its three operations take one value and
// do nothing, and no part of the game calls them.
#pragma once

#include <string>

namespace game {

class InviteHandler {
 public:
  void addFriend(const std::string& /*userName*/) {}
  void removeFriend(const std::string& /*userName*/) {}
  void inviteAddFriend(const std::string& /*userName*/) {}
};

}  // namespace game
