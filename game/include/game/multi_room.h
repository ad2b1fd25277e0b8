// multiRoom: the match room. A host waits here for an opponent and invites a
// friend; a guest waits while it joins the host's room. Both players' names
// and the status line (stage) follow the handshake.
#pragma once

#include <string>

#include "platform/engine/screens.h"

namespace game {

class Main;

class MultiRoom final : public platform::engine::Screen {
 public:
  explicit MultiRoom(Main& main) : main_(main) {}

  void build() override;
  void willShow() override;
  void didHide() override;

  // The opponent's name goes into the second name label, and its tile shows
  // (the host on the guest's "1", the guest on the host's "2").
  void showOpponent(const std::string& name);
  // Stops copying stage into the status line (the match is starting).
  void stopStageRefresh();

 private:
  Main& main_;
};

}  // namespace game
