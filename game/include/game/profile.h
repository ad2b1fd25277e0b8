// the profile: the friend list and the add-friend input.
#pragma once

#include "platform/engine/screens.h"

namespace game {

class Main;

class Profile final : public platform::engine::Screen {
 public:
  explicit Profile(Main& main) : main_(main) {}

  void build() override;

 private:
  Main& main_;
};

}  // namespace game
