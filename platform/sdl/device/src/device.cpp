/*
 * Turns parsed options into one run of the game, headless or in an SDL window, and gives back the
 * process exit code. Both paths have the same shape: load the optional script, open the device,
 * bind a script player to it, call the game's start callback, then loop over frames. In each turn
 * the script player acts on the engine before the frame runs, so its input reaches that same
 * frame. The script's quit hook and the loop share one local flag.
 */
#include "platform/device/device.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/core/trace.h"
#include "platform/engine/script.h"
#include "platform/headless/headless.h"
#include "platform/sdl/sdl_device.h"
#include "platform/secret/secret_store.h"
#include "settings/BuildSettings.h"

namespace platform::device {
namespace {

constexpr std::int64_t kHeadlessDefaultFrames = 600;  // with neither --frames nor a script
// 1 << 20 is 1,048,576 bytes; a script of exactly that size still loads.
constexpr std::uintmax_t kMaxScriptBytes = 1 << 20;

// Gives nothing when the size cannot be read or is over the limit. Parse errors are only traced,
// and the script still comes back and is played.
std::optional<engine::Script> loadScript(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    trace("device: cannot read script " + file.string());
    return std::nullopt;
  }
  if (size > kMaxScriptBytes) {
    trace("device: script " + file.string() + " is larger than 1 MiB");
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  engine::Script script = engine::parseScript(text.str(), file.filename().string());
  for (const auto& error : script.errors) trace(error);
  return script;
}

// With a screenshot folder "shots", "a/b.png" becomes "shots/a/b.png"; an absolute path ignores
// the folder.
std::filesystem::path screenshotPath(const engine::DeviceOptions& o, const std::string& file) {
  std::filesystem::path p(file);
  if (p.is_absolute() || !o.screenshotDir) return p;
  return *o.screenshotDir / p;
}

std::unique_ptr<engine::CredentialStore> credentialStore(const engine::DeviceOptions& o) {
  if (o.credentials == engine::CredentialBackend::Secret)
    return platform::secret::makeSecretStore("tablehockey");
  return nullptr;
}

}  // namespace

int runDevice(const engine::DeviceOptions& options, const GameStart& start) {
  std::error_code ec;
  std::filesystem::create_directories(options.documentsDir, ec);
  // A folder that already exists is no error, and a failure here does not stop the run.
  if (ec) trace("device: cannot create the documents folder " + options.documentsDir.string());
  std::optional<engine::Script> script;
  if (options.script) {
    script = loadScript(*options.script);
    // A script that was asked for but cannot be loaded ends the run before any device is opened.
    if (!script) return 1;
  }
  bool quit = false;

  if (options.headless) {
    headless::HeadlessDevice device({.assetDir = settings::kAssetDir,
                                     .documentsDir = options.documentsDir,
                                     .credentials = credentialStore(options),
                                     .seed = options.seed});
    // Declared after the device because its hooks hold references to it: the player is destroyed
    // first. The script is moved into it, so later tests ask for the player, not the script.
    std::optional<engine::ScriptPlayer> player;
    if (script) {
      player.emplace(std::move(*script),
                     engine::ScriptPlayer::Hooks{.screenshot =
                                                     [&](const std::string& file) {
                                                       auto r = device.screenshot(
                                                           screenshotPath(options, file));
                                                       if (!r)
                                                         trace("device: " + r.error().message);
                                                     },
                                                 .quit = [&] { quit = true; }});
    }
    start(device.engine(), options);
    // Minus one means no frame limit. --frames 100 gives 100 with or without a script, a script
    // alone gives -1, and neither gives 600.
    const std::int64_t limit = options.frames.value_or(player ? -1 : kHeadlessDefaultFrames);
    if (!options.frames && !player)
      trace("device: headless without --frames or a script: 600 frames");
    for (std::int64_t n = 0; limit < 0 || n < limit; ++n) {
      if (player) player->update(device.engine());
      // Tested before the step, so a scripted quit runs no further frame.
      if (quit) break;
      device.step();
      if (device.engine().quitRequested()) break;
      // Checked after the step, so the script's last events still get a frame. With --frames the
      // run goes on to its limit even when the script is done.
      if (limit < 0 && player && player->finished()) break;
    }
    return 0;
  }

  auto opened = sdl::SdlDevice::open({.assetDir = settings::kAssetDir,
                                      .documentsDir = options.documentsDir,
                                      .credentials = credentialStore(options),
                                      .seed = options.seed});
  if (!opened) {
    std::cerr << opened.error().message << "\n";
    return 1;
  }
  sdl::SdlDevice& device = **opened;
  std::optional<engine::ScriptPlayer> player;
  if (script) {
    player.emplace(
        std::move(*script),
        engine::ScriptPlayer::Hooks{.screenshot =
                                        [&](const std::string& file) {
                                          auto r = device.screenshot(screenshotPath(options, file));
                                          if (!r) trace("device: " + r.error().message);
                                        },
                                    .quit = [&] { quit = true; }});
  }
  start(device.engine(), options);
  // Unlike the headless loop, there is no default limit here, and the end of a script leaves the
  // window open.
  for (std::int64_t n = 0; !options.frames || n < *options.frames; ++n) {
    if (player) player->update(device.engine());
    if (quit || !device.runFrame()) break;
    device.waitForNextFrame();
  }
  return 0;
}

int runDeviceMain(int argc, const char* const* argv, const GameStart& start) {
  const std::string program = argc > 0 ? argv[0] : "game";
  const auto parsed = engine::parseDeviceOptions(argc, argv);
  // Errors come before help: a bad option next to --help still gives 2.
  if (!parsed.error.empty()) {
    std::cerr << program << ": " << parsed.error << "\n" << engine::deviceUsage(program);
    return 2;
  }
  if (parsed.options.help) {
    std::cout << engine::deviceUsage(program);
    return 0;
  }
  return runDevice(parsed.options, start);
}

}  // namespace platform::device
