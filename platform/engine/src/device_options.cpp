/*
 * Turns command line words into a ParsedDeviceOptions. The argc/argv overload drops the program
 * name and hands over to the vector overload, which walks the words once, left to right, on top of
 * the defaults. The first bad word ends the walk: the result then holds an error text together
 * with whatever was set before it, so a caller must look at error before it uses options.
 */
#include "platform/engine/device_options.h"

#include <charconv>
#include <cstdlib>

namespace platform::engine {
namespace {

// The whole text has to be the number: "12x", "" and a value too large for T all give nullopt. A
// minus sign is taken for signed types only.
template <typename T>
std::optional<T> wholeNumber(const std::string& text) {
  T v{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// An unset HOME and an empty one count alike; the folder is then relative to the current
// directory.
std::filesystem::path defaultDocuments() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::filesystem::path(".tablehockey");
  return std::filesystem::path(home) / ".local" / "share" / "tablehockey";
}

}  // namespace

std::string deviceUsage(const std::string& program) {
  return "usage: " + program +
         " [options]\n"
         "  --headless             run without a window (virtual clock)\n"
         "  --documents DIR        the game's documents folder (default "
         "~/.local/share/tablehockey)\n"
         "  --script FILE          play timed input events from FILE\n"
         "  --screenshot-dir DIR   where script screenshots go (default: the current folder)\n"
         "  --frames N             stop after N frames\n"
         "  --seed N               seed the random numbers\n"
         "  --start-screen NAME    start on this screen (development)\n"
         "  --credentials secret|none  where a password is remembered (default secret)\n"
         "  --help                 show this text\n"
         "Window keys: F5 shakes the device; minimise suspends, restore resumes, close exits.\n";
}

ParsedDeviceOptions parseDeviceOptions(const std::vector<std::string>& args) {
  ParsedDeviceOptions out;
  DeviceOptions& o = out.options;
  o.documentsDir = defaultDocuments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word as the value and moves i past it, so the loop does not read it as an
    // option. Any word will do: in "--script --headless" the script is "--headless".
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        out.error = "option " + a + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string v;
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--documents") {
      if (!value(v)) return out;
      o.documentsDir = v;
    } else if (a == "--script") {
      if (!value(v)) return out;
      o.script = v;
    } else if (a == "--screenshot-dir") {
      if (!value(v)) return out;
      o.screenshotDir = v;
    } else if (a == "--frames") {
      if (!value(v)) return out;
      const auto n = wholeNumber<std::int64_t>(v);
      // "-1" parses as a signed number, so negatives need their own test; 0 is accepted.
      if (!n || *n < 0) {
        out.error = "--frames needs a whole number of frames, got \"" + v + "\"";
        return out;
      }
      o.frames = *n;
    } else if (a == "--seed") {
      if (!value(v)) return out;
      const auto n = wholeNumber<std::uint64_t>(v);
      if (!n) {
        out.error = "--seed needs a whole number, got \"" + v + "\"";
        return out;
      }
      o.seed = *n;
    } else if (a == "--start-screen") {
      if (!value(v)) return out;
      o.startScreen = v;
    } else if (a == "--credentials") {
      if (!value(v)) return out;
      if (v == "secret")
        o.credentials = CredentialBackend::Secret;
      else if (v == "none")
        o.credentials = CredentialBackend::None;
      else {
        out.error = "--credentials takes secret or none, got \"" + v + "\"";
        return out;
      }
    } else {
      out.error = "unknown option \"" + a + "\"";
      return out;
    }
  }
  return out;
}

ParsedDeviceOptions parseDeviceOptions(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parseDeviceOptions(args);
}

}  // namespace platform::engine
