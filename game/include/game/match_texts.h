// The texts two games exchange through the room server: update-peers texts
// (the code, then ", " and each value) and private chat texts. Numbers are
// written in the number text form, so 0.000012 goes as "1.2e-05".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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

}  // namespace game::texts
