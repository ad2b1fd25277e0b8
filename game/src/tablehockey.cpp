// tablehockey: the game on the desktop stand-in for a phone. The device
// options (window or --headless, --documents, --script, --seed,
// --start-screen ...) are the device runner's; see --help.
#include <memory>

#include "game/main.h"
#include "platform/device/device.h"
#include "settings/BuildSettings.h"

int main(int argc, char** argv) {
  std::unique_ptr<game::Main> game;
  return platform::device::runDeviceMain(
      argc, argv,
      [&game](platform::engine::Engine& engine, const platform::engine::DeviceOptions& options) {
        game = std::make_unique<game::Main>(engine);
        game->start({.startScreen = options.startScreen});
      });
}
