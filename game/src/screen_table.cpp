/*
 * Tells the engine how to make each of the game's screens. A constant table pairs screen names
 * with factory functions, and registration hands each pair over, so a screen object is constructed
 * only when its factory is called.
 */
#include "game/screen_table.h"

#include <array>
#include <memory>
#include <string>

#include "game/login.h"
#include "game/main.h"
#include "game/menu.h"
#include "game/multi_game.h"
#include "game/multi_room.h"
#include "game/multiplayer_lobby.h"
#include "game/profile.h"
#include "game/screen_flow.h"
#include "game/single_game.h"

namespace game {

namespace {

using platform::engine::Screen;

template <typename S>
std::unique_ptr<Screen> make(Main& main) {
  return std::make_unique<S>(main);
}

struct ScreenEntry {
  std::string_view name;
  std::unique_ptr<Screen> (*factory)(Main&);
};

// The size follows kScreenNames: an entry too many does not compile, while one too few would leave
// an empty name with a null factory.
constexpr std::array<ScreenEntry, kScreenNames.size()> kScreens{{
    {kLogin, make<Login>},
    {kMenu, make<Menu>},
    {kMultiRoom, make<MultiRoom>},
    {kMultiplayerLobby, make<MultiplayerLobby>},
    {kMultiGame, make<MultiGame>},
    {kSingleGame, make<SingleGame>},
    {kProfile, make<Profile>},
}};

}  // namespace

void registerScreens(Main& main) {
  for (const ScreenEntry& entry : kScreens) {
    // The game is captured by reference and must outlive these factories; the function pointer is
    // copied.
    main.engine().screens().add(std::string(entry.name),
                                [&main, factory = entry.factory] { return factory(main); });
  }
}

}  // namespace game
