// The texts two games exchange through the room server: update-peers texts
// (the code, then ", " and each value) and private chat texts. Numbers are
// written in the number text form, so 0.000012 goes as "1.2e-05".
//
// Contents: the codes and the sender helpers (game::texts), how far a
// received number may reach (game::reach), then MatchTexts: one row per code
// and what a received text does.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/fault_log.h"

namespace game::texts {

inline constexpr std::string_view kSeparator = ", ";

// Update-peers codes.
inline constexpr std::string_view kServerMessageTest = "Server Message Test";  // host, subscribed
inline constexpr std::string_view kGuestArrived = "1";   // guest's name, once subscribed
inline constexpr std::string_view kHostReply = "2";      // host's name, 2000 ms after "1"
inline constexpr std::string_view kGuestSide = "3";      // "top", the guest's match appears
inline constexpr std::string_view kGuestTarget = "4";    // x, y: the top paddle's target
inline constexpr std::string_view kHostTarget = "5";     // x, y: the bottom paddle's target
inline constexpr std::string_view kPuckVelocity = "6";   // vx, vy (taken in the sender's half)
inline constexpr std::string_view kPuckPosition = "7";   // x, y (taken in the sender's half)
inline constexpr std::string_view kForceVelocity = "8";  // vx, vy: host sets it anywhere
inline constexpr std::string_view kGlidePuck = "9";      // x, y: host moves it over 500 ms
inline constexpr std::string_view kLagPing = "10";
inline constexpr std::string_view kLagPong = "11";
inline constexpr std::string_view kPuckLeft = "12";  // the match ends for both
inline constexpr std::string_view kTop = "top";

// Private chat texts; any other text is a game invitation carrying a room id.
inline constexpr std::string_view kFriendRequest = "1";
inline constexpr std::string_view kJoinGameRequest = "2";
inline constexpr std::string_view kFriendAccepted = "3";
inline constexpr std::string_view kFriendDeclined = "4";

// "code, v1, v2": numbers in the number text form.
std::string updatePeersText(std::string_view code, std::initializer_list<double> values);
// "code, value" for a text value.
std::string updatePeersText(std::string_view code, std::string_view value);

// Texts shown for private chat messages.
inline constexpr const char* kFriendRequestTitle = "Friend Request";
inline constexpr const char* kJoinGameRequestTitle = "Join Game Request";
inline constexpr const char* kFromPrefix = "From: ";
inline constexpr const char* kAccept = "Accept";
inline constexpr const char* kDecline = "Decline";
inline constexpr const char* kAcceptedTitle = "Friend Request Accepted";
inline constexpr const char* kAcceptedSuffix = " is now your friend";
inline constexpr const char* kDeclinedTitle = "Friend Request Declined";
inline constexpr const char* kDeclinedPrefix = "Unfortunately, ";
inline constexpr const char* kDeclinedSuffix = " does not want to be your friend.";
inline constexpr const char* kOk = "Ok";
inline constexpr const char* kInviteTitle = "Game Invite";
inline constexpr const char* kInviteSuffix = " wants you to join his game.";
inline constexpr const char* kJoin = "Join";

inline constexpr double kHostReplyMs = 2000;  // from the guest's "1" to the host's "2"
inline constexpr double kJoinAfterMs = 200;   // from "Join" to the room screen
inline constexpr double kGlideMs = 500;       // code "9"
inline constexpr double kCentreLineY = 240;   // the halves of the table meet here

// Shown when the other player has gone in the middle of a match.
inline constexpr const char* kOtherLeftTitle = "Match Over";
inline constexpr const char* kOtherLeft = "The other player has left.";

}  // namespace game::texts

// How far a number from the other player may reach before it touches the
// physics, from the table's geometry (content units).
namespace game::reach {
// Positions: within the walls' outer faces (left wall from x -65, right wall
// to 395, both from y -60 to 540); the puck leaves the table at y 500 or -20.
inline constexpr double kMinX = -65, kMaxX = 395, kMinY = -60, kMaxY = 540;
// Paddle targets may also lie above the table: the guest steers the top paddle
// from 250 units below it, so a touch at the top edge aims at y -250.
inline constexpr double kMinTargetY = kMinY - 250;
// Velocities: at most the walls' height (600 units) in one frame at 60 frames
// a second, per axis; anything faster would pass through a wall.
inline constexpr double kMaxSpeed = 600.0 * 60;
}  // namespace game::reach

namespace game {

class Main;

// What a received update-peers text does, by its code and by this game's
// role. Every text is checked before it acts: well-formed UTF-8, a known
// code, the code's number of values, and numbers that are finite and within
// the table's reach; anything else is dropped and traced once per kind of
// fault. Only the other player's texts (not this game's own, handed back by
// the room server) keep an online match from counting as abandoned.
class MatchTexts {
 public:
  explicit MatchTexts(Main& main);
  MatchTexts(const MatchTexts&) = delete;
  MatchTexts& operator=(const MatchTexts&) = delete;

  void onUpdatePeersReceived(std::string_view payload);
  // The room server says a user left a room: the opponent, during a match.
  void onUserLeftRoom(const std::optional<std::string>& user,
                      const std::optional<std::string>& roomId);
  // The other player has gone: told in an alert, and the match ends as a
  // second end would (once the match has ended, nothing more).
  void otherPlayerLeft();

  FaultLog& faults() { return faults_; }

 private:
  // What follows the code: its values and how they are checked.
  enum class Values { None, Name, Target, Velocity, Position };
  // Which sides send a code, and which act on it (a bit each).
  enum Roles : unsigned { kNobody = 0, kHostSide = 1, kGuestSide = 2, kBothSides = 3 };
  struct Received {
    std::vector<std::string> pieces;  // the code, then the values
    double x = 0, y = 0;              // the two numbers, for number texts
  };
  struct Row {
    std::string_view code;
    Values values;
    unsigned sentBy;
    unsigned takenBy;
    void (MatchTexts::*handle)(const Received&);
  };
  static const Row kRows[];
  static const Row* rowOf(std::string_view code);
  // The fault that drops a text of this row, or "" when it may act.
  static std::string_view check(const Row& row, Received& text);

  void nothing(const Received&) {}
  void guestArrived(const Received& text);   // host, "1"
  void hostReplied(const Received& text);    // guest, "2"
  void guestSide(const Received& text);      // host, "3"
  void topTarget(const Received& text);      // host, "4"
  void bottomTarget(const Received& text);   // guest, "5"
  void puckVelocity(const Received& text);   // "6", in the sender's half
  void puckPosition(const Received& text);   // "7", in the sender's half
  void forceVelocity(const Received& text);  // host, "8"
  void glidePuck(const Received& text);      // host, "9"
  void lagPing(const Received& text);        // host, "10"
  void lagPong(const Received& text);        // host, "11"
  void puckLeft(const Received& text);       // "12"
  bool inSendersHalf() const;
  void startMatch();
  void endMatch();

  Main& main_;
  FaultLog faults_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
