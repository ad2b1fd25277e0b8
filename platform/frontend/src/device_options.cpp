/*
 * Reads a game's command line into DeviceOptions and builds the matching --help text.
 * parseDeviceOptions walks the arguments from left to right, compares the device's own flags first
 * and offers the rest to the options that the game adds. The first problem stops it with a message
 * in error, so callers must look at error before using options, which may be half filled.
 * deviceUsage lists the device's flags by hand, so a flag added to the parser needs a line there
 * too.
 */
#include "platform/frontend/device_options.h"

#include <charconv>
#include <cstdlib>

#include "platform/engine/script.h"

namespace platform::frontend {
namespace {

// The whole text must be one number that fits T: "12x", " 12", "+12" and an empty text give
// nullopt, and so does a minus sign when T is unsigned.
template <typename T>
std::optional<T> wholeNumber(const std::string& text) {
  T v{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::filesystem::path defaultDocuments() {
  const char* home = std::getenv("HOME");
  // Without HOME the folder is a relative path, so it depends on the current folder.
  if (home == nullptr || *home == '\0') return std::filesystem::path(".tablehockey");
  return std::filesystem::path(home) / ".local" / "share" / "tablehockey";
}

// "  --flag VALUE" padded to the help column (at least two blanks before it).
std::string optionLine(const std::string& left, const std::string& help) {
  constexpr std::size_t kHelpColumn = 25;
  std::string line = "  " + left;
  // "  --headless" has 12 characters and gets 13 blanks, so its help starts after 25. "
  // --credential-store NAME" already has 25 and gets two, which pushes its help to the right.
  line += std::string(line.size() + 2 > kHelpColumn ? 2 : kHelpColumn - line.size(), ' ');
  return line + help + "\n";
}

}  // namespace

std::string deviceUsage(const std::string& program, const GameCommandLine& game) {
  std::string out = "usage: " + program + " [options]\n";
  out += optionLine("--headless", "run without a window (virtual clock; screenshots still work)");
  out += optionLine("--realtime", "headless frames follow the machine's clock, 60 a second");
  out += optionLine("--documents DIR",
                    "the game's documents folder (default ~/.local/share/tablehockey)");
  out += optionLine("--script FILE", "play input events and waits from FILE (format below)");
  out += optionLine("--screenshot-dir DIR",
                    "where script screenshots go (default: the current folder)");
  out += optionLine("--frames N", "stop after N frames");
  out += optionLine("--seed N", "seed the random numbers");
  out += optionLine("--start-screen NAME", "start on this screen (development)");
  out += optionLine("--credentials secret|none", "where a password is remembered (default secret)");
  out += optionLine("--credential-store NAME",
                    std::string("the name protected storage keeps this player's values under "
                                "(default ") +
                        kDefaultCredentialStore + ")");
  out += optionLine("--window-position X,Y",
                    "the window's top-left corner on the desktop, in pixels (default: centred)");
  for (const GameOption& o : game.options) {
    out += optionLine(o.flag + (o.valueName.empty() ? "" : " " + o.valueName), o.help);
  }
  out += optionLine("--help", "show this text");
  out += "Window keys: F5 shakes the device; minimise suspends, restore resumes, close exits.\n";
  out +=
      "Exit codes: 0 done (every script wait held), 1 the front-end or the script could not "
      "start, 2 bad options, 3 a script wait timed out or a script step found nothing to act "
      "on.\n";
  out += game.helpText;
  // The game's text may lack a final newline; the script format must still start on a line of its
  // own.
  if (!game.helpText.empty() && game.helpText.back() != '\n') out += "\n";
  out += engine::scriptFormatHelp();
  return out;
}

ParsedDeviceOptions parseDeviceOptions(const std::vector<std::string>& args,
                                       const GameCommandLine& game) {
  ParsedDeviceOptions out;
  DeviceOptions& o = out.options;
  o.documentsDir = defaultDocuments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      // Takes the next argument as it stands, even one that starts with "--", and moves i past it
      // so that the loop doesn't read it as an option. a still refers to the flag, as the messages
      // need.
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
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--help" || a == "-h") {
      // Parsing goes on after --help, so a bad option behind it still sets error.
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
    } else if (a == "--credential-store") {
      if (!value(v)) return out;
      if (v.empty()) {
        out.error = "--credential-store needs a name";
        return out;
      }
      o.credentialStore = v;
    } else if (a == "--window-position") {
      if (!value(v)) return out;
      // Splits at the first comma: "100,-20" gives 100 and -20, while "100,20,5" fails because
      // "20,5" is no whole number. Without a comma both stay empty and the check below refuses the
      // value.
      const auto comma = v.find(',');
      const auto x =
          comma == std::string::npos ? std::nullopt : wholeNumber<int>(v.substr(0, comma));
      const auto y =
          comma == std::string::npos ? std::nullopt : wholeNumber<int>(v.substr(comma + 1));
      if (!x || !y) {
        out.error = "--window-position needs X,Y in whole pixels, got \"" + v + "\"";
        return out;
      }
      o.windowPosition = {*x, *y};
    } else {
      const GameOption* option = nullptr;
      // The device's flags were compared first, so a game can't replace one of them. If the game
      // lists a flag twice, the last entry wins.
      for (const GameOption& g : game.options) {
        if (g.flag == a) option = &g;
      }
      if (option == nullptr) {
        out.error = "unknown option \"" + a + "\"";
        return out;
      }
      if (!value(v)) return out;
      if (option->take) {
        // take runs at once, while the rest of the line is still unread, so the game may already
        // have kept this value when a later option is refused.
        if (std::string wrong = option->take(v); !wrong.empty()) {
          out.error = a + ": " + wrong;
          return out;
        }
      }
    }
  }
  return out;
}

ParsedDeviceOptions parseDeviceOptions(int argc, const char* const* argv,
                                       const GameCommandLine& game) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name; an argc of 0 gives an empty list.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parseDeviceOptions(args, game);
}

}  // namespace platform::frontend
