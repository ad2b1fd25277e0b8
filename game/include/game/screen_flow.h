// The screens of the game and the transitions between them. Every screen is
// registered by name at start-up; the transition of each move is named here so
// that every screen that makes the move uses the same one.
#pragma once

#include <array>
#include <string_view>

#include "platform/engine/screens.h"

namespace game {

inline constexpr std::string_view kLogin = "login";
inline constexpr std::string_view kMenu = "menu";
inline constexpr std::string_view kMultiRoom = "multiRoom";
inline constexpr std::string_view kMultiplayerLobby = "multiplayerLobby";
inline constexpr std::string_view kMultiGame = "multiGame";
inline constexpr std::string_view kSingleGame = "singleGame";
inline constexpr std::string_view kProfile = "profile";

inline constexpr std::array<std::string_view, 7> kScreenNames = {
    kLogin, kMenu, kMultiRoom, kMultiplayerLobby, kMultiGame, kSingleGame, kProfile};

constexpr bool isScreenName(std::string_view name) {
  for (std::string_view known : kScreenNames) {
    if (known == name) return true;
  }
  return false;
}

namespace flow {

using platform::engine::Effect;
using platform::engine::kDefaultTransitionMs;
using platform::engine::Transition;

inline constexpr Transition kStartToLogin{Effect::CrossFade, 200};
inline constexpr Transition kLoginToMenu{Effect::FromRight, kDefaultTransitionMs};
inline constexpr Transition kMenuToRoom{Effect::FromTop, 300};  // create match, as host
inline constexpr Transition kMenuToSingleGame{Effect::SlideLeft, kDefaultTransitionMs};
inline constexpr Transition kMenuToProfile{Effect::CrossFade, 100};
inline constexpr Transition kMenuToLobby{Effect::FromRight, kDefaultTransitionMs};
inline constexpr Transition kImmediate{Effect::None, 0};  // invitations, match start and end
inline constexpr Transition kRoomBackToMenu{Effect::FromBottom, 300};
inline constexpr Transition kLobbyToRoom{Effect::SlideLeft, kDefaultTransitionMs};
inline constexpr Transition kLobbyBackToMenu{Effect::CrossFade, 100};
inline constexpr Transition kProfileBackToMenu{Effect::CrossFade, 200};

}  // namespace flow
}  // namespace game
