// The options of a game executable on this desktop stand-in for a phone: the
// device's own, and the ones a game adds (each taking one value), all shown
// by --help.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::frontend {

enum class CredentialBackend { Secret, None };

inline constexpr const char* kDefaultCredentialStore = "tablehockey";

// Where a game's images and fonts are: the game's main says, not the command line.
struct DeviceFiles {
  std::filesystem::path assetDir{};
  std::filesystem::path fontFile{};
  std::filesystem::path fontBoldFile{};
};

struct DeviceOptions {
  bool headless = false;                 // --headless (default: a window)
  bool realtime = false;                 // --realtime: headless frames follow the machine's clock
  std::filesystem::path documentsDir{};  // --documents DIR (default ~/.local/share/tablehockey)
  std::optional<std::filesystem::path> script{};         // --script FILE
  std::optional<std::filesystem::path> screenshotDir{};  // --screenshot-dir DIR
  std::optional<std::int64_t> frames{};                  // --frames N: stop after N frames
  std::optional<std::uint64_t> seed{};                   // --seed N
  std::string startScreen{};  // --start-screen NAME (for the game; "" = normal start)
  CredentialBackend credentials = CredentialBackend::Secret;  // --credentials secret|none
  // --credential-store NAME: the name protected storage keeps the values
  // under, so that two players on one machine remember their own.
  std::string credentialStore = kDefaultCredentialStore;
  // --window-position X,Y: the window's top-left corner on the desktop, in
  // pixels (default: centred), so that two players' windows open side by side.
  std::optional<std::pair<int, int>> windowPosition{};
  bool help = false;    // --help
  DeviceFiles files{};  // from the game's main (runDeviceMain), never parsed
};

// An option that a game adds to the device's. It takes one value, which the
// game checks and keeps (the parser calls take with it).
struct GameOption {
  std::string flag;       // "--room-port"
  std::string valueName;  // "N": how --help names the value
  std::string help;       // one line for --help
  // Returns "" when the value is taken, otherwise what is wrong with it.
  std::function<std::string(const std::string& value)> take{};
};

// What a game adds to the command line: its options and more --help text
// (for instance the names of its screens).
struct GameCommandLine {
  std::vector<GameOption> options{};
  std::string helpText{};  // printed after the options, as given
};

struct ParsedDeviceOptions {
  DeviceOptions options;
  std::string error{};  // non-empty: print it with the usage and exit with code 2
};

// argv[0] is the program name. HOME is read only for the default documents folder.
ParsedDeviceOptions parseDeviceOptions(int argc, const char* const* argv,
                                       const GameCommandLine& game = {});
ParsedDeviceOptions parseDeviceOptions(const std::vector<std::string>& args,
                                       const GameCommandLine& game = {});  // without argv[0]
// The options, the game's options and text, then the script format.
std::string deviceUsage(const std::string& program, const GameCommandLine& game = {});

}  // namespace platform::frontend
