// the main menu: tabs, tickets, the match buttons, the friend list.
#pragma once

#include "platform/engine/screens.h"

namespace game {

class Main;

class Menu final : public platform::engine::Screen {
 public:
  explicit Menu(Main& main) : main_(main) {}

  void build() override;
  void willShow() override;

 private:
  Main& main_;
};

}  // namespace game
