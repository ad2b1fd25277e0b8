// multiRoom: the match room. A host waits here for an opponent and invites a
// friend; a guest waits while it joins the host's room. Both players' names
// and the status line (stage) follow the handshake. Built afresh on every
// visit; "Back" returns to the menu without leaving the room.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game/match_screen.h"
#include "platform/engine/screens.h"
#include "platform/engine/widgets.h"

namespace game {

class Main;

inline constexpr int kRoomMaxUsers = 10;
inline constexpr const char* kInviteTitle = "Send Invite?";
inline constexpr const char* kInviteSend = "Send";
inline constexpr const char* kInviteCancel = "Cancel";

class MultiRoom final : public platform::engine::Screen, public RoomScreen {
 public:
  explicit MultiRoom(Main& main);
  ~MultiRoom() override;

  void build() override;
  void willShow() override;
  void willHide() override;
  void didHide() override;

  // The opponent's name goes into the second name label, and its tile shows
  // (the host on the guest's "1", the guest on the host's "2").
  void showOpponent(const std::string& name) override;
  // Stops copying stage into the status line (the match is starting).
  void stopStageRefresh() override;

  // The host's request for a new room, named after the processor time used so
  // far; its outcome goes to the listeners' onCreateRoomDone.
  void makeRoom();
  // A tap on the friend row at index: the invitation alert.
  void onRowTouch(int index);

 private:
  bool isHost() const;
  void changeStage();
  void handleBackButtonEvent(const platform::engine::TouchEvent& event);

  Main& main_;
  std::weak_ptr<int> mainAlive_;  // the engine may discard this screen after the game has gone
  std::shared_ptr<platform::engine::Text> status_, firstName_, secondName_;
  std::shared_ptr<platform::engine::Image> firstTile_, secondTile_, inviteHelp_;
  std::shared_ptr<platform::engine::TableView> friendList_;
  std::vector<std::string> friends_;  // the names of the rows, in order
  platform::engine::Id stageRefresh_ = 0;
};

}  // namespace game
