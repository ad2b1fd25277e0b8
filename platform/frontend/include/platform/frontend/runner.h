// Runs a game on the desktop stand-in for a phone: parses the device options
// (and the game's own) and plays the game on the SDL window or headless, with
// an optional script of input events and waits. The game gives a start-up
// callback that registers its screens and goes to the first one.
//
// Headless runs start their virtual wall clock at the machine's time (signed
// requests carry time stamps that services check) and render screenshots
// offscreen; with --realtime their frames follow the machine's clock.
#pragma once

#include <functional>

#include "platform/engine/engine.h"
#include "platform/frontend/device_options.h"

namespace platform::frontend {

using GameStart = std::function<void(engine::Engine&, const DeviceOptions&)>;

// Exit codes of a run.
inline constexpr int kExitDone = 0;          // ran to its end; every script wait held
inline constexpr int kExitCannotStart = 1;   // the front-end or the script could not start
inline constexpr int kExitBadOptions = 2;    // the command line was refused
inline constexpr int kExitScriptFailed = 3;  // a script wait timed out (or a step found nothing)

// Runs until the window closes, an exit/quit, the script's end (headless
// without --frames), a failed wait, or --frames runs out; returns the exit code.
int runDevice(const DeviceOptions& options, const GameStart& start);

// parseDeviceOptions (with the game's options) + the game's files + --help
// (usage, 0) + bad options (message, usage, 2) + runDevice.
int runDeviceMain(int argc, const char* const* argv, const DeviceFiles& files,
                  const GameCommandLine& game, const GameStart& start);
int runDeviceMain(int argc, const char* const* argv, const DeviceFiles& files,
                  const GameStart& start);

}  // namespace platform::frontend
