// Two games on the headless front-end against the local room server in this
// process, brought into one online match by the game's own handshake: the host
// creates a match, invites the guest, and the guest joins. Used by the
// benchmarks that measure what happens between the two tables.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "game/main.h"
#include "game/multi_game.h"
#include "game/screen_flow.h"
#include "platform/headless/headless.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"
#include "settings/OrvaneSettings.h"
#include "settings/RellixSettings.h"

namespace bench {

// One player: a headless device with the game on it, logged in to the room
// server under its name (no cloud account is needed to play).
struct Player {
  Player(const std::string& name, const game::ServiceEndpoints& services,
         const std::filesystem::path& docs)
      : device({.engine = {.assetDir = settings::kAssetDir, .documentsDir = docs, .seed = 1},
                .startWallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()}),
        main(std::make_unique<game::Main>(device.engine())) {
    main->start({.startScreen = std::string(game::kMenu), .services = services});
    game::GameState& state = main->state();
    state.name = name;
    state.myLoggedUserName = name;
    room::RellixClient& client = main->startRoomClient();
    main->loadListeners();
    client.setRecoveryAllowance(8);
    device.engine().addFrameListener([&client] { client.Loop(); });
    client.connectWithUserName(name);
    state.disconnectPause = false;
  }
  std::string screen() { return device.engine().screens().current(); }
  bool connected() {
    return main->room()->connectionState() == room::RellixConnectionState::CONNECTED;
  }
  game::MultiGame* match() {
    return dynamic_cast<game::MultiGame*>(
        device.engine().screens().find(std::string(game::kMultiGame)));
  }

  platform::headless::HeadlessDevice device;
  std::unique_ptr<game::Main> main;
};

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// Frames of both players, alternately and paced lightly, until ready() holds.
template <typename F>
bool stepBoth(Player& a, Player& b, F ready, double seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    a.device.step();
    b.device.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The room server on free ports, and where the games find it.
struct LocalRoomServer {
  LocalRoomServer() : server(options()) {
    if (!server.start()) fail("cannot start the room server");
    services.room.lookup_host = "127.0.0.1";
    services.room.lookup_port = server.lookupPort();
    services.room.rellix_port = server.port();
  }
  static room_server::ServerOptions options() {
    room_server::ServerOptions o;
    o.port = 0;
    o.lookupPort = 0;
    o.state.apiKey = settings::kApiKey;
    o.state.secretKey = settings::kSecretKey;
    o.state.logLevel = room_server::LogLevel::Error;
    return o;
  }
  room_server::RoomServer server;
  game::ServiceEndpoints services{.room = settings::rellixConfig(),
                                  .cloud = settings::orvaneConfig()};
};

// Both players connected, then the handshake up to both match screens.
inline void startMatch(Player& host, Player& guest, const std::string& guestName) {
  if (!stepBoth(host, guest, [&] { return host.connected() && guest.connected(); }))
    fail("the players did not connect");
  host.main->state().myUserName = host.main->state().name;
  host.main->state().side = game::Side::Host;
  host.main->state().curRoom.reset();
  host.device.engine().screens().go(std::string(game::kMultiRoom), game::flow::kMenuToRoom);
  if (!stepBoth(host, guest, [&] { return host.main->state().curRoom.has_value(); }))
    fail("the host's room was not made");
  host.main->room()->sendPrivateChat(guestName, *host.main->state().curRoom);
  if (!stepBoth(host, guest, [&] { return !guest.device.alerts().empty(); }))
    fail("the invitation did not arrive");
  guest.device.pressAlertButton(0);  // "Join"
  if (!stepBoth(host, guest, [&] {
        return host.screen() == game::kMultiGame && guest.screen() == game::kMultiGame;
      }))
    fail("the match did not start");
}

}  // namespace bench
