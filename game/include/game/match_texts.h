// The texts two games exchange through the room server: update-peers texts
// (the code, then ", " and each value) and private chat texts. Numbers are
// written in the number text form, so 0.000012 goes as "1.2e-05".
//
// Contents: the codes and the sender helpers (game::texts), then MatchTexts,
// what a received text does.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Roles (side).
inline constexpr std::string_view kHost = "server";
inline constexpr std::string_view kGuest = "client";

inline constexpr double kHostReplyMs = 2000;  // from the guest's "1" to the host's "2"
inline constexpr double kJoinAfterMs = 200;   // from "Join" to the room screen
inline constexpr double kGlideMs = 500;       // code "9"
inline constexpr double kCentreLineY = 240;   // the halves of the table meet here

}  // namespace game::texts

namespace game {

class Main;

// What a received text does, by its code and by this game's role alone (the
// room server may hand a game its own texts back).
class MatchTexts {
 public:
  explicit MatchTexts(Main& main) : main_(main) {}
  MatchTexts(const MatchTexts&) = delete;
  MatchTexts& operator=(const MatchTexts&) = delete;

  // Any text sets the inactivity counter to 0; a code it does not know, or
  // values missing or not numbers where numbers are due, do nothing more.
  void onUpdatePeersReceived(std::string_view payload);
  // inviter and privatePurpose become the sender and the text; "1" to "4" are
  // friend messages, anything else an invitation carrying a room id.
  void onPrivateChatReceived(const std::optional<std::string>& sender,
                             const std::optional<std::string>& text);

 private:
  void guestArrived(const std::string& guest);  // host, "1"
  void hostReplied(const std::string& host);    // guest, "2"
  void startMatch();
  void endMatch();  // "12"
  void askFriendship(const char* title, const std::string& sender);
  void offerInvitation(const std::string& sender);

  Main& main_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
