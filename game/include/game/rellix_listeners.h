// rellixlisteners: the game's reactions to the room client. Loaded once, at
// the first successful login, it registers every listener by name; with the
// room screen and the match texts it carries out the handshake that brings a
// host and a guest into one room, and it keeps the connection alive after
// failures (the reconnection rule).
//
// Room ids: the room client hands them over as JSON values; the game keeps
// them as text (what_room, curRoom, whatRoomToJoin, the invitation's chat
// text) and turns them back into values for the room requests.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/match_texts.h"
#include "game/private_texts.h"
#include "platform/core/json.h"
#include "room_client/RellixTypes.h"

namespace room {
class RellixClient;
}

namespace game {

class Main;

// A room id as the game keeps it: a text id as it stands, a number in the
// number text form (the room server reads both back the same way).
std::string roomIdText(const platform::Json& roomId);
std::optional<std::string> roomIdText(const std::optional<platform::Json>& roomId);
// The value a room request takes for a kept id.
platform::Json roomIdValue(std::string_view roomId);

// What the listeners write into stage (the room screen's status line).
namespace stages {
inline constexpr const char* kConnectedToServer = "Connected To Server";
inline constexpr const char* kNewRoomMade = "New Room Made";
inline constexpr const char* kConnectedToRoom = "Connected To Room";
inline constexpr const char* kConnected = "Connected";
inline constexpr const char* kStartingGame = "Starting Game...";
}  // namespace stages

// Consecutive failure reports after which a fresh connection replaces the recovery.
inline constexpr int kFailuresBeforeFreshConnection = 600;

class RellixListeners {
 public:
  using Code = room::RellixResponseResultCode;
  using RoomId = std::optional<platform::Json>;

  explicit RellixListeners(Main& main);
  ~RellixListeners();
  RellixListeners(const RellixListeners&) = delete;
  RellixListeners& operator=(const RellixListeners&) = delete;

  // Registers the listeners below under their names with this room client.
  void registerWith(room::RellixClient& client);

  // One per registered name; SUCCESS is success, every other code a failure.
  // Success: pending friend requests go again and the lobby is joined (a new
  // session is in no lobby). Failure: the reconnection rule.
  void onConnectDone(Code code);
  void onJoinRoomDone(Code code, const RoomId& roomId);
  void onSubscribeRoomDone(Code code, const RoomId& roomId);
  void onGetMatchedRoomsDone(Code code, const std::optional<std::vector<platform::Json>>& rooms);
  void onUnsubscribeRoomDone(Code code, const RoomId& roomId);  // either way: leave what_room
  void onJoinLobbyDone(Code code);
  void onLeaveRoomDone(Code code, const RoomId& roomId);  // either way: delete what_room
  void onSubscribeLobbyDone(Code code);
  void onDeleteRoomDone(Code code, const RoomId& roomId);
  void onDisconnectDone(Code code);
  void onSendPrivateChatDone(Code code);
  // Registered by the room screen each time it asks for a room, handled here:
  // "New Room Made" and a join of the new room on success.
  void onCreateRoomDone(Code code, const RoomId& roomId,
                        const std::optional<std::string>& roomName);

  // The notifications: what the other game's texts do, and who left a room
  // or joined the lobby.
  MatchTexts& matchTexts() { return matchTexts_; }
  PrivateTexts& privateTexts() { return privateTexts_; }

  // How deep the reconnection rule has ever been on one stack. A refusal that
  // the room client reports from inside the rule's own request waits for the
  // next frame, so this stays 1.
  int deepestReconnection() const { return deepestReconnection_; }

 private:
  void reconnect(Code code);  // the reconnection rule
  void retryDeferred();       // a frame listener: one deferred report a frame

  Main& main_;
  MatchTexts matchTexts_;
  PrivateTexts privateTexts_;
  bool recovering_ = false;  // the rule's last request was a recovery
  int reconnectionDepth_ = 0;
  int deepestReconnection_ = 0;
  std::deque<Code> deferred_;  // refusals reported from inside the rule
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
