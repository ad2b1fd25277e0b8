/*
 * Plays a game from its command line, either in an SDL window or headless, and turns the outcome
 * into a process exit code. runDeviceMain parses the options and hands them to runDevice, which
 * loads the optional script and picks runHeadless or runWindow. Both open their device, connect
 * the script to it through ScriptRun, call the game's start callback and then share the loop in
 * runFrames. The script steers that loop through the hooks that ScriptRun::begin installs, so
 * begin has to come before the first frame.
 */
#include "platform/frontend/runner.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/core/trace.h"
#include "platform/engine/script.h"
#include "platform/headless/headless.h"
#include "platform/sdl/sdl_device.h"
#include "platform/secret/secret_store.h"

namespace platform::frontend {
namespace {

constexpr std::int64_t kHeadlessDefaultFrames = 600;  // with neither --frames nor a script
constexpr std::uintmax_t kMaxScriptBytes = 1 << 20;

// Nullopt means the file's size could not be read or is over the limit; a file of exactly 1048576
// bytes is still accepted. Parse errors are only traced, and the script is returned along with
// them.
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

// A relative name goes under screenshotDir when one is set: "a.png" with "shots" gives
// "shots/a.png". An absolute name ignores the folder.
std::filesystem::path screenshotPath(const DeviceOptions& o, const std::string& file) {
  std::filesystem::path p(file);
  if (p.is_absolute() || !o.screenshotDir) return p;
  return *o.screenshotDir / p;
}

// Null for every backend other than Secret.
std::unique_ptr<engine::CredentialStore> credentialStore(const DeviceOptions& o) {
  if (o.credentials == CredentialBackend::Secret)
    return platform::secret::makeSecretStore(o.credentialStore);
  return nullptr;
}

std::int64_t machineWallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What a script run needs from the front-end: where screenshots go, a quit,
// and the message of a failed wait (printed on standard error).
struct ScriptRun {
  // Empty when there is no script: update then does nothing and exitCode gives kExitDone.
  std::optional<engine::ScriptPlayer> player;
  bool quit = false;

