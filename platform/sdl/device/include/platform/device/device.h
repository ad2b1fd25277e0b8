// Runs a game on the desktop stand-in for a phone: parses the device options
// and plays the game on the SDL window or headless, with an optional script of
// timed input events. The game gives a start-up callback that registers its
// screens and goes to the first one.
#pragma once

#include <functional>

#include "platform/engine/device_options.h"
#include "platform/engine/engine.h"

namespace platform::device {

using GameStart = std::function<void(engine::Engine&, const engine::DeviceOptions&)>;

// Runs until the window closes, an exit/quit, or --frames runs out; returns
// the process exit code (0, or 1 when the front-end could not start).
int runDevice(const engine::DeviceOptions& options, const GameStart& start);

// parseDeviceOptions + --help (usage, 0) + bad options (message, usage, 2) + runDevice.
int runDeviceMain(int argc, const char* const* argv, const GameStart& start);

}  // namespace platform::device
