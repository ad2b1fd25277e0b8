// profile: the friend list as the store keeps it, and the add-friend input.
// Built afresh on every visit; a friendship accepted while it is shown is
// listed from the next visit on. No friend can be removed.
#pragma once

#include <memory>

#include "platform/engine/screens.h"

namespace platform::engine {
class TableView;
struct TouchEvent;
}  // namespace platform::engine

namespace game {

class Main;

class Profile final : public platform::engine::Screen {
 public:
  explicit Profile(Main& main) : main_(main) {}

  void build() override;

 private:
  void addTouch(const platform::engine::TouchEvent& event);
  void backTouch(const platform::engine::TouchEvent& event);

  Main& main_;
  std::shared_ptr<platform::engine::TableView> friendList_;
};

}  // namespace game