  // The hooks keep `this` and a reference to options, so this object must stay where it is once
  // begin has run, and options must outlive the player.
  void begin(std::optional<engine::Script> script,
             std::function<Result<void>(const std::filesystem::path&)> screenshot,
             const DeviceOptions& options) {
    if (!script) return;
    player.emplace(std::move(*script), engine::ScriptPlayer::Hooks{
                                           .screenshot =
                                               [screenshot, &options](const std::string& file) {
                                                 auto r = screenshot(screenshotPath(options, file));
                                                 // A failed screenshot is traced and the script plays
                                                 // on; the exit code does not change.
                                                 if (!r) trace("device: " + r.error().message);
                                               },
                                           .quit = [this] { quit = true; },
                                           .failed =
                                               [this](const std::string& message) {
                                                 std::cerr << message << "\n";
                                                 // Ends the loop just as a scripted quit does. The
                                                 // two differ in exitCode, which asks the player
                                                 // itself whether it failed.
                                                 quit = true;
                                               }});
  }
  void update(engine::Engine& engine) {
    if (player) player->update(engine);
  }
  int exitCode() const { return player && player->failure() ? kExitScriptFailed : kExitDone; }
};

// The one frame loop: the script's step, then the device's frame, until the
// script or the device ends the run, or after `limit` frames (-1: no limit).
// With endWithScript the run also ends when the script has played to its end.
int runFrames(engine::Device& device, ScriptRun& run, std::int64_t limit, bool endWithScript) {
  for (std::int64_t n = 0; limit < 0 || n < limit; ++n) {
    run.update(device.engine());
    // quit is tested before runFrame, so a script that quits or fails in its step gets no further
    // frame.
    if (run.quit || !device.runFrame()) break;
    // Tested after runFrame, so what the script did in its last step still gets a frame.
    if (endWithScript && run.player && run.player->finished()) break;
    device.waitForNextFrame();
  }
  return run.exitCode();
}

int runHeadless(const DeviceOptions& options, std::optional<engine::Script> script,
                const GameStart& start) {
  // The renderer goes first: the engine measures text with its fonts, and
  // screenshots are drawn by it. Without it the run goes on, measuring by
  // estimate, and each screenshot reports why it is missing.
  auto opened = sdl::OffscreenRenderer::open(
      options.files.assetDir,
      {.regular = options.files.fontFile, .bold = options.files.fontBoldFile});
  // Declared before the device so that it is destroyed after it: the engine holds a text measurer
  // that the renderer must outlive.
  std::unique_ptr<sdl::OffscreenRenderer> renderer;
  std::string rendererError;
  if (opened) {
    renderer = std::move(*opened);
  } else {
    rendererError = opened.error().message;
  }
  headless::HeadlessDevice device(
      {.engine = {.assetDir = options.files.assetDir,
                  .documentsDir = options.documentsDir,
                  .credentials = credentialStore(options),
                  .seed = options.seed,
                  .textMeasurer = renderer ? renderer->textMeasurer() : nullptr},
       .startWallMs = machineWallMs(),
       .realtime = options.realtime});
  ScriptRun run;
  // The screenshot callback refers to the locals renderer, rendererError and device, so run is
  // declared after them and goes first.
  run.begin(
      std::move(script),
      [&](const std::filesystem::path& file) -> Result<void> {
        if (!renderer) return Error{"screenshot " + file.string() + ": " + rendererError};
        return renderer->screenshot(device.engine(), file);
      },
      options);
  start(device.engine(), options);
  // An explicit --frames wins, a script alone gives -1 (no limit), and neither gives 600. The test
  // is on run.player because script has been moved from by now.
  const std::int64_t limit = options.frames.value_or(run.player ? -1 : kHeadlessDefaultFrames);
  if (!options.frames && !run.player)
    trace("device: headless without --frames or a script: 600 frames");
  // With --frames 100 and a script that finishes at frame 40, the other 60 frames still run; only
  // an unlimited run stops with its script.
  return runFrames(device, run, limit, /*endWithScript=*/limit < 0);
}

int runWindow(const DeviceOptions& options, std::optional<engine::Script> script,
              const GameStart& start) {
  auto opened = sdl::SdlDevice::open(
      {.engine = {.assetDir = options.files.assetDir,
                  .documentsDir = options.documentsDir,
                  .credentials = credentialStore(options),
                  .seed = options.seed},
       .fonts = {.regular = options.files.fontFile, .bold = options.files.fontBoldFile},
       .windowPosition = options.windowPosition});
  // Without a window there is nothing to run, unlike the headless case, where a missing renderer
  // costs only screenshots and exact text widths.
  if (!opened) {
    std::cerr << opened.error().message << "\n";
    return kExitCannotStart;
  }
  sdl::SdlDevice& device = **opened;
  ScriptRun run;
  run.begin(
      std::move(script), [&](const std::filesystem::path& file) { return device.screenshot(file); },
      options);
  start(device.engine(), options);
  // The window stays open after its script, until it is closed.
  return runFrames(device, run, options.frames.value_or(-1), /*endWithScript=*/false);
}

}  // namespace

int runDevice(const DeviceOptions& options, const GameStart& start) {
  std::error_code ec;
  std::filesystem::create_directories(options.documentsDir, ec);
  // Not fatal: the run goes on without the folder.
  if (ec) trace("device: cannot create the documents folder " + options.documentsDir.string());
  std::optional<engine::Script> script;
  if (options.script) {
    script = loadScript(*options.script);
    // A script that was asked for but not loaded stops the run here, before any device opens;
    // otherwise the game would play unscripted.
    if (!script) return kExitCannotStart;
  }
  if (options.realtime && !options.headless) trace("device: --realtime applies to --headless");
  return options.headless ? runHeadless(options, std::move(script), start)
                          : runWindow(options, std::move(script), start);
}

int runDeviceMain(int argc, const char* const* argv, const DeviceFiles& files,
                  const GameCommandLine& game, const GameStart& start) {
  const std::string program = argc > 0 ? argv[0] : "game";
  auto parsed = parseDeviceOptions(argc, argv, game);
  // Set after parsing because the parser returns a whole new options object; the file locations
  // come from the caller.
  parsed.options.files = files;
  // Checked before help, so when both are set the usage goes to standard error with
  // kExitBadOptions.
  if (!parsed.error.empty()) {
    std::cerr << program << ": " << parsed.error << "\n" << deviceUsage(program, game);
    return kExitBadOptions;
  }
  if (parsed.options.help) {
    std::cout << deviceUsage(program, game);
    return kExitDone;
  }
  return runDevice(parsed.options, start);
}

// Same run with a default GameCommandLine.
int runDeviceMain(int argc, const char* const* argv, const DeviceFiles& files,
                  const GameStart& start) {
  return runDeviceMain(argc, argv, files, {}, start);
}

}  // namespace platform::frontend
