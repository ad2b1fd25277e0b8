// the login screen: the create-account and log-in forms.
#pragma once

#include "platform/engine/screens.h"

namespace game {

class Main;

class Login final : public platform::engine::Screen {
 public:
  explicit Login(Main& main) : main_(main) {}

  void build() override;

 private:
  Main& main_;
};

}  // namespace game
