// Private chat between two players: friend requests ("1", or "2" for a join
// request), their answers ("3" accept, "4" decline) and game invitations (a
// room id). Nothing sent is lost in silence: the room server answers every
// private chat in order, and a refusal (the friend is not online) is told to
// the player in an alert. A friend request stays pending, kept in the store
// and shown in the friend lists, until it is answered; it goes again at each
// new connection and when the friend joins the lobby. An acceptance is applied
// on this side only once the room server has taken it for the requester, and
// only answers to this player's own requests count.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/fault_log.h"
#include "room_client/RellixTypes.h"

namespace game {

class Main;

inline constexpr std::string_view kKeyPendingFriends = "pendingFriends";  // "name, " each

inline constexpr std::size_t kMaxFriends = 200;         // more are not added
inline constexpr std::size_t kMaxPendingRequests = 50;  // requests waiting for an answer
inline constexpr std::size_t kMaxWaitingAlerts = 8;     // friend requests and invitations

inline constexpr const char* kNotDeliveredTitle = "Not Delivered";
inline constexpr const char* kNotOnline = " is not online.";
inline constexpr const char* kRequestGoesAgain = " The request goes again when they are back.";
inline constexpr const char* kNothingChanged = " Nothing has changed.";

class PrivateTexts {
 public:
  using Code = room::RellixResponseResultCode;

  explicit PrivateTexts(Main& main);
  PrivateTexts(const PrivateTexts&) = delete;
  PrivateTexts& operator=(const PrivateTexts&) = delete;

  // Sends "1" and keeps the request pending until it is answered.
  void sendFriendRequest(const std::string& to);
  void sendInvitation(const std::string& to, const std::string& roomId);

  // inviter and privatePurpose become the sender and the text; "1" to "4" are
  // friend messages, anything else an invitation carrying a room id.
  void onPrivateChatReceived(const std::optional<std::string>& sender,
                             const std::optional<std::string>& text);
  // The room server's answer to the oldest private chat not yet answered.
  void onSendPrivateChatDone(Code code);
  // A new connection: answers still awaited will never come; every pending
  // request goes again.
  void onConnected();
  // A user joined the lobby: a request pending for them goes again.
  void onUserJoinedLobby(const std::optional<std::string>& user);

  // Requests sent and not yet answered, oldest first.
  const std::vector<std::string>& pending() const { return pending_; }
  FaultLog& faults() { return faults_; }

 private:
  enum class Kind { Request, Accept, Decline, Invitation };
  struct Outgoing {
    Kind kind;
    std::string to;
  };

  bool send(Kind kind, const std::string& to, std::string_view text);
  void notDelivered(const Outgoing& what);
  void askFriendship(const char* title, const std::string& sender);
  void answer(const std::string& sender, bool accept);
  // An answer to `sender` sent and not yet taken by the room server.
  bool answering(const std::string& sender) const;
  void offerInvitation(const std::string& sender, const std::string& roomId);
  void answered(const std::string& sender, bool accepted);
  bool isFriend(const std::string& name);
  void addFriend(const std::string& name);
  void storePending();

  Main& main_;
  FaultLog faults_;
  std::deque<Outgoing> awaiting_;          // sent, the room server's answer not yet in, in order
  std::vector<std::string> pending_;       // requests sent and not answered
  std::set<std::string> toldUndelivered_;  // pending requests already reported undelivered
  std::set<std::string> asking_;           // senders whose friend request alert waits
  std::set<std::string> inviting_;         // senders whose invitation alert waits
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
