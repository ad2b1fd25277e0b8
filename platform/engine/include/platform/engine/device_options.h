// The options of a game executable on this desktop stand-in for a phone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::engine {

enum class CredentialBackend { Secret, None };

struct DeviceOptions {
  bool headless = false;                 // --headless (default: a window)
  std::filesystem::path documentsDir{};  // --documents DIR (default ~/.local/share/tablehockey)
  std::optional<std::filesystem::path> script{};         // --script FILE
  std::optional<std::filesystem::path> screenshotDir{};  // --screenshot-dir DIR
  std::optional<std::int64_t> frames{};                  // --frames N: stop after N frames
  std::optional<std::uint64_t> seed{};                   // --seed N
  std::string startScreen{};  // --start-screen NAME (for the game; "" = normal start)
  CredentialBackend credentials = CredentialBackend::Secret;  // --credentials secret|none
  bool help = false;                                          // --help
};

struct ParsedDeviceOptions {
  DeviceOptions options;
  std::string error{};  // non-empty: print it with the usage and exit with code 2
};

// argv[0] is the program name. HOME is read only for the default documents folder.
ParsedDeviceOptions parseDeviceOptions(int argc, const char* const* argv);
ParsedDeviceOptions parseDeviceOptions(const std::vector<std::string>& args);  // without argv[0]
std::string deviceUsage(const std::string& program);

}  // namespace platform::engine
